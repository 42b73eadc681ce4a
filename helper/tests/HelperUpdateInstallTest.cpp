// An accepted update's installation with its waits recorded instead of
// slept: listeners are told first, clients that stay get eleven checks a
// second apart and two more seconds, and the installer runs after all of it.
#include "helper/VELHelperToolUpdate.h"

#include "common/VELCustomization.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/process/ProcFs.h"
#include "platform/xpc/XpcListener.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace OM::Xpc;

// A client's event listener in this process: what arrived, in order with
// the installation's own steps.
class Journal {
public:
    // Steps arrive from the test's own hooks and from the listener's event handler, which may run
    // on another thread, so the append takes the lock.
    void add(const std::string& step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(step);
    }
    // Returns a copy taken under the lock, so a caller can index and iterate while an event is
    // still being added.
    std::vector<std::string> steps() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_steps;
};

// Replaces the outside effects of an installation with hooks that append to one journal, so the
// tests can check order across client events, pauses, agent removal and the installer. The pauses
// are also kept by length in m_pauses, since the journal notes only that one took place.
class HelperUpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both values come back in the agent names that the first test expects: DaemonPrefix in
        // com.ombrix.install-test.gui.plist, and config in
        // com.ombrix.omvpn-ike-agent.install.macos.plist.
        installCustomizationMapForTesting({{"DaemonPrefix", "com.ombrix.install-test"}, {"config", "install"}});
        m_listener = Listener::anonymous();
        ASSERT_TRUE(m_listener);
        ExportedObject receiver(VELHelperToolEventProtocol());
        receiver.on(VELHelperToolSelectors::kAboutToInstallUpdate, [this](Invocation&) { m_journal.add("event"); });
        // The receiver is captured by value because it is local to SetUp, while connections are
        // accepted later. The hook is set before resume, so no connection can come in without an
        // exported object.
        m_listener->setAcceptHook([receiver](const std::shared_ptr<Connection>& connection) {
            connection->setExportedObject(receiver);
            return true;
        });
        m_listener->resume();
        testsupport::writeFile(m_root.file("update.pkg"), "package");
    }
    void TearDown() override
    {
        // Ends the listener while the journal still exists. Members are destroyed in reverse order
        // of declaration, so m_journal would otherwise be gone before m_listener, whose handler
        // writes to it.
        m_listener->invalidate();
        clearCustomizationForTesting();
    }

    // The helper's connection to the client's listener.
    std::shared_ptr<Connection> listenerConnection()
    {
        auto connection = Connection::toEndpoint(m_listener->endpoint());
        connection->setRemoteInterface(VELHelperToolEventProtocol());
        connection->resume();
        EXPECT_TRUE(connection->isActive());
        return connection;
    }

    // Clients that stay for `checksAlive` checks; the installer exits with `exitCode`.
    VELHelperToolUpdate::Environment environment(int checksAlive, int exitCode)
    {
        VELHelperToolUpdate::Environment environment;
        // Returns at once, so a client that stays costs the test no thirteen seconds. The
        // requested length is what gets compared.
        environment.sleep = [this](std::chrono::milliseconds pause) {
            m_pauses.push_back(pause);
            m_journal.add("pause");
        };
        // The post-increment makes exactly the first checksAlive calls answer true. With 3, the
        // counter values 0, 1 and 2 pass and the fourth call answers false. The expected pid is
        // this process because the listener lives here too.
        environment.clientRunning = [this, checksAlive](pid_t pid, const std::string&) {
            EXPECT_EQ(pid, ::getpid());
            return m_checks++ < checksAlive;
        };
        // Journals the file name without its folder, so the expectations don't depend on where the
        // plists are. It answers false each time, which shows that the installation carries on
        // when an agent could not be removed.
        environment.unlaunch = [this](const std::string& plist, const std::string& domain) {
            m_journal.add("bootout " + plist.substr(plist.rfind('/') + 1) + " " + domain);
            return false;
        };
        environment.runInstaller = [this, exitCode](const std::string& copy, std::string& output) {
            // The client heard of the update before the installer runs.
            // (This install's own event: each install with a listener sends one.)
            if (m_expectedEvents > 0) {
                // Delivery of the event is asynchronous, so the hook gives it up to ten seconds.
                // Without this wait the installer step could be journalled ahead of the event, and
                // a test that expects the installer last would fail now and then.
                EXPECT_TRUE(testsupport::waitUntil([&] { return events() >= m_expectedEvents; }, 10s));
            }
            m_journal.add("installer " + copy.substr(copy.rfind('/') + 1));
            output = "installer output";
            return exitCode;
        };
        // This made-up console user reappears in the domain that unlaunch receives, gui/54322.
        environment.consoleUid = [](uid_t& uid) {
            uid = 54322;
            return true;
        };
        return environment;
    }
    size_t events() const
    {
        const auto steps = m_journal.steps();
        return static_cast<size_t>(std::count(steps.begin(), steps.end(), std::string("event")));
    }
    // Wraps each connection in a SendQueue of its own and runs the installation in this thread, so
    // the pauses and steps can be read as soon as it returns.
    void install(const std::vector<std::shared_ptr<Connection>>& connections, const VELHelperToolUpdate::Environment& env)
    {
        std::vector<std::shared_ptr<SendQueue>> listeners;
        for (const auto& connection : connections)
            listeners.push_back(std::make_shared<SendQueue>(connection));
        // Counted before the installation starts, because the runInstaller hook compares against
        // it. The count grows across installs like the journal does: in the third row of the table
        // test the hook waits for a third event.
        if (!listeners.empty())
            ++m_expectedEvents;
        VELHelperToolUpdate::install(m_root.file("update.pkg"), listeners, "/opt/ombrix/Tavelo.app",
                                     [this] { m_journal.add("stopVpn"); }, env);
    }

    testsupport::TempRoot m_root{"omvpn-update-install"};
    testsupport::LogRecorder m_log;
    std::unique_ptr<Listener> m_listener;
    Journal m_journal;
    std::vector<std::chrono::milliseconds> m_pauses;
    int m_checks = 0;
    size_t m_expectedEvents = 0;
};

// With nobody to wait for there is no pause, and the journal holds exactly the two agent removals,
// the VPN stop between them and the installer at the end.
TEST_F(HelperUpdateInstallTest, WithoutListenersTheInstallerRunsAtOnceAndThePackageGoes)
{
    install({}, environment(0, 0));
    EXPECT_TRUE(m_pauses.empty());
    const auto steps = m_journal.steps();
    // An assertion rather than an expectation, since the lines after it index the steps up to 3.
    ASSERT_EQ(steps.size(), 4u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps[1], "stopVpn");
    EXPECT_EQ(steps[0], "bootout com.ombrix.install-test.gui.plist gui/54322");
    EXPECT_EQ(steps[2], "bootout com.ombrix.omvpn-ike-agent.install.macos.plist gui/54322");
    EXPECT_EQ(steps[3], "installer update.pkg");
    EXPECT_NE(::access(m_root.file("update.pkg").c_str(), F_OK), 0) << "the package is deleted";
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "Running installer"));
}

TEST_F(HelperUpdateInstallTest, ClientsAreWaitedForAsLongAsTheyStay)
{
    // One client behaviour and the waits it must cause. The waiting starts with a pause and then
    // checks, so a client that lives through 3 checks costs 4 pauses, and one already gone still
    // costs 1.
    struct Row {
        const char* name;
        int checksAlive;
        std::vector<std::chrono::milliseconds> pauses;
        bool straggler;
    };
    const std::vector<std::chrono::milliseconds> stayed = {1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms,
                                                           1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 2000ms};
    const Row rows[] = {
        {"a client that exits at once", 0, {1000ms}, false},
        {"a client that exits after three checks", 3, {1000ms, 1000ms, 1000ms, 1000ms}, false},
        {"a client that stays: eleven seconds and two more", 100, stayed, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_pauses.clear();
        m_checks = 0;
        // Each install deletes the package, so every row needs a new one.
        testsupport::writeFile(m_root.file("update.pkg"), "package");
        // The log recorder lives for the whole test, so the message is counted relative to this
        // number. The row's straggler flag then adds 1 or 0 to it.
        const size_t stragglerLines = m_log.count("Not all clients terminated cleanly via event.");
        install({listenerConnection()}, environment(row.checksAlive, 0));
        EXPECT_EQ(m_pauses, row.pauses);
        EXPECT_EQ(m_log.count("Not all clients terminated cleanly via event."), stragglerLines + row.straggler);
        // The installer ran last, after every pause.
        const auto steps = m_journal.steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), "installer update.pkg");
    }
}

// The installer's exit code, 3, and its output must both appear in the error line, and the failure
// must not keep the package from being deleted.
TEST_F(HelperUpdateInstallTest, AFailingInstallerIsLoggedAndThePackageStillGoes)
{
    install({}, environment(0, 3));
    EXPECT_TRUE(m_log.contains(OM::LogError, "Failed to install pkg, exitcode:3, op:installer output"))
        << m_log.textWithLevels();
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "Pkg update failed"));
    EXPECT_NE(::access(m_root.file("update.pkg").c_str(), F_OK), 0);
}

TEST_F(HelperUpdateInstallTest, AClientCountsAsRunningOnlyWhileItRunsTheApplication)
{
    std::string self;
    ASSERT_EQ(OM::ProcFs::readOwnExecutablePath(self), 0);
    // The test binary stands in for the client application: its own folder is passed as the
    // application path, so this very process has to count as running.
    const std::string folder = self.substr(0, self.rfind('/'));
    const auto running = VELHelperToolUpdate::systemEnvironment().clientRunning;
    EXPECT_TRUE(running(::getpid(), folder));
    // A pid now running another program (here: this test, not the application).
    EXPECT_FALSE(running(::getpid(), "/opt/ombrix/Tavelo.app"));
    // A pid no process has.
    EXPECT_FALSE(running(0x3ffffff, folder));
}

} // namespace
