// The controller in this test process against a window made from the window
// contract (RecordingRoot), on an X server of the test's own, with a private
// bus that stands in for both the session and the system bus and, when a
// test asks, the desktop stand-in on it (panel, notifications, appearance,
// locale; desktop_standin.py). Settings come from a store below a temporary
// root prefix, written before the controller reads it. The SDK is not
// connected to any engine; requests of the engine channel are captured on
// its sending thread.
//
// The including target defines OMTEST_DESKTOP_STANDIN.
#pragma once

#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "gui/controller/IPCManagerGui.h"
#include "gui/controller/tests/CapturedRequests.h"
#include "gui/controller/PvpnGui.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/WindowHelpers.h"
#include "platform/prefs/Preferences.h"
#include "sdk/OmVpnIpcData.h"
#include "tests/gui/contract/RecordingRoot.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QQuickWindow>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace controllertest {

using namespace std::chrono_literals;
using windowcontract::RecordingRoot;

inline constexpr char kDomain[] = "com.ombrix.controller-test";
// Where the tests' injected clocks start (milliseconds, and seconds, since
// the epoch).
inline constexpr qint64 kClockStartMs = 1700000000000;
inline constexpr qint64 kClockStartS = kClockStartMs / 1000;

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.running()) << m_display.output();
        ASSERT_TRUE(m_bus.running());
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"DISPLAY", m_display.display()},
                                                              {"QT_QPA_PLATFORM", "xcb"},
                                                              {"DBUS_SESSION_BUS_ADDRESS", m_bus.address()},
                                                              {"DBUS_SYSTEM_BUS_ADDRESS", m_bus.address()},
                                                              {"LANGUAGE", ""},
                                                              {"LANG", "en_US.UTF-8"},
                                                              {"XDG_CURRENT_DESKTOP", ""}})
            m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>(name, value));
        const std::string runtime = m_prefix.file("runtime");
        ::mkdir(runtime.c_str(), 0700);
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", runtime));
        ::unsetenv("SESSION_MANAGER");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");

        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        installCustomizationMapForTesting({{"BundleId", kDomain}, {"Version", "3.1.0.7"}, {"TaveloAppName", "Tavelo"}});
        SettingsManager::setReadOnlyProcess();
        SettingsManager::setMachineGuidProvider([](bool, bool& generated) {
            generated = false;
            return std::string("4C4C4544-0042-3510-8052-B4C04F4E3132");
        });
    }
    void TearDown() override
    {
        m_gui.reset();
        // Requests still queued go to the SDK, not to this fixture.
        if (m_app)
            IPCManagerGui::instance().setTransportForTesting({});
        m_root.reset();
        if (m_app)
            QApplication::processEvents();
        m_app.reset();
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }

    // A setting of the store for any user, as the engine leaves it; before
    // start().
    void seed(const std::string& key, const std::string& type, const nlohmann::json& value)
    {
        m_settings[key] = {{"type", type}, {"value", value}};
    }

    // The analytics agent's name in a build with an analytics service.
    static constexpr char kAnalyticsService[] = "omvpn-upstream.antest";
    // A build with an analytics service (named by "config"), and the test's
    // user as the seat's console user: run as root, the analytics client
    // reaches the console user's agent, which is where a test's stand-in of
    // the agent listens (the run folder of the user running it).
    void useAnalyticsBuild()
    {
        installCustomizationMapForTesting({{"BundleId", kDomain},
                                           {"Version", "3.1.0.7"},
                                           {"TaveloAppName", "Tavelo"},
                                           {"config", "antest"},
                                           {"UserAgentAppName", "omvel-test"}});
        std::error_code error;
        std::filesystem::create_directories(m_prefix.file("run/systemd/seats"), error);
        ASSERT_TRUE(testsupport::writeFile(m_prefix.file("run/systemd/seats/seat0"),
                                           "IS_SEAT0=1\nACTIVE_UID=" + std::to_string(::geteuid()) + "\n"));
    }

    // The desktop stand-in on the private bus; before start() when the
    // status item is to reach the panel.
    void startDesktop()
    {
        ASSERT_TRUE(testsupport::writeFile(m_bus.file("desktop.py"), testsupport::readFile(OMTEST_DESKTOP_STANDIN)));
        m_desktop = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/bin/python3", m_bus.file("desktop.py"), m_bus.address()},
            std::map<std::string, std::string>{}, m_bus.file("desktop.out"));
        ASSERT_TRUE(m_desktop->waitForOutput("ready")) << m_desktop->output();
    }

    // The application, the translator, the recording window and the
    // controller (not yet initialized nor bound).
    void start()
    {
        const std::string store = OM::Preferences::domainPath(kDomain, OM::PrefScope::AnyUser);
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(store).parent_path(), error);
        ASSERT_TRUE(testsupport::writeFile(store, m_settings.dump())) << store;
        ::chmod(store.c_str(), 0644);
        // The application object of the product, so sheets find the main
        // window.
        m_app = std::make_unique<QTaveloApplication>(m_argc, m_argv);
        auto translator = std::make_shared<TaveloTranslator>();
        setProcessTranslator(translator);
        TaveloTranslator::setCurrentLanguage(QStringLiteral("en"));
        translator->loadTaveloTranslation();
        QCoreApplication::installTranslator(translator.get());
        m_translator = translator;
        m_requests.install();
        m_root = std::make_unique<RecordingRoot>();
        ASSERT_NE(m_root->window(), nullptr) << m_root->errors().toStdString();
        static_cast<QTaveloApplication*>(m_app.get())->setGui(m_root->window(), nullptr);
        m_gui = std::make_unique<PvpnGui>();
    }
    // start(), init and the binding of the window.
    void startBound(bool startMinimized = false)
    {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(m_gui->init(false)) << m_log.text();
        m_gui->setWindow(nullptr, m_root->window(), startMinimized, &m_activation);
    }

    QQuickWindow* window() const { return m_root->window(); }
    QVariant rootProperty(const char* name) const { return window()->property(name); }

    // Turns the event loop until the condition holds (bounded).
    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
    {
        return testsupport::waitUntil(
            [&] {
                QApplication::processEvents();
                return condition();
            },
            limit, 5ms);
    }
    // Turns the event loop for a moment in which nothing is expected.
    void settle(std::chrono::milliseconds time = 300ms)
    {
        testsupport::waitUntil(
            [] {
                QApplication::processEvents();
                return false;
            },
            time, 5ms);
    }

    // A call of the desktop stand-in's control interface, answered while
    // this process keeps serving the calls the stand-in makes into it.
    QString desktop(const char* method, const QVariantList& arguments = QVariantList())
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.test.Desktop"), QStringLiteral("/Control"),
                                                           QStringLiteral("org.test.Desktop"), QString::fromLatin1(method));
        call.setArguments(arguments);
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 20000);
        eventually([&] { return pending.isFinished(); }, 25s);
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << method << ": " << reply.errorMessage().toStdString();
            return QString();
        }
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }
    nlohmann::json desktopJson(const char* method, const QVariantList& arguments = QVariantList())
    {
        return nlohmann::json::parse(desktop(method, arguments).toStdString(), nullptr, false);
    }

    // The translation of a key, as the controller shows it.
    static std::string text(const char* key) { return QCoreApplication::translate("PvpnGui", key).toStdString(); }

    testsupport::PrivateDisplay m_display;
    testsupport::PrivateSystemBus m_bus;
    testsupport::TempRoot m_prefix{"omvpn-controller", testsupport::TempRoot::UserConfig::Inside};
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    testsupport::LogRecorder m_log;
    nlohmann::json m_settings = nlohmann::json::object();
    std::unique_ptr<testsupport::Child> m_desktop;
    int m_argc = 1;
    char m_name[20] = "controller_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
    std::shared_ptr<TaveloTranslator> m_translator;
    CapturedRequests m_requests;
    std::unique_ptr<RecordingRoot> m_root;
    WindowActivation m_activation;
    std::unique_ptr<PvpnGui> m_gui;
};

} // namespace controllertest
