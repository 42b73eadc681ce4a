// The cached downloader against nginx on loopback (etag on, expires 1h),
// with the scheduler on a hand-driven clock: first download saved, a fresh
// record sends nothing, an expired one asks with If-None-Match and takes a
// 304 as success, records need their file, failures are retried at doubling
// delays, and files stay inside the cache folder.
#include "common/FuncTask.h"
#include "common/tests/ManualSchedulerClock.h"
#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/VELCachedDownloader.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace provisioningtest;
using nlohmann::json;

namespace {

struct Settings : IProvisioningSettings {
    std::mutex mutex;
    std::string caPem, certPath, keyPath;
    std::map<std::string, std::string> values;

    std::string apiAddress() override { return ""; }
    std::string cas() override { return caPem; }
    bool storeBackendUrlFromClient(const std::string&) override { return true; }
    bool storeBackendCasFromClient(const std::string&) override { return true; }
    bool allowProvisioningUrlOverride() override { return false; }
    std::string gatewayBackendUrl() override { return ""; }
    std::string stringValue(const std::string& key, const std::string& def) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = values.find(key);
        return it == values.end() ? def : it->second;
    }
    void setStringValue(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        values[key] = value;
    }
    std::string userAgent(const std::string& app) override { return app; }
    std::string acceptLanguage(bool) override { return "en"; }
    std::string rid() override { return "rid"; }
    bool identityExists() override { return true; }
    bool clientIdentity(VELCertificate& certificate, VELPrivateKey& key) override
    {
        certificate.init(testsupport::readFile(certPath));
        key.initWithPem(testsupport::readFile(keyPath), std::string());
        return true;
    }
};

struct Result {
    bool succeeded;
    std::string data;
    int reason;
    bool retryScheduled;
    int64_t atSeconds; // scheduler clock
};

struct Observer : IVELCachedDownloaderObserver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;
    VELTest::ManualSchedulerClock* clock = nullptr;

    void onDownloadSucceeded(const std::string&, const std::string&, const std::string&,
                             const std::vector<uint8_t>& data) override
    {
        add({true, std::string(data.begin(), data.end()), 0, false, clock->nowMicros() / 1000000});
    }
    void onDownloadFailed(const std::string&, const std::string&, const std::string&, DownloadFailureReason reason,
                          bool retry) override
    {
        add({false, "", reason, retry, clock->nowMicros() / 1000000});
    }
    void add(Result r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(r);
        changed.notify_all();
    }
    std::vector<Result> wait(size_t count, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return results.size() >= count; });
        return results;
    }
};

class CachedDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MockBackend::makePki(pki.path()));
        nginx = std::make_unique<Nginx>(pki.file("server.pem"), pki.file("server.key"), pki.file("client-ca.pem"),
                                        "    location /flags/ { etag on; expires 1h; }\n"
                                        "    location /whoami/ { return 200 \"$ssl_client_s_dn\"; }\n");
        ASSERT_TRUE(nginx->running());
        std::filesystem::create_directories(nginx->root() + "/flags");
        settings->caPem = testsupport::readFile(pki.file("ca.pem"));
        settings->certPath = pki.file("client.pem");
        settings->keyPath = pki.file("client.key");
        observer.clock = clock.get();
        onScheduler([this] {
            downloader = std::make_unique<VELCachedDownloader>(scheduler.scheduler, &observer, settings, cache.path());
        });
    }
    void TearDown() override
    {
        onScheduler([this] { downloader.reset(); });
    }

    template <typename F>
    auto onScheduler(F work) -> decltype(work())
    {
        return scheduler.run(std::move(work));
    }

    // Waits for `count` results, then lets the task that reported the last
    // one finish (the queue notes a completion after the observer ran), so
    // that moving the clock afterwards cannot reach into that task.
    std::vector<Result> waitResults(size_t count, int timeoutMs = 20000)
    {
        auto results = observer.wait(count, timeoutMs);
        onScheduler([] {});
        return results;
    }

    bool download(const std::string& url, const std::string& path, bool force = false)
    {
        return onScheduler([&] { return downloader->downloadFile("fi", url, "Test/1", path, force); });
    }

    // Status codes of the requests nginx answered, in order.
    // The statuses nginx logged, once at least `atLeast` are there (bounded):
    // nginx writes its log line after the answer has gone out.
    std::vector<int> served(size_t atLeast = 0)
    {
        std::vector<int> statuses;
        testsupport::waitUntil(
            [&] {
                statuses = loggedStatuses();
                return statuses.size() >= atLeast;
            },
            std::chrono::seconds(10));
        return statuses;
    }
    std::vector<int> loggedStatuses()
    {
        std::vector<int> statuses;
        std::istringstream log(testsupport::readFile(nginxLog()));
        std::string line;
        while (std::getline(log, line)) {
            const auto quote = line.find("\" ", line.find("HTTP/"));
            if (quote != std::string::npos)
                statuses.push_back(std::stoi(line.substr(quote + 2, 3)));
        }
        return statuses;
    }
    std::string nginxLog() const { return nginx->root() + "/../logs/access.log"; }

    std::shared_ptr<VELTest::ManualSchedulerClock> clock = std::make_shared<VELTest::ManualSchedulerClock>();
    SchedulerThread scheduler{clock};
    testsupport::TempDir pki;
    testsupport::TempDir cache;
    std::unique_ptr<Nginx> nginx;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    Observer observer;
    std::unique_ptr<VELCachedDownloader> downloader;
};

TEST_F(CachedDownloaderTest, SavedFreshConditionalAndRecordNeedsItsFile)
{
    testsupport::writeFile(nginx->root() + "/flags/fi.png", "PNG-DATA-1");
    const std::string url = nginx->url("/flags/fi.png");
    const std::string file = cache.file("flags/fi.png");

    // First download: file written in the cache, record saved.
    ASSERT_TRUE(download(url, "flags/fi.png"));
    auto results = waitResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].succeeded);
    EXPECT_EQ(results[0].data, "PNG-DATA-1");
    EXPECT_EQ(testsupport::readFile(file), "PNG-DATA-1");
    const json record = json::parse(settings->stringValue(VELCachedDownloader::downloadKey(url, file), "{}"));
    const int64_t now = clock->nowMicros() / 1000000;
    EXPECT_EQ(record["expires"], now + 3600) << "from nginx's max-age";
    ASSERT_TRUE(record["etag"].is_string());
    EXPECT_FALSE(record["etag"].get<std::string>().empty());
    EXPECT_EQ(record["etag"].get<std::string>().find('"'), std::string::npos);

    // Fresh record: success at once, nothing sent.
    ASSERT_TRUE(download(url, "flags/fi.png"));
    results = waitResults(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].succeeded);
    EXPECT_EQ(results[1].data, "");
    EXPECT_EQ(served(1), std::vector<int>{200});

    // The same fresh record without its file does not count.
    std::filesystem::remove(file);
    clock->advanceMs(11000); // past the queue's memory of the success
    ASSERT_TRUE(download(url, "flags/fi.png"));
    results = waitResults(3);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].data, "PNG-DATA-1");
    EXPECT_EQ(testsupport::readFile(file), "PNG-DATA-1");

    // Expired: If-None-Match with the ETag; nginx's 304 is a success and the
    // record stays as it was.
    const std::string before = settings->stringValue(VELCachedDownloader::downloadKey(url, file), "");
    clock->advanceMs(3601 * 1000);
    ASSERT_TRUE(download(url, "flags/fi.png"));
    results = waitResults(4);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[3].succeeded);
    EXPECT_EQ(results[3].data, "");
    EXPECT_EQ(served(3), (std::vector<int>{200, 200, 304}));
    EXPECT_EQ(settings->stringValue(VELCachedDownloader::downloadKey(url, file), ""), before);

    // force ignores the record.
    clock->advanceMs(11000);
    ASSERT_TRUE(download(url, "flags/fi.png", true));
    results = waitResults(5);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[4].data, "PNG-DATA-1");
    EXPECT_EQ(served(4), (std::vector<int>{200, 200, 304, 200}));
}

TEST_F(CachedDownloaderTest, RecordsAreKeptPerFile)
{
    testsupport::writeFile(nginx->root() + "/flags/se.png", "SE");
    const std::string url = nginx->url("/flags/se.png");
    ASSERT_TRUE(download(url, "a.png"));
    ASSERT_EQ(waitResults(1).size(), 1u);
    clock->advanceMs(11000);
    // The fresh record of a.png says nothing about b.png.
    ASSERT_TRUE(download(url, "b.png"));
    const auto results = waitResults(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].data, "SE");
    EXPECT_EQ(testsupport::readFile(cache.file("b.png")), "SE");
    EXPECT_EQ(served(2), (std::vector<int>{200, 200}));
}

TEST_F(CachedDownloaderTest, EachDownloadPresentsTheCurrentClientIdentity)
{
    // nginx answers with the subject of the certificate the client presented.
    const std::string url = nginx->url("/whoami/flag.png");
    ASSERT_TRUE(download(url, "first.png"));
    auto results = waitResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].data, "CN=mock-client");

    // A renewal puts a new certificate from the same client CA into the
    // keychain; the next download must present it, not the first one.
    const auto made = testsupport::run(
        {"/bin/sh", "-c",
         "set -e; cd '" + pki.path() + "'; openssl req -new -newkey rsa:2048 -nodes -keyout renewed.key"
         " -out renewed.csr -subj /CN=renewed-client 2>/dev/null; openssl x509 -req -in renewed.csr"
         " -CA client-ca.pem -CAkey client-ca.key -CAcreateserial -days 30 -extfile client.ext"
         " -out renewed.pem 2>/dev/null"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    onScheduler([this] {
        settings->certPath = pki.file("renewed.pem");
        settings->keyPath = pki.file("renewed.key");
    });
    clock->advanceMs(11000); // past the queue's memory of the first request
    ASSERT_TRUE(download(url, "second.png"));
    results = waitResults(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].succeeded);
    EXPECT_EQ(results[1].data, "CN=renewed-client");
}

TEST_F(CachedDownloaderTest, FailuresAreRetriedAtDoublingDelays)
{
    struct Row {
        const char* name;
        std::string url;
        int reason;
        std::vector<int64_t> delays; // seconds between successive attempts
    };
    testsupport::writeFile(nginx->root() + "/flags/empty.png", "");
    // Held for the whole test: a released port could be taken by another
    // program's listener between the retries.
    const testsupport::RefusingLoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::vector<Row> rows = {
        {"not found", nginx->url("/flags/missing.png"), IVELCachedDownloaderObserver::RequestError, {1800, 3600, 7200, 7200}},
        {"empty body", nginx->url("/flags/empty.png"), IVELCachedDownloaderObserver::EmptyResponse, {1800, 1800}},
        {"no network", "https://127.0.0.1:" + std::to_string(closed.port()) + "/flags/x.png",
         IVELCachedDownloaderObserver::NetworkError, {60, 120, 240, 480}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(observer.mutex);
            observer.results.clear();
        }
        ASSERT_TRUE(download(row.url, std::string(row.name) + ".png"));
        auto results = waitResults(1);
        ASSERT_EQ(results.size(), 1u);
        for (size_t i = 0; i < row.delays.size(); ++i) {
            // One second short of the delay nothing happens; at the delay the
            // retry runs.
            clock->advanceMs((row.delays[i] - 1) * 1000);
            EXPECT_EQ(waitResults(i + 2, 150).size(), i + 1);
            clock->advanceMs(1000);
            results = waitResults(i + 2);
            ASSERT_EQ(results.size(), i + 2);
        }
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_FALSE(results[i].succeeded);
            EXPECT_EQ(results[i].reason, row.reason);
            EXPECT_TRUE(results[i].retryScheduled);
            if (i > 0) {
                EXPECT_EQ(results[i].atSeconds - results[i - 1].atSeconds, row.delays[i - 1]);
            }
        }
        // A new call for a download whose retry waits is not sent twice.
        EXPECT_TRUE(download(row.url, std::string(row.name) + ".png"));
        onScheduler([this] { downloader.reset(); }); // drops the waiting retry
        onScheduler([this] {
            downloader = std::make_unique<VELCachedDownloader>(scheduler.scheduler, &observer, settings, cache.path());
        });
    }
}

TEST_F(CachedDownloaderTest, WritesOnlyInsideItsCacheFolder)
{
    testsupport::writeFile(nginx->root() + "/flags/fi.png", "PNG");
    testsupport::TempDir outside;
    ASSERT_EQ(symlink(outside.path().c_str(), cache.file("link").c_str()), 0);
    const std::string url = nginx->url("/flags/fi.png");
    const char* refused[] = {"../escape.png", "/etc/omvpn-test.png", "link/x.png", "a/../../x.png", "", "."};
    for (const char* path : refused) {
        EXPECT_FALSE(download(url, path)) << path;
        EXPECT_EQ(downloader->resolvePath(path), "") << path;
    }
    EXPECT_EQ(downloader->resolvePath(outside.path() + "/x.png"), "");
    EXPECT_EQ(downloader->resolvePath(cache.file("sub/x.png")), cache.file("sub/x.png"));
    EXPECT_EQ(downloader->resolvePath("sub/../y.png"), cache.file("y.png"));
    EXPECT_TRUE(served().empty()) << "nothing is sent for a refused path";
    EXPECT_FALSE(std::filesystem::exists(outside.file("x.png")));
}

} // namespace
