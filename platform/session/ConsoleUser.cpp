/*
 * Reads the active user id from a seat state file and resolves it in the account database. Both
 * look-ups go through activeAccount; one keeps the name, the other the id.
 */
#include "platform/session/ConsoleUser.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The account of the seat's active user id, or none.
bool activeAccount(const std::string& seatStateFile, struct passwd& pw, std::vector<char>& buffer)
{
    std::ifstream in(seatStateFile);
    if (!in)
        return false;
    std::string line;
    std::string uidText;
    // The last ACTIVE_UID line wins. The prefix is 11 characters long, so "ACTIVE_UID=1000" leaves
    // "1000".
    while (std::getline(in, line)) {
        if (line.rfind("ACTIVE_UID=", 0) == 0)
            uidText = line.substr(11);
    }
    if (uidText.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(uidText.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value, so "-1" has to be refused by its first
    // character. Trailing text, as in "1000x", leaves *end non-zero.
    if (errno != 0 || !end || *end != '\0' || uidText[0] == '-') {
        OMLOG(OM::LogWarning) << "Malformed active user id in seat state";
        return false;
    }
    struct passwd* found = nullptr;
    // The strings in `pw` point into `buffer`, so callers must keep it alive until they have
    // copied the name. An unknown id returns 0 with `found` null.
    buffer.assign(16384, '\0');
    return ::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) == 0 && found;
}

} // namespace

std::string ConsoleUser::defaultSeatStateFile()
{
    return OmPaths::underRoot(kSeatStateFile);
}

std::string ConsoleUser::current(const std::string& seatStateFile)
{
    struct passwd pw {};
    std::vector<char> buffer;
    if (!activeAccount(seatStateFile, pw, buffer) || !pw.pw_name)
        return std::string();
    return std::string(pw.pw_name);
}

std::optional<uid_t> ConsoleUser::currentUid(const std::string& seatStateFile)
{
    struct passwd pw {};
    std::vector<char> buffer;
    if (!activeAccount(seatStateFile, pw, buffer))
        return std::nullopt;
    return pw.pw_uid;
}
