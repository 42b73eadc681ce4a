// om_lumo2_abort from another thread while a download waits for the server:
// the download ends with 125 and the local copy stays as it was.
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

TEST(LumoAbort, AnotherThreadEndsARunningDownloadWith125)
{
    ASSERT_EQ(om_log_init_threaded(), 0);
    const std::string header = "/upd/h;t=stable;v=5;c=ck5";
    Answer slow{200, headerJson("stable", 5, "ck5"), {}, 20};
    UpdateServer server({{"/upd/u;t=stable", {200, R"({"updates": [{"type": "stable", "version": 5, "cookie": "ck5"}]})", {}, 0}},
                         {header, slow}});
    ASSERT_TRUE(server.running());
    testsupport::TempDir data;
    Lumo2 lumo2(om_lumo2_create());
    ASSERT_TRUE(lumo2);
    ASSERT_EQ(om_lumo2_set_datadir_utf8(lumo2.get(), data.path().c_str()), 0);
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);

    std::atomic<int> result{-1};
    std::thread worker([&] { result = om_lumo2_download_latest_utf8(lumo2.get(), "stable"); });
    // The header request has reached the server, which holds its answer.
    const bool waiting = testsupport::waitUntil(
        [&] {
            const auto targets = server.targets();
            return std::find(targets.begin(), targets.end(), header) != targets.end();
        },
        std::chrono::seconds(10));
    om_lumo2_abort(lumo2.get());
    worker.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(result.load(), OM_ERROR_CANCELED);
    EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), -1);
}

} // namespace
