// The controller object and its window: construction, SDK registration, the
// second-phase start, the window binding, the root-property accessors, the
// window's activity, visibility and screen, the dock and the locale hook.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"
#include "common/SettingsManager.h"
#include "common/VELLog.h"
#include "common/VELMachineGuid.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/restart/ServiceStateController.h"
#include "gui/shell/Appearance.h"
#include "gui/shell/CustomizationManager.h"
#include "gui/shell/RenderingErrorHandler.h"
#include "gui/shell/WindowHelpers.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/updater/AutoUpdater.h"
#include "gui/support/VELLocaleObserver.h"
#include "gui/support/VELNetworkAccess.h"
#include "gui/support/VELNotifications.h"
#include "gui/support/VELPlatformHelpers.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"
#include "sdk/OmVpnPrivate.h"

#include <QCoreApplication>
#include <QMenu>
#include <QQuickWindow>
#include <QScreen>

#include <cstdlib>
#include <ctime>
#include <utility>

using controllerlog::yesNo;

namespace {

// Root signals and the slots they reach, in the order setWindow connects
// them.
struct RootConnection {
    // Both texts come from SIGNAL() and SLOT() and are matched at run time: a misspelt name or
    // changed parameter list still compiles and shows up only as a Qt warning when setWindow
    // connects.
    const char* signal;
    const char* slot;
    // AutoConnection runs the slot inside the window's own signal emission when both live on one
    // thread; QueuedConnection puts it off to a later turn of the event loop.
    Qt::ConnectionType type;
};

// Connected by text because the window's root adds most of these signals itself, so no C++ member
// pointer exists for them. Signal and slot names may differ, as with checkUpdatesFromUI and
// handleUpdateCheck, but the slot's parameters must match the signal's.
const RootConnection kRootConnections[] = {
    {SIGNAL(closeClicked()), SLOT(close()), Qt::AutoConnection},
    // The window's quit asks first while the VPN is on, as the status
    // item's does; queued, so its question is not asked inside the window's
    // own handler.
    {SIGNAL(exitClicked()), SLOT(confirmQuit()), Qt::QueuedConnection},
    {SIGNAL(minimizeClicked()), SLOT(minimize()), Qt::AutoConnection},
    {SIGNAL(minimizeViaMenuClicked()), SLOT(minimizeViaMenu()), Qt::AutoConnection},
    {SIGNAL(appWindowSizeChanged()), SLOT(updateScalingRatio()), Qt::QueuedConnection},
    {SIGNAL(startVpn(QString)), SLOT(startVpn(QString)), Qt::AutoConnection},
    {SIGNAL(stopVpn()), SLOT(stopVpn()), Qt::AutoConnection},
    {SIGNAL(browsingProtectionClicked(bool)), SLOT(browsingProtectionClicked(bool)), Qt::AutoConnection},
    {SIGNAL(trackingProtectionClicked(bool)), SLOT(trackingProtectionClicked(bool)), Qt::AutoConnection},
    {SIGNAL(getProtectionLogStatus(bool)), SLOT(getProtectionLogStatus(bool)), Qt::AutoConnection},
    {SIGNAL(changeProtectionLogState(bool)), SLOT(changeProtectionLogState(bool)), Qt::AutoConnection},
    {SIGNAL(clearProtectionLog()), SLOT(clearProtectionLog()), Qt::AutoConnection},
    {SIGNAL(exportProtectionGraph()), SLOT(exportProtectionGraph()), Qt::AutoConnection},
    {SIGNAL(protectionLogRequested()), SLOT(protectionLogRequested()), Qt::AutoConnection},
    {SIGNAL(protectionLogSiteImageRequested(QString)), SLOT(protectionLogSiteImageRequested(QString)),
     Qt::AutoConnection},
    {SIGNAL(newLanguageSelected(QString)), SLOT(newLanguageSelected(QString)), Qt::AutoConnection},
    {SIGNAL(openResourceFileInExternalEditor(QString)), SLOT(openResourceFileInExternalEditor(QString)),
     Qt::AutoConnection},
    {SIGNAL(onViewActivated(QString, bool)), SLOT(onViewActivated(QString, bool)), Qt::AutoConnection},
    {SIGNAL(onApplicationActionInUI(QString)), SLOT(onApplicationActionInUI(QString)), Qt::AutoConnection},
    {SIGNAL(onApplicationActionInUIWithParams(QString, QVariant)), SLOT(onApplicationActionInUIWithParams(QString, QVariant)),
     Qt::AutoConnection},
    {SIGNAL(onApplicationActionInUIWithParamsForThisAction(QString, QVariant)),
     SLOT(onApplicationActionInUIWithParamsForThisAction(QString, QVariant)), Qt::AutoConnection},
    {SIGNAL(onApplicationActionInUIWithParamsForGivenContext(QString, QString, QVariant)),
     SLOT(onApplicationActionInUIWithParamsForGivenContext(QString, QString, QVariant)), Qt::AutoConnection},
    {SIGNAL(connectTaveloWhenStartedClicked(bool)), SLOT(connectTaveloWhenStartedClicked(bool)), Qt::AutoConnection},
    {SIGNAL(launchTaveloAtStartupClicked(bool)), SLOT(launchTaveloAtStartupClicked(bool)), Qt::AutoConnection},
    {SIGNAL(notificationsEnabledClicked(bool)), SLOT(notificationsEnabledClicked(bool)), Qt::AutoConnection},
    {SIGNAL(improveServiceEnabledClicked(bool)), SLOT(improveServiceEnabledClicked(bool)), Qt::AutoConnection},
    {SIGNAL(killswitchEnabledClicked(bool)), SLOT(killswitchEnabledClicked(bool)), Qt::AutoConnection},
    {SIGNAL(siteChanged(QString, bool, bool)), SLOT(siteChanged(QString, bool, bool)), Qt::AutoConnection},
    {SIGNAL(activeChanged()), SLOT(activeChanged()), Qt::AutoConnection},
    {SIGNAL(sendLogs()), SLOT(sendLogs()), Qt::AutoConnection},
    {SIGNAL(enableDebugLogs()), SLOT(enableDebugLogs()), Qt::AutoConnection},
    {SIGNAL(checkUpdatesFromUI()), SLOT(handleUpdateCheck()), Qt::AutoConnection},
    {SIGNAL(updateNow()), SLOT(installLatestAvailableUpdate()), Qt::AutoConnection},
    {SIGNAL(oemWelcomeScreenClosed()), SLOT(oemWelcomeScreenClosed()), Qt::AutoConnection},
    {SIGNAL(tutorialAboutOnButtonShown()), SLOT(tutorialAboutOnButtonShown()), Qt::AutoConnection},
    {SIGNAL(tutorialAboutLocationsShown()), SLOT(tutorialAboutLocationsShown()), Qt::AutoConnection},
    {SIGNAL(manageTrustedNetworks()), SLOT(manageTrustedNetworks()), Qt::AutoConnection},
    {SIGNAL(toggleIsTrustedNetwork(int, QString, bool)), SLOT(toggleIsTrustedNetwork(int, QString, bool)),
     Qt::AutoConnection},
    {SIGNAL(trustedNetworksManagementCompleted()), SLOT(handleTrustedNetworksManagementCompleted()),
     Qt::AutoConnection},
    {SIGNAL(manageVpnBypassApps()), SLOT(startVpnBypassAppsManagement()), Qt::AutoConnection},
    {SIGNAL(toggleIsVpnBypassApp(int, int, QString, bool)), SLOT(toggleIsVpnBypassApp(int, int, QString, bool)),
     Qt::AutoConnection},
    {SIGNAL(vpnBypassAppsManagementCompleted()), SLOT(handleVpnBypassAppsManagementCompleted()), Qt::AutoConnection},
    {SIGNAL(vpnBypassAppsManagementCanceled()), SLOT(handleVpnBypassAppsManagementCanceled()), Qt::AutoConnection},
    {SIGNAL(bypassAppAddedViaFileBrowser(QUrl)), SLOT(handleBypassAppAddedViaFileBrowser(QUrl)), Qt::AutoConnection},
    {SIGNAL(resetCompatibilityMode()), SLOT(resetCompatibilityMode()), Qt::AutoConnection},
    {SIGNAL(copyToClipboard(QString)), SLOT(copyToClipboard(QString)), Qt::AutoConnection},
    {SIGNAL(vpnProtocolSelected(int, int)), SLOT(vpnProtocolSelected(int, int)), Qt::AutoConnection},
    {SIGNAL(onMotdDialogClose(QString, bool)), SLOT(onMotdDialogClose(QString, bool)), Qt::AutoConnection},
    {SIGNAL(openLink(QString, QString)), SLOT(openLink(QString, QString)), Qt::AutoConnection},
    {SIGNAL(visibleChanged(bool)), SLOT(windowVisibleChanged(bool)), Qt::AutoConnection},
    {SIGNAL(saveProtocolConfiguration(int)), SLOT(saveProtocolConfiguration(int)), Qt::AutoConnection},
};

// The locale hook: may run on any thread, so it only posts.
void PvpnGuiLocaleChangeCallback(void* observer)
{
    // The pointer is the one init passed to addLocaleChangeObserver, so the two must keep agreeing
    // on the type.
    auto* gui = static_cast<PvpnGui*>(observer);
    if (!gui) {
        OM::Log(OM::LogError, "PvpnGuiLocaleChangeCallback") << "Unable to get gui instance";
        return;
    }
    // The slot is found by name, so renaming localePreferencesChanged breaks this without a
    // compile error. Qt discards the posted call if the object is destroyed before delivery.
    QMetaObject::invokeMethod(gui, "localePreferencesChanged", Qt::QueuedConnection);
}

} // namespace

// Sets up what needs neither a window nor an open engine channel; init opens the channel and
// setWindow binds the window. Later code uses ipcClient, customizationManager and analyticsSender
// without a null check, so they must exist once this constructor returns.
PvpnGui::PvpnGui(QObject* parent)
    : QObject(parent), ipcClient(new IpcClient(this)), settings(SettingsManager::initializeReadOnly())
{
    // The status item's pictures live in this static library's resources.
    Q_INIT_RESOURCE(statusitem_pictures);
    OM::Log(OM::LogInfo, "PvpnGui");
    initProtocolLocalizations();

    customizationManager = new CustomizationManager(settings);
    connect(customizationManager, &CustomizationManager::fileDownloaded, this, &PvpnGui::customizationFileDownloaded);

    // Owned through its QObject parent, so the destructor does not delete it explicitly.
    serviceStateController = new ServiceStateController(this);
    restartRequester = [this] { return serviceStateController->initiateServiceAndAppRestart(); };
    connect(serviceStateController, &ServiceStateController::serviceRestartCanceled, this,
            &PvpnGui::handleServiceRestartFailure);

    // The clock hands out whole seconds: 1700000000999 milliseconds become 1700000000.
    analyticsSender =
        new DataPipelineSender(this, nullptr, [this] { return static_cast<time_t>(currentMSecsSinceEpoch() / 1000); });
    if (isMachineGuidGenerated())
        analyticsSender->trackError(QStringLiteral("RID was generated"));

    // Connected before init opens the push path, so the first push already finds its receiver.
    connect(ipcClient, &IpcClient::agentMessage, this, &PvpnGui::ipcMessage);
    connect(ipcClient, &IpcClient::notifyError, this, &PvpnGui::queueError);
    // Queued, so emitting updateScreenAsync only posts, and updateScreen runs later on the thread
    // this object lives on.
    connect(this, &PvpnGui::updateScreenAsync, this, &PvpnGui::updateScreen, Qt::QueuedConnection);

    // Without a seed std::rand would give the same sequence in each run.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    registerSdkCallbacks();

    lastTrayMessageType = 0;
    initTrayMenu();
    initUpdater();

    connect(&animationTimer, &QTimer::timeout, this, &PvpnGui::updateSystrayIcon);
    animationTimer.setSingleShot(false);
    // Two ticks a second for the status item's picture. The timer is only prepared here, not
    // started.
    animationTimer.setInterval(500);
    connect(&periodicTimer, &QTimer::timeout, this, &PvpnGui::onPeriodicCheckTimer);
    periodicTimer.setSingleShot(false);
    // 900000 milliseconds are 15 minutes; unlike the animation timer, this one runs from
    // construction on.
    periodicTimer.setInterval(900000);
    periodicTimer.start();

    // The queued connection makes the emit below a mere post, so onSetupExitMonitor runs from the
    // event loop, after the constructor has finished.
    connect(this, &PvpnGui::setupExitMonitor, this, &PvpnGui::onSetupExitMonitor, Qt::QueuedConnection);
    emit setupExitMonitor();
}

// Cuts off the sources of callbacks along with the objects they use: the SDK first, then the
// updater and log callback, the engine channel, the desktop hooks and the worker thread. ipcClient
// is closed early but deleted last. Pointers are cleared after deletion, so a null test elsewhere
// still tells the truth.
PvpnGui::~PvpnGui()
{
    initRetryProvider = nullptr;
    {
        // The inner scope frees the mutex before the SDK calls below, so it is not held while
        // callbacks are being unregistered.
        std::lock_guard<std::mutex> lock(pendingBackendMessagesMutex);
        pendingBackendMessages.clear();
    }
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    // These five calls mirror the registrations in registerSdkCallbacks; a callback added there
    // needs its counterpart here, or the SDK keeps a reference to a destroyed object.
    sdk->unregisterStatusCallback(*this);
    sdk->unregisterErrorCallback(*this);
    sdk->unregisterBackendMessageCallback(*this);
    sdk->unregisterTelemetryCallback(*this);
    sdk->unregisterCaptivePortalDetectionCallback(*this);

    delete updater;
    updater = nullptr;
    VELLog::setCallback({});

    delete customizationManager;
    customizationManager = nullptr;
    if (ipcClient)
        ipcClient->close();

    delete analyticsSender;
    analyticsSender = nullptr;
    // An empty handler takes the place of the current one, so a later click on a notification no
    // longer leads to this object.
    setNotificationClickHandler({});
    removeDarkModeChangeObserver(this);
    delete trayMenu;
    trayMenu = nullptr;

    // init registers the observer only under certain conditions, so the flag decides whether there
    // is anything to remove.
    if (localeObserverRegistered) {
        OM::Log(OM::LogDebug, "~PvpnGui") << "deregisterForLocaleChangeNotification";
        removeLocaleChangeObserver(this);
        localeObserverRegistered = false;
    }
    deleteAppListResolver();
    ::setupExitMonitor({});
    // IpcClient sets no QObject parent in its constructor, so Qt would not delete it on its own.
    delete ipcClient;
    ipcClient = nullptr;
}

// Links the event signals to their handlers and only then registers with the SDK, so the first
// callback already has a handler. The signals serve as a bridge between threads: an emit from
// another thread is queued to this object's thread, while one on that thread calls the handler
// directly.
void PvpnGui::registerSdkCallbacks()
{
    // UniqueConnection is a flag to be combined with a type, and the combination has to be cast
    // back. It keeps a second call of this method from connecting a handler twice.
    const auto unique = static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::UniqueConnection);
    connect(this, &PvpnGui::connectionStatusChanged, this, &PvpnGui::handleConnectionStatus, unique);
    connect(this, &PvpnGui::vpnErrorOccurred, this, &PvpnGui::handleVpnErrorOccurred, unique);
    connect(this, &PvpnGui::deviceRestartRequired, this, &PvpnGui::handleDeviceRebootRequired, unique);
    connect(this, &PvpnGui::sdkInitializationFailed, this, &PvpnGui::handleSdkInitializationFailed, unique);
    connect(this, &PvpnGui::backendMessageReceived, this, &PvpnGui::handleBackendMessage, unique);
    connect(this, &PvpnGui::sdkTelemetryEventReceived, this, &PvpnGui::handleSdkTelemetryEventReceived, unique);
    connect(this, &PvpnGui::sdkTelemetryErrorReceived, this, &PvpnGui::handleSdkTelemetryErrorReceived, unique);
    connect(this, &PvpnGui::captivePortalDetectedEventReceived, this, &PvpnGui::handleCaptivePortalDetected, unique);

    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    sdk->registerStatusCallback(*this);
    sdk->registerErrorCallback(*this);
    sdk->registerBackendMessageCallback(*this);
    // A refusal costs only the telemetry events, so it is logged and registration goes on.
    if (!sdk->registerTelemetryCallback(*this))
        OM::Log(OM::LogWarning, "registerSdkCallbacks") << "Failed to register telemetry callback";
    sdk->registerCaptivePortalDetectionCallback(*this);

    for (int code : {113, 123, 124, 138})
        OmVpnSDK::OmVpnPrivate::instance()->routeErrorThroughPrivateSdk(code);
}

// Opens the engine channel and the services that depend on it. After a failed SDK start it does
// none of this, so there are no pushes, network manager or locale observer, and it still returns
// true: the recovery it posts needs the event loop to run.
bool PvpnGui::init(bool sdkInitFailed)
{
    if (sdkInitFailed) {
        OM::Log(OM::LogInfo, "init") << "gui init, sdk init failed, try recovery";
        // The offer quits the application when refused, which only an event
        // loop can do: it is made once the loop runs.
        QMetaObject::invokeMethod(
            this, [this] { handleVpnErrorOccurred(QVariant(3)); }, Qt::QueuedConnection);
        return true;
    }
    OM::Log(OM::LogInfo, "init") << "gui init";
    if (!ipcClient->init()) {
        OM::Log(OM::LogError, "init") << "IPC failed to init";
        return false;
    }
    // Both one-shot timers use this object as context, so Qt drops them if it is destroyed before
    // the 60 or 70 seconds are over.
    QTimer::singleShot(60000, this, &PvpnGui::notifyAboutOEMInstallationIfNeeded);
    QTimer::singleShot(70000, this, &PvpnGui::reportIpcAuthFailureIfNeeded);
    if (!initNetworkAccessManager(QCoreApplication::instance())) {
        OM::Log(OM::LogFatal, "init") << "Failed to init network manager";
        return false;
    }
    // A missing setting counts as enabled, but missing settings altogether leave the observer out.
    // The flag keeps a repeated init from registering it twice.
    if (settings && settings->getBoolValue("LocaleChangeNotificationEnabled", true) && !localeObserverRegistered) {
        addLocaleChangeObserver(&PvpnGuiLocaleChangeCallback, this);
        localeObserverRegistered = true;
    }
    return true;
}

// Binds the controller to a window, replacing an earlier one, and fills the root's properties from
// the current state. With a null window it only lets go of the old one; the root accessors then
// fall back to their defaults. It uses ipcClient and analyticsSender, so it relies on a fully
// constructed object.
void PvpnGui::setWindow(QTaveloApplication* app, QQuickWindow* newWindow, bool startMinimized,
                        WindowActivation* flag)
{
    OM::Log(OM::LogInfo, "setWindow") << "set window";
    application = app;
    foregroundFlag = flag;
    if (newWindow)
        connect(newWindow, &QWindow::screenChanged, this, &PvpnGui::onScreenChanged);
    // Drops the old window's connections to this object, so a replaced window no longer triggers
    // its slots.
    if (window)
        window->disconnect(this);
    window = newWindow;
    if (!window) {
        OM::Log(OM::LogWarning, "setWindow") << "No window";
        return;
    }
    // Records the activity before the root's activeChanged is connected below, so binding alone
    // does not start the refresh in activeChanged.
    updateWindowIsActive(window->isActive());
    // Lets this object's eventFilter see the window's events before the window handles them.
    window->installEventFilter(this);
    for (const RootConnection& row : kRootConnections)
        connect(window, row.signal, this, row.slot, row.type);

    setRootProperty("pVersion", QString::fromStdString(getCustomizationVersion()));
    setRootProperty("pAppName", QString::fromStdString(getCustomizationTaveloAppName()));
    setRootProperty("pCompatibilityModeEnabled", RenderingErrorHandler::instance().renderMode() == 2);
    setRootProperty("pUseQtWebEngine", settings && settings->isQtWebEngineUsed());

    if (startMinimized) {
        // The zero timer closes the window from the event loop, after the rest of this method has
        // used it. With the window as context, nothing is called if it is gone by then.
        QTimer::singleShot(0, window, &QWindow::close);
        hideAppFromDock();
    }
    updateSettings();
    updateTraffic(0);
    updateStatisticsAndCustomization();
    showSurveyPopup();

    OM::Log(OM::LogInfo, "setWindow") << "getProtectionLogStatus";
    ipcClient->getProtectionLogStatus(false);

    if (!startMinimized) {
        // Without the flag the window is not raised, but the dock icon is still shown.
        if (foregroundFlag)
            toForeground(foregroundFlag, window);
        showAppInDock();
    }
    // pBeta is only ever raised here; for any other config the root keeps the value it has.
    if (settings && settings->getStringValue("config", "") == "beta")
        setRootProperty("pBeta", true);

    bool numeric = false;
    // An unset or non-numeric variable leaves numeric false. "100" turns the animations off, while
    // "99" and "100ms" leave them alone.
    const int renderTimeout = qEnvironmentVariable("TAVELO_RENDER_TIMEOUT").toInt(&numeric, 10);
    if (numeric && renderTimeout >= 100)
        setRootProperty("pAllowedAnimations", false);

    if (settings && settings->getBoolValue("TaveloOptimizeAnimations", false)) {
        OM::Log(OM::LogInfo, "setWindow") << "Optimize animations";
        setRootProperty("pOptimizeAnimations", true);
    }
    createSideMenu(false);
    updateUrls();
    // invokeRoot drops calls made without a window, so the dialog's arguments were kept until now.
    // The exchange empties the member, so binding another window does not show the same dialog
    // again.
    if (!motdDialogBeforeWindow.isEmpty())
        invokeRoot("showMotdDialog", std::exchange(motdDialogBeforeWindow, {}));

    QTimer::singleShot(60000, this, &PvpnGui::initializeProtectionLogSitesInfo);
    updateProtectionLogSitesInfo();

    analyticsSender->trackLaunch();
    // While the marker is unset, the current choice is reported as optin or optout and the engine
    // is then sent the request that marks it as reported.
    if (settings && !settings->getBoolValue("ImproveServiceOptInOutStatusSentOnce", false)) {
        analyticsSender->trackViewOpened(settings->isImproveServiceEnabled() ? QStringLiteral("optin")
                                                                             : QStringLiteral("optout"));
        ipcClient->setImproveServiceOptInOutStatusSentOnce();
    }
    // Comes last, so a status change emitted from it finds the window bound and its properties
    // filled.
    applyInitialSdkState();
}

// Asks the SDK for its present state, since a change may have happened before there was a window
// to show it. The status goes through connectionStatusChanged, so handleConnectionStatus treats it
// like a reported one, and only if it differs from the status already known.
void PvpnGui::applyInitialSdkState()
{
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    const int status = sdk->getVpnConnectionStatus();
    if (status != connectionStatus)
        emit connectionStatusChanged(QVariant(status));
    updateSupportedProtocolsList(false);
    setCurrentProtocol(static_cast<int>(sdk->getVpnProtocol()));
}

// Null until setWindow has been given a window.
QQuickWindow* PvpnGui::mainWindow() const
{
    return window;
}

// Without a window the value is lost, not kept for later, which is why setWindow sets the initial
// values itself. A misspelt name raises no error: Qt then adds a dynamic property that the root
// does not read.
void PvpnGui::setRootProperty(const char* name, const QVariant& value)
{
    if (window)
        window->setProperty(name, value);
}

// The default stands in for a missing window only; a property the root lacks reads as an empty
// string.
QString PvpnGui::rootStringProperty(const char* name, const QString& defaultValue) const
{
    return window ? window->property(name).toString() : defaultValue;
}

// Asked for an unknown property with default 5, it returns 5 without a window but 0 with one,
// since an invalid variant converts to 0.
int PvpnGui::rootIntProperty(const char* name, int defaultValue) const
{
    return window ? window->property(name).toInt() : defaultValue;
}

// As with the other readers, an unknown property on an existing window gives false, not the
// default.
bool PvpnGui::rootBoolProperty(const char* name, bool defaultValue) const
{
    return window ? window->property(name).toBool() : defaultValue;
}

double PvpnGui::rootRealProperty(const char* name, double defaultValue) const
{
    return window ? window->property(name).toReal() : defaultValue;
}

// Calls a function of the root by name. Without a window it returns silently; a caller that needs
// the call later must keep the arguments itself. An unknown function or an unsupported argument
// count ends in a warning.
void PvpnGui::invokeRoot(const char* function, const QVariantList& a)
{
    if (!window)
        return;
    bool invoked = false;
    // Q_ARG lists are fixed at compile time, so each supported count needs its own case. A list of
    // four reaches the default: nothing is called and the warning below reports it. A root
    // function with a new parameter count needs a new case here.
    switch (a.size()) {
    case 0:
        invoked = QMetaObject::invokeMethod(window, function);
        break;
    case 1:
        // Untyped QML parameters appear to Qt as QVariant, so the arguments go over as variants
        // whatever they hold.
        invoked = QMetaObject::invokeMethod(window, function, Q_ARG(QVariant, a[0]));
        break;
    case 2:
        invoked = QMetaObject::invokeMethod(window, function, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]));
        break;
    case 3:
        invoked = QMetaObject::invokeMethod(window, function, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]),
                                            Q_ARG(QVariant, a[2]));
        break;
    case 6:
        invoked = QMetaObject::invokeMethod(window, function, Q_ARG(QVariant, a[0]), Q_ARG(QVariant, a[1]),
                                            Q_ARG(QVariant, a[2]), Q_ARG(QVariant, a[3]), Q_ARG(QVariant, a[4]),
                                            Q_ARG(QVariant, a[5]));
        break;
    default:
        break;
    }
    if (!invoked)
        OM::Log(OM::LogWarning, "invokeRoot") << "Window has no function" << function << "of" << a.size()
                                              << "arguments";
}

// Returns true only when the activity changed, which activeChanged uses to refresh once per
// change. The root property is set even without a change, because a newly bound window has not
// received it yet; the SDK is told only of real changes.
bool PvpnGui::updateWindowIsActive(bool active)
{
    const bool previous = windowActive;
    windowActive = active;
    OM::Log(OM::LogDebug, "updateWindowIsActive") << "Window is active: " << yesNo(active);
    setRootProperty("pTimersAllowed", active);
    if (previous == active)
        return false;
    OmVpnSDK::OmVpn::instance()->setAppForegroundState(active);
    return true;
}

void PvpnGui::activeChanged()
{
    // A missing window counts as inactive.
    const bool active = window && window->isActive();
    // The update stands first in the condition so that losing focus is recorded too; the refresh
    // below then runs only on the step from inactive to active.
    if (!updateWindowIsActive(active) || !active)
        return;
    customizationManager->retryDownloads();
    updateSettings();
    if (connectionStatus != 3) {
        updateStatisticsAndCustomization();
        showSurveyPopup();
    }
    // The log page may have gone stale while the window was in the background, so its content is
    // requested again.
    if (rootIntProperty("pCurrentPage", 0) == PageProtectionLog)
        protectionLogRequested();
}

// Showing the window once ends the minimized start; hiding it does not bring it back.
void PvpnGui::windowVisibleChanged(bool visible)
{
    OM::Log(OM::LogDebug, "windowVisibleChanged") << "Window is visible: " << yesNo(visible);
    if (visible)
        setMinimizedStartEnabled(false);
}

// Each of the three screen and resolution handlers starts its own 200 millisecond timer, and
// several changes in a row are not merged. The slot they reach is empty here, so the log line is
// their only effect.
void PvpnGui::onScreenChanged(QScreen* /*screen*/)
{
    OM::Log(OM::LogInfo, "onScreenChanged");
    QTimer::singleShot(200, this, &PvpnGui::updateScalingRatio);
}

void PvpnGui::onPhysicalDotsPerInchChanged(double /*dpi*/)
{
    OM::Log(OM::LogInfo, "onPhysicalDotsPerInchChanged");
    QTimer::singleShot(200, this, &PvpnGui::updateScalingRatio);
}

void PvpnGui::onLogicalDotsPerInchChanged(double /*dpi*/)
{
    OM::Log(OM::LogInfo, "onLogicalDotsPerInchChanged");
    QTimer::singleShot(200, this, &PvpnGui::updateScalingRatio);
}

void PvpnGui::updateScalingRatio()
{
    // Qt scales the window itself here.
}

// requestUpdate schedules a repaint instead of drawing at once. It must be called on the GUI
// thread, which is why other threads go through updateScreenAsync.
void PvpnGui::updateScreen()
{
    if (window)
        window->requestUpdate();
}

// Affects the dock icon, not the window; setWindow therefore also closes the window on a minimized
// start.
void PvpnGui::hideAppFromDock()
{
    OM::Log(OM::LogDebug, "hideAppFromDock") << "hide from dock";
    setApplicationActivationModeWithDockIcon(false);
}

void PvpnGui::showAppInDock()
{
    OM::Log(OM::LogDebug, "showAppInDock") << "show in dock";
    setApplicationActivationModeWithDockIcon(true);
}

// A plain click on the status item (the desktop's Activate) opens the window,
// as the menu's first entry does: on a desktop that shows the item without a
// menu, or where a click is how people reach a tray application's window,
// the window is never out of reach after a minimized start or a close. The
// context-menu request is the menu's own business.
void PvpnGui::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Context-menu requests and middle clicks end here.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    OM::Log(OM::LogInfo, "trayActivated") << "bring app to foreground via status item";
    bringWindowToForeground();
    // A minimized start has taken the icon out of the dock, so it is put back along with the
    // window.
    showAppInDock();
}

// Waits for the worker to finish, so the caller blocks for as long as it still runs. The join is
// needed because destroying a joinable std::thread ends the program, and the test before it
// because joining a non-joinable one throws. After the reset a second call returns at once.
void PvpnGui::deleteAppListResolver()
{
    if (!appListResolverThread)
        return;
    OM::Log(OM::LogDebug, "deleteAppListResolver") << "Delete resolver thread";
    if (appListResolverThread->joinable())
        appListResolverThread->join();
    appListResolverThread.reset();
    OM::Log(OM::LogDebug, "deleteAppListResolver") << "Deleted resolver thread";
}

// Does nothing until setWindow has supplied the activation flag.
void PvpnGui::bringWindowToForeground()
{
    if (foregroundFlag)
        toForeground(foregroundFlag, window);
}

// Looks the text up in the "PvpnGui" translation context; without a matching translation Qt
// returns the key itself, so the key has to be presentable text.
QString PvpnGui::translated(const char* key)
{
    return QCoreApplication::translate("PvpnGui", key);
}
