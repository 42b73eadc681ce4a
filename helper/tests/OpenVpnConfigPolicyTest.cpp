// The configuration texts the helper gives to openvpn: the engine's own text
// (with its additional tuning lines) passes; a directive that would run a
// program, write a file or reach another socket is refused and named, and a
// text that hides directives from the check in what openvpn reads as
// another line is refused whole.
#include "helper/VELOpenVpnConfigPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kRundown = "/var/lib/ombrix/Tavelo/admin/OmVpnRundown.txt";
const std::string kSocket = "/var/lib/omvpn/_omvpn_t/omvpn-vpn-socket";
const std::string kLogs = "/var/log/ombrix/Tavelo";

VELOpenVpnConfigPolicy policy()
{
    VELOpenVpnConfigPolicy p;
    p.rundownFile = kRundown;
    p.managementSockets = {kSocket, kSocket + "_2"};
    p.logFolder = kLogs;
    return p;
}

const std::string kCaBody = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// The text the engine writes, line by line, with `replace` standing in for
// the line that starts with its first word (or added before the connections)
// and `caBody` for the lines between <ca> and </ca>.
std::string engineText(const std::string& replace = "", const std::string& extra = "",
                       const std::string& caBody = kCaBody)
{
    std::vector<std::string> lines = {
        "<ca>\n" + caBody + "</ca>",
        "<key>", "-----BEGIN ENCRYPTED PRIVATE KEY-----", "MIIE", "-----END ENCRYPTED PRIVATE KEY-----", "</key>",
        "<cert>", "-----BEGIN CERTIFICATE-----", "MIIC", "-----END CERTIFICATE-----", "</cert>",
        "verb 4", "client", "dev tun", "push-peer-info", "setenv UV_VEL peerid:2",
        "setenv UV_VEL_ext \"sessionid:abc random:def\"", "replay-window 512 15", "route-delay 0",
        "log-append \"" + kLogs + "/openvpn.log\"",
        "route-up \"../Resources/client.up.sh '" + kRundown + "' 'DISABLE_SLEEP'\"",
        "route-pre-down \"../Resources/client.down.sh '" + kRundown + "'\"", "script-security 2",
        "management \"" + kSocket + "\" unix", "management-client", "management-hold", "management-query-remote",
        "management-query-passwords", "management-log-cache 50000", "nobind", "float", "resolv-retry 20",
        "server-poll-timeout 10", "persist-key", "mute-replay-warnings", "remote-cert-tls server", "comp-lzo no",
        "data-ciphers-fallback AES-128-CBC", "auth-nocache", "verify-x509-name gw.example.net name", "tun-mtu 1400",
    };
    if (!replace.empty()) {
        const std::string word = replace.substr(0, replace.find(' '));
        for (std::string& line : lines)
            if (line.compare(0, word.size() + 1, word + " ") == 0 || line == word)
                line = replace;
    }
    if (!extra.empty())
        lines.push_back(extra);
    for (const char* line :
         {"<connection>", "fragment 1300", "remote 192.0.2.1 1194 udp", "proto udp", "explicit-exit-notify 1",
          "</connection>", "<connection>", "remote 192.0.2.1 443 tcp", "proto tcp-client", "</connection>", ""})
        lines.push_back(line);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return text;
}

TEST(OpenVpnConfigPolicyTest, EngineTextPassesInItsForms)
{
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"as written", engineText()},
        {"route-up without the sleep flag", engineText("route-up \"../Resources/client.up.sh '" + kRundown + "'\"")},
        {"the TCP management socket", engineText("management \"" + kSocket + "_2\" unix")},
        {"higher verbosity", engineText("verb 7")},
        {"an empty extra line and a comment", engineText("", "\n# tuned\n; also")},
    };
    for (const Row& row : rows) {
        std::string refused;
        EXPECT_TRUE(policy().accepts(row.text, refused)) << row.name << ": refused " << refused;
    }
}

TEST(OpenVpnConfigPolicyTest, DangerousOrUnknownDirectivesAreRefusedByName)
{
    struct Row {
        const char* name;
        std::string replace;
        std::string extra;
        std::string refused;
    };
    const std::string up = "../Resources/client.up.sh '" + kRundown + "'";
    const Row rows[] = {
        {"a program on up", "", "up /tmp/evil.sh", "up"},
        {"a plugin", "", "plugin /tmp/evil.so", "plugin"},
        {"a status file", "", "status /etc/cron.d/x", "status"},
        {"a dashed directive", "", "--up /tmp/evil.sh", "up"},
        {"a bare double dash before a directive", "", "-- plugin /tmp/evil.so", "--"},
        {"a quoted directive", "", "\"up\" /tmp/evil.sh", "up"},
        {"an unknown directive", "", "ignore-unknown-option up", "ignore-unknown-option"},
        {"route-up running another script", "route-up \"/tmp/evil.sh '" + kRundown + "'\"", "", "route-up"},
        {"route-up with a third argument", "route-up \"" + up + " 'DISABLE_SLEEP' x\"", "", "route-up"},
        {"route-up with another rundown file", "route-up \"../Resources/client.up.sh '/etc/passwd'\"", "", "route-up"},
        {"route-pre-down with the sleep flag",
         "route-pre-down \"../Resources/client.down.sh '" + kRundown + "' 'DISABLE_SLEEP'\"", "", "route-pre-down"},
        {"a second word after route-up's command", "route-up \"" + up + "\" extra", "", "route-up"},
        {"management on another socket", "management \"/tmp/sock\" unix", "", "management"},
        {"management on a TCP port", "management 127.0.0.1 7505", "", "management"},
        {"a log outside the log folder", "log-append \"/etc/openvpn.log\"", "", "log-append"},
        {"a log climbing out of the folder", "log-append \"" + kLogs + "/../../../etc/x\"", "", "log-append"},
        {"scripts given passwords", "script-security 3", "", "script-security"},
        {"an environment variable for the hooks", "", "setenv LD_PRELOAD /tmp/evil.so", "setenv"},
        {"an unknown inline block", "", "<tls-auth>\n0a1b\n</tls-auth>", "<tls-auth>"},
        {"a directive inside a connection block", "", "<connection>\nup /tmp/evil.sh\n</connection>", "up"},
    };
    for (const Row& row : rows) {
        std::string refused;
        EXPECT_FALSE(policy().accepts(engineText(row.replace, row.extra), refused)) << row.name;
        EXPECT_EQ(refused, row.refused) << row.name;
    }
}

// The lines inside <ca>: openvpn ends the block where a laxer check would
// read on, so what follows would be directives to openvpn and certificate
// data to the check, until openvpn opens <cert> on a line the check also
// passes over (its data then runs on to the text's own </cert>).
TEST(OpenVpnConfigPolicyTest, DirectivesHiddenFromTheCheckInsideACertificateAreRefused)
{
    const std::string hidden = "plugin /tmp/evil.so\nlog /etc/cron.d/evil\n";
    const std::string begin = "-----BEGIN CERTIFICATE-----\nMIIB\n";
    struct Row {
        const char* name;
        std::string caBody;
        std::string refused;
    };
    const Row rows[] = {
        {"a vertical tab before the closing tag", begin + "\v</ca>\n" + hidden + "\v<cert>\n",
         "line 4: byte 0x0b"},
        {"a form feed before the closing tag", begin + "\f</ca>\n" + hidden + "\f<cert>\n",
         "line 4: byte 0x0c"},
        {"a carriage return before the closing tag", begin + "\r</ca>\n" + hidden + "\r<cert>\n",
         "line 4: byte 0x0d"},
        {"the closing tag after 255 bytes of data", begin + std::string(255, 'A') + "</ca>\n" + hidden +
         std::string(255, 'A') + "<cert>\n", "line 4: longer than 254 bytes"},
        {"text after the closing tag", begin + "</ca>-\n" + hidden + "<cert>-\n", "line 4: not data of <ca>"},
    };
    for (const Row& row : rows) {
        std::string refused;
        EXPECT_FALSE(policy().accepts(engineText("", "", row.caBody), refused)) << row.name;
        EXPECT_EQ(refused, row.refused) << row.name;
    }
}

} // namespace
