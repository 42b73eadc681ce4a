// Shared by the tests that run omvpn-service as a real process: the engine
// process fixture (the real helper, the engine as its service user), test
// clients, and readers of what the clients printed.
//
// The including target defines OMTEST_SERVICE, OMTEST_CLIENT, OMTEST_HELPER,
// OMTEST_ANCHOR, OMTEST_CUSTOMIZATION_TEXT, OMTEST_SERVICE_NAME,
// OMTEST_HELPER_NAME and OMTEST_APP_PATH.
#pragma once

#include "tests/support/EngineProcessFixture.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace enginetest {

using testsupport::Clock;
using testsupport::readFile;

using testsupport::Child;
using testsupport::waitUntil;

using testsupport::customizationValue;

// The events a client printed, in order: {"type": n, "event": ...} lines.
inline std::vector<nlohmann::json> eventsIn(const std::string& output)
{
    std::vector<nlohmann::json> events;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto doc = nlohmann::json::parse(line, nullptr, false);
        if (doc.is_object() && doc.contains("event") && doc.contains("type"))
            events.push_back(std::move(doc));
    }
    return events;
}

// The VPN states a client's output shows, in order.
inline std::vector<int> statesIn(const std::string& output)
{
    std::vector<int> states;
    for (const auto& doc : eventsIn(output))
        if (doc["event"].is_object() && doc["event"].contains("vpn_status_changed"))
            states.push_back(doc["event"]["vpn_status_changed"].value("state", 0));
    return states;
}

inline size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class EngineFixture : public testsupport::EngineProcessFixture {
protected:
    // A test client (under the fixture's wrapper, as the engine); `prefix`
    // runs it through another program first (for example setpriv, to run it
    // as another user), and then the client as the product installs it
    // for its users: set-group-ID.
    std::unique_ptr<Child> client(const std::string& name, std::vector<std::string> args,
                                  const std::string& program = OMTEST_CLIENT,
                                  const std::vector<std::string>& prefix = {})
    {
        args.insert(args.begin(),
                    {prefix.empty() ? program : testsupport::setGidCopy(program), "--service", OMTEST_SERVICE_NAME});
        args.insert(args.begin(), prefix.begin(), prefix.end());
        args.insert(args.begin(), m_wrapper.begin(), m_wrapper.end());
        return std::make_unique<Child>(args, m_env, m_root.file(name + ".out"));
    }
    // Sends requests in order without registering for events; true when
    // every one was answered.
    bool request(const std::vector<std::string>& jsons)
    {
        std::vector<std::string> args{"--no-init", "--time-limit", "15"};
        for (const auto& json : jsons)
            args.insert(args.end(), {"--request", json});
        auto sender = client("sender", args);
        return sender->waitExit(std::chrono::seconds(20)) == 0;
    }
    bool request(const std::string& json) { return request(std::vector<std::string>{json}); }
};

} // namespace enginetest
