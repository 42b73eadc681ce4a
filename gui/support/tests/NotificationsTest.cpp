// Notifications against a stand-in Notifications service (python3) on a
// private bus of the test's own: only the four connection titles are closed,
// and the client never waits for the service. The stand-in can hold its
// answers (to Notify and to an introspection) until it is told to give them,
// as a busy or hung notification daemon does.
#include "gui/support/VELNotifications.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

const char* const kStandIn = R"(
import sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName('org.freedesktop.Notifications', bus)
held = []
state = {'hold': False}

class Notifications(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.next = 1

    def answer(self, reply, value):
        if state['hold']:
            held.append(lambda: reply(value))
        else:
            reply(value)

    @dbus.service.method('org.freedesktop.DBus.Introspectable', out_signature='s',
                         async_callbacks=('reply', 'error'))
    def Introspect(self, reply, error):
        print('introspect', flush=True)
        self.answer(reply, '<node><interface name="org.freedesktop.Notifications"/></node>')

    @dbus.service.method('org.freedesktop.Notifications', in_signature='susssasa{sv}i', out_signature='u',
                         async_callbacks=('reply', 'error'))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        number = self.next
        self.next += 1
        print('notify', number, summary, flush=True)
        self.answer(reply, dbus.UInt32(number))

    @dbus.service.method('org.freedesktop.Notifications', in_signature='u', out_signature='')
    def CloseNotification(self, number):
        print('close', int(number), flush=True)

    @dbus.service.method('org.test.Hold', in_signature='b', out_signature='')
    def Hold(self, hold):
        state['hold'] = bool(hold)
        if not hold:
            while held:
                held.pop(0)()
            print('released', flush=True)

service = Notifications()
print('ready', flush=True)
GLib.MainLoop().run()
)";

std::set<int> closed(const std::string& output)
{
    std::set<int> ids;
    std::istringstream lines(output);
    std::string word;
    int id = 0;
    while (lines >> word)
        if (word == "close" && lines >> id)
            ids.insert(id);
    return ids;
}

size_t countOf(const std::string& output, const std::string& word)
{
    size_t count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        count += line.rfind(word, 0) == 0;
    return count;
}

class Notifications : public ::testing::Test {
protected:
    // One bus and one application for the whole suite: the session bus's
    // connection is made once per process.
    static void SetUpTestSuite()
    {
        s_bus = new testsupport::PrivateSystemBus;
        // The client reaches the stand-in as its session's service.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().c_str(), 1);
        static int argc = 1;
        static char name[] = "notifications_test";
        static char* argv[] = {name, nullptr};
        s_app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        delete s_bus;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_bus->running());
        ASSERT_TRUE(testsupport::writeFile(s_bus->file("standin.py"), kStandIn));
        m_standIn = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/bin/python3", s_bus->file("standin.py"), s_bus->address()},
            std::map<std::string, std::string>{}, s_bus->file("standin-" + std::to_string(++s_started) + ".out"));
        ASSERT_TRUE(m_standIn->waitForOutput("ready")) << m_standIn->output();
    }
    std::string output() const { return m_standIn->output(); }
    // Waits for the stand-in's output to hold what `done` asks, while this
    // thread's event loop takes the service's answers.
    bool waitFor(const std::function<bool(const std::string&)>& done)
    {
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return done(output());
            },
            20s);
    }
    void hold(bool on)
    {
        const auto result = testsupport::run({"/usr/bin/gdbus", "call", "--address", s_bus->address(), "--dest",
                                              "org.freedesktop.Notifications", "--object-path",
                                              "/org/freedesktop/Notifications", "--method", "org.test.Hold.Hold",
                                              on ? "true" : "false"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    static testsupport::PrivateSystemBus* s_bus;
    static QCoreApplication* s_app;
    static int s_started;
    std::unique_ptr<testsupport::Child> m_standIn;
};

testsupport::PrivateSystemBus* Notifications::s_bus = nullptr;
QCoreApplication* Notifications::s_app = nullptr;
int Notifications::s_started = 0;

TEST_F(Notifications, OnlyTheConnectionTitlesAreClosed)
{
    const char* titles[] = {"desktop_connection_status_connected", "Other title", "connecting", "connecting ",
                            "desktop_error_message_title", "desktop_connection_status_disconnected"};
    for (const char* title : titles)
        deliverNotification(QString::fromUtf8(title), QStringLiteral("body"));
    // The ids come with the service's answers, taken by the event loop.
    ASSERT_TRUE(waitFor([](const std::string& out) { return countOf(out, "notify") == 6; })) << output();
    QCoreApplication::processEvents();

    removeConnectionNotifications();
    EXPECT_TRUE(waitFor([](const std::string& out) { return closed(out) == std::set<int>{1, 3, 5, 6}; }))
        << output();
    removeConnectionNotifications();
    removeAllNotifications();
    EXPECT_TRUE(waitFor([](const std::string& out) { return closed(out) == std::set<int>{1, 2, 3, 4, 5, 6}; }))
        << output();
    EXPECT_EQ(countOf(output(), "close"), 6u) << "closed ones are forgotten\n" << output();
}

// A service that holds its answers never holds the client: each call
// returns at once, and a notification closed before its id came is closed
// once the id comes; one whose answer never comes is dropped at the call's
// bound.
TEST_F(Notifications, ASlowServiceNeverHoldsTheCaller)
{
    hold(true);
    const auto started = std::chrono::steady_clock::now();
    deliverNotification(QStringLiteral("connecting"), QStringLiteral("body"));
    deliverNotification(QStringLiteral("Other title"), QStringLiteral("body"));
    removeConnectionNotifications();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
              1000)
        << "ms: the caller waited for the service";
    ASSERT_TRUE(waitFor([](const std::string& out) { return countOf(out, "notify") == 2; })) << output();
    EXPECT_TRUE(closed(output()).empty()) << "no id to close yet";

    hold(false);
    EXPECT_TRUE(waitFor([](const std::string& out) { return closed(out) == std::set<int>{1}; })) << output();
    removeAllNotifications();
    EXPECT_TRUE(waitFor([](const std::string& out) { return closed(out) == std::set<int>{1, 2}; })) << output();
}

} // namespace
