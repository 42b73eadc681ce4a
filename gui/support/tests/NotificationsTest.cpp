// Notifications against a stand-in Notifications service (python3) on a
// private bus of the test's own: only the four connection titles are closed.
#include "gui/support/VELNotifications.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

const char* const kStandIn = R"(
import sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName('org.freedesktop.Notifications', bus)

class Notifications(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.next = 1

    @dbus.service.method('org.freedesktop.Notifications', in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        number = self.next
        self.next += 1
        print('notify', number, summary, flush=True)
        return number

    @dbus.service.method('org.freedesktop.Notifications', in_signature='u', out_signature='')
    def CloseNotification(self, number):
        print('close', int(number), flush=True)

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

TEST(Notifications, OnlyTheConnectionTitlesAreClosed)
{
    testsupport::PrivateSystemBus bus;
    ASSERT_TRUE(bus.running());
    // The client reaches the stand-in as its session's service.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ASSERT_TRUE(testsupport::writeFile(bus.file("standin.py"), kStandIn));
    testsupport::Child standIn({"/usr/bin/python3", bus.file("standin.py"), bus.address()}, {}, bus.file("standin.out"));
    ASSERT_TRUE(standIn.waitForOutput("ready")) << standIn.output();

    int argc = 1;
    char name[] = "notifications_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    const char* titles[] = {"desktop_connection_status_connected", "Other title", "connecting", "connecting ",
                            "desktop_error_message_title", "desktop_connection_status_disconnected"};
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(deliverNotification(QString::fromUtf8(titles[i]), QStringLiteral("body")), static_cast<uint>(i + 1));

    // Every close is answered, so the stand-in has written it on return.
    removeConnectionNotifications();
    EXPECT_EQ(closed(standIn.output()), (std::set<int>{1, 3, 5, 6})) << standIn.output();
    removeConnectionNotifications();
    EXPECT_EQ(closed(standIn.output()), (std::set<int>{1, 3, 5, 6})) << "closed ones are forgotten";

    removeAllNotifications();
    EXPECT_EQ(closed(standIn.output()), (std::set<int>{1, 2, 3, 4, 5, 6})) << standIn.output();
}

} // namespace
