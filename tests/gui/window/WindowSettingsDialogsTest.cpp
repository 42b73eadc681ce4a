// The settings page's dialogs in the shipped window: trusted networks
// against the engine, bypass apps against the SDK test peer that plays an
// engine offering bypass, and the protocol choice whose IKEv2 configuration
// is saved through the engine and the IKE agent.
#include "tests/gui/support/BypassAppsPeer.h"
#include "tests/gui/support/IkeAgentPeer.h"
#include "tests/gui/window/WindowEngineFixture.h"

namespace {

using namespace windowtest;

// The client's link is a Wi-Fi network the engine has not seen; its record
// of trusted networks holds another, trusted.
class WindowNetworksTest : public WindowEngineTest {
protected:
    static constexpr const char* kWifiName = "Home Wi-Fi";
    static constexpr const char* kStoredId = "sig-awaywlan9";

    void seedBeforeEngine() override
    {
        ASSERT_NO_FATAL_FAILURE(seedWifiAndTrustedNetwork(kWifiName, {"sig-away", "wlan9", "Cafe", "5 GHz", 0}));
    }
    // Opens the dialog from the settings page and returns its rows' ids
    // once it lists `count` networks.
    json openTrustedNetworks(size_t count)
    {
        json ids;
        EXPECT_TRUE(waitUntil(
            [&] {
                if (!item("trustedNetworksSaveButton").value("visible", false)) {
                    openFromMenu(5);
                    click("trustedNetworksButton");
                }
                if (!waitItem("trustedNetworksSaveButton", "visible", true, 10s))
                    return false;
                ids = ask("rows trustedNetworksList uniqueId", "rows")["values"];
                if (ids.size() == count)
                    return true;
                // The dialog shows what the engine reported when it opened.
                click("trustedNetworksSaveButton");
                return false;
            },
            90s, 1s))
            << ids.dump() << output() << engineLog();
        return ids;
    }
};

// The trusted-networks dialog, driven from its check boxes: the networks the
// engine reports are listed with their flags; a toggled flag reaches the
// engine when the dialog is saved, and the reopened dialog shows it.
TEST_F(WindowNetworksTest, TrustedNetworkTogglesFromTheDialogReachTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    const json ids = openTrustedNetworks(2);
    ASSERT_EQ(ids.size(), 2u);
    const json connected = ask("rows trustedNetworksList isConnected", "rows")["values"];
    const size_t live = connected[0] == true ? 0 : 1;
    const std::string liveId = ids[live].get<std::string>();
    ASSERT_EQ(ids[1 - live], kStoredId) << ids.dump();
    // The live network's id holds its name, blanks and all.
    const std::string liveBox = "\"trustedNetwork_" + liveId + "\"";
    const std::string storedBox = std::string("trustedNetwork_") + kStoredId;
    ASSERT_TRUE(item(liveBox).value("found", false)) << liveBox << output();
    EXPECT_EQ(item(liveBox, "checked")["checked"], false);
    EXPECT_EQ(item(storedBox, "checked")["checked"], true);
    EXPECT_NE(item(liveBox, "text")["text"].get<std::string>().find(kWifiName), std::string::npos);

    // Trust the live network, stop trusting the stored one, save.
    ASSERT_TRUE(click(liveBox));
    ASSERT_TRUE(click(storedBox));
    ASSERT_TRUE(click("trustedNetworksSaveButton"));
    ASSERT_TRUE(waitUntil([&] { return trustedFlagsTaken().size() >= 2; }, 30s)) << engineLog();
    EXPECT_EQ(trustedFlagsTaken(),
              (std::vector<std::string>{liveId + ", is trusted:yes", std::string(kStoredId) + ", is trusted:no"}));

    // Reopened, the dialog lists the live network alone, trusted.
    const json after = openTrustedNetworks(1);
    ASSERT_EQ(after, json::array({liveId}));
    EXPECT_EQ(item(liveBox, "checked")["checked"], true);
    ASSERT_TRUE(click("trustedNetworksSaveButton"));
}

// The SDK test peer in place of the engine, offering bypass of the tunnel.
class WindowBypassAppsTest : public guiprobe::WithBypassAppsPeer<WindowEngineTest> {
protected:
    // A row's check box of a list (0 bypassed, 1 from the file browser, 2
    // known), its name quoted: the id is a path.
    static std::string box(int list, const std::string& id)
    {
        return "\"bypassApp_" + std::to_string(list) + "_" + id + "\"";
    }
    json rows(const std::string& list, const std::string& role) { return ask("rows " + list + " " + role, "rows")["values"]; }
};

// The bypass-apps dialog, opened from the settings page: its lists show the
// applications the engine reports, by name, each switched on and drawn over
// the window; switching one off and adding a program through the file
// browser, then saving, sends the engine the list without the one and with
// the other.
TEST_F(WindowBypassAppsTest, TheDialogListsTheEnginesAppsAndSavesTheEditedList)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    // The peer's status has reached the window; the settings page, opened,
    // then shows that the engine offers bypass.
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(waitUntil([&] { return property("pVpnBypassFeatureSupported") == true; }, 30s)) << output();
    ASSERT_TRUE(waitItem("bypassAppsButton", "visible", true)) << output();
    // The side menu, closing, takes clicks until it is gone.
    ASSERT_TRUE(waitUntil(
        [&] {
            click("bypassAppsButton");
            return waitItem("bypassAppsSaveButton", "visible", true, 3s);
        },
        30s))
        << output();
    // The known list is filled once the controller has resolved the
    // packaged application's name.
    ASSERT_TRUE(waitUntil([&] { return rows("knownAppsList", "appName") == json::array({"Player"}); }, 30s))
        << output();
    EXPECT_EQ(rows("bypassAppsList", "appName"), json::array({"Old", "Player"}));
    EXPECT_EQ(rows("bypassAppsList", "uniqueId"), json::array({oldTool(), kPlayer}));
    EXPECT_EQ(rows("fileBrowserAppsList", "uniqueId"), json::array({oldTool()}));
    struct Row {
        int list;
        std::string id;
        const char* name;
    };
    for (const Row& row : {Row{0, oldTool(), "Old"}, Row{0, kPlayer, "Player"}, Row{1, oldTool(), "Old"},
                           Row{2, kPlayer, "Player"}}) {
        const json shown = item(box(row.list, row.id), "text,checked");
        EXPECT_TRUE(shown.value("visible", false)) << shown.dump();
        EXPECT_EQ(shown["text"], row.name) << shown.dump();
        EXPECT_EQ(shown["checked"], true) << shown.dump();
    }

    // The rows are drawn on the dialog, over the window.
    const QRect list = rectOf(item("bypassAppsList"));
    const QRect oldRow = rectOf(item(box(0, oldTool())));
    // Every row is whole within its list (which clips what lies outside).
    for (const std::string& id : {oldTool(), std::string(kPlayer)}) {
        const QRect row = rectOf(item(box(0, id)));
        EXPECT_TRUE(list.contains(row)) << id << " at " << row.y() << "+" << row.height() << " in " << list.y() << "+"
                                        << list.height();
    }
    // The list is its own, not the window beside the dialog (dimmed by the
    // dialog's shade) showing through.
    QImage before;
    EXPECT_TRUE(waitUntil(
        [&] {
            before = grab("bypass-apps");
            const QByteArray beside = before.pixelColor(2, list.center().y()).name().mid(1).toLatin1();
            return distinctColours(before, oldRow) > 2 && share(before, list, beside.constData()) < 0.1;
        },
        10s, 200ms));

    // Switched off, the row's box is drawn empty and its model row follows.
    ASSERT_TRUE(click(box(0, oldTool())));
    ASSERT_TRUE(waitUntil([&] { return rows("bypassAppsList", "isVpnBypassEnabled") == json::array({false, true}); },
                          10s))
        << output();
    EXPECT_EQ(item(box(0, oldTool()), "checked")["checked"], false);
    int changed = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage after = grab("bypass-apps-off");
            changed = 0;
            const QRect inside = oldRow.intersected(after.rect()).intersected(before.rect());
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    changed += after.pixel(x, y) != before.pixel(x, y);
            return changed > 20;
        },
        10s, 200ms))
        << changed;

    // A program picked in the file browser joins both lists, switched on,
    // in its place by name.
    ASSERT_TRUE(click("bypassAppsAddButton"));
    ASSERT_TRUE(waitUntil([&] { return ask("pick " + newTool(), "picked").value("found", false); }, 30s, 200ms))
        << output();
    ASSERT_TRUE(waitUntil(
        [&] { return rows("fileBrowserAppsList", "uniqueId") == json::array({newTool(), oldTool()}); }, 30s, 200ms))
        << output() << probeLog();
    EXPECT_EQ(rows("bypassAppsList", "uniqueId"), json::array({newTool(), oldTool(), kPlayer}));
    const json added = item(box(0, newTool()), "text,checked");
    EXPECT_TRUE(added.value("visible", false)) << added.dump();
    EXPECT_EQ(added["text"], "My Tool") << added.dump();
    EXPECT_EQ(added["checked"], true) << added.dump();
    EXPECT_TRUE(sentLists().empty()) << "nothing is sent before the dialog is saved\n" << m_engine->output();

    // Saved: the dialog closes and the engine is sent the list without the
    // program switched off, with the one added.
    ASSERT_TRUE(click("bypassAppsSaveButton"));
    EXPECT_TRUE(waitItem("bypassAppsSaveButton", "visible", false));
    ASSERT_TRUE(waitUntil([&] { return !sentLists().empty(); }, 30s)) << m_engine->output() << output();
    ASSERT_EQ(sentLists().size(), 1u) << m_engine->output();
    std::vector<std::string> sent = sentLists()[0];
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"t1_" + newTool(), std::string("t2_") + kPlayer})) << m_engine->output();
}

// The engine offers IKEv2 too, through our IKE agent.
class WindowIpSecTest : public guiprobe::WithIkeAgent<WindowEngineTest> {
protected:
    // A role of the protocol list's row for `protocolId`.
    json protocolRole(int protocolId, const std::string& role)
    {
        const json ids = ask("rows protocolList protocolId", "rows")["values"];
        const json values = ask("rows protocolList " + role, "rows")["values"];
        for (size_t row = 0; row < ids.size() && row < values.size(); ++row)
            if (ids[row] == protocolId)
                return values[row];
        return json();
    }
};

// IKEv2 chosen in the protocol dialog first asks for its configuration to be
// saved; the save goes through the engine to the IKE agent. A failed save
// keeps the dialog on its page with the failure shown; a save that succeeds
// closes the dialog with IKEv2 chosen: the engine stores it and the settings
// page names it.
TEST_F(WindowIpSecTest, ChoosingIkev2SavesItsConfigurationFirst)
{
    constexpr int kIkev2 = 3;
    // What the engine logs when an IKE agent's status reached it.
    constexpr const char* kAgentStatus = "VELPvpn Received connection status";
    ASSERT_NO_FATAL_FAILURE(startIkeAgent());
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    // The site, chosen in the window, has the IPsec identity the backend
    // issued for it imported.
    const std::string site = e2e::E2eGateway::kSiteId;
    ASSERT_TRUE(click("selectedSiteButton"));
    ASSERT_TRUE(waitItem("siteRow_" + site, "visible", true, 90s)) << output() << engineLog();
    ASSERT_TRUE(click("siteRow_" + site));
    ASSERT_TRUE(waitUntil([&] { return storedSetting("DefaultSite") == site; }, 60s)) << output() << engineLog();
    ASSERT_TRUE(waitUntil([&] { return engineLog().find("identity succesfully imported") != std::string::npos; },
                          60s))
        << engineLog();

    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(waitItem("protocolButton", "enabled", true)) << output();
    ASSERT_TRUE(click("protocolButton"));
    ASSERT_TRUE(waitItem("protocolRow_" + std::to_string(kIkev2), "visible", true)) << output();
    ASSERT_TRUE(waitUntil([&] { return protocolRole(kIkev2, "protocolNeedsPermission") == true; }, 30s, 500ms))
        << output();
    const std::string ikev2 = protocolRole(kIkev2, "protocolName").get<std::string>();
    // Described as this system has it: Tavelo's own IKE agent, no protocol
    // the desktop system brings.
    EXPECT_EQ(item("protocolRow_" + std::to_string(kIkev2), "detail")["detail"],
              "IKEv2: a fast protocol that reconnects quickly when your network changes.");
    const json before = storedSetting("VpnProtocol");
    ASSERT_NE(before, json(kIkev2));

    // The row leads to the configuration's page, not to the choice.
    ASSERT_TRUE(click("protocolRow_" + std::to_string(kIkev2)));
    ASSERT_TRUE(waitItem("protocolSaveButton", "visible", true)) << output();
    EXPECT_FALSE(item("protocolSaveOutcome").value("visible", true));
    EXPECT_EQ(storedSetting("VpnProtocol"), before);

    // With the agent gone the save fails: the page says so and stays, and
    // nothing is chosen.
    m_agent.reset();
    ASSERT_TRUE(click("protocolSaveButton"));
    ASSERT_TRUE(waitItem("protocolSaveOutcome", "visible", true, 60s)) << output() << engineLog();
    EXPECT_TRUE(item("protocolSaveButton").value("visible", false));
    EXPECT_EQ(storedSetting("VpnProtocol"), before);

    // Saved with the agent back: the dialog closes, the engine stores IKEv2
    // and the page names it. The agent registers with the engine on its own
    // time, and the engine refuses a save until it has the new agent's first
    // status, so the click waits for that.
    auto statuses = [&] {
        const std::string log = engineLog();
        size_t n = 0;
        for (size_t at = log.find(kAgentStatus); at != std::string::npos; at = log.find(kAgentStatus, at + 1))
            ++n;
        return n;
    };
    const size_t statusesBefore = statuses();
    ASSERT_NO_FATAL_FAILURE(startIkeAgent());
    ASSERT_TRUE(waitUntil([&] { return statuses() > statusesBefore; }, 60s)) << engineLog();
    ASSERT_TRUE(click("protocolSaveButton"));
    ASSERT_TRUE(waitItem("protocolSaveButton", "visible", false, 60s)) << output() << m_agent->output() << engineLog();
    EXPECT_TRUE(waitItem("protocolList", "visible", false)) << output();
    EXPECT_TRUE(waitUntil([&] { return storedSetting("VpnProtocol") == json(kIkev2); }, 60s)) << engineLog();
    EXPECT_TRUE(waitItem("protocolButton", "value", ikev2)) << output();

    // Reopened, the dialog shows IKEv2 chosen.
    ASSERT_TRUE(click("protocolButton"));
    EXPECT_TRUE(waitItem("protocolRow_" + std::to_string(kIkev2), "checked", true)) << output();
    ASSERT_TRUE(click("protocolCloseButton"));
}

} // namespace
