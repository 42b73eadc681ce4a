// ConsoleUser: the name of the user who has the machine's console (the
// active session of the first seat), as logind records it in its seat
// state file. Empty when no one is logged in there or the state cannot be
// read.
#pragma once

#include <string>

class ConsoleUser {
public:
    static constexpr const char* kSeatStateFile = "/run/systemd/seats/seat0";

    static std::string current(const std::string& seatStateFile = kSeatStateFile);
};
