// The configuration text: golden texts for the main shapes, each also
// accepted by the helper's check of what it hands to openvpn; the refusals
// and what they leave alone; additional lines and CA bundles in forms the
// helper would refuse; the pass phrase made for each text; the gateway
// resolution and what it hands to the kill switch.
#include "engine/protocols/openvpn/config/tests/ConfigFixture.h"
#include "helper/VELOpenVpnConfigPolicy.h"
#include "tests/support/CaseNames.h"

#include <cctype>

namespace configtest {
namespace {

// The helper's own check of the texts, with this fixture's paths.
class HelperCheckedTest : public ConfigFixture {
protected:
    bool helperAccepts(const std::string& text, std::string& refused) const
    {
        VELOpenVpnConfigPolicy policy;
        policy.rundownFile = m_settings.rundownFile;
        policy.logFolder = m_settings.logFolder;
        policy.managementSockets = {m_managementPath};
        return policy.accepts(text, refused);
    }
};

class GoldenTextTest : public HelperCheckedTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenTextTest, TextIsTheGoldenOneAndTheHelperAcceptsIt)
{
    const GoldenCase& c = GetParam();
    c.adjust(m_settings);
    m_answer = c.addresses;
    auto config = makeConfig(c.udpAllowed, c.tcpAllowed);
    const bool made = config->createOpenVpnConfig(c.site);
    if (!c.text) {
        EXPECT_FALSE(made);
        EXPECT_TRUE(m_log.contains(OM::LogWarning, c.refusal)) << m_log.text();
        EXPECT_EQ(config->configText(), "");
        EXPECT_TRUE(m_handedPassphrases.empty());
        EXPECT_TRUE(m_defaultSites.empty());
        return;
    }
    ASSERT_TRUE(made) << m_log.text();
    EXPECT_EQ(config->configText(), expand(c.text));
    EXPECT_EQ(m_defaultSites, std::vector<std::string>{c.site.id});
    std::vector<std::string> addresses;
    for (const auto& a : c.addresses)
        addresses.push_back(a.address);
    EXPECT_EQ(m_allowed->addresses(), addresses);

    std::string refused;
    EXPECT_TRUE(helperAccepts(config->configText(), refused)) << "refused: " << refused;
}

INSTANTIATE_TEST_SUITE_P(Texts, GoldenTextTest, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The additional lines come from settings. One the helper would refuse the
// whole text for is left out with a warning; the others stay, in order.
TEST_F(HelperCheckedTest, AdditionalLinesTheHelperCannotReadAreLeftOut)
{
    m_settings.additionalConfigs = {"tun-mtu 1400\r", "sndbuf 1\vup /tmp/evil.sh", "keepalive 10 60", "<ca>",
                                    "mssfix \"1300", "tls-cipher " + std::string(244, 'A'), "hand-window 30"};
    m_settings.additionalUdpConfigs = {"txqueuelen 9\x1b", "fast-io", "pull-filter ignore a\\ b"};
    m_settings.additionalTcpConfigs = {"connect-timeout 5\r"};
    auto config = makeConfig(true, true);
    ASSERT_TRUE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp))) << m_log.text();
    const std::string text = config->configText();
    EXPECT_NE(text.find("\nverify-x509-name gw.omvpn.test name\nkeepalive 10 60\nhand-window 30\n<connection>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nexplicit-exit-notify 1\nfast-io\n</connection>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nproto tcp-client\n</connection>\n"), std::string::npos) << text;
    for (const char* gone : {"tun-mtu", "sndbuf", "mssfix", "tls-cipher", "txqueuelen", "pull-filter", "connect-timeout"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    EXPECT_EQ(m_log.count("Skipping openvpn config line"), 8u) << m_log.text();
    for (const char* why : {"byte 0x0d", "byte 0x0b", "'<' starting a directive", "a quote that is not closed",
                            "longer than 254 bytes", "byte 0x1b", "a backslash"})
        EXPECT_TRUE(m_log.contains(OM::LogWarning, std::string("Skipping openvpn config line: ") + why)) << why;
    std::string refused;
    EXPECT_TRUE(helperAccepts(text, refused)) << refused;
}

// A CA bundle may carry titles, comments and CRLF line ends around its
// certificates; the helper takes only PEM inside <ca>.
TEST_F(HelperCheckedTest, TheCaBundleGoesInAsItsPlainPemCertificates)
{
    const std::string ca = testsupport::readFile(s_pki->file("ca.crt"));
    const std::string server = testsupport::readFile(s_pki->file("server.crt"));
    m_caText = "# Test authorities\r\n=================\r\n" + replaceAll(ca, "\n", "\r\n") +
               "\nSubject: CN=server\n" + server + "\n";
    auto config = makeConfig(true, true);
    ASSERT_TRUE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp))) << m_log.text();
    const std::string text = config->configText();
    EXPECT_EQ(text.rfind("<ca>\n" + ca + server + "\n</ca>\n<key>\n", 0), 0u) << text;
    std::string refused;
    EXPECT_TRUE(helperAccepts(text, refused)) << refused;
}

// A fresh pass phrase of 256 bits for each text, handed to the management
// server with the text and never logged; the key in the text opens with it.
TEST_F(ConfigFixture, EachTextHasItsOwnPassPhraseThatOpensItsKeyAndIsNeverLogged)
{
    auto config = makeConfig(true, true);
    const VELSiteConfigPriv record = site("site-1", kUdpAndTcp);
    ASSERT_TRUE(config->createOpenVpnConfig(record));
    const std::string firstText = config->configText();
    ASSERT_TRUE(config->createOpenVpnConfig(record));
    ASSERT_EQ(m_handedPassphrases.size(), 2u);
    EXPECT_EQ(m_handedPassphrases, m_keyPassphrases) << "the key is encrypted under the handed pass phrase";
    EXPECT_NE(m_handedPassphrases[0], m_handedPassphrases[1]);
    EXPECT_NE(firstText, config->configText());
    for (const std::string& passphrase : m_handedPassphrases) {
        EXPECT_EQ(passphrase.size(), 64u);
        for (const char c : passphrase)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)));
        EXPECT_FALSE(m_log.contains(passphrase)) << "the pass phrase must never be logged";
    }
    // The key in the current text opens with the last pass phrase, not the first.
    const std::string keyFile = m_dir.file("key.pem");
    testsupport::writeFile(keyFile, m_lastKey);
    EXPECT_NE(std::string::npos, config->configText().find(m_lastKey));
    const auto right = testsupport::run({"/usr/bin/openssl", "pkey", "-in", keyFile, "-passin", "stdin", "-noout"},
                                        m_handedPassphrases[1] + "\n");
    EXPECT_EQ(0, right.exitCode) << right.err;
    const auto wrong = testsupport::run({"/usr/bin/openssl", "pkey", "-in", keyFile, "-passin", "stdin", "-noout"},
                                        m_handedPassphrases[0] + "\n");
    EXPECT_NE(0, wrong.exitCode);
}

TEST_F(ConfigFixture, WhileLaunchingThePreviousTextIsReusedWithoutResolving)
{
    auto config = makeConfig(true, true);
    ASSERT_TRUE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp)));
    const std::string text = config->configText();
    const int lookups = m_lookups.load();
    config->setLaunching(true);
    m_answer = kMixedAddresses;
    EXPECT_TRUE(config->createOpenVpnConfig(site("site-2", {{0, 443, 0}})));
    EXPECT_EQ(config->configText(), text);
    EXPECT_EQ(m_lookups.load(), lookups);
    EXPECT_EQ(m_handedPassphrases.size(), 1u) << "the text's pass phrase stays";
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "Already starting VPN, use current config"));

    // Launching without a text yet builds one.
    auto fresh = makeConfig(true, true);
    fresh->setLaunching(true);
    EXPECT_TRUE(fresh->createOpenVpnConfig(site("site-1", kUdpAndTcp)));
    EXPECT_FALSE(fresh->configText().empty());
}

// Every refusal leaves the previous text, its pass phrase and "DefaultSite"
// as they were.
TEST_F(ConfigFixture, RefusalsKeepThePreviousTextAndSayWhy)
{
    struct Case {
        const char* name;
        std::function<void(VELSiteConfigPriv&)> arrange;
        OM::LogLevel level;
        const char* message;
        bool resolved;
    };
    const Case cases[] = {
        {"operations not allowed", [this](VELSiteConfigPriv&) { m_operationsAllowed = false; },
         OM::LogInfo, "Operations not allowed for this protocol", false},
        {"no private key", [this](VELSiteConfigPriv&) { m_keyAvailable = false; }, OM::LogError,
         "Private key not available", false},
        {"no address", [this](VELSiteConfigPriv&) { m_answer.clear(); }, OM::LogWarning,
         "Unable to resolve addresses for site:site-9", true},
        {"gateway name with a directive", [](VELSiteConfigPriv& s) { s.dns = "gw.test\nup /x"; },
         OM::LogError, "Invalid gateway host name for site:site-9", false},
        {"no CA certificate", [this](VELSiteConfigPriv&) { m_caText = "# no certificate here\n"; }, OM::LogError,
         "No CA certificate for openvpn", false},
        // A line of 255 bytes or more is refused by the helper.
        {"gateway name too long for its line",
         [](VELSiteConfigPriv& s) { s.dns = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(50, 'd'); },
         OM::LogError, "Refusing an openvpn configuration the helper cannot judge: line ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_operationsAllowed = true;
        m_keyAvailable = true;
        m_caText = testsupport::readFile(s_pki->file("ca.crt"));
        m_answer = kTwoAddresses;
        auto config = makeConfig(true, true);
        ASSERT_TRUE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp)));
        const std::string text = config->configText();
        const size_t handed = m_handedPassphrases.size();
        const size_t stored = m_defaultSites.size();
        const int lookups = m_lookups.load();
        VELSiteConfigPriv record = site("site-9", kUdpAndTcp);
        // A new cache each time: the first answer is not reused.
        config->dnsCache().setMaxAgeSeconds(0);
        c.arrange(record);
        EXPECT_FALSE(config->createOpenVpnConfig(record));
        EXPECT_TRUE(m_log.contains(c.level, c.message)) << m_log.text();
        EXPECT_EQ(config->configText(), text);
        EXPECT_EQ(m_handedPassphrases.size(), handed);
        EXPECT_EQ(m_defaultSites.size(), stored);
        EXPECT_EQ(m_lookups.load(), lookups + (c.resolved ? 1 : 0));
        if (c.resolved) {
            EXPECT_TRUE(m_allowed->empty()) << "the kill switch lets nothing through for an unresolved site";
        }
    }
}

TEST_F(ConfigFixture, ASwitchedOffVpnAbortsTheResolutionAndCancelsIt)
{
    m_neverAnswer = true;
    m_allowed->replace({"198.51.100.1"});
    auto config = makeConfig(true, true);
    std::thread switchOff([&] {
        std::this_thread::sleep_for(300ms);
        m_vpnWanted = false;
    });
    const auto start = testsupport::Clock::now();
    EXPECT_FALSE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp)));
    switchOff.join();
    const auto took = testsupport::Clock::now() - start;
    EXPECT_GE(took, 900ms) << "one whole wait before the check";
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "VPN no longer active. aborting."));
    EXPECT_TRUE(m_log.waitFor("resolve canceled", 5s)) << "the request was cancelled";
    EXPECT_EQ(config->configText(), "");
    EXPECT_EQ(m_allowed->addresses(), std::vector<std::string>{"198.51.100.1"}) << "nothing resolved: left alone";
}

// Before resolving: a 50 ms pause and one run of the scheduler's due tasks;
// an older cached answer only while the kill switch blocks shortly after a
// wake-up.
TEST_F(ConfigFixture, OlderAnswersAreUsedOnlyWhileTheKillSwitchBlocksRightAfterAWakeUp)
{
    struct Case {
        const char* name;
        bool killSwitch;
        int64_t sinceWake;
        bool allowOld;
    };
    const Case cases[] = {{"blocking, woke 1 s ago", true, 1000, true},
                          {"blocking, woke 59.999 s ago", true, 59999, true},
                          {"blocking, woke 60 s ago", true, 60000, false},
                          {"blocking, never slept", true, -1, false},
                          {"not blocking, woke 1 s ago", false, 1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = makeConfig(true, true);
        ASSERT_TRUE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp)));
        EXPECT_EQ(m_paused, 50ms);
        EXPECT_EQ(m_dueTaskRuns, 1);
        config->dnsCache().setMaxAgeSeconds(0);
        m_killSwitchEnabled = c.killSwitch;
        m_sinceWake = c.sinceWake;
        const int lookups = m_lookups.load();
        const size_t said = m_log.count("allow cached DNS results");
        ASSERT_TRUE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp)));
        EXPECT_EQ(m_lookups.load(), lookups + (c.allowOld ? 0 : 1));
        EXPECT_EQ(m_log.count("allow cached DNS results"), said + (c.allowOld ? 1 : 0));
        m_paused = 0ms;
        m_dueTaskRuns = 0;
        m_killSwitchEnabled = false;
        m_sinceWake = -1;
    }
}

// Resolving runs the scheduler's due tasks; a connect to another site among
// them makes its own text. That later text stands whole: its gateway's
// addresses for the kill switch, its pass phrase, its "DefaultSite"; the
// first text, for a site no longer wanted, is dropped when its gateway has
// resolved.
TEST_F(ConfigFixture, ATextBegunWhileAnotherResolvesReplacesItWhole)
{
    auto config = makeConfig(true, true);
    VELSiteConfigPriv later = site("site-2", {{0, 443, 0}});
    later.dns = "gw2.omvpn.test";
    const std::vector<OmHostAddress> laterAddresses = {{"203.0.113.20", AF_INET}};
    bool laterMade = false;
    std::string laterText;
    m_dueTask = [&] {
        const std::vector<OmHostAddress> first = std::exchange(m_answer, laterAddresses);
        laterMade = config->createOpenVpnConfig(later);
        laterText = config->configText();
        m_answer = first;
    };

    EXPECT_FALSE(config->createOpenVpnConfig(site("site-1", kUdpAndTcp)));
    ASSERT_TRUE(laterMade) << m_log.text();
    EXPECT_EQ(m_lookups.load(), 2) << "the first site's gateway resolved after the later text was made";
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "Dropping the text for site:site-1")) << m_log.text();
    EXPECT_EQ(config->configText(), laterText);
    EXPECT_NE(laterText.find("remote 203.0.113.20 443 tcp"), std::string::npos) << laterText;
    EXPECT_EQ(laterText.find("192.0.2.10"), std::string::npos) << laterText;
    EXPECT_EQ(m_allowed->addresses(), std::vector<std::string>{"203.0.113.20"});
    EXPECT_EQ(m_defaultSites, std::vector<std::string>{"site-2"});
    // The pass phrase handed over opens the key in the text that stands.
    ASSERT_EQ(m_keyPassphrases.size(), 2u);
    EXPECT_EQ(m_handedPassphrases, std::vector<std::string>{m_keyPassphrases[1]});
}

TEST(PlainHostName, OnlyNamesThatStayOneWordOnTheLine)
{
    for (const char* good : {"gw.omvpn.test", "a", "x-1.example.net", "192.0.2.1"})
        EXPECT_TRUE(isPlainHostName(good)) << good;
    for (const char* bad : {"", "gw test", "gw\nup", "gw\"x", ".gw", "-gw", "a..b", "gw;x", "gw#x"})
        EXPECT_FALSE(isPlainHostName(bad)) << bad;
}

} // namespace
} // namespace configtest
