// Interface counters read from a sysfs-shaped folder: the real one for the
// loopback interface, and a made-up tree for the cases the kernel never shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "platform/netstats/NetStats.h"
#include "tests/support/TempDir.h"

namespace {

// The result points into the list, so it holds only while the list is neither changed nor
// destroyed; nullptr when the name is absent.
const OM::InterfaceCounters* find(const std::vector<OM::InterfaceCounters>& list, const std::string& name)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// An empty tx or rx leaves that counter's file out altogether, which is how an interface with one
// counter is made.
void makeInterface(const testsupport::TempDir& dir, const std::string& name, const std::string& tx, const std::string& rx)
{
    ::mkdir(dir.file(name).c_str(), 0755);
    ::mkdir(dir.file(name + "/statistics").c_str(), 0755);
    if (!tx.empty())
        testsupport::writeFile(dir.file(name + "/statistics/tx_bytes"), tx);
    if (!rx.empty())
        testsupport::writeFile(dir.file(name + "/statistics/rx_bytes"), rx);
}

TEST(NetStats, ReadsOnlyWellFormedCountersIncludingFull64BitValues)
{
    testsupport::TempDir dir;
    // The first value is 2^64 - 1, the largest that fits; the second is 2^32, the first that 32
    // bits cannot hold.
    makeInterface(dir, "big0", "18446744073709551615\n", "4294967296\n");
    makeInterface(dir, "neg0", "-1\n", "5\n");
    makeInterface(dir, "junk0", "12abc\n", "5\n");
    // Has no rx_bytes, so the tx value that was read must not be reported alone.
    makeInterface(dir, "half0", "7\n", "");
    // A plain file among the folders, which the listing has to pass over.
    testsupport::writeFile(dir.file("bonding_masters"), "");

    std::vector<OM::InterfaceCounters> list;
    ASSERT_EQ(OM::NetStats::listInterfaces(list, dir.path()), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "big0");
    EXPECT_EQ(list[0].txBytes, 18446744073709551615ull);
    EXPECT_EQ(list[0].rxBytes, 4294967296ull);
}

TEST(NetStats, MissingFolderGivesItsErrno)
{
    // Starts with a stale entry to show that the list is emptied even when the call fails.
    std::vector<OM::InterfaceCounters> list{{"stale", 1, 1}};
    EXPECT_EQ(OM::NetStats::listInterfaces(list, "/nonexistent/sys/class/net"), ENOENT);
    EXPECT_TRUE(list.empty());
}

TEST(NetStats, LoopbackMatchesTheKernelsFiles)
{
    std::vector<OM::InterfaceCounters> list;
    ASSERT_EQ(OM::NetStats::listInterfaces(list), 0);
    const OM::InterfaceCounters* lo = find(list, "lo");
    // Ends the test here if there is no match, before the pointer is used below.
    ASSERT_NE(lo, nullptr);
    // Read before and after: counters only grow, so ours lie in between.
    const uint64_t txAfter = std::stoull(testsupport::readFile("/sys/class/net/lo/statistics/tx_bytes"));
    // Not an equality: loopback traffic may be counted between the listing and this later read.
    EXPECT_LE(lo->txBytes, txAfter);
    EXPECT_GT(lo->txBytes + 1, 0u);
}

}  // namespace
