// An abort from another thread while a perform reads a slow body: the
// perform ends with 125 at its next turn and the next perform runs normally.
#include "clib/tests/HttpFetch.h"
#include "clib/tests/HttpPeers.h"
#include "om/omerror.h"
#include "om/omlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace clibtest;

TEST(ClibHttpAbort, AnotherThreadEndsASlowBodyWith125)
{
    ASSERT_EQ(om_log_init_threaded(), 0);
    ScriptedHttpPeer peer({{"/slow", {send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n"), drip("x", 400, 0.05)}},
                           {"/quick", {send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")}}});
    ASSERT_TRUE(peer.running()) << peer.output();
    HttpObject http = makeClient();
    ASSERT_EQ(om_http_set_url(http.get(), peer.url("/slow").c_str()), 0);
    std::atomic<int64_t> done{0};
    om_http_set_download_progress_callback(
        http.get(),
        [](int64_t bytes, int64_t, void* data, om_http_progress*) {
            static_cast<std::atomic<int64_t>*>(data)->store(bytes);
            return 0;
        },
        &done);
    std::atomic<int> result{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] { result = om_http_perform(http.get()); });
    // The body has begun to arrive (the pace reports at least once a second).
    const bool started = testsupport::waitUntil([&] { return done.load() > 0; }, std::chrono::seconds(10));
    om_http_abort(http.get());
    worker.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(result.load(), OM_ERROR_CANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // The flag went with that perform.
    const Fetched got = fetch(http.get(), peer.url("/quick"));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.body, "ok");
}

} // namespace
