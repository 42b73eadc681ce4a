// The backend's per-installation flags in the stored site list reach the
// window and the updater with a rebuild of the location list; an unchanged
// list is not rebuilt unless forced. No engine: the SDK knows no sites here, so the
// list itself is empty and the selection is -1.
#include "gui/controller/tests/ControllerFixture.h"

#include "platform/prefs/PrefFileCodec.h"

namespace controllertest {
namespace {

struct ConfigCase {
    const char* name;
    const char* siteList;
    int mode;
    qint64 duration;
    // The updater's lines, in order: it starts with both mechanisms on and
    // HTTPS in use, and logs only what a proposal changes.
    std::vector<std::string> updaterLines;
    // The local setting "OverrideLumo2HttpsDisabled", when stored.
    const char* httpsOverride = nullptr;
};

std::vector<std::string> updaterLines(const testsupport::LogRecorder& log)
{
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
        for (const char* tag : {"setLumo2UpdatesEnabledState:", "setLegacyUpdatesEnabledState:",
                                "setLumo2HttpsDisabledState:"})
            if (line.rfind(tag, 0) == 0)
                found.push_back(line);
    return found;
}

void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.name;
}

class SiteListConfig : public ControllerFixture, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(SiteListConfig, FlagsReachTheWindowAndUnchangedListsAreNotRebuilt)
{
    const ConfigCase& c = GetParam();
    const std::string text = c.siteList;
    seed("SiteList", "bytes", OM::PrefFileCodec::base64Encode(OM::PrefValue::Bytes(text.begin(), text.end())));
    if (c.httpsOverride)
        seed("OverrideLumo2HttpsDisabled", "boolean", std::string(c.httpsOverride) == "true");
    ASSERT_NO_FATAL_FAILURE(startBound());
    window()->setProperty("pProtectionLogMode", 7);
    window()->setProperty("pProtectionLogDuration", 7);

    m_gui->updateSiteList(true);
    EXPECT_EQ(rootProperty("pProtectionLogMode").toInt(), c.mode);
    EXPECT_EQ(rootProperty("pProtectionLogDuration").toLongLong(), c.duration);
    EXPECT_EQ(rootProperty("pCurrentSiteIndex").toInt(), -1);
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "empty site list")) << m_log.text();
    EXPECT_FALSE(m_root->callsOf(QStringLiteral("setRecentSiteList")).empty());
    EXPECT_EQ(updaterLines(m_log), c.updaterLines) << m_log.text();

    // The same bytes and recent list again: nothing is written.
    window()->setProperty("pProtectionLogMode", 7);
    m_gui->updateSiteList(false);
    EXPECT_TRUE(m_log.contains(OM::LogDebug, "No changes in sitelists")) << m_log.text();
    EXPECT_EQ(rootProperty("pProtectionLogMode").toInt(), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, SiteListConfig,
    ::testing::Values(
        // The configuration reaches the updater twice here: the legacy
        // mechanism records every proposal, the Lumo2 one only a change.
        ConfigCase{"ModeAndDuration", R"({"config":{"prot-log":2,"prot-log-duration":86400}})", 2, 86400,
                   {"setLegacyUpdatesEnabledState: proposed state:2", "setLegacyUpdatesEnabledState: proposed state:2"}},
        // Without a duration the protection log is off whatever the mode.
        ConfigCase{"NoDuration", R"({"config":{"prot-log":1}})", 0, 0,
                   {"setLegacyUpdatesEnabledState: proposed state:2", "setLegacyUpdatesEnabledState: proposed state:2"}},
        ConfigCase{"ZeroDuration", R"({"config":{"prot-log":1,"prot-log-duration":0}})", 0, 0,
                   {"setLegacyUpdatesEnabledState: proposed state:2", "setLegacyUpdatesEnabledState: proposed state:2"}},
        // No "config" object: the window keeps what it shows, and the
        // updater hears nothing.
        ConfigCase{"NoConfig", R"({"sites":[],"update-lumo2-disable":1})", 7, 7, {}},
        // Each mechanism switched off by the backend, in order; the wish for
        // plain HTTP counts when no local setting says otherwise.
        ConfigCase{"UpdatesOff",
                   R"({"config":{"update-lumo2-disable":1,"update-legacy-disable":2,"update-lumo2-https-disable":1}})",
                   0,
                   0,
                   {"setLumo2UpdatesEnabledState: proposed state:0", "setLegacyUpdatesEnabledState: proposed state:0",
                    "setLumo2HttpsDisabledState: lumo2 https disabled:yes",
                    "setLegacyUpdatesEnabledState: proposed state:0"}},
        ConfigCase{"ZeroIsNoSwitch", R"({"config":{"update-lumo2-disable":0,"update-legacy-disable":1}})", 0, 0,
                   {"setLegacyUpdatesEnabledState: proposed state:0", "setLegacyUpdatesEnabledState: proposed state:0"}},
        // The local setting outweighs the backend's wish.
        ConfigCase{"HttpsKeptByTheLocalSetting", R"({"config":{"update-lumo2-https-disable":1}})", 0, 0,
                   {"setLegacyUpdatesEnabledState: proposed state:2", "setLegacyUpdatesEnabledState: proposed state:2"},
                   "false"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace controllertest
