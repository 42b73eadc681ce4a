// What openvpn's own log (at "verb 4") tells about its connection profiles
// and the answers it got to its remote queries over the management
// interface.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// "address port udp|tcp" for every connection profile of openvpn's option
// dump, in order (from lines such as "<date> <time> us=<n>   remote = '...'").
inline std::vector<std::string> openVpnConnectionProfiles(const std::string& log)
{
    static const std::regex option(R"(us=[0-9]+ +([a-z_]+) = '?([^']*)'?$)");
    std::vector<std::string> profiles;
    std::string proto;
    std::string remote;
    bool inProfiles = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Connection profiles [") != std::string::npos)
            inProfiles = true;
        else if (line.find("Connection profiles END") != std::string::npos)
            break;
        std::smatch match;
        if (!inProfiles || !std::regex_search(line, match, option))
            continue;
        if (match[1] == "proto")
            proto = match[2] == "tcp-client" ? "tcp" : match[2].str();
        else if (match[1] == "remote")
            remote = match[2];
        else if (match[1] == "remote_port")
            profiles.push_back(remote + " " + match[2].str() + " " + proto);
    }
    return profiles;
}

// The management interface's answers to openvpn's remote queries, in order,
// each with the profile it was asked for ("address port proto ACCEPT|SKIP"):
// openvpn asks for its profiles one after the other, from the first again
// after the last.
inline std::vector<std::string> openVpnRemoteAnswers(const std::string& log)
{
    const std::vector<std::string> profiles = openVpnConnectionProfiles(log);
    std::vector<std::string> answers;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (const char* answer : {"ACCEPT", "SKIP"})
            if (line.find(std::string("MANAGEMENT: CMD 'remote ") + answer + "'") != std::string::npos)
                answers.push_back((profiles.empty() ? std::string("?") : profiles[answers.size() % profiles.size()]) + " "
                                  + answer);
    return answers;
}

} // namespace testsupport
