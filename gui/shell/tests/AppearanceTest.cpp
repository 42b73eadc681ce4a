// The appearance against a stand-in desktop portal (python3) on a private
// session bus of the test's own, which can hold its answers as a busy portal
// does: the helpers never wait for it.
#include "gui/shell/Appearance.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Read answers the value wrapped `nesting` times (the portal wraps it twice);
// Set stores a value and announces it as the portal does; Hold keeps Read's
// answers until it is called with false.
const char* const kPortal = R"(
import sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName('org.freedesktop.portal.Desktop', bus)

class Portal(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, '/org/freedesktop/portal/desktop')
        self.values = {}
        self.hold = False
        self.held = []

    @dbus.service.method('org.freedesktop.portal.Settings', in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Read(self, group, key, reply, error):
        def answer():
            if (group, key) not in self.values:
                error(dbus.exceptions.DBusException('no such setting', name='org.freedesktop.portal.Error.NotFound'))
                return
            value, nesting = self.values[(group, key)]
            reply(value.__class__(value, variant_level=nesting))
        print('asked', flush=True)
        if self.hold:
            self.held.append(answer)
        else:
            answer()

    @dbus.service.method('org.test.PortalStandIn', in_signature='b', out_signature='')
    def Hold(self, hold):
        self.hold = bool(hold)
        while not self.hold and self.held:
            self.held.pop(0)()

    @dbus.service.signal('org.freedesktop.portal.Settings', signature='ssv')
    def SettingChanged(self, group, key, value):
        pass

    @dbus.service.method('org.test.PortalStandIn', in_signature='ssvi', out_signature='')
    def Set(self, group, key, value, nesting):
        self.values[(group, key)] = (value, nesting)
        self.SettingChanged(group, key, value)

portal = Portal()
print('ready', flush=True)
GLib.MainLoop().run()
)";

class Appearance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_bus = new testsupport::PrivateSystemBus;
        // The helpers reach the stand-in as their session's portal.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().c_str(), 1);
        static int argc = 1;
        static char name[] = "appearance_test";
        static char* argv[] = {name, nullptr};
        s_app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        delete s_bus;
    }
    void SetUp() override { ASSERT_TRUE(s_bus->running()); }
    // Runs the event loop until `condition` holds.
    static bool settle(const std::function<bool()>& condition)
    {
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            std::chrono::seconds(30));
    }
    void call(const std::string& method, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"/usr/bin/gdbus", "call", "--address", s_bus->address(), "--dest",
                                         "org.freedesktop.portal.Desktop", "--object-path",
                                         "/org/freedesktop/portal/desktop", "--method",
                                         "org.test.PortalStandIn." + method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto result = testsupport::run(command);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    void startPortal()
    {
        ASSERT_TRUE(testsupport::writeFile(s_bus->file("portal.py"), kPortal));
        m_portal = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/bin/python3", s_bus->file("portal.py"), s_bus->address()},
            std::map<std::string, std::string>{}, s_bus->file("portal-" + std::to_string(++s_started) + ".out"));
        ASSERT_TRUE(m_portal->waitForOutput("ready")) << m_portal->output();
    }
    // Sets a value in the stand-in, which announces it before it answers.
    void set(const std::string& group, const std::string& key, const std::string& gvariant, int nesting)
    {
        call("Set", {group, key, gvariant, std::to_string(nesting)});
    }

    static testsupport::PrivateSystemBus* s_bus;
    static QCoreApplication* s_app;
    static int s_started;
    std::unique_ptr<testsupport::Child> m_portal;
};

testsupport::PrivateSystemBus* Appearance::s_bus = nullptr;
QCoreApplication* Appearance::s_app = nullptr;
int Appearance::s_started = 0;

TEST_F(Appearance, LightUnlessThePortalSaysDark)
{
    int changes = 0;
    addDarkModeChangeObserver([](void* context) { ++*static_cast<int*>(context); }, &changes);
    QCoreApplication::processEvents();
    EXPECT_TRUE(isLightModeEnabled()) << "no portal on the bus";
    startPortal();
    addDarkModeChangeObserver([](void* context) { ++*static_cast<int*>(context); }, &changes);
    ASSERT_TRUE(settle([&] { return m_portal->output().find("asked") != std::string::npos; }));
    EXPECT_TRUE(isLightModeEnabled()) << "a portal without the setting";

    // Each change reaches both observers; the value is the one it announced.
    struct Row {
        const char* name;
        const char* value; // GVariant text
        int nesting;
        bool light;
    };
    const Row rows[] = {
        {"prefers dark, as the portal wraps it", "<uint32 1>", 2, false},
        {"prefers dark, wrapped once", "<uint32 1>", 1, false},
        {"prefers light", "<uint32 2>", 2, true},
        {"no preference", "<uint32 0>", 2, true},
        {"a value of another type", "<'dark'>", 2, true},
        {"dark again", "<uint32 1>", 2, false},
    };
    for (const Row& row : rows) {
        const int before = changes;
        set("org.freedesktop.appearance", "color-scheme", row.value, row.nesting);
        ASSERT_TRUE(settle([&] { return changes == before + 2; })) << row.name;
        EXPECT_EQ(isLightModeEnabled(), row.light) << row.name;
    }
    // Only the appearance group counts: a change elsewhere calls nothing,
    // which the appearance change after it shows.
    const int before = changes;
    set("org.example.other", "color-scheme", "<uint32 2>", 2);
    set("org.freedesktop.appearance", "color-scheme", "<uint32 1>", 2);
    ASSERT_TRUE(settle([&] { return changes >= before + 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, before + 2);
    EXPECT_FALSE(isLightModeEnabled());
}

// A portal that holds its answer holds nobody: the observer is added and
// the appearance read at once (light, as nothing was said yet); the answer,
// when it comes, brings the dark appearance and its callback.
TEST_F(Appearance, ASlowPortalNeverHoldsTheCaller)
{
    startPortal();
    set("org.freedesktop.appearance", "color-scheme", "<uint32 1>", 2);
    call("Hold", {"true"});
    int changes = 0;
    const auto started = std::chrono::steady_clock::now();
    addDarkModeChangeObserver([](void* context) { ++*static_cast<int*>(context); }, &changes);
    const bool light = isLightModeEnabled();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
              1000)
        << "ms: the caller waited";
    EXPECT_TRUE(light);
    ASSERT_TRUE(settle([&] { return m_portal->output().find("asked") != std::string::npos; }));
    EXPECT_EQ(changes, 0);

    call("Hold", {"false"});
    EXPECT_TRUE(settle([&] { return changes == 1; })) << changes;
    EXPECT_FALSE(isLightModeEnabled());
}

struct Counter {
    int first = 0;
    int second = 0;
};

TEST_F(Appearance, ChangesCallTheLatestCallbackOncePerObserver)
{
    startPortal();
    Counter counter;
    addDarkModeChangeObserver([](void* context) { ++static_cast<Counter*>(context)->first; }, &counter);
    const auto settle = [&](const std::function<bool()>& condition) {
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            std::chrono::seconds(30));
    };
    // Let the subscription reach the bus before the first change.
    QCoreApplication::processEvents();
    set("org.freedesktop.appearance", "color-scheme", "<uint32 1>", 2);
    EXPECT_TRUE(settle([&] { return counter.first == 1; })) << counter.first;

    // Another setting of the portal is no appearance change; a later change
    // arriving after it shows that it was delivered and ignored.
    set("org.freedesktop.appearance", "accent-color", "<(0.1, 0.2, 0.3)>", 1);
    set("org.freedesktop.appearance", "color-scheme", "<uint32 2>", 2);
    EXPECT_TRUE(settle([&] { return counter.first == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.first, 2);

    addDarkModeChangeObserver([](void* context) { ++static_cast<Counter*>(context)->second; }, &counter);
    QCoreApplication::processEvents();
    set("org.freedesktop.appearance", "color-scheme", "<uint32 0>", 2);
    EXPECT_TRUE(settle([&] { return counter.second == 2; })) << "both observers call the new callback";
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.first, 2);
    EXPECT_EQ(counter.second, 2);
}

} // namespace
