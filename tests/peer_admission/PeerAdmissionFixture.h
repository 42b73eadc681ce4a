// What the peer admission tests share: the real helper (as root) and the
// real engine (as its service user), the signed clients they admit, and a
// server stopped so that it looks at a connection only when the test lets
// it.
#pragma once

#include "tests/support/EngineProcessFixture.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport {

class PeerAdmissionFixture : public EngineProcessFixture {
protected:
    struct Target {
        const char* name;
        bool engine;  // else the helper
        uid_t uid;    // the user its client runs as
    };

    // A call each server answers to every user, and its arguments as the
    // python fixtures write them.
    static constexpr const char* kHelperCall = "getVersionAndEndpointWithReply:";
    static constexpr const char* kEngineCall = "onOmVpnRequest:withReply:";
    static constexpr const char* kRequest = R"({"get_status":{},"sentFromUserId":"0"})";
    static std::string engineCallArguments() { return nlohmann::json::array({{{"bytes", kRequest}}}).dump(); }

    std::string socketPath(const Target& target) const
    {
        return m_root.file(std::string("run/ombrix/") + (target.engine ? OMTEST_SERVICE_NAME : OMTEST_HELPER_NAME)
                           + ".sock");
    }

    // The signed client and its arguments: it makes that call on a
    // connection of its own. With stayFor, it stays connected that many
    // seconds after the call was answered.
    static std::vector<std::string> signedClient(const Target& target, int stayFor = 0)
    {
        if (target.engine) {
            std::vector<std::string> argv{OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--no-init",
                                          "--time-limit", std::to_string(stayFor > 0 ? stayFor : 15),
                                          "--request", kRequest};
            if (stayFor > 0)
                argv.insert(argv.end(), {"--until", "an event no engine sends"});
            return argv;
        }
        std::vector<std::string> argv{OMTEST_HELPER_CLIENT, "--service", OMTEST_HELPER_NAME};
        if (stayFor > 0)
            argv.insert(argv.end(), {"--events", std::to_string(stayFor)});
        argv.insert(argv.end(), {kHelperCall, "[]"});
        return argv;
    }

    // Stops the server with all its threads; resumeServer() lets it go on.
    bool stopServer(const Target& target) { return target.engine ? m_engine->stopAll() : m_helper->silence(); }
    void resumeServer(const Target& target)
    {
        if (target.engine)
            m_engine->signal(SIGCONT);
        else
            m_helper->resume();
    }

    // True once the process `pid` runs `program` (within 20 s).
    static bool runsProgram(pid_t pid, const std::string& program)
    {
        char resolved[PATH_MAX];
        const std::string wanted = ::realpath(program.c_str(), resolved) ? resolved : program;
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        return waitUntil(
            [&] {
                char seen[PATH_MAX];
                const ssize_t n = ::readlink(exe.c_str(), seen, sizeof(seen) - 1);
                return n > 0 && std::string(seen, static_cast<size_t>(n)) == wanted;
            },
            std::chrono::seconds(20));
    }
};

// The same with the helper and the engine started before each test.
class RunningServersFixture : public PeerAdmissionFixture {
protected:
    void SetUp() override
    {
        PeerAdmissionFixture::SetUp();
        if (IsSkipped())
            return;
        startHelper();
        startEngine();
    }
};

} // namespace testsupport
