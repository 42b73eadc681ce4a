// A recording stand-in of the upstream analytics agent: it publishes
// VELAnalyticsProtocol as a service of the current user in the user's run
// folder (where the agent publishes it) and keeps every call it receives, in
// order, with its arguments as JSON (null for no dictionary), and how many
// connections came. Its clients are admitted unchecked.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OM::Xpc {
class Listener;
}

namespace testsupport {

class RecordingAnalyticsService {
public:
    struct Call {
        std::string selector;
        nlohmann::json args;
    };

    explicit RecordingAnalyticsService(const std::string& serviceName);
    ~RecordingAnalyticsService();

    bool ok() const { return m_listener != nullptr; }
    std::string error() const { return m_error; }

    std::vector<Call> calls() const;
    size_t connections() const;
    // Waits (bounded) until at least `count` calls have arrived.
    bool waitForCalls(size_t count, std::chrono::milliseconds limit) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Call> calls;
        size_t connections = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::unique_ptr<OM::Xpc::Listener> m_listener;
    std::string m_error;
};

} // namespace testsupport
