// The start-up sequence. Until the application object exists (its step) only
// logging, settings, the environment and the translator are touched; every
// early return says why in the log, except the first (no log yet).
#include "gui/app/TaveloStart.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELMachineGuid.h"
#include "gui/app/ApplicationSetup.h"
#include "gui/app/CommandLineOptions.h"
#include "gui/app/LegacyIdentityGate.h"
#include "gui/app/SetIdEnvironment.h"
#include "gui/app/StartupChecks.h"
#include "gui/controller/PvpnGui.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/shell/ExecutableFileDialog.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/RenderingErrorActionHandler.h"
#include "gui/shell/RenderingErrorHandler.h"
#include "gui/shell/SingleInstanceChecker.h"
#include "gui/shell/SiteInfo.h"
#include "gui/shell/TaveloFont.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/WindowHelpers.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELQtLog.h"
#include "gui/support/VELUrlOpener.h"
#include "gui/updater/AutoUpdater.h"
#include "gui/views/VELGlobeView.h"
#include "gui/views/VELTrackersView.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SetIdProcess.h"
#include "sdk/OmVpn.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QNetworkProxyFactory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml>

#include <cstdio>
#include <memory>

namespace {

QString translated(const std::shared_ptr<TaveloTranslator>& translator, const char* key)
{
    return translator ? translator->translate("TaveloTranslator", key) : QString::fromUtf8(key);
}

// Step 7: a stored version other than this build's is an update (or the
// first run): the window must show then, whatever the command line said.
void handleUpdateDetection(const SettingsManager& settings)
{
    const std::string stored = settings.getStringValueOrEmpty("Version");
    const std::string current = getCustomizationVersion();
    if (stored == current)
        return;
    if (!stored.empty())
        OM::Log(OM::LogInfo, "start") << "Update" << stored << "=>" << current << "detected, show window.";
    setMinimizedStartEnabled(false);
}

// Step 9.
std::shared_ptr<TaveloTranslator> prepareTranslator(const SettingsManager& settings)
{
    std::shared_ptr<TaveloTranslator> translator = processTranslator();
    if (!translator) {
        translator = std::make_shared<TaveloTranslator>();
        setProcessTranslator(translator);
    }
    TaveloTranslator::setCurrentLanguage(QString::fromStdString(settings.getStringValue("Language", "en")));
    translator->loadTaveloTranslation();
    return translator;
}


// Step 18: what a failed SDK start leads to; -1 ends the start-up, 1 goes on.
int handleSdkFailure(const SettingsManager& settings, bool restart,
                     const std::shared_ptr<TaveloTranslator>& translator)
{
    OM::Log(OM::LogFatal, "start") << "Failed to init SDK";
    if (settings.getBoolValue("LastUpdateAttemptFailed", false)) {
        const std::string version = settings.getStringValueOrEmpty("LastUpdateAttemptPkgVersion");
        if (AutoUpdater::tryInstallLastDownloadedUpdate(version)) {
            OM::Log(OM::LogInfo, "start") << "Started manual recovery installation";
            return -1;
        }
    }
    if (OmVpnSDK::OmVpn::instance()->initializationErrorReason() == 5) {
        OM::Log(OM::LogError, "start") << "Invalid installation, reinstall needed";
        showFatalErrorDialog(translated(translator, "desktop_error_reinstall"));
        return -1;
    }
    if (restart) {
        OM::Log(OM::LogError, "start") << "Exiting because app is not initialized properly after app restart";
        showFatalErrorDialog(translated(translator, "desktop_error_service_communication_failed_after_app_restart"));
        return -1;
    }
    return 1;
}

} // namespace

void keepQmlCodeInterpreted()
{
    qputenv("QV4_FORCE_INTERPRETER", "1");
}

void setTaveloFont(const QString& fontsFolder)
{
    TaveloFont::registerFaces(fontsFolder);
    QGuiApplication::setFont(TaveloFont::font());
}

void registerTaveloQmlTypes()
{
    Q_INIT_RESOURCE(tavelo_app);
    registerGlobeViewQmlType();
    registerTrackersViewQmlType();
    qmlRegisterType<SiteInfo>("Pvpn", 1, 0, "SiteInfo");
    qmlRegisterType<ExecutableFileDialog>("Pvpn", 1, 0, "ExecutableFileDialog");
}

int start(int argc, char** argv)
{
    Q_INIT_RESOURCE(tavelo_app);
    // 1-2: customization, log.
    if (!loadCustomization())
        return 0;
    SettingsManager::setReadOnlyProcess();
    // The device id and the RID come from the machine's identifier; the
    // settings manager reads it through this provider when it initializes.
    SettingsManager::setMachineGuidProvider(&getMachineGUID);
    setupGuiLog();
    installQtMessageHandler();
    setMinimizedStartEnabled(false);
    // Run set-group-ID, Tavelo takes no code from folders its user names.
    if (OM::isSetIdProcess())
        keepUserCodeOut(argc, argv);

    // 3-5: render mode, command line, rendering environment, library path.
    static RenderingErrorActionHandler renderingActions;
    RenderingErrorHandler& renderModes = RenderingErrorHandler::instance();
    renderModes.initialize(&renderingActions);
    const CommandLineResult commandLine = readCommandLine(argc, argv);
    const bool restart = commandLine.restart;
    renderModes.handleRenderingEnvironmentVariables();
    om3dInstallAppHooks(renderModes.isSoftwareRenderingMode());
    setupLibraryPaths();

    // 6: settings.
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    if (!settings || !settings->hasStorage()) {
        OM::Log(OM::LogError, "start") << "Exiting because app is not initialized properly";
        return -1;
    }
    // 7-8: update detection, start with the system.
    handleUpdateDetection(*settings);
    if (isMinimizedStartEnabled() && !restart && !settings->getBoolValue("LaunchTaveloWhenSystemStarts", true)) {
        OM::Log(OM::LogInfo, "start") << "Exiting because not allowed to run at startup";
        return 0;
    }
    // 9: translations.
    const std::shared_ptr<TaveloTranslator> translator = prepareTranslator(*settings);

    // 10: the application object. The Qt Quick Controls translation is found
    // beside the executable and installed on the application, so it waits
    // for the application object.
    QTaveloApplication application(argc, argv);
    TaveloTranslator::installDefaultTranslator();
    setupApplication();
    // Links and folders open in programs started with the user's group.
    VELUrlOpener::install();

    // 11: one GUI per user. Without a lock to hold, no instance could ever
    // run: that is a failure to report, not another instance.
    SingleRunningInstanceChecker instanceChecker;
    if (!instanceChecker.canBeHeld()) {
        const std::string folder = OmPaths::userRunFolder();
        OM::Log(OM::LogError, "start") << "Exiting because the single-instance lock cannot be made in " << folder;
        std::fprintf(stderr, "Tavelo cannot start: no private runtime folder for its single-instance lock (%s)\n",
                     folder.c_str());
        return -1;
    }
    if (instanceChecker.anotherInstanceExistsAlready(restart)) {
        OM::Log(OM::LogInfo, "start") << "application already running, exiting";
        // A person who starts Tavelo again wants its window, which may be
        // hidden (a minimized start, a close to the status item) on a
        // desktop without a tray to reach it by. A start at log-in wants none.
        if (!isMinimizedStartEnabled())
            instanceChecker.askHolderToComeForward();
        return 0;
    }
    // 12-13.
    WindowActivation activation;
    CustomNativeEventFilter eventFilter(&activation);
    if (!settings->getBoolValue("SystemProxyConfigUsageEnabled", true)) {
        OM::Log(OM::LogDebug, "start") << "Disable system proxy config usage";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }
    // 14: QML engine, translator.
    keepQmlCodeInterpreted();
    QQmlApplicationEngine engine;
    QCoreApplication::installTranslator(translator.get());
    renderModes.setTranslator(translator);

    // 15: a legacy identity ends the start-up.
    if (legacyIdentityBlocksStart()) {
        OM::Log(OM::LogError, "start") << "Found key and certificate to migrate, migration not supported anymore";
        showFatalErrorDialog(translated(translator, "desktop_error_reinstall"));
        return -1;
    }
    // 16.
    const bool filterInstalled = settings->isNativeEventFilterEnabled();
    if (filterInstalled)
        application.installNativeEventFilter(&eventFilter);

    // 17-18: the SDK.
    const bool sdkReady = OmVpnSDK::OmVpn::instance()->initialize(nullptr, nullptr, nullptr, nullptr);
    if (!sdkReady) {
        const int outcome = handleSdkFailure(*settings, restart, translator);
        if (outcome < 0)
            return outcome;
    }
    // 19-21.
    if (checkAndWarnAboutIncompatible(translator))
        return 0;
    auto gui = std::shared_ptr<PvpnGui>(new PvpnGui());
    if (checkAndWarnAboutExecutedFromDisk(translator)) {
        OM::Log(OM::LogWarning, "start") << "User executed Tavelo from installer drive! Exiting...";
        return -1;
    }
    // 22-24: fonts, QML types, the window.
    setTaveloFont(TaveloFont::bundleFolder());
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    registerTaveloQmlTypes();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    OM::Log(OM::LogDebug, "start") << "Loading main UI";
    engine.load(QUrl(QStringLiteral("qrc:///main.qml")));
    OM::Log(OM::LogDebug, "start") << "Done loading main UI";

    // 25-28.
    const QList<QObject*> roots = engine.rootObjects();
    QQuickWindow* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!window) {
        const QString message = translated(translator, "desktop_error_failed_to_create_window");
        OM::Log(OM::LogError, "start") << message.toStdString();
        showFatalErrorDialog(message);
        return -1;
    }
    if (!window->isSceneGraphInitialized())
        OM::Log(OM::LogInfo, "start") << "Rendering problem, SceneGraph not initialized";
    if (restart)
        renderModes.storeCurrentRenderModeAsWorking();
    window->setPersistentSceneGraph(true);
    window->setPersistentOpenGLContext(true);

    // 29-30: the controller.
    if (!gui->init(!sdkReady)) {
        OM::Log(OM::LogInfo, "start") << "IPC channel reserved";
        return -1;
    }
    if (sdkReady) {
        application.setGui(window, gui);
        gui->setWindow(&application, window, isMinimizedStartEnabled(), &activation);
    } else {
        OM::Log(OM::LogInfo, "start") << "Doing SDK init failure recovery, UI not set visible";
    }

    // A later start of this user's Tavelo asks for the window through the
    // instance lock; looked at twice a second, which a person does not notice.
    QTimer comeForwardWatch;
    if (sdkReady) {
        QObject::connect(&comeForwardWatch, &QTimer::timeout, [&instanceChecker, &activation, window] {
            if (!instanceChecker.comeForwardAsked())
                return;
            OM::Log(OM::LogInfo, "start") << "Another start asked for the window";
            toForeground(&activation, window);
        });
        comeForwardWatch.start(500);
    }

    // 31: the event loop.
    OM::Log(OM::LogInfo, "start") << "***** starting app.exec() *****";
    const int result = QApplication::exec();
    application.setGui(nullptr, nullptr);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->removeNativeEventFilter(&eventFilter);
    return result;
}
