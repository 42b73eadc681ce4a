// What the updater's tests share: one Qt application for the process, a
// bounded event-loop pump, the client's settings in a temporary root
// prefix with a customization of the test's (update server, channel,
// provisioning host) and the product's group, a recorder of a handler's
// signals as the automatic updater receives them: queued, on the GUI
// thread, in order, and an injected clock whose timers fire as the test
// moves time on.
#pragma once

#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "gui/updater/IUpdateHandler.h"
#include "gui/updater/UpdaterClock.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace updatertest {

inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "gui_updater_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `condition` holds, at most `limit`.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        limit, std::chrono::milliseconds(1));
}

// The product's group of the customization below, with the tests' group id:
// the machine-wide update lock is shared by the processes of that group.
constexpr const char* kServiceUserName = "_omvpn_updatertest";

// An etc/group for a root prefix that names the product's group.
inline std::string groupFileText()
{
    return "root:x:0:\n" + std::string(kServiceUserName) + "_clients:x:" + std::to_string(testsupport::kTestClientGid)
        + ":\nnogroup:x:65534:\n";
}

inline bool writeGroupFile(const std::string& root)
{
    ::mkdir((root + "/etc").c_str(), 0755);
    return testsupport::writeFile(root + "/etc/group", groupFileText()) && ::chmod((root + "/etc/group").c_str(), 0644) == 0;
}

// The client's settings as the GUI's start-up leaves them: read-only, with
// a customization of the test's (the update server, channel and
// provisioning host), under the root prefix OMVPN_ROOT names. The BundleId
// names the machine-wide update lock: each test process has its own unless
// the customization gives one.
inline SettingsManager* setUpClientSettings(CustomizationMap customization)
{
    OM::Preferences::resetProcessState();
    SettingsManager::resetForTesting();
    customization.emplace("BundleId", "com.example.updater-" + std::to_string(::getpid()));
    customization.emplace("ServiceUserName", kServiceUserName);
    customization.emplace("SupportFolder", "Tavelo");
    customization.emplace("Version", "7.0.0.1");
    installCustomizationMapForTesting(customization);
    SettingsManager::setReadOnlyProcess();
    SettingsManager::setMachineGuidProvider([](bool, bool& generated) {
        generated = false;
        return std::string("4C4C4544-0042-3510-8052-B4C04F4E3132");
    });
    return SettingsManager::initializeReadOnly();
}

// The same in a root prefix of the test's own.
class ClientSettings {
public:
    explicit ClientSettings(CustomizationMap customization)
        : m_root("omvpn-updater-root", testsupport::TempRoot::UserConfig::Inside),
          m_settings(setUpClientSettings(std::move(customization)))
    {
        writeGroupFile(m_root.path());
    }
    ~ClientSettings()
    {
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }
    SettingsManager* settings() const { return m_settings; }
    const testsupport::TempRoot& root() const { return m_root; }
    // The transport's data folder of the Lumo2 mechanism.
    std::string updateFolder() const { return SettingsManager::credentialsPath() + "/update"; }

private:
    testsupport::TempRoot m_root;
    SettingsManager* m_settings = nullptr;
};

// The signals of one handler, each as a word ("available", "downloaded",
// "checkFailed:1", "downloadFailed:0", "active:1"), in the order the GUI
// thread received them.
class SignalRecord {
public:
    template <class Handler>
    explicit SignalRecord(Handler* handler)
    {
        const auto queued = Qt::QueuedConnection;
        QObject::connect(handler, &Handler::updateAvailable, &m_context, [this] { add("available"); }, queued);
        QObject::connect(handler, &Handler::updateDownloaded, &m_context, [this] { add("downloaded"); }, queued);
        QObject::connect(handler, &Handler::updateCheckFailed, &m_context,
                         [this](bool fatal) { add(std::string("checkFailed:") + (fatal ? "1" : "0")); }, queued);
        QObject::connect(handler, &Handler::updateDownloadFailed, &m_context,
                         [this](bool fatal) { add(std::string("downloadFailed:") + (fatal ? "1" : "0")); }, queued);
        QObject::connect(handler, &Handler::isActiveChanged, &m_context,
                         [this](bool active) { add(std::string("active:") + (active ? "1" : "0")); }, queued);
    }
    const std::vector<std::string>& events() const { return m_events; }
    std::string text() const
    {
        std::string out;
        for (const std::string& event : m_events)
            out += event + ";";
        return out;
    }
    // Final signals (all but "active:") received so far.
    size_t finals() const
    {
        size_t n = 0;
        for (const std::string& event : m_events)
            n += event.rfind("active:", 0) != 0;
        return n;
    }
    // Pumps the event loop until `count` final signals came.
    bool waitForFinals(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(90)) const
    {
        return pumpUntil([&] { return finals() >= count; }, limit);
    }
    // Runs on the GUI thread as a signal arrives, before it is recorded.
    void onEvent(std::function<void(const std::string&)> hook) { m_hook = std::move(hook); }

private:
    void add(const std::string& event)
    {
        if (m_hook)
            m_hook(event);
        m_events.push_back(event);
    }
    QObject m_context;
    std::vector<std::string> m_events;
    std::function<void(const std::string&)> m_hook;
};

// The updater's clock as the test moves it.
class ManualClock : public UpdaterClock {
public:
    struct Timer {
        qint64 dueMs;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    explicit ManualClock(qint64 startSeconds) : m_nowMs(startSeconds * 1000) {}
    qint64 nowSeconds() const override { return m_nowMs / 1000; }
    void singleShot(qint64 milliseconds, QObject* context, std::function<void()> action) override
    {
        m_timers.push_back({m_nowMs + milliseconds, context, std::move(action)});
    }
    // Moves time on by `ms`, firing every timer that falls due, in order.
    void advance(qint64 ms)
    {
        const qint64 end = m_nowMs + ms;
        for (;;) {
            auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                         [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
            if (next == m_timers.end() || next->dueMs > end)
                break;
            Timer timer = *next;
            m_timers.erase(next);
            m_nowMs = timer.dueMs;
            if (timer.context)
                timer.action();
        }
        m_nowMs = end;
    }
    // Milliseconds from now to each pending timer.
    std::vector<qint64> pending() const
    {
        std::vector<qint64> out;
        for (const Timer& timer : m_timers)
            out.push_back(timer.dueMs - m_nowMs);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    qint64 m_nowMs;
    std::vector<Timer> m_timers;
};

} // namespace updatertest
