// The fixture of the tests that drive the shipped window through
// gui-window-probe: items found by objectName, clicked (QTest) and read,
// the window grabbed and its pictures read region by region at the items'
// geometry; and the shipped Tavelo's screen read from outside (xwd,
// python3). The including target defines OMTEST_XWD_REGION besides what
// GuiEngineFixture asks for.
#pragma once

#include "tests/gui/support/GuiEngineFixture.h"
#include "tests/support/ScreenShare.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSet>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace windowtest {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::Child;
using testsupport::waitUntil;
using guiprobe::eventsOf;

// Where main.qml puts the window on a screen without a window manager, and
// the colours its regions take.
constexpr int kWindowX = 120;
constexpr int kWindowY = 90;
const char kOffColour[] = "e4646c";
const char kConnectedColour[] = "1fb57a";
// A switch on the window's ground, and the connect switch on its status card.
const char kSwitchOnColour[] = "1fb57a";
const char kSwitchOffColour[] = "5d6f88";
const char kCardSwitchOnColour[] = "ffffff";
const char kCardSwitchOffColour[] = "a32f37";
const char kWindowColour[] = "0e1a2b";
// The status card and the connect switch in the window (checked against the
// items' geometry by the probe's test, used from outside by Tavelo's).
const QRect kStatusRegion(16, 72, 388, 76);
const QRect kSwitchRegion(328, 93, 60, 34);
// The selected location's button of the main screen and the first row of the
// location list (without recent locations), below its group's heading, whose
// height follows the window's face (the bundle's, as in Tavelo).
const QRect kSiteButton(16, 564, 388, 60);
const QRect kFirstSiteRow(12, 142, 396, 52);


inline QRect rectOf(const json& item)
{
    return QRect(static_cast<int>(item.value("x", 0.0)), static_cast<int>(item.value("y", 0.0)),
                 static_cast<int>(item.value("w", 0.0)), static_cast<int>(item.value("h", 0.0)));
}

// The share of the region's pixels within a small distance of `colour`.
inline double share(const QImage& image, const QRect& region, const char* colour)
{
    const QColor want(QStringLiteral("#") + QLatin1String(colour));
    int close = 0;
    int all = 0;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            close += std::abs(c.red() - want.red()) <= 10 && std::abs(c.green() - want.green()) <= 10
                && std::abs(c.blue() - want.blue()) <= 10;
        }
    return all ? static_cast<double>(close) / all : 0;
}

inline int distinctColours(const QImage& image, const QRect& region)
{
    QSet<QRgb> colours;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            colours.insert(image.pixel(x, y) & 0xf0f0f0);
    return colours.size();
}

class WindowEngineTest : public guiprobe::GuiEngineFixture {
protected:
    void TearDown() override
    {
        m_tavelo.reset();
        GuiEngineFixture::TearDown();
    }

    json item(const std::string& name, const std::string& properties = "")
    {
        return ask("item " + name + (properties.empty() ? "" : " " + properties), "item");
    }
    bool click(const std::string& name) { return ask("click " + name, "clicked").value("ok", false); }
    bool waitItem(const std::string& name, const std::string& property, const json& value,
                  std::chrono::milliseconds limit = 30s)
    {
        // A closed popup's items leave the window: not found is not visible.
        const json missing = property == "visible" ? json(false) : json();
        return waitUntil([&] { return item(name, property).value(property, missing) == value; }, limit, 100ms);
    }
    QImage grab(const std::string& name)
    {
        const std::string path = m_root.file(name + ".png");
        EXPECT_TRUE(ask("grab " + path, "grabbed").value("ok", false));
        QImage image(QString::fromStdString(path));
        // Kept beside the test for a person to look at.
        image.save(QString::fromStdString(std::filesystem::current_path().string() + "/window-" + name + ".png"));
        return image;
    }
    // Opens a page through the side menu.
    void openFromMenu(int row)
    {
        ASSERT_TRUE(click("menuButton"));
        ASSERT_TRUE(waitItem("sideMenu", "visible", true));
        ASSERT_TRUE(click("sideMenuRow" + std::to_string(row)));
    }

    // The user picks the backend's site in the location list; the window is
    // back on the main screen with it.
    void chooseBackendSite()
    {
        const std::string site = e2e::E2eGateway::kSiteId;
        ASSERT_TRUE(click("selectedSiteButton"));
        ASSERT_TRUE(waitUntil([&] { return item("siteRow_" + site).value("visible", false); }, 90s, 1s))
            << output() << engineLog();
        ASSERT_TRUE(click("siteRow_" + site));
        ASSERT_TRUE(waitItem("statusRegion", "visible", true));
        ASSERT_TRUE(waitUntil([&] { return ask("get pSelectedSiteId", "property")["value"] == site; }, 30s))
            << output();
    }
    // The backend's site chosen, the switch clicked: connected.
    void connectThroughBackendSite()
    {
        ASSERT_NO_FATAL_FAILURE(chooseBackendSite());
        ASSERT_TRUE(click("connectSwitch"));
        ASSERT_TRUE(waitItem("statusText", "status", "CONNECTED", 120s)) << output() << engineLog();
    }

    // Opens a page through an entry of the status item's menu.
    void openFromTrayMenu(const std::string& label, int page)
    {
        // The status item registers with the desktop once the window is up,
        // without the window waiting for it: as a user, wait for the icon.
        json entries;
        ASSERT_TRUE(waitUntil([&] { return (entries = desktop("OpenMenu")).is_array(); }, 20s)) << entries.dump();
        int id = -1;
        for (const json& entry : entries)
            if (entry.value("label", "") == label)
                id = entry["id"];
        ASSERT_GE(id, 0) << entries.dump();
        desktop("ClickMenu", std::to_string(id));
        ASSERT_TRUE(waitUntil([&] { return ask("get pCurrentPage", "property")["value"] == page; }, 20s)) << output();
    }
    // The controller's dialogs the probe answered, with their texts.
    std::vector<json> dialogs() const { return eventsOf(output(), "dialog"); }
    // Opens the location list and waits until it lists `site`.
    void openLocationsListing(const std::string& site)
    {
        ASSERT_TRUE(click("selectedSiteButton"));
        ASSERT_TRUE(waitUntil(
            [&] {
                const json ids = ask("rows locationsList id", "rows")["values"];
                return std::find(ids.begin(), ids.end(), json(site)) != ids.end();
            },
            90s, 1s))
            << output() << engineLog();
    }
    // Picks `site` in the open location list: the main screen shows it.
    void pickSite(const std::string& site)
    {
        ASSERT_TRUE(click("siteRow_" + site));
        ASSERT_TRUE(waitItem("statusRegion", "visible", true));
        ASSERT_TRUE(waitUntil([&] { return ask("get pSelectedSiteId", "property")["value"] == site; }, 30s)) << output();
    }
    // Chooses a site in the location list, back on the main screen.
    void chooseSite(const std::string& site)
    {
        ASSERT_NO_FATAL_FAILURE(openLocationsListing(site));
        ASSERT_NO_FATAL_FAILURE(pickSite(site));
    }
    // Clicks the connect switch and waits until the window shows `status`.
    void switchAndWaitFor(const std::string& status)
    {
        ASSERT_TRUE(click("connectSwitch"));
        ASSERT_TRUE(waitItem("statusText", "status", status, 120s)) << output() << engineLog();
    }

    // An X client (xdotool) run on the test's display: true when it did
    // what it was told.
    bool onDisplay(const std::vector<std::string>& argv)
    {
        testsupport::RunOptions display;
        display.env = m_display.env();
        display.timeout = 20s;
        return testsupport::run(argv, display).exitCode == 0;
    }
    // A click of the X server's pointer in the middle of a visible item, as
    // a person clicks it (the window stands where main.qml puts it).
    bool pointerClick(const std::string& name)
    {
        const json shown = item(name);
        if (!shown.value("visible", false))
            return false;
        const QPoint middle = rectOf(shown).translated(kWindowX, kWindowY).center();
        return onDisplay({"/usr/bin/xdotool", "mousemove", std::to_string(middle.x()), std::to_string(middle.y()),
                          "click", "1"});
    }
    // A box the window shows (as dialogs() tells it) takes the keyboard, as
    // a window manager gives it to a box that opens (this X server has none).
    bool focusBox(const json& box)
    {
        return onDisplay({"/usr/bin/xdotool", "windowfocus", "--sync",
                          std::to_string(box.value("window", json::number_integer_t(0)))});
    }
    // Keys typed on the X server's keyboard, as a person types them.
    bool pressKeys(const std::vector<std::string>& keys)
    {
        std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--clearmodifiers"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return onDisplay(argv);
    }

    // The desktop's notifications whose title is `summary`.
    size_t notificationsTitled(const std::string& summary)
    {
        const json all = desktop("Notifications");
        return all.is_array() ? static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const json& shown) {
            return shown.value("summary", "") == summary;
        }))
                              : 0;
    }
    // The share of a screen region in `colour`, from a dump of the whole
    // screen (xwd) read by python3; `png` keeps the screen.
    bool screen(const QRect& region, const char* colour, double& inside, const std::string& png = std::string())
    {
        testsupport::ScreenShare share;
        const bool read = testsupport::readScreenShare(
            OMTEST_XWD_REGION, m_display.display(), m_root.file("screen.xwd"),
            {region.x(), region.y(), region.width(), region.height()}, colour, share, m_screenError, png);
        inside = share.inside;
        return read;
    }

    std::string m_screenError;
    std::unique_ptr<Child> m_tavelo;
};

} // namespace windowtest
