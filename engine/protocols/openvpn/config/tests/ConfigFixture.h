// Test kit for the openvpn configuration: a throw-away PKI made with the
// openssl CLI, an environment that records what the configuration asked and
// handed over, fake gateway lookups, and the golden texts.
#pragma once

#include "engine/protocols/VELAllowedAddresses.h"
#include "engine/protocols/openvpn/config/VELOpenVpnConfig.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <thread>
#include <utility>

namespace configtest {

using namespace std::chrono_literals;

// Answers at once with the given addresses; one that never answers when
// `never` is set.
class FakeLookup : public OmHostLookup {
public:
    // `addresses` is what the lookup reports when it ends; with `never` set they stay out of
    // reach, since waitFor() turns true only after cancel() and a cancelled lookup reports none.
    FakeLookup(std::vector<OmHostAddress> addresses, bool never) : m_addresses(std::move(addresses)), m_never(never) {}
    bool started() const override { return true; }
    // True means the lookup is over. With `never` set, each call sleeps for the whole slice and
    // then returns false, so a polling caller waits as it would on a slow resolver instead of
    // spinning. After cancel() it returns true without sleeping.
    bool waitFor(std::chrono::milliseconds slice) override
    {
        if (m_never && !m_cancelled)
            std::this_thread::sleep_for(slice);
        return !m_never || m_cancelled;
    }
    void cancel() override { m_cancelled = true; }
    // Cancelling discards even an answer that was ready, so a caller that gave up cannot pick up
    // addresses afterwards.
    std::vector<OmHostAddress> addresses() const override { return m_cancelled ? std::vector<OmHostAddress>() : m_addresses; }
    std::string errorText() const override { return m_addresses.empty() ? "no address" : ""; }

private:
    std::vector<OmHostAddress> m_addresses;
    bool m_never;
    bool m_cancelled = false;
};

// Every case shares one gateway name because the golden texts spell it out in their
// verify-x509-name line. `extra` becomes a single element of the text's line list; an empty one is
// still written, as a blank line ahead of auth-nocache.
inline VELSiteConfigPriv site(const std::string& id, const std::vector<VELSiteOpenVpnPort>& ports,
                              const std::string& extra = "data-ciphers-fallback AES-128-CBC")
{
    VELSiteConfigPriv record;
    record.id = id;
    record.dns = "gw.omvpn.test";
    record.openVpnExtraConfig = extra;
    record.openVpnPorts = ports;
    return record;
}

// Replaces from left to right without looking again at what it inserted: "a" to "aa" in "aba"
// gives "aabaa". `what` must not be empty, because an empty string is found at every position and
// the loop would not end.
inline std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    // The search resumes behind the inserted text; resuming at `at` would loop forever whenever
    // `with` contains `what`.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// One golden case: the object, the site, the settings and gateway answers,
// and the text (placeholders in braces) or the warning of a refusal.
struct GoldenCase {
    const char* name;
    bool udpAllowed;
    bool tcpAllowed;
    VELSiteConfigPriv site;
    // Changes only what the case is about. What it leaves alone keeps its default, which is why
    // the texts show 'DISABLE_SLEEP' unless a case sets routeUpSleepDisabled to false.
    std::function<void(VELOpenVpnConfigSettings&)> adjust;
    std::vector<OmHostAddress> addresses;
    // The refused case has two UDP entries on an object with udpAllowed false: both are skipped,
    // no connection block is made, and createOpenVpnConfig returns false.
    const char* text;     // null when the configuration is refused
    const char* refusal;  // the warning then
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase. Without it, a failing parameter would be printed as raw bytes.
inline void PrintTo(const GoldenCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<OmHostAddress> kTwoAddresses = {{"192.0.2.10", AF_INET}, {"192.0.2.11", AF_INET}};
// One address of each family: the text uses the same "udp" and "tcp-client" words for both, and
// the IPv6 address stands on its remote line without brackets.
const std::vector<OmHostAddress> kMixedAddresses = {{"192.0.2.10", AF_INET}, {"2001:db8::10", AF_INET6}};
// A UDP entry on port 1194 with fragment 1300, then a TCP entry on port 443 without one. With two
// addresses this makes four blocks: both addresses over UDP first, then both over TCP.
const std::vector<VELSiteOpenVpnPort> kUdpAndTcp = {{1194, 0, 1300}, {0, 443, 0}};

// The part every text shares up to the management line is spelled out in
// each case on purpose: a golden text is read, not computed.
inline const std::vector<GoldenCase>& goldenCases()
{
    // Each raw string begins right after its opening parenthesis and ends with a line break, since
    // the comparison is of whole texts: the configuration has no leading blank line, and its last,
    // empty line leaves one line break at the end.
    static const std::vector<GoldenCase> cases = {
        {"UdpObjectUdpAndTcpEntriesTwoAddressesVerb0", true, true, site("site-1", kUdpAndTcp),
         [](VELOpenVpnConfigSettings& s) { s.verb = 0; }, kTwoAddresses,
         R"(<ca>
{CA}
</ca>
<key>
{KEY}
</key>
<cert>
{CERT}
</cert>
verb 4
client
dev tun
push-peer-info
setenv UV_VEL_ext "sessionid:{DEVICE} random:{HARDWARE}"
replay-window 512 15
route-delay 0
log-append "{LOG}/openvpn.log"
route-up "../Resources/client.up.sh '{RUNDOWN}' 'DISABLE_SLEEP'"
route-pre-down "../Resources/client.down.sh '{RUNDOWN}'"
script-security 2
management "{MGMT}" unix
management-client
management-hold
management-query-remote
management-query-passwords
management-log-cache 50000
nobind
float
resolv-retry 20
server-poll-timeout 10
persist-key
mute-replay-warnings
remote-cert-tls server
comp-lzo no
data-ciphers-fallback AES-128-CBC
auth-nocache
verify-x509-name gw.omvpn.test name
<connection>
fragment 1300
remote 192.0.2.10 1194 udp
proto udp
explicit-exit-notify 1
</connection>
<connection>
fragment 1300
remote 192.0.2.11 1194 udp
proto udp
explicit-exit-notify 1
</connection>
<connection>
remote 192.0.2.10 443 tcp
proto tcp-client
</connection>
<connection>
remote 192.0.2.11 443 tcp
proto tcp-client
</connection>
)",
         nullptr},
        {"NegativeVerbPeerIdOnIPv4AndIPv6", true, true, site("site-2", kUdpAndTcp),
         [](VELOpenVpnConfigSettings& s) {
             // Together with the case for 0 this covers the "0 or less" rule: -1 also comes out as
             // "verb 4", while the 3 used below is written as it is.
             s.verb = -1;
             // Adds the "setenv UV_VEL peerid:2" line, which has to come before the UV_VEL_ext
             // line.
             s.peerIdEnabled = true;
         },
         kMixedAddresses,
         R"(<ca>
{CA}
</ca>
<key>
{KEY}
</key>
<cert>
{CERT}
</cert>
verb 4
client
dev tun
push-peer-info
setenv UV_VEL peerid:2
setenv UV_VEL_ext "sessionid:{DEVICE} random:{HARDWARE}"
replay-window 512 15
route-delay 0
log-append "{LOG}/openvpn.log"
route-up "../Resources/client.up.sh '{RUNDOWN}' 'DISABLE_SLEEP'"
route-pre-down "../Resources/client.down.sh '{RUNDOWN}'"
script-security 2
management "{MGMT}" unix
management-client
management-hold
management-query-remote
management-query-passwords
management-log-cache 50000
nobind
float
resolv-retry 20
server-poll-timeout 10
persist-key
mute-replay-warnings
remote-cert-tls server
comp-lzo no
data-ciphers-fallback AES-128-CBC
auth-nocache
verify-x509-name gw.omvpn.test name
<connection>
fragment 1300
remote 192.0.2.10 1194 udp
proto udp
explicit-exit-notify 1
</connection>
<connection>
fragment 1300
remote 2001:db8::10 1194 udp
proto udp
explicit-exit-notify 1
</connection>
<connection>
remote 192.0.2.10 443 tcp
proto tcp-client
</connection>
<connection>
remote 2001:db8::10 443 tcp
proto tcp-client
</connection>
)",
         nullptr},
        {"Verb3SleepAllowedAdditionalLinesNoExtraLine", true, true, site("site-3", kUdpAndTcp, ""),
         [](VELOpenVpnConfigSettings& s) {
             s.verb = 3;
             // Only the route-up line loses its second argument; route-pre-down never carries it.
             s.routeUpSleepDisabled = false;
             // The empty strings must vanish and the remaining line must follow verify-x509-name,
             // ahead of the first connection block. That differs from the empty extra line of this
             // site, which stays as a blank line.
             s.additionalConfigs = {"", "tun-mtu 1400", ""};
             // Written into every UDP block after explicit-exit-notify, so with two addresses the
             // line appears twice, and never in a TCP block.
             s.additionalUdpConfigs = {"mssfix 1300", ""};
             s.additionalTcpConfigs = {"", "connect-timeout 5"};
         },
         kTwoAddresses,
         R"(<ca>
{CA}
</ca>
<key>
{KEY}
</key>
<cert>
{CERT}
</cert>
verb 3
client
dev tun
push-peer-info
setenv UV_VEL_ext "sessionid:{DEVICE} random:{HARDWARE}"
replay-window 512 15
route-delay 0
log-append "{LOG}/openvpn.log"
route-up "../Resources/client.up.sh '{RUNDOWN}'"
route-pre-down "../Resources/client.down.sh '{RUNDOWN}'"
script-security 2
management "{MGMT}" unix
management-client
management-hold
management-query-remote
management-query-passwords
management-log-cache 50000
nobind
float
resolv-retry 20
server-poll-timeout 10
persist-key
mute-replay-warnings
remote-cert-tls server
comp-lzo no

auth-nocache
verify-x509-name gw.omvpn.test name
tun-mtu 1400
<connection>
fragment 1300
remote 192.0.2.10 1194 udp
proto udp
explicit-exit-notify 1
mssfix 1300
</connection>
<connection>
fragment 1300
remote 192.0.2.11 1194 udp
proto udp
explicit-exit-notify 1
mssfix 1300
</connection>
<connection>
remote 192.0.2.10 443 tcp
proto tcp-client
connect-timeout 5
</connection>
<connection>
remote 192.0.2.11 443 tcp
proto tcp-client
connect-timeout 5
</connection>
)",
         nullptr},
        {"TcpOnlyObjectGetsTheTcpBlockOnly", false, true, site("site-4", kUdpAndTcp),
         [](VELOpenVpnConfigSettings& s) { s.verb = 3; }, kTwoAddresses,
         R"(<ca>
{CA}
</ca>
<key>
{KEY}
</key>
<cert>
{CERT}
</cert>
verb 3
client
dev tun
push-peer-info
setenv UV_VEL_ext "sessionid:{DEVICE} random:{HARDWARE}"
replay-window 512 15
route-delay 0
log-append "{LOG}/openvpn.log"
route-up "../Resources/client.up.sh '{RUNDOWN}' 'DISABLE_SLEEP'"
route-pre-down "../Resources/client.down.sh '{RUNDOWN}'"
script-security 2
management "{MGMT}" unix
management-client
management-hold
management-query-remote
management-query-passwords
management-log-cache 50000
nobind
float
resolv-retry 20
server-poll-timeout 10
persist-key
mute-replay-warnings
remote-cert-tls server
comp-lzo no
data-ciphers-fallback AES-128-CBC
auth-nocache
verify-x509-name gw.omvpn.test name
<connection>
remote 192.0.2.10 443 tcp
proto tcp-client
</connection>
<connection>
remote 192.0.2.11 443 tcp
proto tcp-client
</connection>
)",
         nullptr},
        {"UdpOnlySiteOnTheTcpOnlyObject", false, true, site("site-5", {{1194, 0, 0}, {1195, 0, 1200}}),
         [](VELOpenVpnConfigSettings&) {}, kTwoAddresses, nullptr, "No connections available"},
    };
    return cases;
}

// The cases that make a text.
inline std::vector<GoldenCase> goldenTexts()
{
    // Keeps the order of goldenCases() and leaves out the refused cases, whose null text must not
    // reach expand(): a std::string cannot be made from a null pointer.
    std::vector<GoldenCase> texts;
    for (const GoldenCase& c : goldenCases())
        if (c.text)
            texts.push_back(c);
    return texts;
}

// Runs the configuration with a recording environment. The key is the
// PKI's client key, encrypted by the openssl CLI under the pass phrase the
// configuration asks with.
class ConfigFixture : public ::testing::Test {
protected:
    // Runs once per test suite, so the tests share one set of keys and certificates instead of
    // paying for the openssl runs each time. Tests must therefore leave the files in s_pki
    // unchanged.
    static void SetUpTestSuite()
    {
        s_pki = std::make_unique<testsupport::TempDir>("omvpn-config-pki");
        const auto made = testsupport::run({"/bin/sh", OMVPN_TEST_MAKE_PKI, s_pki->path(), "unused-pass"});
        ASSERT_EQ(0, made.exitCode) << made.err;
    }
    static void TearDownTestSuite() { s_pki.reset(); }

    void SetUp() override
    {
        m_settings.logFolder = m_dir.makeDirs("logs");
        m_settings.rundownFile = m_dir.file("admin/OmVpnRundown.txt");
        m_managementPath = m_dir.file("omvpn-vpn-socket");
        m_caText = testsupport::readFile(s_pki->file("ca.crt"));
    }

    // The callbacks capture the fixture and read its members when called, so a test may change a
    // member after makeConfig() and the next createOpenVpnConfig sees it. The fixture must outlive
    // the configuration. Every callback is set, as the configuration calls them without checking.
    VELOpenVpnConfigEnvironment environment()
    {
        VELOpenVpnConfigEnvironment e;
        e.operationsAllowed = [this] { return m_operationsAllowed; };
        e.vpnWanted = [this] { return m_vpnWanted.load(); };
        e.msecsSinceWakeUp = [this] { return m_sinceWake; };
        e.killSwitchEnabled = [this] { return m_killSwitchEnabled; };
        // The configuration calls this before it begins its lookup, so m_dueTask can start a
        // second createOpenVpnConfig inside the first. The member is emptied before the task runs;
        // otherwise that inner call, which runs the due tasks too, would start the task again
        // without end. The outer text then has number 1, the inner 2, and the outer one is
        // dropped.
        e.runDueTasks = [this] {
            ++m_dueTaskRuns;
            // A task runs once, as the scheduler runs it.
            if (auto task = std::exchange(m_dueTask, nullptr))
                task();
        };
        // Adds up the time instead of sleeping: one resolving adds 50 ms, a second one nested in
        // it makes 100 ms.
        e.pause = [this](std::chrono::milliseconds time) { m_paused += time; };
        e.settings = [this] { return m_settings; };
        e.cas = [this] { return m_caText; };
        e.encryptedPrivateKey = [this](const std::string& passphrase) {
            // Recorded before the key is known to be available, so a refused text leaves its pass
            // phrase here but none in m_handedPassphrases.
            m_keyPassphrases.push_back(passphrase);
            if (!m_keyAvailable)
                return std::string();
            // The pass phrase goes in as the first line of standard input, which is what "-passout
            // stdin" reads. No input pass phrase is given, so client.key has to be unencrypted.
            const auto encrypted = testsupport::run(
                {"/usr/bin/openssl", "pkey", "-in", s_pki->file("client.key"), "-aes256", "-passout", "stdin"},
                passphrase + "\n");
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this callback
            // returns a string.
            EXPECT_EQ(0, encrypted.exitCode) << encrypted.err;
            // Encryption uses a fresh random salt, so running openssl again would give a different
            // text; expand() needs exactly this output.
            m_lastKey = encrypted.out;
            return encrypted.out;
        };
        e.clientCertificate = [] { return testsupport::readFile(s_pki->file("client.crt")); };
        e.deviceId = [] { return std::string("d3v1ce"); };
        e.hardwareValue = [] { return std::string("6a7d"); };
        e.managementSocketPath = [this] { return m_managementPath; };
        e.setKeyPassphrase = [this](const std::string& passphrase) { m_handedPassphrases.push_back(passphrase); };
        e.storeDefaultSite = [this](const std::string& id) { m_defaultSites.push_back(id); };
        return e;
    }

    // A configuration whose lookups answer `addresses` (or never).
    std::unique_ptr<VELOpenVpnConfig> makeConfig(bool udpAllowed, bool tcpAllowed)
    {
        // The factory reads m_answer and m_neverAnswer when a lookup is made, so a test can change
        // them between two texts. m_allowed is shared with the configuration, which lets a test
        // look at the addresses it put there.
        return std::make_unique<VELOpenVpnConfig>(
            udpAllowed, tcpAllowed, environment(), m_allowed, [this](const std::string& host) {
                (void)host;
                ++m_lookups;
                return std::make_unique<FakeLookup>(m_answer, m_neverAnswer);
            });
    }

    // The golden text with its placeholders filled in.
    std::string expand(const std::string& golden) const
    {
        // Call it after createOpenVpnConfig, since {KEY} stands for the key encrypted during that
        // call.
        std::string text = golden;
        // Reads the file, not m_caText: a test may wrap the CA in other text, and the
        // configuration should still hold only the plain certificate. The file's own final line
        // break plus the joining one leave a blank line before the closing tag.
        text = replaceAll(text, "{CA}", testsupport::readFile(s_pki->file("ca.crt")));
        text = replaceAll(text, "{CERT}", testsupport::readFile(s_pki->file("client.crt")));
        text = replaceAll(text, "{KEY}", m_lastKey);
        // This value and the next must match what environment() returns for deviceId and
        // hardwareValue.
        text = replaceAll(text, "{DEVICE}", "d3v1ce");
        text = replaceAll(text, "{HARDWARE}", "6a7d");
        text = replaceAll(text, "{LOG}", m_settings.logFolder);
        text = replaceAll(text, "{RUNDOWN}", m_settings.rundownFile);
        text = replaceAll(text, "{MGMT}", m_managementPath);
        return text;
    }

    static std::unique_ptr<testsupport::TempDir> s_pki;
    testsupport::LogRecorder m_log;
    testsupport::TempDir m_dir{"omvpn-config"};
    VELOpenVpnConfigSettings m_settings;
    std::string m_managementPath;
    std::shared_ptr<VELAllowedAddresses> m_allowed = std::make_shared<VELAllowedAddresses>();

    bool m_operationsAllowed = true;
    // Atomic so that another thread can clear it while createOpenVpnConfig blocks; resolveGateway
    // looks at it between its one-second waits and gives up once it is false.
    std::atomic<bool> m_vpnWanted{true};
    // Old cached answers are allowed only from 0 to 59999 with m_killSwitchEnabled also true; the
    // initial -1 rules them out.
    int64_t m_sinceWake = -1;
    bool m_killSwitchEnabled = false;
    bool m_keyAvailable = true;
    std::string m_caText; // the PKI's CA unless a test changes it
    std::vector<OmHostAddress> m_answer = kTwoAddresses;
    bool m_neverAnswer = false;

    int m_dueTaskRuns = 0;
    std::function<void()> m_dueTask; // what the next run of the due tasks runs
    std::chrono::milliseconds m_paused{0};
    std::vector<std::string> m_keyPassphrases;
    // Gets an entry only when a text is completed, as does m_defaultSites; after an overtaken text
    // both hold just the entry of the one that stands.
    std::vector<std::string> m_handedPassphrases;
    std::vector<std::string> m_defaultSites;
    std::atomic<int> m_lookups{0};
    std::string m_lastKey;
};

// Inline, so that several test sources can include this header without defining the member twice.
inline std::unique_ptr<testsupport::TempDir> ConfigFixture::s_pki;

} // namespace configtest
