// The settings switches as far as the controller decides them (with no
// engine behind the SDK, which then refuses every change), notifications
// switched off, the language change's refresh order, and the system
// locale's changes through the desktop stand-in's locale1.
#include "gui/controller/tests/ControllerFixture.h"

#include "gui/support/VELLocaleObserver.h"

namespace controllertest {
namespace {

class SettingsLanguage : public ControllerFixture {
protected:
    // Positions in the log of the first line containing each text after
    // `from`, in order; -1 for one missing.
    std::vector<long> order(const std::vector<std::string>& texts, size_t from)
    {
        // One snapshot serves the whole search, so the positions stay comparable even if more is
        // logged meanwhile.
        const auto lines = m_log.lines();
        std::vector<long> at;
        for (const std::string& text : texts) {
            // Each text is searched from `from` again, not from the previous hit, so texts logged
            // in the wrong order are still found and give falling positions. Hits at 12 and 9
            // return {12, 9}, which the caller's sort check rejects.
            long found = -1;
            for (size_t i = from; i < lines.size() && found < 0; ++i)
                if (lines[i].find(text) != std::string::npos)
                    found = static_cast<long>(i);
            at.push_back(found);
        }
        return at;
    }
    size_t localeRequests() const
    {
        size_t n = 0;
        // The comparison adds 0 or 1, so a request counts once however often it holds the text.
        for (const auto& r : m_requests.all())
            n += r.find(R"("LocaleChangeNotification":{"enabled":false})") != std::string::npos;
        return n;
    }
};

TEST_F(SettingsLanguage, ARefusedSwitchKeepsTheValueTheSdkHas)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    // Shows the switch as already flipped. Without this the final check for false could pass
    // although nothing had written the property back.
    window()->setProperty("pKillswitchEnabled", true);
    ASSERT_TRUE(m_root->raise("killswitchEnabledClicked(bool)", {true}));
    EXPECT_TRUE(m_log.contains(OM::LogError, "killswitchEnabledClicked: Failed to change killswitch state"))
        << m_log.text();
    EXPECT_TRUE(m_log.contains("settings_killswitch")) << "the event is sent whatever the answer";
    // The kill switch returns to the SDK's value through this refresh; the start-up switch below
    // is checked without one, because its own handler resets it.
    ASSERT_TRUE(QMetaObject::invokeMethod(m_gui.get(), "updateKillswitchState"));
    EXPECT_FALSE(rootProperty("pKillswitchEnabled").toBool());

    window()->setProperty("pConnectTaveloWhenStartedEnabled", true);
    ASSERT_TRUE(m_root->raise("connectTaveloWhenStartedClicked(bool)", {true}));
    EXPECT_TRUE(m_log.contains("Failed to set connect at startup")) << m_log.text();
    EXPECT_FALSE(rootProperty("pConnectTaveloWhenStartedEnabled").toBool()) << "put back at once";
    EXPECT_FALSE(m_log.contains("connect_tavelo_when_started"));
}

TEST_F(SettingsLanguage, SwitchingNotificationsOffClosesTheDeliveredOnes)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    ASSERT_NO_FATAL_FAILURE(startBound());
    // Two different message types, so that closing is shown not to depend on the type.
    m_gui->showTrayMessage(PvpnGui::TrayMessageBackendMessage, QStringLiteral("a"), QStringLiteral("b"), 1, 10000);
    m_gui->showTrayMessage(PvpnGui::TrayMessageStillRunning, QStringLiteral("c"), QStringLiteral("d"), 1, 10000);
    ASSERT_TRUE(m_root->raise("notificationsEnabledClicked(bool)", {true}));
    // The notifications go out without a wait for the desktop's answers.
    nlohmann::json delivered;
    // Must be an assertion: the lines below index entries 0 and 1.
    ASSERT_TRUE(eventually([&] {
        delivered = desktopJson("Notifications");
        return delivered.size() == 2;
    })) << delivered.dump();
    EXPECT_FALSE(delivered[0]["closed"]);
    EXPECT_FALSE(delivered[1]["closed"]);
    // Closed at once, or once their ids come.
    ASSERT_TRUE(m_root->raise("notificationsEnabledClicked(bool)", {false}));
    EXPECT_TRUE(eventually([&] {
        delivered = desktopJson("Notifications");
        return delivered[0]["closed"] == true && delivered[1]["closed"] == true;
    })) << delivered.dump();
    ASSERT_TRUE(eventually([&] { return m_requests.all().size() >= 4; }));
    const auto requests = m_requests.all();
    // Counted from the end, so requests sent during start-up do not matter: with four recorded,
    // these are indexes 2 and 3. The wait for four also keeps the subtraction from wrapping below
    // zero.
    EXPECT_NE(requests[requests.size() - 2].find(R"("notifications_enabled":{"enabled":true})"), std::string::npos);
    EXPECT_NE(requests.back().find(R"("notifications_enabled":{"enabled":false})"), std::string::npos);
}

TEST_F(SettingsLanguage, APickedLanguageRefreshesEveryTextInOrderAndStopsFollowingTheSystem)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    // The observer has to be there beforehand, or its absence after the pick would prove nothing.
    ASSERT_TRUE(isLocaleChangeObserverAdded(m_gui.get()));
    m_root->clear();
    // Skips what start-up logged, since the same refresh steps may already appear there.
    const size_t from = m_log.lines().size();
    ASSERT_TRUE(m_root->raise("newLanguageSelected(QString)", {QStringLiteral("de")}));
    EXPECT_EQ(rootProperty("pCurrentLanguage").toString(), QStringLiteral("de"));
    EXPECT_EQ(TaveloTranslator::getCurrentLanguage(), QStringLiteral("de"));
    const auto at = order({"newLanguageSelected: New language: de", "initProtocolLocalizations", "updateUrls",
                           "updateSiteList", "updateStatus", "createSideMenu", "updateTraffic",
                           "refreshUpdateCheckedLastTimeStr", "updateSupportedProtocolsList", "language_changed",
                           "disableLocaleChangeNotification"},
                          from);
    // Sorting alone would not reveal a missing first step: {-1, 12, 15} is in order too.
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(at[i], 0) << i << "\n" << m_log.text();
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << m_log.text();
    EXPECT_EQ(m_root->callsOf(QStringLiteral("vpnStatusChanged")).size(), 1u);
    EXPECT_FALSE(isLocaleChangeObserverAdded(m_gui.get()));
    EXPECT_TRUE(eventually([&] { return localeRequests() == 1; }));

    // Once removed, a second pick asks the engine nothing more.
    ASSERT_TRUE(m_root->raise("newLanguageSelected(QString)", {QStringLiteral("fr")}));
    settle();
    EXPECT_EQ(localeRequests(), 1u);
}

TEST_F(SettingsLanguage, TheSystemLocaleReachesTheWindowUntilTheUserPicks)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    ASSERT_NO_FATAL_FAILURE(startBound());
    // The window offers the languages this process carries texts for.
    EXPECT_EQ(rootProperty("pSupportedLanguages").toStringList(),
              (QStringList{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr")}));
    // A locale that resolves to the current language changes nothing, nor
    // does one whose language has no texts here: English answers for it.
    desktop("SetLocale", {QStringList{QStringLiteral("LANG=en_GB.UTF-8")}, false});
    // The count is a running total, 1 here and 2 below. Waiting for each line ensures the first
    // change has been handled before the next is sent.
    ASSERT_TRUE(eventually([&] { return m_log.count("resulted in same prefered language") == 1; })) << m_log.text();
    desktop("SetLocale", {QStringList{QStringLiteral("LANG=sv_SE.UTF-8")}, false});
    ASSERT_TRUE(eventually([&] { return m_log.count("resulted in same prefered language") == 2; })) << m_log.text();
    EXPECT_TRUE(m_root->callsOf(QStringLiteral("onLanguageChanged")).empty());

    // Another language, announced by value and by invalidation.
    desktop("SetLocale", {QStringList{QStringLiteral("LANG=de_DE.UTF-8")}, false});
    ASSERT_TRUE(eventually([&] { return m_root->callsOf(QStringLiteral("onLanguageChanged")).size() == 1; }))
        << m_log.text();
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("onLanguageChanged")), (QVariantList{QStringLiteral("de")}));
    // The window answers as the shipped one does; the choice is the system's.
    ASSERT_TRUE(m_root->raise("newLanguageSelected(QString)", {QStringLiteral("de")}));
    EXPECT_TRUE(isLocaleChangeObserverAdded(m_gui.get()));
    // LANGUAGE outranks LANG and its first entry wins, giving "fr". Were LANG used, "de" would
    // equal the current language and no call would follow.
    desktop("SetLocale", {QStringList{QStringLiteral("LANGUAGE=fr:de"), QStringLiteral("LANG=de_DE.UTF-8")}, true});
    ASSERT_TRUE(eventually([&] { return m_root->callsOf(QStringLiteral("onLanguageChanged")).size() == 2; }))
        << m_log.text();
    // The list holds the first argument of each call, so index 1 belongs to the second
    // announcement. value() yields an invalid QVariant when the entry is missing, which fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("onLanguageChanged")).value(1), QVariant(QStringLiteral("fr")));
    settle();
    EXPECT_EQ(localeRequests(), 0u);

    // The user's own pick ends the following.
    ASSERT_TRUE(m_root->raise("newLanguageSelected(QString)", {QStringLiteral("fr")}));
    ASSERT_TRUE(m_root->raise("newLanguageSelected(QString)", {QStringLiteral("sv")}));
    EXPECT_FALSE(isLocaleChangeObserverAdded(m_gui.get()));
    EXPECT_TRUE(eventually([&] { return localeRequests() == 1; }));
    desktop("SetLocale", {QStringList{QStringLiteral("LANG=ja_JP.UTF-8")}, false});
    settle(500ms);
    EXPECT_EQ(m_root->callsOf(QStringLiteral("onLanguageChanged")).size(), 2u);
}

TEST_F(SettingsLanguage, NoObserverWhenTheSettingSaysSo)
{
    // Stored before the start, so that the controller finds it when deciding whether to observe.
    seed("LocaleChangeNotificationEnabled", "boolean", false);
    ASSERT_NO_FATAL_FAILURE(startBound());
    EXPECT_FALSE(isLocaleChangeObserverAdded(m_gui.get()));
    // Destroying the controller here brings its teardown into the log, which must show no
    // deregistration for an observer that was never added.
    m_gui.reset();
    EXPECT_FALSE(m_log.contains("deregisterForLocaleChangeNotification"));
}

TEST_F(SettingsLanguage, ASecondInitAddsNoSecondObserver)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    ASSERT_NO_FATAL_FAILURE(startBound());
    ASSERT_TRUE(m_gui->init(false));
    desktop("SetLocale", {QStringList{QStringLiteral("LANG=de_DE.UTF-8")}, false});
    ASSERT_TRUE(eventually([&] { return !m_root->callsOf(QStringLiteral("onLanguageChanged")).empty(); }));
    // The wait above ends at the first call. A second observer would announce the same change
    // again, so its call gets time to arrive before the count is checked.
    settle(500ms);
    EXPECT_EQ(m_root->callsOf(QStringLiteral("onLanguageChanged")).size(), 1u);
}

} // namespace
} // namespace controllertest
