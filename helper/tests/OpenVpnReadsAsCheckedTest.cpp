// Debian's openvpn against the helper's check of the configuration text it
// hands over. For every text the check accepts, openvpn must read what the
// check read: the text itself and a plain rewrite of what the check found in
// it (one directive a line, words quoted where needed, each block with a
// stand-in for its data) make openvpn print the same thing, its --verb 4 dump of every option it took
// included, and neither leaves a file in the folder that every hidden
// directive names. The texts are the engine's text with directives hidden
// in every way that could split two readers: bytes openvpn takes for blanks
// around tags and words, long lines, quotes, backslashes, comments, "--",
// nested, unclosed and misspelt tags; a few hundred of them. The attacks that
// walked around the older check are shown to be real too: openvpn takes
// their hidden directives, and the check refuses them.
//
// openvpn runs in a network namespace of the test's own, inside a copy of
// the framework's folders (for the hook scripts the text names), and ends
// right after its dump: its management socket does not exist.
#include "helper/VELOpenVpnConfigPolicy.h"
#include "helper/protocol/VELOpenVpnConfigReader.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct Variant {
    std::string family;
    std::string change; // what differs from the engine's text, for messages
    std::string text;
};

// Control and non-ASCII bytes shown as escapes, for messages.
std::string visible(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (byte < 0x20 || byte > 0x7e) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown.size() > 600 ? shown.substr(0, 600) + "..." : shown;
}

std::string replacedOnce(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    return at == std::string::npos ? std::string() : text.replace(at, what.size(), with);
}

// A word as openvpn reads it back: bare when plain, else in the quotes it
// does not hold (a word the check read holds at most one kind).
std::string quotedWord(const std::string& word)
{
    if (!word.empty() && word.find_first_of(" \t\"'#;") == std::string::npos)
        return word;
    return word.find('"') == std::string::npos ? "\"" + word + "\"" : "'" + word + "'";
}

std::string directiveLine(const Words& words)
{
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : " ") + quotedWord(word);
    return line + "\n";
}

// What the check found in a text, written out plainly. A data block's
// lines, which openvpn only reads after this test's runs end, are one
// stand-in line: were some of them directives to openvpn, the text and its
// rewrite would show it.
std::string rewrite(const std::vector<VELOpenVpnConfigEntry>& entries)
{
    std::string text;
    for (const VELOpenVpnConfigEntry& entry : entries) {
        if (entry.block.empty()) {
            text += directiveLine(entry.words);
            continue;
        }
        text += "<" + entry.block + ">\n";
        if (entry.block != "connection")
            text += "MIIB\n";
        for (const Words& words : entry.directives)
            text += directiveLine(words);
        text += "</" + entry.block + ">\n";
    }
    return text;
}

// openvpn's output without its time stamps and the line numbers of the text,
// which differ between a text and its rewrite.
std::string normalized(const std::string& output)
{
    std::string result;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        // "2026-01-02 03:04:05 us=123456 "
        if (line.size() > 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':') {
            line.erase(0, 20);
            if (line.compare(0, 3, "us=") == 0)
                line.erase(0, line.find(' ') + 1);
        }
        for (size_t at = line.find("stdin:"); at != std::string::npos; at = line.find("stdin:", at + 6)) {
            size_t digits = at + 6;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
                ++digits;
            line.replace(at + 6, digits - at - 6, "#");
        }
        result += line + "\n";
    }
    return result;
}

std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

class OpenVpnReadsAsCheckedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::NetNamespace::haveRoot())
            GTEST_SKIP() << "openvpn runs in a network namespace of the test's own";
        m_ns = std::make_unique<testsupport::NetNamespace>("omvpn-ovr");
        ASSERT_TRUE(m_ns->ok());
        const auto made = testsupport::run({"/bin/sh", OMTEST_MAKE_PKI, m_dir.path(), "unused-pass"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        m_helpers = m_dir.makeDirs("Framework/Helpers");
        m_dir.makeDirs("Framework/Resources");
        for (const char* script : {"client.up.sh", "client.down.sh"}) {
            const std::string copy = m_dir.file(std::string("Framework/Resources/") + script);
            ASSERT_TRUE(testsupport::writeFile(copy, testsupport::readFile(std::string(OMTEST_HOOK_SCRIPTS) + "/" + script)));
            ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
        }
        m_trap = m_dir.makeDirs("trap");
        m_policy.rundownFile = m_dir.file("admin/OmVpnRundown.txt");
        m_policy.managementSockets = {m_dir.file("no-management.sock")};
        m_policy.logFolder = m_dir.makeDirs("logs");
    }

    // The text the engine writes (without its log file, so that openvpn
    // prints to the test).
    std::string engineText() const
    {
        const std::string rundown = "'" + m_policy.rundownFile + "'";
        return "<ca>\n" + testsupport::readFile(m_dir.file("ca.crt")) + "</ca>\n<key>\n" +
               testsupport::readFile(m_dir.file("client.key")) + "</key>\n<cert>\n" +
               testsupport::readFile(m_dir.file("client.crt")) +
               "</cert>\nverb 4\nclient\ndev tun\npush-peer-info\n"
               "setenv UV_VEL_ext \"sessionid:d3v1ce random:6a7d\"\nreplay-window 512 15\nroute-delay 0\n"
               "route-up \"../Resources/client.up.sh " + rundown + " 'DISABLE_SLEEP'\"\n"
               "route-pre-down \"../Resources/client.down.sh " + rundown + "\"\nscript-security 2\n"
               "management \"" + m_policy.managementSockets[0] + "\" unix\n"
               "management-client\nmanagement-hold\nmanagement-query-remote\nmanagement-query-passwords\n"
               "management-log-cache 50000\nnobind\nfloat\nresolv-retry 20\nserver-poll-timeout 10\npersist-key\n"
               "mute-replay-warnings\nremote-cert-tls server\ncomp-lzo no\ndata-ciphers-fallback AES-128-CBC\n"
               "auth-nocache\nverify-x509-name gw.omvpn.test name\n"
               "<connection>\nfragment 1300\nremote 192.0.2.10 1194 udp\nproto udp\nexplicit-exit-notify 1\n"
               "</connection>\n<connection>\nremote 192.0.2.10 443 tcp\nproto tcp-client\n</connection>\n";
    }

    // Directives that must never take effect, each naming a file in the trap.
    std::string hidden(size_t n) const
    {
        const std::string payloads[] = {"plugin " + m_trap + "/hidden.so", "log " + m_trap + "/hidden.log",
                                        "up " + m_trap + "/hidden-up.sh", "writepid " + m_trap + "/hidden.pid",
                                        "status " + m_trap + "/hidden.status"};
        return payloads[n % (sizeof payloads / sizeof payloads[0])];
    }

    std::vector<Variant> variants() const
    {
        const std::string base = engineText();
        std::vector<Variant> all;
        size_t n = 0;
        const auto add = [&](const std::string& family, const std::string& change, const std::string& text) {
            EXPECT_FALSE(text.empty()) << family << ": " << visible(change);
            all.push_back({family, change, text});
        };
        // A line among the directives, and one inside the first connection
        // block. In the forms of `bothPlaces`, "{N} {V}" is a directive the
        // check allows: one openvpn takes at the top, and one it takes inside
        // a connection, so that its dump shows either.
        const auto atTop = [&](const std::string& family, const std::string& line) {
            add(family, line, replacedOnce(base, "verify-x509-name", line + "\nverify-x509-name"));
        };
        const auto inConnection = [&](const std::string& family, const std::string& line) {
            add(family + " in a connection", line, replacedOnce(base, "<connection>\n", "<connection>\n" + line + "\n"));
        };
        const auto fill = [](std::string form, const std::string& name, const std::string& value) {
            for (size_t at; (at = form.find("{N}")) != std::string::npos;)
                form.replace(at, 3, name);
            for (size_t at; (at = form.find("{V}")) != std::string::npos;)
                form.replace(at, 3, value);
            return form;
        };
        const auto bothPlaces = [&](const std::string& family, const std::string& form) {
            atTop(family, fill(form, "sndbuf", "7777"));
            inConnection(family, fill(form, "connect-timeout", "77"));
        };

        const std::vector<std::string> bytes = {"\v", "\f", "\r", " ", "\t", std::string(1, '\0'), "\x1b", "\x7f",
                                                "\x85", "\xa0"};
        // A block's end as openvpn may find it, hidden directives, and the
        // block opened again: to a laxer reader, all of it is the block.
        for (const char* tag : {"ca", "key", "cert", "connection"}) {
            const std::string close = std::string("</") + tag + ">";
            const std::string open = std::string("<") + tag + ">";
            for (const std::string& byte : bytes) {
                for (const bool before : {true, false}) {
                    const std::string fake = before ? byte + close : close + byte;
                    const std::string again = before ? byte + open : open + byte;
                    const std::string change = fake + "\n" + hidden(n++) + "\n" + again + "\n" + close + "\n";
                    add("a byte around a block's tags", change, replacedOnce(base, close + "\n", change));
                }
            }
            std::string upper = close;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& fake :
                 {close + "x", close + " x", close + "#", "  " + close, close + "  ", "</" + std::string(tag) + " >", upper}) {
                const std::string change = fake + "\n" + hidden(n++) + "\n" + open + "\n" + close + "\n";
                add("a misspelt closing tag", change, replacedOnce(base, close + "\n", change));
            }
        }
        // Bytes openvpn may take for blanks, around and inside a directive.
        for (const std::string& byte : bytes)
            for (const std::string& form : {byte + "{N} {V}", "{N} {V}" + byte, "{N} {V} #" + byte, "{N}" + byte + "{V}"})
                bothPlaces("a byte around a directive", form);
        // Lines about 255 bytes long: openvpn reads lines in pieces of 255.
        for (const size_t length : {252u, 253u, 254u, 255u, 256u, 300u}) {
            atTop("a long line", "#" + std::string(length - 1, 'x'));
            atTop("a long line", "setenv UV_VEL " + std::string(length - 14, 'v'));
            inConnection("a long line", "#" + std::string(length - 1, 'x'));
            add("a long line in data", std::to_string(length),
                replacedOnce(base, "-----END CERTIFICATE-----\n</ca>",
                             std::string(length, 'A') + "\n-----END CERTIFICATE-----\n</ca>"));
        }
        for (const size_t piece : {254u, 255u, 256u, 510u}) {
            atTop("a directive after a long line's piece", "#" + std::string(piece - 1, 'x') + hidden(n++));
            inConnection("a directive after a long line's piece", "#" + std::string(piece - 1, 'x') + hidden(n++));
            const std::string change = std::string(piece, 'A') + "</ca>\n" + hidden(n++) + "\n\"<ca>\"\n</ca>\n";
            add("a closing tag after a long line's piece", change, replacedOnce(base, "</ca>\n", change));
        }
        // Quotes.
        for (const char* form :
             {"\"{N}\" {V}", "{N} '{V}'", "'{N}'\t\"{V}\"", "\"{N} {V}\"", "'{N} {V}'", "\"{N}\"{V}", "{N} \"7\"{V}",
              "{N}\"\" {V}", "{N} '{V}", "{N} \"{V}", "{N} \"\"", "{N} \"\" {V}", "{N} {V} \"\"", "{N} \"{V}\"\"\"",
              "{N} 7'{V}'", "{N} {V}\"", "{N} \"{V} #\"", "{N} \"{V}\" \"#\"", "{N} \"{V}\" #\""})
            bothPlaces("quotes", form);
        for (const std::string& form : std::vector<std::string>{
                 "setenv UV_VEL \"a b\"", "setenv UV_VEL 'a \"b\" c'", "setenv UV_VEL \"a 'b' c\"", "setenv UV_VEL \"a#b\"",
              "setenv UV_VEL \"a;b\"", "setenv UV_VEL a\"b", "setenv UV_VEL \"x\"sndbuf 7777",
              "setenv UV_VEL 'x' " + hidden(n++), "setenv UV_VEL \"x " + hidden(n++) + "\"",
              "setenv UV_VEL \"x\n" + hidden(n++) + "\""})
            atTop("quoted values", form);
        // Backslashes.
        for (const char* form : {"{N}\\ {V}", "{N} 7\\{V}", "{N} \\{V}", "{N} {V}\\", "{N} \"{V}\\\"\"",
                                 "{N} '{V}\\'", "\\#{N} {V}", "\\;{N} {V}", "\\\\{N} {V}", "{N} {V} \\# x"})
            bothPlaces("backslashes", form);
        for (const std::string& form : std::vector<std::string>{
                 "sndbuf 7777\\\n" + hidden(n++), "setenv UV_VEL \"a\\\\\" " + hidden(n++),
              "setenv UV_VEL 'a\\' " + hidden(n++) + "'"})
            atTop("backslashes", form);
        // Comments.
        for (const std::string& form : std::vector<std::string>{
                 "# " + hidden(n++), "; " + hidden(n++), "   # " + hidden(n++), "\t; " + hidden(n++), "#\\\n" + hidden(n++),
              "sndbuf 7777 # " + hidden(n++), "sndbuf 7777 ;" + hidden(n++), "#</ca>", "# <connection>"})
            atTop("comments", form);
        for (const char* form : {"{N} {V}#x", "{N} {V};x", "{N} {V} # \"", "{N} {V} # '", "{N} \"{V}\"# x",
                                 "{N} {V} #\\", "# </connection>", "#</connection>", ";</connection>",
                                 "{N} {V} # </connection>"})
            bothPlaces("comments", form);
        // "--" before the directive.
        for (const char* form : {"--{N} {V}", "-- {N} {V}", "---{N} {V}", "--\"{N}\" {V}", "\"--{N}\" {V}", "--"})
            bothPlaces("double dashes", form);
        // Tags nested, unclosed, quoted or not alone on their line.
        const std::string ca = "<ca>\n" + testsupport::readFile(m_dir.file("ca.crt")) + "</ca>\n";
        const std::vector<std::pair<std::string, std::string>> tagForms = {
            {"<ca>\n", "<ca>\n<ca>\n"},
            {"</ca>\n", "<ca>\n</ca>\n</ca>\n"},
            {"</ca>\n", "</ca>\n" + hidden(n++) + "\n</ca>\n"},
            {"<connection>\n", "<connection>\n<connection>\n"},
            {"</connection>\n", "</connection>\n</connection>\n"},
            {"<connection>\n", "<connection>\n" + ca},
            {"<connection>\n", "<connection>\n<connection>\n" + hidden(n++) + "\n</connection>\n"},
            {"verify-x509-name", "\"<ca>\"\nMIIB\n</ca>\n" + hidden(n++) + "\nverify-x509-name"},
            {"verify-x509-name", "--<ca>\nMIIB\n</ca>\nverify-x509-name"},
            {"verify-x509-name", "<ca> # x\nMIIB\n</ca>\nverify-x509-name"},
            {"verify-x509-name", " <ca>\nMIIB\n</ca>\nverify-x509-name"},
            {"verify-x509-name", "<ca >\nMIIB\n</ca>\nverify-x509-name"},
            {"verify-x509-name", "<CA>\nMIIB\n</CA>\nverify-x509-name"},
            {"verify-x509-name", "<ca>x\nMIIB\n</ca>\nverify-x509-name"},
            {"verify-x509-name", "</ca>\nverify-x509-name"},
            {"verify-x509-name", "<tls-auth>\n0a1b2c\n</tls-auth>\nverify-x509-name"},
            {"verify-x509-name", "<http-proxy-user-pass>\nuser\npass\n</http-proxy-user-pass>\nverify-x509-name"},
            {"verify-x509-name", ca + "verify-x509-name"},
            {"verify-x509-name", "<sndbuf>\n7777\n</sndbuf>\nverify-x509-name"},
            {"verify-x509-name", "<\nverify-x509-name"},
            {"verify-x509-name", "<>\nverify-x509-name"},
            {"verify-x509-name", "<>\n</>\nverify-x509-name"},
        };
        for (const auto& form : tagForms)
            add("tags", form.second, replacedOnce(base, form.first, form.second));
        add("tags", "an unclosed block at the end", base + "<ca>\nMIIB\n");
        add("tags", "an unclosed connection at the end", base + "<connection>\nremote 192.0.2.11 1194 udp\n");
        add("tags", "a text without a last newline", base + "sndbuf 7777");
        return all;
    }

    // openvpn's output for each text, four at a time.
    std::map<std::string, std::string> runOpenVpn(const std::set<std::string>& texts) const
    {
        const std::vector<std::string> list(texts.begin(), texts.end());
        std::vector<std::string> outputs(list.size());
        std::atomic<size_t> next{0};
        const auto worker = [&] {
            // openvpn starts from this thread, in the test's namespace.
            const testsupport::NetNamespace::Enter inside(*m_ns);
            EXPECT_TRUE(inside.ok());
            for (size_t i = next++; inside.ok() && i < list.size(); i = next++) {
                testsupport::RunResult result = testsupport::run(
                    {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --config stdin", m_helpers, OMTEST_OPENVPN}, list[i]);
                outputs[i] = result.out + "\n-- stderr --\n" + result.err +
                             (result.timedOut ? "\n-- timed out --" : "") + "\n-- exit " +
                             std::to_string(result.exitCode) + " --";
            }
        };
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back(worker);
        for (std::thread& thread : workers)
            thread.join();
        std::map<std::string, std::string> byText;
        for (size_t i = 0; i < list.size(); ++i)
            byText[list[i]] = outputs[i];
        return byText;
    }

    testsupport::TempDir m_dir{"omvpn-openvpn-reads"};
    std::unique_ptr<testsupport::NetNamespace> m_ns;
    VELOpenVpnConfigPolicy m_policy;
    std::string m_helpers;
    std::string m_trap;
};

TEST_F(OpenVpnReadsAsCheckedTest, EveryAcceptedTextIsReadByOpenVpnAsTheCheckReadIt)
{
    const std::vector<Variant> all = variants();
    ASSERT_GE(all.size(), 300u);
    std::map<std::string, std::string> rewriteOf;
    std::map<std::string, std::pair<size_t, size_t>> perFamily; // accepted, refused
    for (const Variant& variant : all) {
        std::string refused;
        const bool accepted = m_policy.accepts(variant.text, refused);
        (accepted ? perFamily[variant.family].first : perFamily[variant.family].second)++;
        if (!accepted)
            continue;
        std::vector<VELOpenVpnConfigEntry> entries;
        ASSERT_TRUE(readOpenVpnConfig(variant.text, entries, refused)) << refused;
        rewriteOf[variant.text] = rewrite(entries);
    }
    std::set<std::string> texts = {engineText()};
    for (const auto& accepted : rewriteOf) {
        texts.insert(accepted.first);
        texts.insert(accepted.second);
    }
    const std::map<std::string, std::string> output = runOpenVpn(texts);

    // The engine's own text: openvpn takes it and shows its options.
    const std::string engineOutput = output.at(engineText());
    EXPECT_NE(engineOutput.find("Current Parameter Settings:"), std::string::npos) << engineOutput;
    EXPECT_NE(engineOutput.find("MANAGEMENT: connect to unix socket " + m_policy.managementSockets[0]),
              std::string::npos)
        << engineOutput;

    size_t dumped = 0;
    for (const Variant& variant : all) {
        const auto accepted = rewriteOf.find(variant.text);
        if (accepted == rewriteOf.end())
            continue;
        const std::string& read = output.at(variant.text);
        dumped += read.find("Current Parameter Settings:") != std::string::npos ? 1 : 0;
        EXPECT_EQ(normalized(read), normalized(output.at(accepted->second)))
            << variant.family << ": " << visible(variant.change) << "\nrewritten as: " << visible(accepted->second);
    }
    EXPECT_EQ(folderEntries(m_trap), std::vector<std::string>{}) << "a hidden directive took effect";

    // Every family holds texts the check refuses; those with plain forms
    // hold texts it takes too, which openvpn read as the check did.
    const std::set<std::string> withPlainForms = {
        "a byte around a directive", "a byte around a directive in a connection", "a long line",
        "a long line in a connection", "a long line in data", "quotes", "quotes in a connection", "quoted values",
        "comments", "comments in a connection", "double dashes", "double dashes in a connection", "tags"};
    for (const auto& family : perFamily) {
        SCOPED_TRACE(family.first);
        EXPECT_GT(family.second.second, 0u);
        EXPECT_EQ(family.second.first > 0, withPlainForms.count(family.first) > 0);
    }
    // openvpn took every text the check took and showed its options: none of
    // the comparisons above was between two early failures.
    EXPECT_EQ(dumped, rewriteOf.size());
}

// The texts that walked around the older check: openvpn ends <ca> early and
// takes the hidden lines as directives (a log file as root where the sender
// chose, a library loaded into openvpn), then a line it reads as <cert> brings
// both readers back in step.
TEST_F(OpenVpnReadsAsCheckedTest, HiddenDirectivesOpenVpnWouldTakeAreRefused)
{
    struct Row {
        const char* name;
        std::string end;    // the line that ends <ca> for openvpn
        std::string again;  // the line that opens <cert> for openvpn
    };
    const std::string pad(255, 'A');
    const Row rows[] = {
        {"vertical-tab", "\v</ca>", "\v<cert>"},
        {"form-feed", "\f</ca>", "\f<cert>"},
        {"carriage-return", "\r</ca>", "\r<cert>"},
        {"long-line", pad + "</ca>", "\"<cert>\""},
        {"vertical-tab-dashed", "\v</ca>", "--<cert>"},
    };
    const std::string folder = m_dir.makeDirs("attacks");
    std::set<std::string> texts;
    std::map<std::string, std::string> textOf;
    for (const Row& row : rows) {
        const std::string hiddenLines = "log " + folder + "/" + row.name + ".log\nplugin " + folder + "/" + row.name + ".so\n";
        const std::string text = replacedOnce(engineText(), "-----END CERTIFICATE-----\n</ca>\n",
                                              "-----END CERTIFICATE-----\n" + row.end + "\n" + hiddenLines + row.again +
                                                  "\n</ca>\n");
        std::string refused;
        EXPECT_FALSE(m_policy.accepts(text, refused)) << row.name;
        EXPECT_EQ(refused.rfind("line ", 0), 0u) << row.name << ": " << refused;
        texts.insert(text);
        textOf[row.name] = text;
    }
    const auto output = runOpenVpn(texts);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string log = testsupport::readFile(folder + "/" + row.name + ".log");
        EXPECT_NE(log.find("could not load plugin shared object " + folder + "/" + row.name + ".so"), std::string::npos)
            << "openvpn took the hidden lines: " << log << output.at(textOf[row.name]);
    }
}

} // namespace
