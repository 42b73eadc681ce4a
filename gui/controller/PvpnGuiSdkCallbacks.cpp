// The SDK's callbacks. They run on the SDK's threads while it holds its API
// lock: each only logs, files what it must keep and hands the work to the
// GUI thread (the controller's own signals, or a posted slot); none waits
// for the GUI thread.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpnEventValues.h"
#include "sdk/OmVpnSites.h"

#include <QUuid>

using controllerlog::yesNo;

namespace {

// Makes a copy, so the result stays valid after the SDK's buffer is gone. A null pointer gives a
// null QString, which is also empty.
QString latin1(const char* text)
{
    return text ? QString::fromLatin1(text) : QString();
}

} // namespace

// A null argument only skips the log line; the update is queued regardless. The counts are not
// passed on, so the slot has to obtain them itself.
void PvpnGui::onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics* statistics)
{
    if (statistics)
        OM::Log(OM::LogDebug, "onProtectionFeatureStatisticsChange")
            << "tracking blocked count:" << static_cast<long long>(statistics->getTrackingProtectionBlockedCount())
            << ", sites blocked count:" << static_cast<long long>(statistics->getBrowsingProtectionBlockedCount());
    QMetaObject::invokeMethod(this, "updateStatisticsAndCustomization", Qt::QueuedConnection);
}

// The two values are copied into the queued call, so nothing uses the status pointer after this
// callback returns. As in the other callbacks here, the slot is found by name at run time: it must
// be invokable and its parameter types must match the Q_ARG types, or the call fails with no more
// than a Qt warning.
void PvpnGui::onProtocolStatusChange(const OmVpnSDK::ProtocolStatus* status)
{
    if (!status)
        return;
    OM::Log(OM::LogInfo, "onProtocolStatusChange")
        << ". Protocol status:" << yesNo(status->requiresUserInteractionToSaveConfig) << " for:" << status->protocol;
    // The protocol list is the GUI thread's.
    QMetaObject::invokeMethod(this, "handleProtocolStatus", Qt::QueuedConnection, Q_ARG(int, status->protocol),
                              Q_ARG(bool, status->requiresUserInteractionToSaveConfig));
}

void PvpnGui::onProtocolConfigurationSaveSucceeded(int protocol)
{
    OM::Log(OM::LogInfo, "onProtocolConfigurationSaveSucceeded")
        << "protocol config saving succeeded for protocol:" << protocol;
    QMetaObject::invokeMethod(this, "handleProtocolConfigurationSaveSucceeded", Qt::QueuedConnection,
                              Q_ARG(int, protocol));
}

// A refusal by the user is logged as information and a real failure as a warning. Both take the
// same slot, which tells them apart by the flag.
void PvpnGui::onProtocolConfigurationSaveFailed(int protocol, bool deniedByUser)
{
    if (deniedByUser)
        OM::Log(OM::LogInfo, "onProtocolConfigurationSaveFailed")
            << "protocol config saving denied by user for protocol:" << protocol;
    else
        OM::Log(OM::LogWarning, "onProtocolConfigurationSaveFailed")
            << "protocol config saving failed for protocol:" << protocol;
    QMetaObject::invokeMethod(this, "handleProtocolConfigurationSaveFailed", Qt::QueuedConnection,
                              Q_ARG(int, protocol), Q_ARG(bool, deniedByUser));
}

void PvpnGui::onVpnByteCountChange(uint64_t bytes)
{
    OM::Log(OM::LogDebug, "onVpnByteCountChange") << "byte count:" << static_cast<unsigned long long>(bytes);
    // The argument is declared as qulonglong because the type name given to Q_ARG is matched
    // against the slot's signature; changing one means changing the other.
    QMetaObject::invokeMethod(this, "updateTraffic", Qt::QueuedConnection, Q_ARG(qulonglong, bytes));
}

// The status travels inside the signal, so a receiver handles the value reported here and not one
// read later.
void PvpnGui::onVpnConnectionStatusChange(int status)
{
    emit connectionStatusChanged(QVariant(status));
}

// The new value is only logged. The slot receives no argument and so must look up the settings
// itself, which means a queued call does not carry an outdated value with it.
void PvpnGui::onVpnEnabledStatusChange(bool enabled)
{
    OM::Log(OM::LogDebug, "onVpnEnabledStatusChange") << "isEnabled:" << yesNo(enabled);
    QMetaObject::invokeMethod(this, "updateSettings", Qt::QueuedConnection);
}

// Shares its slot with onBrowsingProtectionChange(), so a change of either protection refreshes
// through the same code, and two changes in a row queue two runs.
void PvpnGui::onTrackingProtectionChange(bool enabled)
{
    OM::Log(OM::LogDebug, "onTrackingProtectionChange") << "isEnabled:" << yesNo(enabled);
    QMetaObject::invokeMethod(this, "updateProtectionSettings", Qt::QueuedConnection);
}

void PvpnGui::onBrowsingProtectionChange(bool enabled)
{
    OM::Log(OM::LogDebug, "onBrowsingProtectionChange") << "isEnabled:" << yesNo(enabled);
    QMetaObject::invokeMethod(this, "updateProtectionSettings", Qt::QueuedConnection);
}

// A null site and a site without an id both reach the slot as an empty string, so the slot must
// handle that case. The id is copied here because the site pointer must not be used from the
// queued call.
void PvpnGui::onCurrentSiteChange(const OmVpnSDK::Site* site)
{
    const QString id = site && site->getId() ? QString::fromUtf8(site->getId()) : QString();
    OM::Log(OM::LogDebug, "onCurrentSiteChange") << "siteId:" << id;
    QMetaObject::invokeMethod(this, "handleSdkSiteChange", Qt::QueuedConnection, Q_ARG(QString, id));
}

void PvpnGui::onSiteConfigChange()
{
    OM::Log(OM::LogInfo, "onSiteConfigChange");
    QMetaObject::invokeMethod(this, "handleSdkSiteConfigChange", Qt::QueuedConnection);
}

void PvpnGui::onSupportedVpnProtocolsChange()
{
    OM::Log(OM::LogInfo, "onSupportedVpnProtocolsChange");
    QMetaObject::invokeMethod(this, "handleSupportedVpnProtocolsChange", Qt::QueuedConnection);
}

// The number is only logged; the slot is called without it and has to find the current protocol
// itself.
void PvpnGui::onVpnProtocolChange(int protocol)
{
    OM::Log(OM::LogInfo, "onVpnProtocolChange") << "protocol:" << protocol;
    QMetaObject::invokeMethod(this, "handleVpnProtocolChange", Qt::QueuedConnection);
}

void PvpnGui::onKillswitchEnabledChange(bool enabled)
{
    OM::Log(OM::LogInfo, "onKillswitchEnabledChange") << "killswitch enabled:" << yesNo(enabled);
    QMetaObject::invokeMethod(this, "updateKillswitchState", Qt::QueuedConnection);
}

// Log only: no slot is queued and no signal sent, so the GUI does not react to this change here.
// The browsing counterpart below works the same way.
void PvpnGui::onTrackingProtectionHttpsModeChange(int mode)
{
    OM::Log(OM::LogInfo, "onTrackingProtectionHttpsModeChange") << "tracking protection HTTPS mode:" << mode;
}

void PvpnGui::onBrowsingProtectionHttpsModeChange(int mode)
{
    OM::Log(OM::LogInfo, "onBrowsingProtectionHttpsModeChange") << "browsing protection HTTPS mode:" << mode;
}

void PvpnGui::onSiteFlagChange(const char* flagId, const char* /*filePath*/)
{
    OM::Log(OM::LogInfo, "onSiteFlagChange") << "flagId:" << (flagId ? flagId : "");
}

// Ignored on purpose of the empty body: a failed flag download neither logs nor changes anything
// here.
void PvpnGui::onSiteFlagDownloadFailed(const char* /*flagId*/, const char* /*filePath*/) {}

void PvpnGui::onVpnBypassApplicationsChange()
{
    OM::Log(OM::LogInfo, "onVpnBypassApplicationsChange");
    QMetaObject::invokeMethod(this, "updateBypassAppsList", Qt::QueuedConnection);
}

// Leaves a log line and nothing else, as does the automatic site selection callback below.
void PvpnGui::onTemporarilyLoweredProtectionEnabledChange(bool enabled)
{
    OM::Log(OM::LogInfo, "onTemporarilyLoweredProtectionEnabledChange") << "lowered protection enabled:"
                                                                       << yesNo(enabled);
}

void PvpnGui::onAutomaticSiteSelectionChange(bool enabled)
{
    OM::Log(OM::LogInfo, "onAutomaticSiteSelectionChange") << "automatic site selection enabled:" << yesNo(enabled);
}

void PvpnGui::onConnectAtStartupChange(bool enabled)
{
    OM::Log(OM::LogInfo, "onConnectAtStartupChange") << "connect at startup enabled:" << yesNo(enabled);
    QMetaObject::invokeMethod(this, "updateSettings", Qt::QueuedConnection);
}

// Keeps the bare pointer beyond the callback, and a further failure replaces the one stored
// before.
void PvpnGui::onInitializationFailed(OmVpnSDK::IRetryProvider* retry)
{
    // Written before the signal, so its slot sees it.
    initRetryProvider = retry;
    emit sdkInitializationFailed();
}

// Only the error number goes on to the GUI; the detail is dropped.
void PvpnGui::onError(int error, int /*detail*/)
{
    emit vpnErrorOccurred(QVariant(error));
}

void PvpnGui::onDeviceRestartRequired()
{
    emit deviceRestartRequired();
}

// Stores the message pointer under a fresh UUID, so that the signal can carry a plain string and
// the receiver can trade it for the message through takeBackendMessage(). The map holds a bare
// pointer and copies nothing. The mutex is needed because the SDK's thread inserts while the GUI
// thread takes, and it is released on return, before the signal is emitted.
QString PvpnGui::fileBackendMessage(OmVpnSDK::ClientMessage* message)
{
    const QString id = QUuid::createUuid().toString();
    std::lock_guard<std::mutex> lock(pendingBackendMessagesMutex);
    pendingBackendMessages.insert(id, message);
    return id;
}

// Removes the entry as it returns it, so each id works once. An unknown or already used id gives a
// null pointer, which the caller has to check for.
OmVpnSDK::ClientMessage* PvpnGui::takeBackendMessage(const QString& id)
{
    std::lock_guard<std::mutex> lock(pendingBackendMessagesMutex);
    return pendingBackendMessages.take(id);
}

// Takes the lock even for a count, since an SDK thread may be inserting at that moment.
int PvpnGui::pendingBackendMessageCount() const
{
    std::lock_guard<std::mutex> lock(pendingBackendMessagesMutex);
    return pendingBackendMessages.size();
}

void PvpnGui::onBackendErrorMessageReceived(OmVpnSDK::ClientMessage* message)
{
    if (!message)
        return;
    // Filing comes before the signal, so the id can already be looked up even if a receiver runs
    // directly. Until the signal goes out nobody else knows the id, so the message cannot be taken
    // while its texts are still being read for the arguments.
    const QString id = fileBackendMessage(message);
    emit backendMessageReceived(true, message->isUpgradeRequired(), latin1(message->getTitle()),
                                latin1(message->getText()), latin1(message->getLinkURL()),
                                latin1(message->getLinkText()), id);
}

// Differs from the error variant only in the first signal argument, false here, by which the
// receiver tells the two kinds apart.
void PvpnGui::onBackendInfoMessageReceived(OmVpnSDK::ClientMessage* message)
{
    if (!message)
        return;
    const QString id = fileBackendMessage(message);
    emit backendMessageReceived(false, message->isUpgradeRequired(), latin1(message->getTitle()),
                                latin1(message->getText()), latin1(message->getLinkURL()),
                                latin1(message->getLinkText()), id);
}

void PvpnGui::onRequestSucceeded(OmVpnSDK::NetworkRequestCallback* /*request*/)
{
    OM::Log(OM::LogDebug, "onRequestSucceeded");
}

void PvpnGui::onRequestFailed(OmVpnSDK::NetworkRequestCallback* /*request*/, int error, int httpStatus)
{
    OM::Log(OM::LogWarning, "onRequestFailed") << "onRequestFailed, result:" << error << httpStatus;
}

// Each event leads to at most one signal. One with an error text goes out as an error, with its id
// and category only in the log; one without goes out as an ordinary event with its id and context.
// A null event is only logged.
void PvpnGui::onTelemetryEvent(const OmVpnSDK::TelemetryEventData* event)
{
    OM::Log(OM::LogDebug, "onTelemetryEvent");
    if (!event)
        return;
    const QString eventId = latin1(event->eventId());
    if (event->errorText()) {
        OM::Log(OM::LogDebug, "onTelemetryEvent") << "telemetry error, event id:" << eventId << ", error"
                                                  << event->errorText() << ", category:" << event->errorCategory();
        emit sdkTelemetryErrorReceived(latin1(event->errorText()));
        return;
    }
    OM::Log(OM::LogDebug, "onTelemetryEvent") << "telemetry event, event id:" << eventId;
    // A missing context becomes an empty but non-null string; latin1() alone would give a null
    // one, which a receiver testing isNull() would see as different.
    emit sdkTelemetryEventReceived(eventId, event->contextData() ? latin1(event->contextData()) : QString(""));
}

void PvpnGui::onCaptivePortalDetected()
{
    OM::Log(OM::LogInfo, "onCaptivePortalDetected");
    emit captivePortalDetectedEventReceived();
}

// Runs on the GUI thread, where the protocol list may be touched. A protocol that is not in
// supportedProtocols, or that has no localized name, is dropped and the list stays as it was.
void PvpnGui::handleProtocolStatus(int protocol, bool requiresUserInteraction)
{
    if (!supportedProtocols.contains(protocol)) {
        OM::Log(OM::LogInfo, "onProtocolStatusChange") << "Num of supported Protocols:" << supportedProtocols.size();
        return;
    }
    const ProtocolLocalization texts = getLocalizedProtocolInfo(protocol);
    if (texts.name.isEmpty()) {
        OM::Log(OM::LogWarning, "onProtocolStatusChange") << "Invalid protocol localization";
        return;
    }
    vpnProtocolsListModel.addOrReplaceProtocol(makeVpnProtocolItem(protocol, texts, requiresUserInteraction));
    // QML is handed a pointer to the controller's own model, not a copy, so the model has to live
    // as long as QML uses it.
    invokeRoot("setSupportedVpnProtocolsList", {QVariant::fromValue(static_cast<QObject*>(&vpnProtocolsListModel))});
}

void PvpnGui::handleProtocolConfigurationSaveSucceeded(int /*protocol*/)
{
    onApplicationActionInUIWithParams(QStringLiteral("saveprotocolconfiguration"),
                                      QVariantMap{{QStringLiteral("status"), QStringLiteral("saved")}});
    invokeRoot("saveProtocolConfigurationSucceeded");
}

// A denial is the user's own choice, so it is reported and passed to QML without a tray message.
// Other failures are reported with status "other" and also shown in the tray.
void PvpnGui::handleProtocolConfigurationSaveFailed(int /*protocol*/, bool deniedByUser)
{
    if (deniedByUser) {
        onApplicationActionInUIWithParams(QStringLiteral("saveprotocolconfiguration"),
                                          QVariantMap{{QStringLiteral("status"), QStringLiteral("denied")}});
        invokeRoot("saveProtocolConfigurationDenied");
        return;
    }
    // Read before QML is told of the failure, because its handler may change the dialog's state
    // and with it this property.
    const bool fromSelection = rootBoolProperty("pIsAddVpnConfigurationDialogOpenedFromProtocolSelectionDialog", false);
    onApplicationActionInUIWithParams(QStringLiteral("saveprotocolconfiguration"),
                                      QVariantMap{{QStringLiteral("status"), QStringLiteral("other")}});
    invokeRoot("saveProtocolConfigurationFailed");
    // The origin of the dialog picks the wording: unable to save when it was opened from protocol
    // selection, unable to turn on otherwise. Both use the same tray message type.
    if (fromSelection)
        showTrayMessage(TrayMessageSaveProtocolFailed, translated("macos_title_unable_to_save_ikev2_conf"),
                        translated("macos_description_unable_to_save_ikev2_conf"), QSystemTrayIcon::Warning, 10000);
    else
        showTrayMessage(TrayMessageSaveProtocolFailed, translated("macos_title_unable_to_turn_on_ikev2_conf"),
                        translated("macos_description_unable_to_turn_on_ikev2_conf"), QSystemTrayIcon::Warning,
                        10000);
}
