// om_lumo2_abort from another thread while the LAN discovery waits for
// replies: the discovery ends with 125 at the end of its pass, and a
// download stops there instead of going on to the update server.
#include "clib/lumo2/omlumo2_lanecho.h"
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/LanechoPeer.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/lumo2/tests/UpdateServer.h"
#include "om/omerror.h"
#include "om/omlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace lumotest;

using LumoLanechoAbort = LumoContext;

// The abort must come within the first pass, which listens to its end: the
// peer process has to note the query and the test has to see that first,
// which on a loaded machine can take longer than a second.
constexpr int kPassWaitSeconds = 5;

TEST_F(LumoLanechoAbort, AnAbortDuringDiscoveryEndsItWith125)
{
    ASSERT_EQ(om_log_init_threaded(), 0);
    testsupport::TempDir work;
    ASSERT_TRUE(testsupport::writeFile(work.file("header.json"), headerJson("stable", 2)));
    LanechoPeer peer({{"bind", "127.0.0.1"}, {"series", "stable"}, {"version", 2}, {"tree", work.path()},
                      {"header", work.file("header.json")}, {"replies", {{"silent", true}}}});
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(om_lumo2_set_lanecho_utf8(lumo2.get(), 1, "127.0.0.1", static_cast<uint32_t>(peer.udpPort())), 0);
    om_lumo2_set_lanecho_wait(lumo2.get(), kPassWaitSeconds, 0);
    om_lumo2_header* header = om_lumo2_header_parse(headerJson("stable", 2).c_str());
    ASSERT_NE(header, nullptr);

    std::atomic<int> result{-1};
    std::thread worker([&] { result = om_lumo2_download_lanecho(lumo2.get(), header, nullptr); });
    const bool asked = testsupport::waitUntil([&] { return peer.datagrams(10) >= 1; }, std::chrono::seconds(10));
    om_lumo2_abort(lumo2.get());
    worker.join();
    om_lumo2_header_destroy(header);
    ASSERT_TRUE(asked);
    EXPECT_EQ(result.load(), OM_ERROR_CANCELED);
    // No further pass after the abort.
    EXPECT_EQ(peer.datagrams(10), 1);
}

TEST_F(LumoLanechoAbort, AnAbortDuringDiscoveryEndsTheDownloadBeforeTheServerIsAsked)
{
    ASSERT_EQ(om_log_init_threaded(), 0);
    testsupport::TempDir work;
    ASSERT_TRUE(testsupport::writeFile(work.file("header.json"), headerJson("stable", 2, "ck2")));
    LanechoPeer peer({{"bind", "127.0.0.1"}, {"series", "stable"}, {"version", 2}, {"tree", work.path()},
                      {"header", work.file("header.json")}, {"replies", {{"silent", true}}}});
    ASSERT_TRUE(peer.running());
    UpdateServer server({{"/upd/u;t=stable", {200, updatesJson("stable", 2, "ck2"), {}}},
                         {"/upd/h;t=stable;v=2;c=ck2", {200, headerJson("stable", 2, "ck2"), {}}},
                         {"/upd/o;t=stable;v=2;c=ck2", {200, optionsJson("arch2", 1), {}}}});
    ASSERT_TRUE(server.running());
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);
    ASSERT_EQ(om_lumo2_set_lanecho_utf8(lumo2.get(), 1, "127.0.0.1", static_cast<uint32_t>(peer.udpPort())), 0);
    om_lumo2_set_lanecho_wait(lumo2.get(), kPassWaitSeconds, 0);

    std::atomic<int> result{-1};
    std::thread worker([&] { result = om_lumo2_download_latest_utf8(lumo2.get(), "stable"); });
    const bool asked = testsupport::waitUntil([&] { return peer.datagrams(10) >= 1; }, std::chrono::seconds(10));
    om_lumo2_abort(lumo2.get());
    worker.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(result.load(), OM_ERROR_CANCELED);
    const std::vector<std::string> targets = server.targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/upd/f/arch2"), 0);
}

} // namespace
