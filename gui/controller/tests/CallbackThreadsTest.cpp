// The SDK's callbacks raised on threads of their own, as the SDK raises
// them: their effects happen on the GUI thread, and the backend messages
// they file are taken there while other messages are still being filed.
// Run under ThreadSanitizer too.
#include "gui/controller/tests/ControllerFixture.h"

#include "sdk/OmVpnEventValues.h"
#include "tests/support/RecordingAnalyticsService.h"

#include <QThread>

#include <atomic>
#include <set>
#include <thread>

// Qt's libraries (and the GLib and D-Bus libraries under them) are not
// built for ThreadSanitizer: their own hand-over between threads is
// invisible there, so what they touch of their own is not reported, nor
// Qt's hand-over templates that our code instantiates when they read what
// the thread that queued the call wrote (race_top: the access itself is
// theirs). A string the GUI thread queues to the analytics worker is freed
// by the GUI thread once the worker's copy is gone; the worker lets go of it
// inside Qt, so the worker's read of it is named too: the read is in the
// worker's conversion to a wide string, which the compiler may or may not
// fold into fillBasicInformation, so both names are given. Accesses in our
// own functions stay checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\ncalled_from_lib:libQt5Gui.so.5\ncalled_from_lib:libQt5Qml.so.5\n"
           "called_from_lib:libQt5Quick.so.5\ncalled_from_lib:libQt5DBus.so.5\ncalled_from_lib:libQt5Widgets.so.5\n"
           "called_from_lib:libglib-2.0.so.0\ncalled_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libQt5XcbQpa.so.5\ncalled_from_lib:libxcb.so.1\ncalled_from_lib:libQt5Network.so.5\n"
           "race:libdbus-1.so.3\nrace:libglib-2.0.so.0\nrace:libQt5XcbQpa.so.5\nrace:libxcb.so.1\nrace:libQt5Network.so.5\n"
           "race_top:QtPrivate::QSlotObject\nrace_top:QtPrivate::QFunctorSlotObject\n"
           "race_top:QtMetaTypePrivate::QMetaTypeFunctionHelper\nrace_top:qt_static_metacall\n"
           "race_top:DataPipelineSenderThread::fillBasicInformation\n"
           "race_top:toWide(QString const&)\n";
}

namespace controllertest {
namespace {

// Without an X server nor OpenGL (Qt Quick's software renderer): the
// threads checked are the SDK's and the GUI thread, not the display's.
class CallbackThreads : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "offscreen"));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("QT_QUICK_BACKEND", "software"));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", ""));
        ::unsetenv("DISPLAY");
    }
};

TEST_F(CallbackThreads, EffectsOfCallbacksFromOtherThreadsHappenOnTheGuiThread)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    m_root->clear();
    QThread* gui = QThread::currentThread();
    std::thread sdk([this] {
        m_gui->onVpnConnectionStatusChange(3);
        m_gui->onVpnConnectionStatusChange(4);
        m_gui->onVpnByteCountChange(12345678);
        m_gui->onProtocolConfigurationSaveSucceeded(3);
        m_gui->onProtocolConfigurationSaveFailed(3, true);
        m_gui->onKillswitchEnabledChange(true);
        m_gui->onCurrentSiteChange(nullptr);
    });
    sdk.join();
    ASSERT_TRUE(eventually([&] { return m_root->callsOf(QStringLiteral("saveProtocolConfigurationDenied")).size() == 1; }));
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("vpnStatusChanged")),
              (QVariantList{QStringLiteral("CONNECTING"), QStringLiteral("CONNECTED")}));
    for (const auto& call : m_root->calls())
        EXPECT_EQ(call.thread, gui) << call.name.toStdString();
    EXPECT_EQ(rootProperty("pTrafficCount").toString().toStdString(),
              QString::fromStdString(text("desktop_protected_traffic_mb")).replace(QStringLiteral("%1"), QStringLiteral("12")).toStdString());
    // A null site reaches the site handling as an empty id, the one the
    // controller already has: no change.
    settle();
    EXPECT_FALSE(m_log.contains("Site changed from")) << m_log.text();
}

TEST_F(CallbackThreads, BackendMessagesFiledOnSdkThreadsAreTakenOnTheGuiThread)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    constexpr int kPerThread = 150;
    std::vector<std::unique_ptr<OmVpnSDK::ClientMessage>> messages;
    for (int i = 0; i < 2 * kPerThread; ++i)
        messages.push_back(std::make_unique<OmVpnSDK::ClientMessage>());
    // The controller itself takes (and acknowledges) the repeats of a text
    // it showed a moment ago; the window would take the one it shows.
    std::set<QString> ids;
    QObject receiver;
    QObject::connect(m_gui.get(), &PvpnGui::backendMessageReceived, &receiver,
                     [&](bool, bool, QString, QString, QString, QString, QString id) {
                         ids.insert(id);
                         m_gui->takeBackendMessage(id);
                     });
    std::atomic<bool> go{false};
    auto file = [&](int first, bool error) {
        while (!go)
            std::this_thread::yield();
        for (int i = first; i < first + kPerThread; ++i) {
            if (error)
                m_gui->onBackendErrorMessageReceived(messages[i].get());
            else
                m_gui->onBackendInfoMessageReceived(messages[i].get());
        }
    };
    std::thread a(file, 0, true);
    std::thread b(file, kPerThread, false);
    go = true;
    // The GUI thread takes what arrived while the others still file.
    const bool all = eventually([&] { return ids.size() == messages.size(); });
    a.join();
    b.join();
    ASSERT_TRUE(all || eventually([&] { return ids.size() == messages.size(); })) << ids.size();
    // Equal messages, each under an id of its own; nothing left behind.
    EXPECT_EQ(ids.size(), messages.size());
    EXPECT_EQ(m_gui->pendingBackendMessageCount(), 0);
}

// The updater logs from its own threads: each error line is reported with
// app data taken on the GUI thread, while the GUI thread keeps changing what
// the app data reads.
TEST_F(CallbackThreads, UpdaterErrorLinesAreReportedFromTheGuiThread)
{
    ASSERT_NO_FATAL_FAILURE(useAnalyticsBuild());
    testsupport::RecordingAnalyticsService service(kAnalyticsService);
    ASSERT_TRUE(service.ok()) << service.error();
    seed("ImproveServiceEnabled", "boolean", true);
    seed("ImproveServiceOptInOutStatusSentOnce", "boolean", true);
    ASSERT_NO_FATAL_FAILURE(startBound());
    constexpr int kLines = 20;
    std::atomic<bool> done{false};
    std::thread updater([&] {
        for (int i = 0; i < kLines; ++i)
            m_gui->sendErrorMessageToAnalytics(OM::LogError, "update step " + std::to_string(i) + " failed");
        done = true;
    });
    quint64 bytes = 0;
    // The GUI thread changes the traffic the app data reads meanwhile.
    const bool finished = eventually([&] {
        m_gui->onVpnByteCountChange(bytes += 1000);
        return done.load();
    });
    updater.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(eventually([&] { return service.calls().size() >= kLines + 1; }, 30s)) << service.calls().size();
    size_t errors = 0;
    for (const auto& call : service.calls())
        errors += call.args[0] == "ErrorLogged";
    EXPECT_EQ(errors, static_cast<size_t>(kLines));
}

} // namespace
} // namespace controllertest
