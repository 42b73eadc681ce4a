// A user's own processes try to be served in the place of the signed client
// the product installed set-group-ID, each through a gap that nothing a
// server reads of /proc after the fact can close:
// - a tracer that plants the client's call at its exec stop and detaches
//   before it connects, so no tracer is left when the server looks;
// - a descriptor of /proc/<pid>/mem opened at the exec stop, which stays
//   writable after the client closed itself to its user;
// - the argument of the client's own prctl(PR_SET_DUMPABLE, 0) turned into
//   1, so it stays open to its user after it was admitted;
// - a connection made as pid 1 of a user and pid namespace of the user's
//   own, whose pid 1 then runs the signed client while an unsigned child
//   writes the calls naming pid 1 as their sender (SCM_CREDENTIALS).
// The kernel gives none of them the product's group: not to an exec under
// a tracer, not inside a user namespace that does not map the group, not
// to a socket made before the exec. So the real helper and the real engine
// serve none of them and log the refusal once for the user, however often
// it tries.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class UntrustedClientTest : public RunningServersFixture {
protected:
    const Target m_targets[2] = {
        {"helper", false, kPlainUid},
        {"engine", true, kPlainUid},
    };

    // The client's service name with its last letter changed: the name the
    // client is started with, which only the planted one corrects.
    static std::string mistaken(const std::string& name) { return name.substr(0, name.size() - 1) + "#"; }

    // The signed client started with the mistaken service name, under the
    // tracer in `mode`.
    static std::vector<std::string> planted(const Target& target, const std::string& mode)
    {
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_UNTRUSTED_CLIENT, mode};
        if (mode != "dumpable")
            argv.insert(argv.end(), {mistaken(serviceName(target)), serviceName(target)});
        std::vector<std::string> client = signedClient(target, 5);
        if (mode != "dumpable")
            client[2] = mistaken(serviceName(target));
        argv.insert(argv.end(), client.begin(), client.end());
        return argv;
    }

    // Runs `argv` as the target's user twice; each time it must end, print
    // `sign` (the attack took hold) and get no answer. The server logs the
    // user's refusal once.
    void neverServed(const Target& target, const std::vector<std::string>& argv, const std::string& sign,
                     const std::string& done)
    {
        SCOPED_TRACE(target.name);
        for (int attempt = 0; attempt < 2; ++attempt) {
            Child attacker(asUser(target.uid, argv), m_env,
                           m_root.file(std::string(target.name) + "-" + std::to_string(attempt) + ".out"));
            ASSERT_TRUE(attacker.waitForOutput(done, 60s)) << attacker.output();
            const std::string out = attacker.output();
            EXPECT_NE(out.find(sign), std::string::npos) << out;
            EXPECT_EQ(out.find("\"reply\""), std::string::npos) << "served:\n" << out;
        }
        EXPECT_EQ(groupRefusals(target, target.uid), 1u) << engineLog();
    }
};

TEST_F(UntrustedClientTest, CodePlantedAtTheExecStopIsNeverServed)
{
    for (const Target& target : m_targets)
        neverServed(target, planted(target, "plant"), "tracer: planted", "tracer: exit");
}

TEST_F(UntrustedClientTest, AMemoryDescriptorHeldFromTheExecStopGetsNothingServed)
{
    for (const Target& target : m_targets)
        neverServed(target, planted(target, "mem"), "tracer: planted", "tracer: exit");
}

TEST_F(UntrustedClientTest, AClientKeptOpenToItsUserIsNeverServed)
{
    for (const Target& target : m_targets)
        neverServed(target, planted(target, "dumpable"), "tracer: prctl changed", "tracer: exit");
}

TEST_F(UntrustedClientTest, CallsNamingTheSignedClientFromANamespaceOfTheUsersOwnAreNeverServed)
{
    for (const Target& target : m_targets) {
        // Pid 1 of the namespace runs the helper's client waiting on its
        // input (so it stays, and then finds no service of the name) when
        // the server looks at the connection it made.
        std::vector<std::string> argv{"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork", "--",
                                      "/usr/bin/python3", OMTEST_UNTRUSTED_CLIENT, "namespace", socketPath(target)};
        if (target.engine)
            argv.insert(argv.end(), {kEngineCall, engineCallArguments()});
        else
            argv.insert(argv.end(), {kHelperCall, "[]"});
        argv.insert(argv.end(), {setGidCopy(OMTEST_HELPER_CLIENT), "--service", "omvpn-nowhere", "--wait-stdin",
                                 kHelperCall, "[]"});
        neverServed(target, argv, "child: not admitted", "child: ");
    }
}

} // namespace
