// Shared pieces of the provisioning integration tests: a scheduler with its
// work loop on a thread, the test client identity, and a recorder of one
// request outcome with a bounded wait.
#pragma once

#include "common/FuncTask.h"
#include "common/TaskScheduler.h"
#include "common/VELIdentity.h"
#include "engine/provisioning/PvpnError.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace provisioningtest {

class SchedulerThread {
public:
    explicit SchedulerThread(std::shared_ptr<VEL::TaskSchedulerClock> clock = VEL::TaskSchedulerClock::system())
        : scheduler(std::make_shared<VEL::TaskScheduler>(clock)), m_thread([s = scheduler] { s->workLoop(); })
    {
    }
    ~SchedulerThread()
    {
        scheduler->stop(false);
        m_thread.join();
    }
    std::thread::id id() const { return m_thread.get_id(); }

    // Runs `work` on the scheduler's thread and hands back its result; a
    // result that is not there within `limit` fails the test.
    template <typename F>
    auto run(F work, std::chrono::seconds limit = std::chrono::seconds(30)) -> decltype(work())
    {
        using R = decltype(work());
        auto promise = std::make_shared<std::promise<R>>();
        scheduler->postTask(std::make_unique<VEL::FuncTask>([promise, &work] {
            if constexpr (std::is_void_v<R>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        }));
        auto future = promise->get_future();
        EXPECT_EQ(future.wait_for(limit), std::future_status::ready);
        return future.get();
    }

    const std::shared_ptr<VEL::TaskScheduler> scheduler;

private:
    std::thread m_thread;
};

inline std::shared_ptr<VELIdentity> loadIdentity(const std::string& certPath, const std::string& keyPath)
{
    VELCertificate certificate;
    VELPrivateKey key;
    certificate.init(testsupport::readFile(certPath));
    key.initWithPem(testsupport::readFile(keyPath), std::string());
    auto identity = std::make_shared<VELIdentity>();
    identity->init(certificate, key, std::string());
    return identity;
}

// What a request's callbacks reported, and on which thread.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool succeeded = false;
    int error = 0;
    int value = 0;
    std::vector<uint8_t> body;
    std::thread::id thread;
    int completions = 0;

    void success(const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        body = bytes;
        succeeded = true;
    }
    void failure(PvpnError e, int v)
    {
        std::lock_guard<std::mutex> lock(mutex);
        error = e;
        value = v;
    }
    void completed(bool ok)
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        succeeded = ok;
        thread = std::this_thread::get_id();
        ++completions;
        changed.notify_all();
    }
    bool wait(int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done; });
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::string(body.begin(), body.end());
    }
};

} // namespace provisioningtest
