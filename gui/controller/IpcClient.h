// IpcClient: the controller's channel to the engine for what the SDK's
// public API does not offer.
//
// JSON requests ({key: value, "sentFromUserId": uid}) go out on the
// channel's sending thread: each method returns at once and the GUI thread
// never waits for the engine. A request whose SDK error code the user must
// see raises notifyError. The engine's pushes for the GUI arrive as
// agentMessage, one map per push, on the GUI thread.
//
// Site choice, connect, disconnect and connect-at-start-up go through the
// SDK facade instead, which waits for the engine within its own bound.
//
// All methods run on the GUI thread.
#pragma once

#include "gui/controller/PvpnError.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class IpcClientPrivate;
class PvpnGui;

class IpcClient : public QObject {
    Q_OBJECT
public:
    explicit IpcClient(PvpnGui* gui);
    ~IpcClient() override;

    // Opens the push path; false when the private SDK refused.
    bool init();
    // Uninitializes the SDK.
    void close();

    bool setCurrentSiteID(const QString& siteId, bool automatic);
    bool connectVpn(const QString& siteId);
    bool disconnectVpn();
    bool setConnectTaveloWhenStarted(bool enabled);

    void getSiteList();
    void setNotificationsEnabled(bool enabled);
    void getProtectionLogStatus(bool forced);
    void enableProtectionLog(bool enabled);
    void clearProtectionLog();
    void clearExpiredProtectionLog();
    void protectionLogRequested();
    void setProtectionLogNotificationShown();
    void setProtectionLogTutorialShown();
    void setLaunchTaveloAtStartup(bool enabled);
    void setImproveServiceEnabled(bool enabled);
    void setImproveServiceOptInOutStatusSentOnce();
    void hideTrayNotification(bool hidden);
    void enableLocaleChangeNotification(bool enabled);
    void setPulseSentTimestamp(int timestamp);
    void setSurvey1ShownCounter(int counter);
    void setOemWelcomeShown();
    void setTutorialOnButtonShown();
    void setTutorialLocationsShown();
    void setUpdateAttemptsPerVersion(const QString& version, int attempts);
    void setCurrentlyDownloadedUpdateVersion(const QString& version);
    void triggerDaemonToInstallUpgrade(const QString& installerPath, const QString& version);

    // Exact, case-sensitive comparisons with the SDK's client IPC id and
    // with this account's id.
    static bool isIpcMessageUserId(const QString& id);
    static bool isCurrentUserAccountId(const QString& id);

signals:
    void agentMessage(const QVariantMap& message);
    void notifyError(PvpnError error);

private:
    friend class IpcClientPrivate;
    IpcClientPrivate* d;
};
