// What the agent would hear from the provisioning manager: every update,
// backend message, health report and protection-log answer, recorded in
// order under one lock, with bounded waits for what arrives from the
// manager's thread.
#pragma once

#include "engine/provisioning/IProvisioningManagerObserver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace provisioningtest {

class RecordingObserver : public IProvisioningManagerObserver {
public:
    struct Update {
        int error, type, status;
        std::string id;
    };
    struct Message {
        std::string id, reason, title, message, url, urlText;
    };
    struct Answer {
        std::string kind; // "config" or "data"
        std::string userAccountId;
        std::string text;
    };

    void provisioningUpdate(PvpnError error, int type, int status, const std::string& t1, const std::string&,
                            const std::string&) override
    {
        record([&] { updates.push_back({error, type, status, t1}); });
    }
    void onMOTDOrBackendAPIFailWithTextExplanation(const std::string& id, const std::string& reason,
                                                   const std::string& title, const std::string& message,
                                                   const std::string& url, const std::string& urlText) override
    {
        record([&] { messages.push_back({id, reason, title, message, url, urlText}); });
    }
    void protectionLogConfigResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply) override
    {
        record([&] { answers.push_back({"config", client.userAccountId, std::string(reply.begin(), reply.end())}); });
    }
    void protectionLogDataResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply) override
    {
        record([&] { answers.push_back({"data", client.userAccountId, std::string(reply.begin(), reply.end())}); });
    }
    void onConnectionHealthCheckRequestCompleted(bool healthy) override
    {
        record([&] { health.push_back(healthy); });
    }

    // Waits until `done` holds over the records (read under the lock).
    template <typename P>
    bool waitFor(P done, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(*this); });
    }
    // Reads the records under the lock.
    template <typename F>
    auto read(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(*this);
    }

    // Waits until `n` updates of any kind arrived.
    bool waitForUpdates(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return waitFor([n](RecordingObserver& o) { return o.updates.size() >= n; }, static_cast<int>(limit.count()));
    }
    size_t updateCount()
    {
        return read([](RecordingObserver& o) { return o.updates.size(); });
    }
    Update updateAt(size_t i)
    {
        return read([i](RecordingObserver& o) { return o.updates.at(i); });
    }
    size_t updateCount(int type)
    {
        return read([type](RecordingObserver& o) { return o.countOf(type); });
    }
    // The `index`-th update of `type` (0-based), waited for; error -1 when
    // it did not come.
    Update waitUpdate(int type, size_t index, int timeoutMs = 20000)
    {
        Update found{-1, -1, -1, ""};
        waitFor(
            [&](RecordingObserver& o) {
                size_t n = 0;
                for (const auto& u : o.updates) {
                    if (u.type == type && n++ == index) {
                        found = u;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    // Waits until `count` protection-log answers arrived; returns a copy.
    std::vector<Answer> waitAnswers(size_t count, int timeoutMs = 20000)
    {
        std::vector<Answer> seen;
        waitFor(
            [&](RecordingObserver& o) {
                seen = o.answers;
                return seen.size() >= count;
            },
            timeoutMs);
        return seen;
    }

    std::vector<Update> updates;
    std::vector<Message> messages;
    std::vector<bool> health;
    std::vector<Answer> answers;

private:
    template <typename F>
    void record(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        f();
        m_changed.notify_all();
    }
    size_t countOf(int type) const
    {
        size_t n = 0;
        for (const auto& u : updates)
            n += u.type == type;
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace provisioningtest
