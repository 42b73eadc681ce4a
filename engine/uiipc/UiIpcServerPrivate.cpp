#include "engine/uiipc/UiIpcServerPrivate.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELJsonValue.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace {

using json = nlohmann::json;

// Serializes an event message into `bytes`; false when it yields nothing.
bool serializeInto(VELIpcMessageBase& message, std::vector<uint8_t>& bytes)
{
    size_t length = 0;
    const char* data = message.serializeAsEvent(length);
    if (!data || length == 0)
        return false;
    bytes.assign(data, data + length);
    return true;
}

// What a protocol-status task hands back to the connection queue waiting
// for it.
struct DirectAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool ok = false;
    std::vector<uint8_t> bytes;

    void finish(bool success, std::vector<uint8_t> data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (finished)
            return;
        finished = true;
        ok = success;
        bytes = std::move(data);
        changed.notify_all();
    }
};

// Owned by the task's closure: when the task is dropped unrun (the server
// goes away), the waiter learns it at once instead of waiting out its bound.
struct DirectAnswerGuard {
    explicit DirectAnswerGuard(std::shared_ptr<DirectAnswer> a) : answer(std::move(a)) {}
    DirectAnswerGuard(const DirectAnswerGuard&) = delete;
    DirectAnswerGuard& operator=(const DirectAnswerGuard&) = delete;
    ~DirectAnswerGuard() { answer->finish(false, {}); }
    std::shared_ptr<DirectAnswer> answer;
};

} // namespace

UiIpcServerPrivate::UiIpcServerPrivate(UiIpcServer* owner, VEL::TaskScheduler* scheduler,
                                       IVELIpcClientRegistry& registry, UiIpcServer::Options options)
    : m_owner(owner),
      m_scheduler(scheduler),
      m_registry(registry),
      m_options(std::move(options)),
      m_table(registry, m_options.backendOverrideAllowed)
{
}

UiIpcServerPrivate::~UiIpcServerPrivate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    // Unregister first, so nothing new arrives while the queue is emptied.
    if (m_registered) {
        m_registry.setDirectResponseProvider(nullptr);
        m_registry.setRequestObserver(nullptr);
    }
    // Drops queued requests (their closures point here); waits for one that
    // is running on the scheduler thread. Dropping a queued protocol-status
    // task releases its waiter at once.
    if (m_scheduler)
        m_scheduler->cancelTasksOfOwner(this);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait_for(lock, m_options.directRequestTimeout + std::chrono::seconds(1),
                    [this] { return m_directInFlight == 0; });
}

void UiIpcServerPrivate::clientRequestReceived(const std::vector<uint8_t>& request, bool /*expectsResponse*/,
                                               const std::string& userId)
{
    auto task = std::make_unique<VEL::FuncTask>(
        [this, bytes = request, user = userId] { doProcessUIRequestChannel(bytes, user); }, this, false);
    // Posting under the lock: once the destructor has set m_closing, no task
    // pointing at this object can be queued any more.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing || !m_scheduler)
        return;
    m_scheduler->postTask(std::move(task), 0);
}

void UiIpcServerPrivate::doProcessUIRequestChannel(const std::vector<uint8_t>& request, const std::string& userId)
{
    static const char* const kFunction = "doProcessUIRequestChannel";
    if (request.empty()) {
        OM::Log(OM::LogError, kFunction) << "Invalid request";
        return;
    }
    json document;
    try {
        document = json::parse(request.begin(), request.end(), nullptr, true, false);
    } catch (const json::parse_error& e) {
        OM::Log(OM::LogWarning, kFunction) << "IPC json parse error:" << e.what();
        return;
    }
    // A top level other than an object cannot carry the envelope.
    const auto sender = document.is_object() ? document.find("sentFromUserId") : document.end();
    if (!document.is_object() || sender == document.end() || !sender->is_string()) {
        OM::Log(OM::LogWarning, kFunction) << "user id not string";
        return;
    }
    // The requester is who the connection's credentials say; a request that
    // arrives without them is not attributed to the uid the client wrote.
    if (userId.empty()) {
        OM::Log(OM::LogWarning, kFunction) << "Request without peer credentials dropped";
        return;
    }
    m_registry.addUserId(userId);
    try {
        m_table.processUiRequestJson(m_observers, userId, document);
    } catch (const std::exception& e) {
        OM::Log(OM::LogWarning, kFunction) << "IPC message processing failed, ex:" << e.what();
    }
}

void UiIpcServerPrivate::clientFailedToReceiveResponse(std::shared_ptr<ServiceIpcResponse> response,
                                                       const std::string& userId)
{
    auto task = std::make_unique<VEL::FuncTask>(
        [this, response, user = userId] {
            OM::Log(OM::LogDebug, "operator()") << "error:" << (response ? response->errorCode : 0);
            OM::Log(OM::LogInfo, "operator()") << "User not listening:" << user;
            m_registry.removeUserId(user);
        },
        this, false);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing || !m_scheduler)
        return;
    m_scheduler->postTask(std::move(task), 0);
}

bool UiIpcServerPrivate::doRequestReceivedExpectingResponse(const std::vector<uint8_t>& request,
                                                            std::vector<uint8_t>& response)
{
    static const char* const kFunction = "doRequestReceivedExpectingResponse";
    OM::Log(OM::LogDebug, kFunction) << "received data which needs direct response";
    if (request.empty()) {
        OM::Log(OM::LogWarning, kFunction) << "Invalid request";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing)
            return false;
        ++m_directInFlight;
    }
    bool answered = false;
    try {
        const json document = json::parse(request.begin(), request.end(), nullptr, true, false);
        if (document.is_object()) {
            if (document.contains("get_networks"))
                answered = answerNetworks(response);
            else if (document.contains("get_protocol_status"))
                answered = answerProtocolStatus(document["get_protocol_status"], response);
        }
    } catch (const std::exception& e) {
        // Unparsable bytes, a payload that is no object, a protocol that is no
        // number: the client gets an empty reply, the service carries on.
        OM::Log(OM::LogWarning, kFunction) << "Direct request failed, ex:" << e.what();
        answered = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_directInFlight;
    }
    m_idle.notify_all();
    return answered;
}

bool UiIpcServerPrivate::answerNetworks(std::vector<uint8_t>& response)
{
    static const char* const kFunction = "doRequestReceivedExpectingResponse";
    OM::Log(OM::LogInfo, kFunction) << "Get networks";
    VELIpcMessageNetworkInfoList message;
    if (m_options.networks)
        message.mNetworks = m_options.networks();
    std::vector<uint8_t> bytes;
    if (!serializeInto(message, bytes)) {
        OM::Log(OM::LogWarning, kFunction) << "Failed to return network info list as response";
        return false;
    }
    OM::Log(OM::LogDebug, kFunction) << "Writing response of len:" << bytes.size();
    response = std::move(bytes);
    return true;
}

bool UiIpcServerPrivate::answerProtocolStatus(const nlohmann::json& value, std::vector<uint8_t>& response)
{
    const int protocol = VELJsonValue::toInt(value.at("mProtocol"), false);
    OM::Log(OM::LogInfo, "doRequestReceivedExpectingResponse") << "get protocol status. protocol:" << protocol;

    // The agent's protocol table belongs to the scheduler thread, so the
    // question is asked there and this connection queue waits, bounded.
    auto answer = std::make_shared<DirectAnswer>();
    auto guard = std::make_shared<DirectAnswerGuard>(answer);
    auto task = std::make_unique<VEL::FuncTask>(
        [this, guard, protocol] {
            bool ok = false;
            std::vector<uint8_t> bytes;
            for (IVELIpcServerObserver* observer : m_observers) {
                VELProtocolStatusRecord status;
                status.protocol = protocol;
                status.requiresUserInteractionToSaveConfig = false;
                const int result = observer->getProtocolStatus(protocol, status);
                OM::Log(OM::LogDebug, "operator()") << "get protocol status ret:" << result;
                VELIpcMessageProtocolStatus message;
                message.mProtocol = static_cast<uint32_t>(status.protocol);
                message.mRequiresUserInteractionToSaveConfig = status.requiresUserInteractionToSaveConfig;
                std::vector<uint8_t> data;
                if (serializeInto(message, data)) {
                    OM::Log(OM::LogDebug, "operator()") << "Writing response of len:" << data.size();
                    bytes = std::move(data);
                    ok = true;
                } else {
                    OM::Log(OM::LogWarning, "operator()") << "Failed to return protocol status as response";
                }
            }
            guard->answer->finish(ok, std::move(bytes));
        },
        this, false);
    guard.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing || !m_scheduler)
            return false;
        m_scheduler->postTask(std::move(task), 0);
    }

    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->changed.wait_for(lock, m_options.directRequestTimeout, [&] { return answer->finished; })) {
        OM::Log(OM::LogWarning, "doRequestReceivedExpectingResponse") << "Protocol status not answered in time";
        return false;
    }
    if (!answer->ok)
        return false;
    response = std::move(answer->bytes);
    return true;
}
