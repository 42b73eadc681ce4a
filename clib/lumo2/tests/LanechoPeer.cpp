/*
 * Runs the LAN peer script as a child process and reads back what it saw. The constructor starts
 * it and takes both ports from its output; after that the log file is the only source. Each query
 * parses the whole log again, one JSON object a line, so a later call can return more.
 */
#include "clib/lumo2/tests/LanechoPeer.h"

#include "clib/tests/HttpPeers.h"

#include <fstream>

namespace lumotest {

LanechoPeer::LanechoPeer(const nlohmann::json& config, const std::string& netns)
{
    // Written before the child starts, because the script gets only the path.
    testsupport::writeFile(m_dir.file("config.json"), config.dump());
    std::vector<std::string> argv = {"/usr/bin/python3", OMTEST_LANECHO_PEER, "--config", m_dir.file("config.json"),
                                     "--log", m_dir.file("events.jsonl")};
    // Put in front of the interpreter, so with netns "lan" the command begins "/usr/sbin/ip netns
    // exec lan /usr/bin/python3".
    if (!netns.empty())
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", netns});
    m_child = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{}, m_dir.file("peer.out"));
    m_udp = clibtest::waitForPortLine(*m_child, "udp ");
    m_http = clibtest::waitForPortLine(*m_child, "http ");
}

// A log that cannot be opened gives an empty list.
std::vector<nlohmann::json> LanechoPeer::events() const
{
    std::vector<nlohmann::json> events;
    std::ifstream in(m_dir.file("events.jsonl"));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            events.push_back(nlohmann::json::parse(line));
    return events;
}

int LanechoPeer::datagrams(int type) const
{
    int count = 0;
    for (const nlohmann::json& event : events())
        if (event.contains("udp") && event.at("udp").get<int>() == type)
            ++count;
    return count;
}

std::vector<std::string> LanechoPeer::requests() const
{
    std::vector<std::string> targets;
    for (const nlohmann::json& event : events())
        if (event.contains("http"))
            targets.push_back(event.at("http").get<std::string>());
    return targets;
}

std::vector<std::string> LanechoPeer::cookies() const
{
    std::vector<std::string> cookies;
    for (const nlohmann::json& event : events())
        if (event.contains("cookie"))
            cookies.push_back(event.at("cookie").get<std::string>());
    return cookies;
}

} // namespace lumotest
