/*
 * Turns the controller's calls into engine work along two routes. Site choice and VPN switching
 * call the SDK facade and return its result. Most other methods build a one-entry map, from
 * request name to parameters, and hand it to the private part, which adds the user id and queues
 * it; a failure of these comes back later through notifyError, not as a return value. Pushes reach
 * agentMessage only after init has succeeded.
 */
#include "gui/controller/IpcClient.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/IPCManagerGui.h"
#include "gui/controller/IpcClientPrivate.h"
#include "gui/controller/IpcJson.h"
#include "gui/controller/IpcKeys.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"

#include <memory>

using controllerlog::yesNo;

namespace {

// Converts an IpcKeys constant at run time, because QStringLiteral accepts only a literal written
// in place. The keys are plain ASCII, so Latin-1 loses nothing.
QString text(const char* key)
{
    return QString::fromLatin1(key);
}

} // namespace

IpcClient::IpcClient(PvpnGui* gui) : d(new IpcClientPrivate(this, gui))
{
    // Done before any request can be sent: Qt drops a queued signal whose argument type is not
    // registered.
    registerIpcResponseMetaType();
}

IpcClient::~IpcClient()
{
    // Closed while d still exists, since d is the receiver of pushes and responses. PvpnGui's
    // destructor has called close already, so at shutdown this is the second call.
    IPCManagerGui::instance().close();
    // d is also a QObject child of this object; deleting it here takes it off the child list, so
    // the base destructor does not delete it again.
    delete d;
}

bool IpcClient::init()
{
    OM::Log(OM::LogInfo, "init");
    const bool result = d->init();
    if (!result)
        OM::Log(OM::LogError, "init") << "Failed to init";
    return result;
}

void IpcClient::close()
{
    OM::Log(OM::LogInfo, "close");
    IPCManagerGui::instance().close();
}

// With automatic true, siteId is only logged and the result tells whether the mode was set. With
// automatic false, the mode is switched off first and the result is that of choosing the site.
bool IpcClient::setCurrentSiteID(const QString& siteId, bool automatic)
{
    OM::Log(OM::LogInfo, "setCurrentSiteID") << siteId << ", automatic selection enabled:" << yesNo(automatic);
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    const bool automaticSet = sdk->setAutomaticSiteSelectionEnabled(automatic);
    if (automatic)
        return automaticSet;
    // The temporary byte array lives until the call returns, so the pointer is valid for the whole
    // call but not after it.
    return sdk->setCurrentSite(siteId.toUtf8().constData());
}

// Brings the SDK's current site into line with siteId and then enables the VPN; in automatic mode
// siteId plays no part. A failed site change returns before setVpnEnabled, so the VPN is not
// switched on for a site the user did not pick.
bool IpcClient::connectVpn(const QString& siteId)
{
    OM::Log(OM::LogInfo, "connectVpn");
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    if (sdk->isAutomaticSiteSelectionEnabled()) {
        OM::Log(OM::LogInfo, "connectVpn") << "Connect to automatically selected site";
    } else {
        // The caller owns the returned site and must give it back through freeSite; the deleter
        // does so on the early return as well.
        const std::unique_ptr<OmVpnSDK::Site, void (*)(OmVpnSDK::Site*)> current(sdk->getCurrentSite(),
                                                                                &OmVpnSDK::OmVpn::freeSite);
        if (current) {
            // A site without an id compares as an empty string and so differs from any non-empty
            // siteId.
            const QString currentId = QString::fromUtf8(current->getId() ? current->getId() : "");
            if (currentId != siteId) {
                OM::Log(OM::LogInfo, "connectVpn")
                    << "Change site since current site:" << currentId << " not matching with selected:" << siteId;
                if (!sdk->setCurrentSite(siteId.toUtf8().constData())) {
                    OM::Log(OM::LogWarning, "connectVpn") << "Cannot enable VPN";
                    return false;
                }
            }
        }
    }
    return sdk->setVpnEnabled(true);
}

bool IpcClient::disconnectVpn()
{
    OM::Log(OM::LogInfo, "disconnectVpn");
    return OmVpnSDK::OmVpn::instance()->setVpnEnabled(false);
}

bool IpcClient::setConnectTaveloWhenStarted(bool enabled)
{
    OM::Log(OM::LogInfo, "setConnectTaveloWhenStarted") << yesNo(enabled);
    return OmVpnSDK::OmVpn::instance()->setConnectAtStartup(enabled);
}

// This call delivers no list itself: the private part reads only the two codes of the response,
// not its data.
void IpcClient::getSiteList()
{
    OM::Log(OM::LogInfo, "getSiteList");
    d->sendSimpleRequest(QStringLiteral("get_site_list"));
}

// With enabled true the engine gets {"notifications_enabled": {"enabled": true}, "sentFromUserId":
// uid}. The other parameterised requests have the same shape.
void IpcClient::setNotificationsEnabled(bool enabled)
{
    OM::Log(OM::LogInfo, "setNotificationsEnabled") << yesNo(enabled);
    d->sendRequest({{QStringLiteral("notifications_enabled"), QVariantMap{{QStringLiteral("enabled"), enabled}}}});
}

void IpcClient::getProtectionLogStatus(bool forced)
{
    OM::Log(OM::LogInfo, "getProtectionLogStatus");
    // The account id is looked up for each request, unlike the IPC user id, which is cached after
    // its first use.
    d->sendRequest({{QStringLiteral("get_protection_log_status"),
                     QVariantMap{{QStringLiteral("userAccountId"), getCurrentUserAccountId()},
                                 {QStringLiteral("forced"), forced}}}});
}

void IpcClient::enableProtectionLog(bool enabled)
{
    OM::Log(OM::LogInfo, "enableProtectionLog") << yesNo(enabled);
    d->sendRequest({{QStringLiteral("update_protection_log_config"),
                     QVariantMap{{QStringLiteral("enabled"), enabled},
                                 {QStringLiteral("userAccountId"), getCurrentUserAccountId()}}}});
}

// Shares its request name with enableProtectionLog and differs by carrying "clear" instead of
// "enabled", so the logging state is not part of this request.
void IpcClient::clearProtectionLog()
{
    d->sendRequest({{QStringLiteral("update_protection_log_config"),
                     QVariantMap{{QStringLiteral("clear"), true},
                                 {QStringLiteral("userAccountId"), getCurrentUserAccountId()}}}});
}

void IpcClient::clearExpiredProtectionLog()
{
    d->sendRequest({{QStringLiteral("clear_expired_protection_log"), true}});
}

void IpcClient::protectionLogRequested()
{
    OM::Log(OM::LogInfo, "protectionLogRequested");
    d->sendRequest({{QStringLiteral("request_protection_log"),
                     QVariantMap{{QStringLiteral("userAccountId"), getCurrentUserAccountId()}}}});
}

void IpcClient::setProtectionLogNotificationShown()
{
    OM::Log(OM::LogInfo, "setProtectionLogNotificationShown");
    d->sendRequest({{QStringLiteral("protectionLogNotificationShown"), true}});
}

void IpcClient::setProtectionLogTutorialShown()
{
    OM::Log(OM::LogInfo, "setProtectionLogTutorialShown");
    d->sendRequest({{QStringLiteral("ProtectionLogTutorialShown"), true}});
}

void IpcClient::setLaunchTaveloAtStartup(bool enabled)
{
    OM::Log(OM::LogInfo, "setLaunchTaveloAtStartup") << yesNo(enabled);
    d->sendRequest({{QStringLiteral("launch_at_startup"), QVariantMap{{QStringLiteral("startup"), enabled}}}});
}

void IpcClient::setImproveServiceEnabled(bool enabled)
{
    OM::Log(OM::LogInfo, "setImproveServiceEnabled") << yesNo(enabled);
    d->sendRequest({{QStringLiteral("improve_service"), QVariantMap{{QStringLiteral("improve"), enabled}}}});
}

void IpcClient::setImproveServiceOptInOutStatusSentOnce()
{
    OM::Log(OM::LogInfo, "setImproveServiceOptInOutStatusSentOnce");
    d->sendRequest({{QStringLiteral("ImproveServiceOptInOutStatusSentOnce"), true}});
}

void IpcClient::hideTrayNotification(bool hidden)
{
    OM::Log(OM::LogInfo, "hideTrayNotification") << yesNo(hidden);
    d->sendRequest({{QStringLiteral("tray_notification"), QVariantMap{{QStringLiteral("hidden"), hidden}}}});
}

void IpcClient::enableLocaleChangeNotification(bool enabled)
{
    OM::Log(OM::LogInfo, "enableLocaleChangeNotification") << yesNo(enabled);
    d->sendRequest({{QStringLiteral("LocaleChangeNotification"), QVariantMap{{QStringLiteral("enabled"), enabled}}}});
}

void IpcClient::setPulseSentTimestamp(int timestamp)
{
    d->sendRequest({{text(IpcKeys::kPulseSentTs), QVariantMap{{QStringLiteral("ts"), timestamp}}}});
}

void IpcClient::setSurvey1ShownCounter(int counter)
{
    OM::Log(OM::LogInfo, "setSurvey1ShownCounter");
    d->sendRequest({{QStringLiteral("Survey1ShownCounter"), QVariantMap{{QStringLiteral("counter"), counter}}}});
}

void IpcClient::setOemWelcomeShown()
{
    d->sendSimpleRequest(text(IpcKeys::kOemWelcomeShown));
}

void IpcClient::setTutorialOnButtonShown()
{
    d->sendSimpleRequest(text(IpcKeys::kTutorialOnButtonShown));
}

void IpcClient::setTutorialLocationsShown()
{
    d->sendSimpleRequest(text(IpcKeys::kTutorialLocationsShown));
}

void IpcClient::setUpdateAttemptsPerVersion(const QString& version, int attempts)
{
    d->sendRequest({{QStringLiteral("setUpdateAttemptsPerVersion"),
                     QVariantMap{{QStringLiteral("version"), version}, {QStringLiteral("attempts"), attempts}}}});
}

void IpcClient::setCurrentlyDownloadedUpdateVersion(const QString& version)
{
    // The value is the bare version string, not a nested map as in setUpdateAttemptsPerVersion.
    d->sendRequest({{QStringLiteral("setCurrentlyDownloadedUpdateVersion"), version}});
}

void IpcClient::triggerDaemonToInstallUpgrade(const QString& installerPath, const QString& version)
{
    d->sendRequest({{QStringLiteral("triggerDaemonToInstallUpgrade"),
                     QVariantMap{{QStringLiteral("installer"), installerPath}, {QStringLiteral("version"), version}}}});
}

bool IpcClient::isIpcMessageUserId(const QString& id)
{
    return id == getIpcMessageUserId();
}

bool IpcClient::isCurrentUserAccountId(const QString& id)
{
    return id == getCurrentUserAccountId();
}
