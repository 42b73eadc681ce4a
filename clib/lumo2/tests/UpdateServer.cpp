/*
 * Runs a Python server as a child process and talks to it through two files in a temporary folder.
 * Scenarios go out as a JSON table that can be replaced while the server runs, and the requests
 * come back as a log with one JSON record a line. The log is parsed from its start on each query
 * and nothing here empties it, so a caller that wants just the new requests has to keep count.
 */
#include "clib/lumo2/tests/UpdateServer.h"

#include "clib/tests/HttpPeers.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace lumotest {

// Names are compared with their case, and the first match wins. A missing header and an empty one
// both give an empty string.
std::string Request::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return std::string();
}

UpdateServer::UpdateServer(const Scenario& scenario, const std::string& certificate, const std::string& key)
    : m_tls(!certificate.empty())
{
    // Written before the child starts, so its first request already finds a scenario.
    setScenario(scenario);
    std::vector<std::string> argv = {"/usr/bin/python3", OMTEST_UPDATE_SERVER, "--scenario", m_dir.file("scenario.json"),
                                     "--log", m_dir.file("requests.jsonl")};
    if (m_tls)
        argv.insert(argv.end(), {"--tls", certificate, key});
    m_child = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                   m_dir.file("server.out"));
    // The child reports its port in its output. Until this has returned a port above 0, running()
    // is false and base() has no usable URL.
    m_port = clibtest::waitForPortLine(*m_child, "port ");
}

std::string UpdateServer::base(const std::string& host) const
{
    return std::string(m_tls ? "https" : "http") + "://" + host + ":" + std::to_string(m_port) + "/upd/";
}

void UpdateServer::setScenario(const Scenario& scenario)
{
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [target, answer] : scenario) {
        nlohmann::json row = {{"status", answer.status}, {"body", answer.body}, {"headers", answer.headers},
                              {"delay", answer.delay}, {"drip", answer.drip}};
        if (!answer.file.empty())
            row["file"] = answer.file;
        if (!answer.range.empty())
            row["range"] = answer.range;
        // 0 is a real value here, closing before any body byte, so the unset state is -1 and the
        // test is not "> 0" as for tail and trickle.
        if (answer.cut >= 0)
            row["cut"] = answer.cut;
        if (answer.tail > 0)
            row["tail"] = answer.tail;
        if (answer.trickle > 0)
            row["trickle"] = answer.trickle;
        table[target] = row;
    }
    // Replaced in one step: the server reads the file for every request.
    const std::string path = m_dir.file("scenario.json");
    testsupport::writeFile(path + ".tmp", table.dump());
    // Both names lie in m_dir, as rename() works only within one file system.
    std::rename((path + ".tmp").c_str(), path.c_str());
}

std::vector<Request> UpdateServer::requests() const
{
    std::vector<Request> requests;
    std::ifstream in(m_dir.file("requests.jsonl"));
    std::string line;
    // Before the first request there may be no log file; the loop then does not run and the list
    // is empty.
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const nlohmann::json record = nlohmann::json::parse(line);
        Request request;
        request.line = record.at("line").get<std::string>();
        for (const auto& pair : record.at("headers"))
            request.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        requests.push_back(request);
    }
    return requests;
}

std::vector<std::string> UpdateServer::targets() const
{
    std::vector<std::string> targets;
    for (const Request& request : requests()) {
        // Takes what lies between the first and the last space. For "GET /upd/u;t=stable HTTP/1.0"
        // start is 4 and the last space is at 19, which gives 15 characters.
        const size_t start = request.line.find(' ') + 1;
        targets.push_back(request.line.substr(start, request.line.rfind(' ') - start));
    }
    return targets;
}

} // namespace lumotest
