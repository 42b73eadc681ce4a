// What a server logs about a user's connections is bounded for each peer,
// and a peer is what the kernel vouches for: the user, its group and the
// file the process runs, whatever that file is called. A user's own copy
// of the signed client under many hard-linked names is refused (a copy is
// not set-group-ID) and logged once; the client the product installed,
// started under as many hard-linked names, is served every time and logged
// within the share of one peer. Through the real helper and engine.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr int kNames = 80;

class CopiedClientLogTest : public RunningServersFixture {
protected:
    // `kNames` hard links of `program` (and of its signature) in `folder`;
    // made by `uid`, who must own the folder, in one process of theirs.
    std::vector<std::string> links(const std::string& program, const std::string& folder, uid_t uid)
    {
        static const char kLink[] = R"(
import os, sys
program, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for n in range(count):
    for suffix in ("", ".sig"):
        os.link(program + suffix, "%s/client-%d%s" % (folder, n, suffix))
)";
        const RunResult linked =
            run(asUser(uid, {"/usr/bin/python3", "-c", kLink, program, folder, std::to_string(kNames)}));
        EXPECT_EQ(linked.exitCode, 0) << linked.err;
        std::vector<std::string> names;
        for (int n = 0; n < kNames; ++n) {
            const std::string name = folder + "/client-" + std::to_string(n);
            for (const char* suffix : {"", ".sig"})
                EXPECT_TRUE(std::filesystem::exists(name + suffix)) << name + suffix;
            names.push_back(name);
        }
        return names;
    }
    // The client under each name, one after the other: how many were served.
    int runEach(const Target& target, const std::vector<std::string>& names)
    {
        int served = 0;
        for (const std::string& name : names) {
            std::vector<std::string> argv = signedClient(target);
            argv[0] = name;
            RunOptions options;
            options.env = m_env;
            options.timeout = 30s;
            const RunResult result = run(asUser(target.uid, argv), options);
            served += result.out.find("\"reply\"") != std::string::npos;
        }
        return served;
    }
    // The lines the target's server logged about the end of a client's
    // connection: one a connection while the peer's share lasts.
    size_t connectionEnds(const Target& target) const
    {
        const std::string log = engineLog();
        const std::string text = "connection lost, client of " + serviceName(target) + ":";
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    const Target m_targets[2] = {
        {"helper", false, kPlainUid},
        {"engine", true, kPlainUid},
    };
};

TEST_F(CopiedClientLogTest, AUsersCopiesUnderManyNamesAreRefusedAndLoggedOnce)
{
    for (const Target& target : m_targets) {
        SCOPED_TRACE(target.name);
        const std::string folder = m_root.makeDirs(std::string("home/") + target.name);
        ASSERT_EQ(::chown(folder.c_str(), target.uid, target.uid), 0);
        const std::string copy = folder + "/copy";
        for (const char* suffix : {"", ".sig"}) {
            const RunResult copied = run(asUser(target.uid, {"/bin/cp", clientProgram(target) + suffix, copy + suffix}));
            ASSERT_EQ(copied.exitCode, 0) << copied.err;
        }
        EXPECT_EQ(runEach(target, links(copy, folder, target.uid)), 0);
        EXPECT_EQ(groupRefusals(target, target.uid), 1u) << engineLog();
    }
}

TEST_F(CopiedClientLogTest, TheInstalledClientUnderManyNamesIsLoggedAsOnePeer)
{
    for (const Target& target : m_targets) {
        SCOPED_TRACE(target.name);
        const std::string folder = m_root.makeDirs(std::string("links/") + target.name);
        ::chmod(folder.c_str(), 0755);
        const std::vector<std::string> names = links(clientProgram(target), folder, 0);
        const size_t before = connectionEnds(target);
        EXPECT_EQ(runEach(target, names), kNames);
        // Were each name a peer of its own, each connection's end would be
        // logged; one peer's share holds a few, then the rest are counted.
        const size_t logged = connectionEnds(target) - before;
        EXPECT_GT(logged, 0u) << engineLog();
        EXPECT_LE(logged, 16u) << engineLog();
    }
}

} // namespace
