/*
 * Turns each incoming call into JSON and appends it to a list that the test reads from its own
 * thread. The constructor opens the listener, gives one recorder to every connection it accepts,
 * and resumes the listener last. Handlers and readers meet only in the shared State, under its
 * mutex. If the listener cannot be opened, the constructor returns early with m_error filled in by
 * that attempt, and the list stays empty.
 */
#include "tests/support/RecordingAnalyticsService.h"

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"
#include "tests/support/WaitUntil.h"
#include "upstream/protocol/VELAnalyticsProtocol.h"

namespace testsupport {
namespace {

// Recurses through arrays and maps, so nesting is kept: a map with key "a" holding the array 1,
// true becomes {"a":[1,true]}.
nlohmann::json recordedValue(const OM::Xpc::Value& value)
{
    switch (value.kind()) {
    case OM::Xpc::ValueKind::Bool:
        return value.asBool();
    case OM::Xpc::ValueKind::Int:
        return value.asInt();
    case OM::Xpc::ValueKind::String:
        return value.asString();
    case OM::Xpc::ValueKind::Array: {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : value.asArray())
            list.push_back(recordedValue(item));
        return list;
    }
    case OM::Xpc::ValueKind::Map: {
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [key, item] : value.asMap())
            map[key] = recordedValue(item);
        return map;
    }
    default:
        // Bytes and endpoints are not part of the protocol.
        return nullptr;
    }
}

} // namespace

RecordingAnalyticsService::RecordingAnalyticsService(const std::string& serviceName)
{
    m_listener = OM::Xpc::Listener::forUserService(serviceName, &m_error);
    if (!m_listener)
        return;
    // The handlers capture this shared pointer rather than the object, so State lives as long as
    // any handler that still holds it.
    std::shared_ptr<State> state = m_state;
    OM::Xpc::ExportedObject recorder(VELAnalyticsProtocol::interface());
    for (const char* selector : {VELAnalyticsProtocol::kTrackLaunchEvent, VELAnalyticsProtocol::kTrackUserInteraction,
                                 VELAnalyticsProtocol::kTrackApplicationAction, VELAnalyticsProtocol::kTrackCrashEvent})
        recorder.on(selector, [state](OM::Xpc::Invocation& invocation) {
            // Arguments are converted before the lock is taken, so readers wait only for the
            // append.
            nlohmann::json args = nlohmann::json::array();
            for (const auto& arg : invocation.args)
                args.push_back(recordedValue(arg));
            std::lock_guard<std::mutex> lock(state->mutex);
            state->calls.push_back({invocation.selector, std::move(args)});
        });
    m_listener->setAcceptHook([state, recorder](const std::shared_ptr<OM::Xpc::Connection>& connection) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            ++state->connections;
        }
        connection->setExportedObject(recorder);
        return true;
    });
    m_listener->resume();
}

RecordingAnalyticsService::~RecordingAnalyticsService()
{
    // Null when the constructor could not open the service.
    if (m_listener)
        m_listener->invalidate();
}

std::vector<RecordingAnalyticsService::Call> RecordingAnalyticsService::calls() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
}

size_t RecordingAnalyticsService::connections() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->connections;
}

bool RecordingAnalyticsService::waitForCalls(size_t count, std::chrono::milliseconds limit) const
{
    // Each check takes the lock inside calls() and releases it again, so handlers can append
    // between checks.
    return waitUntil([&] { return calls().size() >= count; }, limit);
}

} // namespace testsupport
