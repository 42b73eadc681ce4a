// Debian's own desktop programs for the GUI's tests, on an X server and a
// session bus of the test's own (the DISPLAY and DBUS_SESSION_BUS_ADDRESS
// given), each with a configuration of its own in a folder of the object's:
//   - the xfce panel (xfce4-panel 4.18) across the top of the screen with
//     only its status tray, which is a StatusNotifierWatcher and host and an
//     XEmbed tray, and the settings daemon it reads its layout from
//     (xfconfd);
//   - dunst, the notification server, keeping every notification until it
//     is closed (whatever time the client asks for);
//   - trayer, a plain XEmbed tray at the top left of the screen.
// Each program ends with the object, also when a test fails.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class DesktopPrograms {
public:
    DesktopPrograms(const std::string& display, const std::string& busAddress)
        : m_dir("omvpn-desktop"), m_env{{"DISPLAY", display},
                {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"HOME", m_dir.path()},
                {"XDG_CONFIG_HOME", m_dir.file("config")},
                {"XDG_CACHE_HOME", m_dir.file("cache")},
                // No accessibility bus on a test's session bus.
                {"NO_AT_BRIDGE", "1"}}
    {
        m_dir.makeDirs("config/xfce4/xfconf/xfce-perchannel-xml");
        m_dir.makeDirs("config/dunst");
        writeFile(m_dir.file("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"), kPanelLayout);
        // A rule for every notification: shown until closed.
        writeFile(m_dir.file("config/dunst/dunstrc"),
                  "[global]\n    monitor = 0\n[kept]\n    appname = \"*\"\n    override_dbus_timeout = 0\n");
    }

    // The panel's height at the top of the screen; its status tray, at its
    // left end, grows by an item's width for each item it shows.
    static constexpr int kPanelHeight = 26;

    // The status tray's width in the panel (0 before it shows).
    int trayWidth() const
    {
        std::istringstream tree(run({"/usr/bin/xwininfo", "-root", "-tree"}, options()).out);
        const std::string plugin = "\"wrapper-2.0\": (\"wrapper-2.0\" \"Wrapper-2.0\")  ";
        const std::string height = "x" + std::to_string(kPanelHeight) + "+0+0";
        for (std::string line; std::getline(tree, line);) {
            const size_t at = line.find(plugin);
            if (at != std::string::npos && line.find(height, at) != std::string::npos)
                return std::atoi(line.c_str() + at + plugin.size());
        }
        return 0;
    }
    // The height of the menu the status tray shows (0: none): the item's
    // menu, or the panel's own for the tray (five entries: "Status Tray
    // Plugin", "Properties", "Move", "Remove", "Panel").
    int panelMenuHeight() const
    {
        int tallest = 0;
        for (const int height : panelMenuHeights())
            tallest = std::max(tallest, height);
        return tallest;
    }
    // The heights of the menus the status tray shows: a menu, and each
    // submenu opened from it.
    std::vector<int> panelMenuHeights() const
    {
        std::istringstream found(
            run({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "wrapper-2.0"}, options()).out);
        std::vector<int> heights;
        for (std::string window; std::getline(found, window);) {
            std::istringstream info(run({"/usr/bin/xwininfo", "-id", window}, options()).out);
            for (std::string line; std::getline(info, line);) {
                const size_t at = line.find("Height:");
                const int height = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 7);
                // The tray itself is the panel's height.
                if (height > 0 && height != kPanelHeight)
                    heights.push_back(height);
            }
        }
        return heights;
    }

    // Starts the panel and waits until its watcher owns its name.
    bool startPanel()
    {
        if (!m_xfconf)
            m_xfconf = start({"/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"}, "xfconfd.out");
        m_panel = start({"/usr/bin/xfce4-panel", "--disable-wm-check"}, "panel.out");
        return waitUntil([&] { return owned("org.kde.StatusNotifierWatcher"); }, std::chrono::seconds(30),
                         std::chrono::milliseconds(100));
    }
    // Starts dunst and waits until it owns the notifications' name.
    bool startDunst()
    {
        m_dunst = start({"/usr/bin/dunst"}, "dunst.out");
        return waitUntil([&] { return owned("org.freedesktop.Notifications"); }, std::chrono::seconds(30),
                         std::chrono::milliseconds(100));
    }
    // Starts trayer and waits until it owns the XEmbed tray of screen 0.
    bool startTrayer()
    {
        m_trayer = start({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                          "24", "--expand", "false"},
                         "trayer.out");
        return waitUntil([&] { return !run({"/usr/bin/xdotool", "search", "--class", "trayer"}, options()).out.empty(); },
                         std::chrono::seconds(30), std::chrono::milliseconds(100));
    }

    Child* panel() const { return m_panel.get(); }
    Child* dunst() const { return m_dunst.get(); }
    Child* trayer() const { return m_trayer.get(); }

    // dunstctl's answer to `arguments` ("count displayed", "history").
    std::string dunstctl(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv{"/usr/bin/dunstctl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, options()).out;
    }

    // The items the panel's watcher registered, as its property lists them.
    std::string registeredItems() const
    {
        return run({"/usr/bin/gdbus", "call", "--address", m_env.at("DBUS_SESSION_BUS_ADDRESS"), "--dest",
                    "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher", "--method",
                    "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                    "RegisteredStatusNotifierItems"},
                   options())
            .out;
    }

    bool owned(const std::string& name) const
    {
        return run({"/usr/bin/gdbus", "call", "--address", m_env.at("DBUS_SESSION_BUS_ADDRESS"), "--dest",
                    "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                    "org.freedesktop.DBus.NameHasOwner", name},
                   options())
                   .out.find("true")
               != std::string::npos;
    }

    // Runs an X client of the test's display (xdotool, xwininfo).
    RunResult onTheDisplay(const std::vector<std::string>& argv) const { return run(argv, options()); }

    std::string output() const
    {
        std::string text;
        for (const Child* program : {m_xfconf.get(), m_panel.get(), m_dunst.get(), m_trayer.get()})
            if (program)
                text += program->output();
        return text;
    }

private:
    // First: the environment names its folders.
    TempDir m_dir;
    std::map<std::string, std::string> m_env;

    static constexpr const char* kPanelLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

    RunOptions options() const
    {
        RunOptions options;
        options.env = m_env;
        options.timeout = std::chrono::seconds(30);
        return options;
    }
    std::unique_ptr<Child> start(const std::vector<std::string>& argv, const std::string& out) const
    {
        return std::make_unique<Child>(argv, m_env, m_dir.file(out));
    }

    std::unique_ptr<Child> m_xfconf;
    std::unique_ptr<Child> m_panel;
    std::unique_ptr<Child> m_dunst;
    std::unique_ptr<Child> m_trayer;
};

} // namespace testsupport
