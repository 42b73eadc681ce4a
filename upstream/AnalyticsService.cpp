/*
 * Calls from connections, or from other code in the process, log only ids and sizes on the
 * caller's thread and then queue a closure on the main queue. There the closure compares the
 * settings with the cached members, applies the consent, replaces the app data and only then hands
 * the event to the framework. Set-up has to come first, because it fills the cached members and
 * initialises the shared upstream used by the rest. The queued closures and the exported handlers
 * hold a bare pointer to the service, so it must outlive them.
 */
#include "upstream/AnalyticsService.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELSettingsDelegate.h"
#include "platform/paths/OmPaths.h"
#include "upstream/AnalyticsEventData.h"
#include "upstream/framework/OMUApplicationData.h"
#include "upstream/framework/OMUApplicationInformation.h"
#include "upstream/framework/OMUEvents.h"
#include "upstream/framework/OMUUpstream.h"
#include "upstream/protocol/VELAnalyticsProtocol.h"

#include <stdexcept>

namespace {

constexpr const char* kRefreshFunction = "-[AnalyticsService refreshFromSettings]";

// Being in the table is what lets an id past the consent. flushAtOnce decides only the flush, so a
// row with false would be sent without consent yet wait for its batch.
struct GateRow {
    const char* eventId;
    bool flushAtOnce;
};
// Events that leave whatever the consent: the consent changes themselves,
// the keep-alive and error reports.
constexpr GateRow kAlwaysSent[] = {
    {"event:alive", true},
    {"optin", true},
    {"optout", true},
    {"ErrorLogged", true},
};

const GateRow* alwaysSentRow(const std::string& eventId)
{
    // The whole id is compared, case included: "optin" matches, "OptIn" does not.
    for (const auto& row : kAlwaysSent)
        if (eventId == row.eventId)
            return &row;
    return nullptr;
}

OMUUpstream* upstream()
{
    return OMUUpstream::sharedInstance();
}

} // namespace

AnalyticsService::AnalyticsService(std::shared_ptr<VELSettingsDelegate> settings, MainQueue mainQueue)
    : m_settings(std::move(settings)), m_mainQueue(std::move(mainQueue))
{
}

bool AnalyticsService::isAlwaysSent(const std::string& eventId)
{
    return alwaysSentRow(eventId) != nullptr;
}

bool AnalyticsService::isFlushedAtOnce(const std::string& eventId)
{
    const GateRow* row = alwaysSentRow(eventId);
    return row && row->flushAtOnce;
}

// The default serves three cases: no settings object, no stored value and an empty stored one.
std::string AnalyticsService::settingString(const char* key, const char* defaultValue) const
{
    // An empty text counts as no value.
    const std::string value = m_settings ? VELSettingsDelegate::getString(*m_settings, key, defaultValue) : "";
    return value.empty() ? std::string(defaultValue) : value;
}

bool AnalyticsService::settingBool(const char* key, bool defaultValue) const
{
    return m_settings ? VELSettingsDelegate::getBool(*m_settings, key, defaultValue) : defaultValue;
}

bool AnalyticsService::setupUpstreamWithURL(const std::string& url, const std::string& cacheFolder)
{
    std::string packageName;
    try {
        packageName = getBundleId();
    } catch (const std::out_of_range&) {
        // The entry point refuses to start without it; kept safe regardless.
    }
    // These cached values are what refreshFromSettings compares against. Keys and defaults must be
    // the same in both places, or the first refresh would report a change that nobody made.
    m_tenantId = settingString("OperatorID", "666");
    m_language = settingString("Language", "en");
    m_allowImproveService = settingBool("ImproveServiceEnabled", false);

    OMUApplicationInformation info(kSource);
    info.setTenantId(m_tenantId);
    info.setAppName(kApplicationName);
    info.setAppVersion(getVersion());
    info.setBatchSize(kBatchSize);
    info.setPackageName(packageName);
    info.setLanguage(m_language);
    info.setLogDelegate(this);

    // Comes before initialize, which is given a file path inside this folder.
    mktree(cacheFolder);
    OMUUpstream::initialize(0, info, OmPaths::join(cacheFolder, kCacheFileName));
    // Tenant and language travel in info, but the consent must be pushed here: refreshFromSettings
    // passes on differences only, and the cached value already equals the setting.
    upstream()->setApplicationGivenConsent(m_allowImproveService);
    upstream()->setUserConsentsForTipsAndOffers(m_allowImproveService);
    upstream()->changeUpstreamURL(url);
    // Catches a setting that changed between the reads above and the end of the set-up.
    refreshFromSettings();
    return true;
}

// Runs on the main queue once clients are served, since it changes the cached members without a
// lock. Each setting is logged before its member is overwritten, because the line shows both
// values: a cached "666" and a stored "42" give "666 => 42", and then the framework is told. An
// unchanged setting causes no framework call.
void AnalyticsService::refreshFromSettings()
{
    const std::string tenant = settingString("OperatorID", "666");
    if (tenant != m_tenantId) {
        OM::Log(OM::LogInfo, kRefreshFunction) << "tenant changed:" << m_tenantId << " => " << tenant;
        m_tenantId = tenant;
        upstream()->changeTenantId(tenant);
    }
    const std::string language = settingString("Language", "en");
    if (language != m_language) {
        OM::Log(OM::LogInfo, kRefreshFunction) << "language changed:" << m_language << " => " << language;
        m_language = language;
        upstream()->setApplicationLanguage(language);
    }
    const bool consent = settingBool("ImproveServiceEnabled", false);
    if (consent != m_allowImproveService) {
        OM::Log(OM::LogInfo, kRefreshFunction) << "improve changed:" << m_allowImproveService << " => " << consent;
        m_allowImproveService = consent;
        // One setting drives both consents of the framework. Withdrawing it also empties the app
        // data at once, while granting it leaves the app data alone until a client sends some.
        upstream()->setApplicationGivenConsent(consent);
        upstream()->setUserConsentsForTipsAndOffers(consent);
        if (!consent)
            clearAppData();
    }
}

// Only queues the work, so other threads may call it; the settings may still be unread when it
// returns.
void AnalyticsService::refreshApplicationInformation()
{
    m_mainQueue([this] { refreshFromSettings(); });
}

void AnalyticsService::updateAppData(const std::string& version, const OM::Xpc::Value& appData)
{
    // Remembered before the consent is looked at, so that the empty app data sent without consent
    // carries the newest version too.
    if (!version.empty())
        m_appDataVersion = version;
    if (!m_allowImproveService) {
        clearAppData();
        return;
    }
    // With consent, unusable data leaves the framework's app data as it was. Version "3" with a
    // null value, for example, updates m_appDataVersion but changes nothing in the framework.
    if (version.empty() || appData.kind() != OM::Xpc::ValueKind::Map || appData.asMap().empty())
        return;
    OM::Log(OM::LogDebug, "updateAppData") << "Setting app data";
    upstream()->changeApplicationData(
        std::make_shared<OMUApplicationData>(version, AnalyticsEventData::toJson(appData)));
}

void AnalyticsService::clearAppData()
{
    // The version is an empty text as long as no client has sent one.
    upstream()->changeApplicationData(
        std::make_shared<OMUApplicationData>(m_appDataVersion, nlohmann::json::object()));
}

// The handler runs later on the main queue, and not at all when the event is held back. It must
// therefore own copies of what it needs, as the lambdas of the track methods do.
void AnalyticsService::send(const std::string& eventId, std::function<void(bool force)> handler)
{
    m_mainQueue([this, eventId, handler = std::move(handler)] {
        // Read when the closure runs, not when the call came in: consent withdrawn while the event
        // was waiting still holds it back.
        refreshFromSettings();
        // Depends on the id alone, so "event:alive" is forced even while the consent is given.
        const bool force = isAlwaysSent(eventId);
        if (!m_allowImproveService && !force)
            return;
        handler(force);
        // Must follow the handler, which is what hands the event to the framework.
        if (isFlushedAtOnce(eventId))
            upstream()->forceFlush();
    });
}

void AnalyticsService::log(const std::string& message)
{
    OM::Log(OM::LogTrace, "") << message;
}

void AnalyticsService::trackLaunchEvent(bool flag, const std::string& appDataVersion, const OM::Xpc::Value& appData)
{
    OM::Log(OM::LogDebug, "trackLaunchEvent") << "launch, app data " << AnalyticsEventData::jsonSize(appData)
                                              << " bytes";
    // Copies the arguments, because the references end with the call while the closure may run
    // later.
    m_mainQueue([this, flag, appDataVersion, appData] {
        // The launch passes no consent gate, so the consent its app data
        // depends on is read here.
        refreshFromSettings();
        // The framework attaches app data to later events, so it has to be in place before the
        // event is tracked. The same order holds in the other track methods.
        updateAppData(appDataVersion, appData);
        upstream()->trackLaunchEvent(flag);
    });
}

void AnalyticsService::trackUserInteraction(const std::string& type, const std::string& viewId,
                                            const OM::Xpc::Value& context, const std::string& appDataVersion,
                                            const OM::Xpc::Value& appData, const OM::Xpc::Value& errorData)
{
    OM::Log(OM::LogDebug, "trackUserInteraction")
        << "view " << viewId << ", context " << AnalyticsEventData::jsonSize(context) << " bytes, app data "
        << AnalyticsEventData::jsonSize(appData) << " bytes, error data " << AnalyticsEventData::jsonSize(errorData)
        << " bytes";
    // The view id, not the type, is looked up in the always-sent table.
    send(viewId, [this, type, viewId, context, appDataVersion, appData, errorData](bool force) {
        updateAppData(appDataVersion, appData);
        OMUUserInteractionEvent event(type, viewId, std::nullopt);
        event.attachPackage(AnalyticsEventData::toErrorPackage(errorData));
        // A null context leaves the event's context unset; trackApplicationAction, by contrast,
        // sets whatever toJson makes of it.
        if (!context.isNull())
            event.setContext(AnalyticsEventData::toJson(context));
        upstream()->trackUserInteractionEvent(event, force);
    });
}

void AnalyticsService::trackApplicationAction(const std::string& actionId, const OM::Xpc::Value& context,
                                              const std::string& appDataVersion, const OM::Xpc::Value& appData,
                                              const OM::Xpc::Value& errorData)
{
    OM::Log(OM::LogDebug, "trackApplicationAction")
        << "action " << actionId << ", context " << AnalyticsEventData::jsonSize(context) << " bytes, app data "
        << AnalyticsEventData::jsonSize(appData) << " bytes, error data " << AnalyticsEventData::jsonSize(errorData)
        << " bytes";
    send(actionId, [this, actionId, context, appDataVersion, appData, errorData](bool force) {
        updateAppData(appDataVersion, appData);
        OMUApplicationActionEvent event(actionId);
        event.setContext(AnalyticsEventData::toJson(context));
        event.attachPackage(AnalyticsEventData::toErrorPackage(errorData));
        upstream()->trackApplicationActionEvent(event, force);
    });
}

void AnalyticsService::trackCrash(const std::string& message, const std::string& stacktrace)
{
    OM::Log(OM::LogDebug, "trackCrash") << "crash, message " << message.size() << " bytes, stack trace "
                                        << stacktrace.size() << " bytes";
    // The fixed id is in the always-sent table, so a crash passes without consent and is flushed
    // at once. No app data comes with it, so the framework keeps what it had.
    send("ErrorLogged", [message, stacktrace](bool force) {
        // Code and context are not set and stay null in the package.
        auto package = std::make_shared<OMUErrorPackage>("crash");
        package->setStacktrace(stacktrace);
        package->setCategory("crash");
        package->setMessage(message);
        OMUSimplePackageAttachableEvent event;
        event.attachPackage(package);
        upstream()->trackCrashEvent(event, force);
    });
}

// Builds a new object at each call, but the handlers of all of them lead to this one service.
OM::Xpc::ExportedObject AnalyticsService::exportedObject()
{
    namespace P = VELAnalyticsProtocol;
    using OM::Xpc::Invocation;
    // Arguments arrive checked against the protocol's table.
    OM::Xpc::ExportedObject object(P::interface());
    // Arguments are taken by position, so these indexes must change together with the protocol's
    // table.
    object.on(P::kTrackLaunchEvent, [this](Invocation& call) {
        trackLaunchEvent(call.args[0].asBool(), call.args[1].asString(), call.args[2]);
    });
    object.on(P::kTrackUserInteraction, [this](Invocation& call) {
        trackUserInteraction(call.args[0].asString(), call.args[1].asString(), call.args[2], call.args[3].asString(),
                             call.args[4], call.args[5]);
    });
    // There is no leading type here, so context, version, app data and error data sit one place
    // earlier than in the interaction call.
    object.on(P::kTrackApplicationAction, [this](Invocation& call) {
        trackApplicationAction(call.args[0].asString(), call.args[1], call.args[2].asString(), call.args[3],
                               call.args[4]);
    });
    object.on(P::kTrackCrashEvent, [this](Invocation& call) {
        trackCrash(call.args[0].asString(), call.args[1].asString());
    });
    return object;
}
