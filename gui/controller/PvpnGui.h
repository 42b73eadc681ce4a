// PvpnGui: the one controller object behind the QML main window.
//
// It meets the window only through the window's root object: it writes the
// root's "p..." properties (setRootProperty), reads some back (the typed
// readers), connects the root's signals to its slots (setWindow) and calls
// the root's QML functions by name. tests/gui/contract holds that contract
// as one table. QML never sees the controller as an object.
//
// Start-up creates it once the SDK's initialization has been tried, calls
// init with whether that failed and, with a working SDK, binds the window.
// The SDK calls the callback bases on its own threads while it holds its
// API lock; every effect is moved to the GUI thread through the controller's
// own signals (unique automatic connections) or posted slots, and nothing
// done there waits for the GUI thread. Everything else runs on the GUI
// thread.
//
// Its sources are split by concern: the object and its window (PvpnGui.cpp),
// connection status, SDK callbacks, engine messages, the status item and its
// menu, settings toggles and language, and the members later work fills
// (statistics, dialogs, analytics, support, quit, the feature models).
//
// Only the GUI's own sources include this header.
#pragma once

#include "gui/controller/IDataPipelineSenderDelegate.h"
#include "gui/controller/PvpnError.h"
#include "gui/features/VpnProtocolsListModel.h"
#include "gui/features/ApplicationsListModel.h"
#include "gui/features/ProtectionLogSwitch.h"
#include "gui/features/TrustedNetworkListModel.h"
#include "gui/features/VELAppList.h"
#include "gui/shell/IPvpnGuiApplicationHooks.h"
#include "gui/shell/MenuListModel.h"
#include "gui/shell/SiteListModel.h"
#include "sdk/OmVpnCallbacks.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AutoUpdater;
class CustomizationManager;
class DataPipelineSender;
class IpcClient;
class QAction;
class QJsonObject;
class QMenu;
class QMessageBox;
class QQuickWindow;
class QScreen;
class QTaveloApplication;
class ServiceStateController;
class SettingsManager;
class VELDialog;
class VELStatusItem;
struct WindowActivation;

namespace OmVpnSDK {
class ClientMessage;
}

// qobject_cast and qt_metacast answer each base by its name.
Q_DECLARE_INTERFACE(IDataPipelineSenderDelegate, "IDataPipelineSenderDelegate")
Q_DECLARE_INTERFACE(OmVpnSDK::IVpnStatusCallback, "OmVpnSDK::IVpnStatusCallback")
Q_DECLARE_INTERFACE(OmVpnSDK::IVpnErrorCallback, "OmVpnSDK::IVpnErrorCallback")
Q_DECLARE_INTERFACE(OmVpnSDK::IVpnBackendMessageCallback, "OmVpnSDK::IVpnBackendMessageCallback")
Q_DECLARE_INTERFACE(OmVpnSDK::NetworkRequestCallback, "OmVpnSDK::NetworkRequestCallback")
Q_DECLARE_INTERFACE(OmVpnSDK::ITelemetryCallback, "OmVpnSDK::ITelemetryCallback")
Q_DECLARE_INTERFACE(OmVpnSDK::ICaptivePortalDetectionCallback, "OmVpnSDK::ICaptivePortalDetectionCallback")

class PvpnGui : public QObject,
                public IDataPipelineSenderDelegate,
                public OmVpnSDK::IVpnStatusCallback,
                public OmVpnSDK::IVpnErrorCallback,
                public OmVpnSDK::IVpnBackendMessageCallback,
                public OmVpnSDK::NetworkRequestCallback,
                public OmVpnSDK::ITelemetryCallback,
                public OmVpnSDK::ICaptivePortalDetectionCallback,
                public IPvpnGuiApplicationHooks {
    Q_OBJECT
    Q_INTERFACES(IDataPipelineSenderDelegate OmVpnSDK::IVpnStatusCallback OmVpnSDK::IVpnErrorCallback
                     OmVpnSDK::IVpnBackendMessageCallback OmVpnSDK::NetworkRequestCallback
                         OmVpnSDK::ITelemetryCallback OmVpnSDK::ICaptivePortalDetectionCallback)
public:
    // Starts an engine-service restart; false when refused (one is under
    // way already).
    using RestartRequester = std::function<bool()>;

    // Tray message types (what a click on the message does).
    enum TrayMessageType {
        TrayMessageStillRunning = 1,
        TrayMessageConnectionStatus = 3,
        TrayMessageProtectionLogEnded = 7,
        TrayMessageOemInstallation = 8,
        TrayMessageUpdateInstalled = 11,
        TrayMessageBackendMessage = 12,
        TrayMessageSaveProtocolFailed = 13,
    };
    // Page ids of the window opened through "selectionChanged".
    enum WindowPage { PageProtectionLog = 5, PageHelp = 8, PageAbout = 10 };
    // Milliseconds since the epoch (UTC): the wall clock unless a test
    // injects its own. The dialogs' rate limits, the survey, the alive event
    // and the authentication-failure report all read it.
    using Clock = std::function<qint64()>;

    explicit PvpnGui(QObject* parent = nullptr);
    ~PvpnGui() override;

    // --- The object and its window ---
    bool init(bool sdkInitFailed);
    void setWindow(QTaveloApplication* application, QQuickWindow* window, bool startMinimized,
                   WindowActivation* foregroundFlag);

    virtual void setRootProperty(const char* name, const QVariant& value);
    virtual QString rootStringProperty(const char* name, const QString& defaultValue) const;
    virtual int rootIntProperty(const char* name, int defaultValue) const;
    virtual bool rootBoolProperty(const char* name, bool defaultValue) const;
    virtual double rootRealProperty(const char* name, double defaultValue) const;
    // The status item's message (a system notification); `icon` is a
    // QSystemTrayIcon::MessageIcon.
    virtual void showTrayMessage(int type, const QString& title, const QString& message, int icon, int milliseconds);

    IpcClient* getIpcClient() const { return ipcClient; }
    // Whether the activity flag changed.
    bool updateWindowIsActive(bool active);
    void registerSdkCallbacks();
    void initTrayMenu();
    // The menu follows the status, the sites and the language at all times
    // (a desktop may read it without asking first): rebuilt on the next turn
    // of the event loop, once for many changes.
    void scheduleTrayMenuRebuild();
    void deleteAppListResolver();
    void applyInitialSdkState();

    // --- Connection status ---
    bool setVpnState(int status);
    void updateStatus();
    static QString connectionStatusText(int status);

    // --- Engine messages ---
    bool isMessageForThisUserAccount(const QVariantMap& message) const;

    // --- Backend messages filed by the SDK's threads, read on the GUI thread ---
    // Files a message under a new unique id and returns the id.
    QString fileBackendMessage(OmVpnSDK::ClientMessage* message);
    // Removes and returns the message filed under `id` (null when none).
    OmVpnSDK::ClientMessage* takeBackendMessage(const QString& id);
    int pendingBackendMessageCount() const;

    // --- Dialogs ---
    void notifyError(PvpnError error);
    bool showMessageBox(QMessageBox* box);
    void quitAsync();
    void showRestartServiceDialog();
    // Closes the restart offer when it is open (the engine is back).
    void withdrawRestartServiceOffer();
    void handleNetshError();
    void showConflictingVpnActiveDialog();
    QString resolveConflictingVpnProductName();
    void closeCaptivePortalDialog();
    void handleBackendMessageSystemNotification(const QString& messageUniqueId, const QString& title);
    // Replaces what starts the engine restart (the restart controller's
    // initiateServiceAndAppRestart by default).
    void setRestartRequester(RestartRequester requester);
    void setClock(Clock newClock);
    qint64 currentMSecsSinceEpoch() const;
    // Whether a quit path ran; never goes back to false.
    bool isQuitting() const { return quittingApp; }
    // The codes whose dialogs are open or wait, head first.
    QList<PvpnError> queuedErrors() const { return errorQueue; }

    // --- Status item ---
    void loadStatusItemIcons();
    static void OnDarkModeChanged(void* gui);

    // --- Settings and language ---
    void disableLocaleChangeNotification();

    // --- Statistics, side menu ---
    void showSurveyPopup();
    void createSideMenu(bool force);

    // --- Analytics ---
    bool isAnalyticsEnabled() override;
    std::wstring getDataPipelineUrl() override;
    bool isDataPipelineAvailable() override;
    void DataPipelineSender_OnSentToServer() override;
    std::wstring getAppData() override;
    bool getOptInState(bool& optedIn, bool& second, bool& third) override;
    std::wstring getTenantId() override;
    void sendPulseEventToAnalyticsIfNeeded();
    void sendErrorMessageToAnalytics(int level, const std::string& line) override;

    // --- Quit ---
    bool eventFilter(QObject* watched, QEvent* event) override;

    // --- Feature models ---
    bool isSiteAutomaticallySelected(const QString& siteId);
    void updateRecentSiteListIfNeeded();
    void initProtocolLocalizations();
    bool updateSupportedProtocolsList(bool force);
    bool setCurrentProtocol(int protocol);
    ProtocolLocalization getLocalizedProtocolInfo(int protocol) const;
    // Orders the location rows in place: the automatic and recent groups,
    // then the selected site's group led by that site, then the rest.
    static void sortSites(std::vector<std::unique_ptr<SiteInfo>>& sites, const QString& siteId, bool preferAutomatic,
                          const std::vector<std::string>& recentSites);
    // A downloaded flag for a row without a built-in one, or its download.
    void updateSiteFlagImage(SiteInfo& site, const QString& flagId);
    void enableProtectionLog();
    void disableProtectionLog();
    // The switch's wait and refusal, as the window shows them.
    void publishProtectionLogSwitch();
    void updateProtectionLogSitesInfo();
    void handleProtectionLogFinishedIfNeeded();

    // --- Updater ---
    void refreshUpdateCheckedLastTimeStr();
    void refreshUpdateStateInfo(bool updateCheckOngoing);
    AutoUpdater* autoUpdater() const { return updater; }

    // The models the window lists (for the feature models and tests).
    SiteListModel& sites() { return siteListModel; }
    SiteListModel& recentSites() { return recentSiteListModel; }
    VpnProtocolsListModel& protocols() { return vpnProtocolsListModel; }
    // Milliseconds since 1970 (UTC) for the protection log's period check;
    // the wall clock unless a test sets its own.
    void setProtectionLogClock(std::function<qint64()> clock) { protectionLogClock = std::move(clock); }
    QQuickWindow* mainWindow() const;

    // --- SDK callbacks (the SDK's threads) ---
    void onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics* statistics) override;
    void onProtocolStatusChange(const OmVpnSDK::ProtocolStatus* status) override;
    void onProtocolConfigurationSaveSucceeded(int protocol) override;
    void onProtocolConfigurationSaveFailed(int protocol, bool deniedByUser) override;
    void onVpnByteCountChange(uint64_t bytes) override;
    void onVpnConnectionStatusChange(int status) override;
    void onVpnEnabledStatusChange(bool enabled) override;
    void onTrackingProtectionChange(bool enabled) override;
    void onBrowsingProtectionChange(bool enabled) override;
    void onCurrentSiteChange(const OmVpnSDK::Site* site) override;
    void onSiteConfigChange() override;
    void onSupportedVpnProtocolsChange() override;
    void onVpnProtocolChange(int protocol) override;
    void onKillswitchEnabledChange(bool enabled) override;
    void onTrackingProtectionHttpsModeChange(int mode) override;
    void onBrowsingProtectionHttpsModeChange(int mode) override;
    void onSiteFlagChange(const char* flagId, const char* filePath) override;
    void onSiteFlagDownloadFailed(const char* flagId, const char* filePath) override;
    void onVpnBypassApplicationsChange() override;
    void onTemporarilyLoweredProtectionEnabledChange(bool enabled) override;
    void onAutomaticSiteSelectionChange(bool enabled) override;
    void onConnectAtStartupChange(bool enabled) override;
    void onInitializationFailed(OmVpnSDK::IRetryProvider* retry) override;
    void onError(int error, int detail) override;
    void onDeviceRestartRequired() override;
    void onBackendErrorMessageReceived(OmVpnSDK::ClientMessage* message) override;
    void onBackendInfoMessageReceived(OmVpnSDK::ClientMessage* message) override;
    void onRequestSucceeded(OmVpnSDK::NetworkRequestCallback* request) override;
    void onRequestFailed(OmVpnSDK::NetworkRequestCallback* request, int error, int httpStatus) override;
    void onTelemetryEvent(const OmVpnSDK::TelemetryEventData* event) override;
    void onCaptivePortalDetected() override;

    // The diagnostics answer, on the GUI thread: ends the progress sheet and
    // shows the result, which tells a cancelled question, a missing
    // authentication agent and a refused consent apart by the helper's
    // `message`.
    void showDiagnosticsResult(const std::shared_ptr<VELDialog>& progress, bool success, const QString& message);

signals:
    void connectionStatusChanged(QVariant status);
    void vpnErrorOccurred(QVariant error);
    void deviceRestartRequired();
    void sdkInitializationFailed();
    void backendMessageReceived(bool isError, bool upgradeRequired, QString title, QString message, QString url,
                                QString urlText, QString messageUniqueId);
    void sdkTelemetryEventReceived(QString eventId, QString eventData);
    void sdkTelemetryErrorReceived(QString errorData);
    void captivePortalDetectedEventReceived();
    void updateScreenAsync();
    void setupExitMonitor();
    void startAppListResolvingThread();
    void vpnBypassAppsManagementStartPhaseCompleted();


public slots:
    // The object and its window.
    void activeChanged();
    void onScreenChanged(QScreen* screen);
    void onPhysicalDotsPerInchChanged(double dpi);
    void onLogicalDotsPerInchChanged(double dpi);
    void trayActivated(QSystemTrayIcon::ActivationReason reason);

    // Connection status.
    void startVpn();
    void startVpn(const QString& siteId);
    void stopVpn();

    // Engine messages and the error queue.
    void ipcMessage(const QVariantMap& message);
    void queueError(PvpnError error);

    // Dialogs.
    void handleServiceRestartFailure();
    void onMotdDialogClose(const QString& uniqueMessageId, bool upgradeRequiredMotdDialog);

    // Status item.
    void createTrayMenu();
    QAction* addTrayMenuAction(const QString& text, bool disabled, bool checkable, QMenu* addToSubmenu = nullptr);
    void trayActionTriggered(QAction* action);
    void trayMessageClicked();

    // Settings and language.
    void browsingProtectionClicked(bool enabled);
    void trackingProtectionClicked(bool enabled);
    void killswitchEnabledClicked(bool enabled);
    void connectTaveloWhenStartedClicked(bool enabled);
    void launchTaveloAtStartupClicked(bool enabled);
    void notificationsEnabledClicked(bool enabled);
    void improveServiceEnabledClicked(bool enabled);
    void newLanguageSelected(const QString& languageId);
    void localePreferencesChanged();
    void customizationFileDownloaded(const QString& fileName);

    // Statistics and links.
    void updateUrls();
    // A link the window opens: "client" for the client's own pages,
    // "operator" for the operator's, "backend" for a backend message's;
    // checked by that (VELUrlOpener).
    void openLink(const QString& url, const QString& source);

    // Analytics.
    void onApplicationActionInUI(const QString& actionName);
    void onApplicationActionInUIWithParams(const QString& actionName, const QVariant& params);
    void onApplicationActionInUIWithParamsForThisAction(const QString& actionName, const QVariant& params);
    void onApplicationActionInUIWithParamsForGivenContext(const QString& actionName, const QString& contextName,
                                                          const QVariant& params);
    void onViewActivated(const QString& viewName, bool active);

    // Support actions.
    void sendLogs();
    void enableDebugLogs();
    void copyToClipboard(const QString& textToCopy);
    void reportIpcAuthFailureIfNeeded();
    void resetCompatibilityMode();
    void openResourceFileInExternalEditor(const QString& languageId);
    void notifyAboutOEMInstallationIfNeeded();
    void oemWelcomeScreenClosed();
    void tutorialAboutOnButtonShown();
    void tutorialAboutLocationsShown();

    // Quit, close and minimize.
    void quit();
    bool confirmQuit() override;
    void close();
    void minimize();
    void minimizeViaMenu();

    // Feature models.
    void updateSiteList(bool force = false);
    void handleSdkSiteChange(const QString& siteId);
    void handleSdkSiteConfigChange();
    void siteChanged(const QString& siteId, bool fromRecent, bool automatic);
    void updateRecentSiteList();
    void handleSupportedVpnProtocolsChange();
    void handleVpnProtocolChange();
    void vpnProtocolSelected(int modelIndex, int protocolId);
    void saveProtocolConfiguration(int protocolId);
    void manageTrustedNetworks();
    void toggleIsTrustedNetwork(int modelIndex, const QString& netId, bool wasTrusted);
    void handleTrustedNetworksManagementCompleted();
    void updateBypassAppsList();
    void startVpnBypassAppsManagement();
    void completeStartVpnBypassAppsManagement();
    void toggleIsVpnBypassApp(int listTypeId, int modelIndex, const QString& uniqueId, bool wasBypassEnabled);
    void handleVpnBypassAppsManagementCompleted();
    void handleVpnBypassAppsManagementCanceled();
    void handleBypassAppAddedViaFileBrowser(const QUrl& appUrl);
    void getProtectionLogStatus(bool forced);
    void protectionLogRequested();
    void changeProtectionLogState(bool enable);
    void clearProtectionLog();
    void exportProtectionGraph();
    void protectionLogSiteImageRequested(const QString& siteURL);
    void initializeProtectionLogSitesInfo();

    // Updater.
    void handleUpdateCheck();
    void installLatestAvailableUpdate();
    void onUpdateCheckStateChanged(bool isUpdateCheckOngoing);

private slots:
    void windowVisibleChanged(bool visible);
    void updateScalingRatio();
    void updateScreen();
    void hideAppFromDock();
    void showAppInDock();
    void handleConnectionStatus(QVariant status);
    void updateTraffic();
    void updateTraffic(qulonglong bytes);
    void updateSystrayIcon();
    void updateSettings();
    void updateProtectionSettings();
    void updateKillswitchState();
    void updateStatisticsAndCustomization();
    void handleVpnErrorOccurred(QVariant error);
    void handleDeviceRebootRequired();
    void handleSdkInitializationFailed();
    void handleBackendMessage(bool isError, bool upgradeRequired, QString title, QString message, QString url,
                              QString urlText, QString messageUniqueId);
    void handleSdkTelemetryEventReceived(QString eventId, QString eventData);
    void handleSdkTelemetryErrorReceived(QString errorData);
    void handleCaptivePortalDetected();
    void handleSystemConfigurationChangedError();
    void handleProtocolStatus(int protocol, bool requiresUserInteraction);
    void handleProtocolConfigurationSaveSucceeded(int protocol);
    void handleProtocolConfigurationSaveFailed(int protocol, bool deniedByUser);
    void onPeriodicCheckTimer();
    void onSetupExitMonitor();

private:
    // Brings the main window forward (when the holder is known).
    void bringWindowToForeground();
    // Invokes a root function with the given arguments (default connection).
    void invokeRoot(const char* function, const QVariantList& arguments = QVariantList());
    // The quit that does not wait: log, mark quitting, drop the Qt message
    // handler and end the event loop with exit code 1.
    void quitNow(const char* logName);
    // Whether the application's own folder is installed as it should be.
    static bool isApplicationInstalled(QString& path);
    void showCaptivePortalSheet(bool retry);
    // The community address, accepted only as https and escaped for a
    // rich-text link; empty when it does not qualify.
    QString communityLinkForRichText() const;
    // The key's text in the controller's translation context.
    static QString translated(const char* key);
    // The updater, made by the constructor, and the backend's proposals for
    // its mechanisms from the site list's configuration.
    void initUpdater();
    void applyUpdateMechanismConfig(const QJsonObject& config);

    // Menu entries' ids (QAction::data); a site entry carries its site id.
    enum TrayAction {
        TrayActionOpen = 1,
        TrayActionOn,
        TrayActionOff,
        TrayActionHelp,
        TrayActionAbout,
        TrayActionUpdateCheck,
        TrayActionQuit,
        TrayActionSite,
    };
    void triggerSiteEntry(QAction* action);

    QTaveloApplication* application = nullptr;
    QPointer<QQuickWindow> window;
    IpcClient* ipcClient;
    SiteListModel siteListModel;
    SiteListModel recentSiteListModel;
    MenuListModel menuListModel;
    SettingsManager* settings;
    AutoUpdater* updater = nullptr;
    CustomizationManager* customizationManager = nullptr;
    ServiceStateController* serviceStateController = nullptr;
    DataPipelineSender* analyticsSender = nullptr;
    VELStatusItem* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QPointer<QMenu> sitesSubmenu;
    QIcon offIcon;
    QIcon connectedIcon;
    QList<QIcon> connectingFrames;
    int trayIconFrame = 0;
    int lastTrayMessageType = 0;
    QTimer animationTimer;
    QTimer periodicTimer;
    QTimer trayMenuRebuild;
    int connectionStatus = 0;
    // The user asked for a connection (a connect, a new site or protocol
    // while connected) that has not settled yet: connecting after connected
    // is then that request, not a connection lost and being restored.
    bool connectionAskedFor = false;
    // The engine is restoring a connection that dropped without the user
    // asking (connecting again after connected).
    bool connectionRestoring = false;
    bool windowActive = false;
    quint64 trafficBytes = 0;
    QString currentSiteId;
    bool currentSiteAutomatic = false;
    // A site the user chose by hand that the SDK does not report as current
    // yet: the engine takes it after the request, so until the SDK shows it
    // a rebuild keeps it rather than sending the SDK's older site back.
    QString siteChoiceInFlight;
    QList<int> supportedProtocols;
    QMap<int, ProtocolLocalization> protocolLocalizations;
    VpnProtocolsListModel vpnProtocolsListModel;
    int currentProtocol = 0;
    std::vector<std::string> cachedRecentSites;
    // Filled on the SDK's threads, read and emptied on the GUI thread.
    mutable std::mutex pendingBackendMessagesMutex;
    QMap<QString, OmVpnSDK::ClientMessage*> pendingBackendMessages;
    OmVpnSDK::IRetryProvider* initRetryProvider = nullptr;
    bool localeObserverRegistered = false;
    bool languageChangeFromSystemLocale = false;
    WindowActivation* foregroundFlag = nullptr;
    bool completeProtectionLogOnConnect = false;
    ProtectionLogSwitch protectionLogSwitch;
    std::unique_ptr<std::thread> appListResolverThread;
    TrustedNetworkListModel trustedNetworkListModel;
    ApplicationsListModel onlyBypassAppsModel;
    ApplicationsListModel fileBrowserAppsModel;
    ApplicationsListModel knownAppsModel;
    std::shared_ptr<VELAppList> appList;
    // The resolver thread's result, taken on the GUI thread.
    VELAppList::AppItemList resolvedApps;
    std::recursive_mutex resolvedAppsMutex;
    bool bypassDataInitialized = false;
    std::function<qint64()> protectionLogClock;
    QList<PvpnError> errorQueue;
    // Set once the conflicting-VPN dialog brought the window forward; the
    // tray's "on" clears it.
    bool conflictingVpnWindowRaised = false;
    RestartRequester restartRequester;
    // The analytics worker reads the clock too.
    mutable std::mutex clockMutex;
    Clock clock;

    // The dialogs' rate limits and open alerts (one controller per process).
    QDateTime lastGenericErrorTime;
    QDateTime lastConnectionErrorTime;
    QDateTime lastServerConfigErrorTime;
    QDateTime lastBackendMessageTime;
    // The end of the last completed update check of this run; invalid before.
    QDateTime lastUpdateCheckTime;
    QString lastBackendMessageText;
    // The message dialog of a backend message that came before the window
    // was bound (the SDK hands a waiting message over while init registers
    // the callbacks); setWindow shows it.
    QVariantList motdDialogBeforeWindow;
    std::shared_ptr<VELDialog> captivePortalDialog;
    // The offer to restart the engine service while it is open: the
    // engine's return withdraws it.
    std::shared_ptr<VELDialog> restartServiceOffer;
    bool systemConfigurationDialogShown = false;
    bool quittingApp = false;

    // Statistics and support.
    bool sideMenuBuiltForCustomization = false;
    bool authFailureReportedOnce = false;
    bool settingsViewActivatedOnce = false;
};
