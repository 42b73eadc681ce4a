#include "platform/session/ConsoleUser.h"

#include "common/Log.h"

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

std::string ConsoleUser::current(const std::string& seatStateFile)
{
    std::ifstream in(seatStateFile);
    if (!in)
        return std::string();
    std::string line;
    std::string uidText;
    while (std::getline(in, line)) {
        if (line.rfind("ACTIVE_UID=", 0) == 0)
            uidText = line.substr(11);
    }
    if (uidText.empty())
        return std::string();
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(uidText.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || uidText[0] == '-') {
        OMLOG(OM::LogWarning) << "Malformed active user id in seat state";
        return std::string();
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::string();
    return found->pw_name ? std::string(found->pw_name) : std::string();
}
