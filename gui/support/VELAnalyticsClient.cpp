/*
 * Turns prepared JSON texts into channel values and sends each event through a connection of its
 * own. A track method first converts its texts with toDict(), and only when they all succeed asks
 * connect() for a proxy; without a proxy the event is dropped, and the methods that return a
 * result still return true. connect() chooses whose agent to reach, sets up the connection and
 * hands its later closing to the closer. setAppData() has to come before the first event that
 * should carry the data, since each event reads the stored texts as it is made.
 */
#include "gui/support/VELAnalyticsClient.h"

#include "common/DelayedRunner.h"
#include "common/Log.h"
#include "common/VELUpstreamServiceName.h"
#include "platform/session/ConsoleUser.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "upstream/protocol/VELAnalyticsProtocol.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace {

// The agent is local; a connection that cannot be made at once is not
// waited for.
constexpr std::chrono::milliseconds kAnalyticsConnectLimit{2000};

// Fails beyond the depth the channel carries, rather than sending an event
// the frame encoder would refuse.
bool jsonToValue(const nlohmann::json& node, OM::Xpc::Value& out, size_t depth)
{
    using Kind = nlohmann::json::value_t;
    // toDict() starts at depth 1 for the outermost object, and each step into an array or object
    // adds one. Plain values count too: {"a": 1} reaches depth 2.
    if (depth > OM::Xpc::FrameCodec::kMaxDepth)
        return false;
    switch (node.type()) {
    case Kind::null:
        out = OM::Xpc::Value();
        return true;
    case Kind::boolean:
        out = OM::Xpc::Value(node.get<bool>());
        return true;
    case Kind::number_integer:
        out = OM::Xpc::Value(node.get<long long>());
        return true;
    // The parser gives this kind to whole numbers without a minus sign. So 9223372036854775807
    // stays a number, while 9223372036854775808 becomes text.
    case Kind::number_unsigned:
        // Above the signed range the number travels as its text.
        if (node.get<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX))
            out = OM::Xpc::Value(node.dump());
        else
            out = OM::Xpc::Value(node.get<long long>());
        return true;
    case Kind::number_float:
        // The way a number is written decides its kind, so 1.0 also comes here and travels as the
        // text "1.0".
        out = OM::Xpc::Value(node.dump());
        return true;
    case Kind::string:
        out = OM::Xpc::Value(node.get<std::string>());
        return true;
    case Kind::array: {
        OM::Xpc::ValueList list;
        for (const auto& item : node) {
            // The element is added first and then filled in place. The output is assigned only
            // after the whole list has been converted.
            list.emplace_back();
            if (!jsonToValue(item, list.back(), depth + 1))
                return false;
        }
        out = OM::Xpc::Value(std::move(list));
        return true;
    }
    case Kind::object: {
        OM::Xpc::ValueMap map;
        for (const auto& [key, item] : node.items())
            if (!jsonToValue(item, map[key], depth + 1))
                return false;
        out = OM::Xpc::Value(std::move(map));
        return true;
    }
    default:
        // Parsed JSON text yields none of the remaining kinds, so for toDict() a false result
        // means too much depth.
        return false;
    }
}

OM::Xpc::Value errorDictionary(const VELAnalyticsErrorDescription& error)
{
    // The reason alone decides whether there is an error to report: when it is empty the event
    // carries null, even if the other fields are filled.
    if (error.reason.empty())
        return OM::Xpc::Value();
    // The dictionary has the same six keys for each error; the stack trace and the context stay
    // empty, since the description has no fields for them.
    return OM::Xpc::Value(OM::Xpc::ValueMap{{"reason", error.reason},
                                            {"code", error.code},
                                            {"category", error.category},
                                            {"message", error.message},
                                            {"stacktrace", ""},
                                            {"context", OM::Xpc::ValueMap{}}});
}

} // namespace

class VELAnalyticsClient::Private {
public:
    std::string appDataVersion;
    std::string appData;
    Closer closer;
    // Declared last and so destroyed first, while the closer and the texts still exist.
    std::unique_ptr<OM::DelayedRunner> runner;
};

VELAnalyticsClient& VELAnalyticsClient::instance()
{
    static VELAnalyticsClient client;
    return client;
}

VELAnalyticsClient::VELAnalyticsClient(Closer closer) : d(std::make_shared<Private>())
{
    d->closer = OM::DelayedRunner::scheduleOrOwn(std::move(closer), d->runner);
}

VELAnalyticsClient::~VELAnalyticsClient() = default;

bool VELAnalyticsClient::setAppData(const std::string& version, const std::string& appData)
{
    // Stored without a check: a text that is not a JSON object is found only when an event
    // converts it, and then stops each event until it is replaced.
    d->appDataVersion = version;
    d->appData = appData;
    return true;
}

bool VELAnalyticsClient::toDict(const std::string& json, OM::Xpc::Value& dict)
{
    // Cleared first, so a value from an earlier use does not survive an empty text or a failure.
    dict = OM::Xpc::Value();
    if (json.empty())
        return true;
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        OM::Log(OM::LogError, "toDict") << "Invalid JSON:" << error.what();
        return false;
    }
    // Valid JSON that is not an object, such as [1] or null, ends here.
    if (!parsed.is_object()) {
        OM::Log(OM::LogError, "toDict") << "Invalid JSON";
        return false;
    }
    if (!jsonToValue(parsed, dict, 1)) {
        dict = OM::Xpc::Value();
        OM::Log(OM::LogError, "toDict") << "Invalid JSON:" << "nested too deeply";
        return false;
    }
    return true;
}

void VELAnalyticsClient::trackLaunchEvent()
{
    OM::Xpc::Value appData;
    if (!toDict(d->appData, appData))
        return;
    if (auto proxy = connect())
        proxy->send(VELAnalyticsProtocol::kTrackLaunchEvent, {true, d->appDataVersion, std::move(appData)});
}

bool VELAnalyticsClient::trackApplicationActionEvent(const std::string& actionId, const std::string& context,
                                                     const VELAnalyticsErrorDescription& error)
{
    OM::Xpc::Value contextDict;
    OM::Xpc::Value appData;
    // Both texts are converted before connecting, so a bad one costs no connection. The check
    // stops at the first failure, so the application data is not looked at when the context is
    // bad.
    if (!toDict(context, contextDict) || !toDict(d->appData, appData))
        return false;
    if (auto proxy = connect())
        proxy->send(VELAnalyticsProtocol::kTrackApplicationAction,
                    {actionId, std::move(contextDict), d->appDataVersion, std::move(appData), errorDictionary(error)});
    return true;
}

bool VELAnalyticsClient::trackUserInteraction(const std::string& viewId, const std::string& context,
                                              const VELAnalyticsErrorDescription& error)
{
    OM::Xpc::Value contextDict;
    OM::Xpc::Value appData;
    if (!toDict(context, contextDict) || !toDict(d->appData, appData))
        return false;
    if (auto proxy = connect())
        proxy->send(VELAnalyticsProtocol::kTrackUserInteraction, {"view", viewId, std::move(contextDict),
                                                                  d->appDataVersion, std::move(appData),
                                                                  errorDictionary(error)});
    return true;
}

std::unique_ptr<OM::Xpc::RemoteProxy> VELAnalyticsClient::connect()
{
    const std::string name = getUpstreamServiceName();
    if (name.empty())
        return nullptr;
    OM::Log(OM::LogDebug, "connect") << "Connecting to XPC service: " << name;
    // The analytics service is an agent of each user, in the user's run
    // folder: the GUI reaches its own user's; root (the helper tool) reaches
    // the console user's, whose events these are. Either way the agent must
    // run as that user (or root), which the connection checks before it
    // sends anything; root presents its executable to the agent for its
    // signature check.
    OM::Xpc::Connection::Options options;
    options.ioLimit = kAnalyticsConnectLimit;
    std::shared_ptr<OM::Xpc::Connection> connection;
    if (::geteuid() != 0) {
        connection = OM::Xpc::Connection::toUserService(name, options);
    } else {
        // Looked up again for each event and not kept, because the console user can change while
        // the process runs.
        const std::optional<uid_t> console = ConsoleUser::currentUid();
        if (!console) {
            OM::Log(OM::LogWarning, "connect") << "No console user: no analytics agent to reach";
            return nullptr;
        }
        connection = OM::Xpc::Connection::toUserService(name, *console, options);
    }
    // The interface and both handlers are set before resume(), so they are in place when the
    // connection starts to work.
    connection->setRemoteInterface(VELAnalyticsProtocol::interface());
    connection->setInterruptionHandler(
        [] { OM::Log(OM::LogWarning, "interruptionHandler") << "upstream connection interrupted"; });
    connection->setInvalidationHandler(
        [] { OM::Log(OM::LogTrace, "invalidationHandler") << "upstream invalidated"; });
    connection->resume();
    // The scheduled block holds the connection until it invalidates it.
    d->closer(kInvalidateDelay, [connection] { connection->invalidate(); });
    // An error that reaches the proxy's handler is only logged; the track methods do not pass it
    // on.
    return std::make_unique<OM::Xpc::RemoteProxy>(connection, [](const OM::Xpc::Error& error) {
        OM::Log(OM::LogWarning, "connect_block_invoke") << error.message;
    });
}
