// What the peer admission tests share: the real helper (as root) and the
// real engine (as its service user), the signed clients they admit as the
// product installs them (set-group-ID to its group), and a server stopped so
// that it looks at a connection only when the test lets it.
#pragma once

#include "tests/support/ClientGroup.h"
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

    // A user who is neither root nor the engine's: the group is all that
    // lets its processes in.
    static constexpr uid_t kPlainUid = 65534;

    static std::string serviceName(const Target& target)
    {
        return target.engine ? OMTEST_SERVICE_NAME : OMTEST_HELPER_NAME;
    }
    std::string socketPath(const Target& target) const
    {
        return m_root.file("run/ombrix/" + serviceName(target) + ".sock");
    }

    // The signed client of the target as the product installs it.
    static std::string clientProgram(const Target& target)
    {
        return setGidCopy(target.engine ? OMTEST_CLIENT : OMTEST_HELPER_CLIENT);
    }

    // The signed client and its arguments: it makes that call on a
    // connection of its own. With stayFor, it stays connected that many
    // seconds after the call was answered.
    static std::vector<std::string> signedClient(const Target& target, int stayFor = 0)
    {
        if (target.engine) {
            std::vector<std::string> argv{clientProgram(target), "--service", OMTEST_SERVICE_NAME, "--no-init",
                                          "--time-limit", std::to_string(stayFor > 0 ? stayFor : 15),
                                          "--request", kRequest};
            if (stayFor > 0)
                argv.insert(argv.end(), {"--until", "an event no engine sends"});
            return argv;
        }
        std::vector<std::string> argv{clientProgram(target), "--service", OMTEST_HELPER_NAME};
        if (stayFor > 0)
            argv.insert(argv.end(), {"--events", std::to_string(stayFor)});
        argv.insert(argv.end(), {kHelperCall, "[]"});
        return argv;
    }

    // The lines in which the target's server refused a process of `uid` for
    // running without the product's group.
    size_t groupRefusals(const Target& target, uid_t uid) const
    {
        const std::string log = engineLog();
        const std::string on = "connection refused on " + serviceName(target) + ", pid ";
        const std::string peer = " uid " + std::to_string(uid) + " gid ";
        const std::string why = "it does not run as the group " + clientGroupNameFor(customizationValue("config"));
        size_t n = 0;
        for (size_t at = log.find(on); at != std::string::npos; at = log.find(on, at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            n += line.find(peer) != std::string::npos && line.find(why) != std::string::npos;
        }
        return n;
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
