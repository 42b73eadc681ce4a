// ConsoleUser: the user who has the machine's console (the active session
// of the first seat), as logind records it in its seat state file. Empty
// (none) when no one is logged in there, the user id names no account, or
// the state cannot be read. The default state file lies below the root
// prefix (OmPaths), so a test can give the engine a console user of its own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

class ConsoleUser {
public:
    static constexpr const char* kSeatStateFile = "/run/systemd/seats/seat0";

    // kSeatStateFile below the root prefix.
    static std::string defaultSeatStateFile();

    static std::string current(const std::string& seatStateFile = defaultSeatStateFile());
    static std::optional<uid_t> currentUid(const std::string& seatStateFile = defaultSeatStateFile());
};
