// The configuration text as openvpn reads it: words, quotes, comments and
// blocks in the plain forms both readers agree on; every form where openvpn
// could see another line, another word or another block end is refused with
// the line it was found on. (Debian's openvpn reads the same texts in the
// helper's differential test.)
#include "helper/protocol/VELOpenVpnConfigReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Each line is given to readOpenVpnConfigLine alone, so these rows cover word splitting without
// blocks or line numbers.
TEST(OpenVpnConfigReaderTest, DirectivesSplitIntoOpenVpnsWords)
{
    struct Row {
        std::string line;
        Words words;
    };
    // Quotes are removed and whatever they enclose stays in one word, comment signs and the other
    // kind of quote included. Two leading dashes are dropped only when something follows them, so
    // "---" becomes "-" while "--" stays. A comment sign counts only at the start of a word. The
    // last row is 6 bytes of text and 248 blanks, 254 in all, the longest line accepted.
    const Row rows[] = {
        {"  remote  host 1194 udp ", {"remote", "host", "1194", "udp"}},
        {"\tverb\t4\t", {"verb", "4"}},
        {"route-up \"a 'b c' d\"", {"route-up", "a 'b c' d"}},
        {"x 'a \"b\" c'", {"x", "a \"b\" c"}},
        {"x \"a #b;c\"", {"x", "a #b;c"}},
        {"\"verb\" '3'", {"verb", "3"}},
        {"--verb 3", {"verb", "3"}},
        // openvpn itself names "--" as the unknown directive here.
        {"-- plugin x", {"--", "plugin", "x"}},
        {"--- plugin x", {"-", "plugin", "x"}},
        {"verb 3 # a comment", {"verb", "3"}},
        {"verb 3 ;a comment", {"verb", "3"}},
        {"verb \"3\" #a comment \\ \"", {"verb", "3"}},
        {"# remote host", {}},
        {"   ; remote host", {}},
        {"", {}},
        {"   ", {}},
        {"verb 3" + std::string(248, ' '), {"verb", "3"}},
    };
    for (const Row& row : rows) {
        Words words;
        std::string refused;
        EXPECT_TRUE(readOpenVpnConfigLine(row.line, words, refused)) << row.line << ": " << refused;
        // A comment or a blank line is accepted with no words, which a caller must tell apart from
        // a refusal by the return value.
        EXPECT_EQ(words, row.words) << row.line;
    }
}

// One text holds both kinds of block between plain directives, so the order of the entries is
// checked together with their contents.
TEST(OpenVpnConfigReaderTest, BlocksHoldDataOrDirectivesInOrder)
{
    // The blank line inside <ca> must survive as data, while the blank line and the comment inside
    // <connection> must vanish. The last line has no newline and still has to be read.
    const std::string text = "verb 3\n"
                             "<ca>\n-----BEGIN CERTIFICATE-----\nMIIB+/==\n\n-----END CERTIFICATE-----\n</ca>\n"
                             "# between\n"
                             "<connection>\nremote 192.0.2.1 1194 udp\n# inside\n\n\"proto\" udp\n</connection>\n"
                             "<tls-auth>\n-----BEGIN OpenVPN Static key V1-----\n0a1b2c\n</tls-auth>\n"
                             "client";
    std::vector<VELOpenVpnConfigEntry> entries;
    std::string refused;
    ASSERT_TRUE(readOpenVpnConfig(text, entries, refused)) << refused;
    // The five entries are verb, ca, connection, tls-auth and client. The comment between the
    // blocks makes no entry.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].words, (Words{"verb", "3"}));
    EXPECT_EQ(entries[1].block, "ca");
    EXPECT_EQ(entries[1].data,
              (Words{"-----BEGIN CERTIFICATE-----", "MIIB+/==", "", "-----END CERTIFICATE-----"}));
    EXPECT_EQ(entries[2].block, "connection");
    // Lines of a connection block are split into words like top-level ones, so the quoted "proto"
    // arrives without its quotes. Data blocks keep their lines whole instead.
    EXPECT_EQ(entries[2].directives, (std::vector<Words>{{"remote", "192.0.2.1", "1194", "udp"}, {"proto", "udp"}}));
    EXPECT_EQ(entries[3].block, "tls-auth");
    EXPECT_EQ(entries[3].data, (Words{"-----BEGIN OpenVPN Static key V1-----", "0a1b2c"}));
    EXPECT_EQ(entries[4].words, Words{"client"});
    // An entry for a plain directive has an empty block name, which is what separates it from a
    // block's entry.
    EXPECT_TRUE(entries[4].data.empty() && entries[4].block.empty());
}

// Each text would read differently to a reader that is less strict than
// openvpn, or to openvpn itself.
TEST(OpenVpnConfigReaderTest, FormsOpenVpnMightReadOtherwiseAreRefusedWithTheirLine)
{
    struct Row {
        const char* name;
        std::string text;
        // The whole message is compared, so a row also pins the line number and which rule is
        // reported when a text breaks several.
        std::string refused;
    };
    const std::string ca = "<ca>\nMIIB\n";
    // The NUL row passes its length of 13, since a string built from the bare literal would end at
    // the NUL and lose the second directive. In the row of 255 data bytes, the A's fill one piece
    // exactly, so the "</ca>" behind them would begin the next piece and could pass for a closing
    // tag. The comment row is "#" and 254 more bytes, one over the limit, which shows that
    // comments are measured too. A block left open is found only at the end of the text, so its
    // message names the block and no line.
    const Row rows[] = {
        // openvpn skips every isspace byte before a closing tag.
        {"a vertical tab before a closing tag", ca + "\v</ca>\nplugin /x.so\n\v<cert>\n</ca>\n", "line 3: byte 0x0b"},
        {"a form feed before a closing tag", ca + "\f</ca>\nlog /x\n", "line 3: byte 0x0c"},
        {"a carriage return before a closing tag", ca + "\r</ca>\n", "line 3: byte 0x0d"},
        {"a line ending in a carriage return", "verb 3\r\n", "line 1: byte 0x0d"},
        {"a NUL byte", std::string("verb 3\0up /x\n", 13), "line 1: byte 0x00"},
        {"an escape byte", "verb 3\x1b\n", "line 1: byte 0x1b"},
        {"a delete byte", "verb 3\x7f\n", "line 1: byte 0x7f"},
        {"a byte above ASCII", "setenv UV_VEL \"\xc3\xa9\"\n", "line 1: byte 0xc3"},
        // openvpn reads lines in pieces of 255 bytes.
        {"a data line of 255 bytes", ca + std::string(255, 'A') + "</ca>\n</ca>\n", "line 3: longer than 254 bytes"},
        {"a comment of 255 bytes", "#" + std::string(254, 'x') + "\n", "line 1: longer than 254 bytes"},
        // Only the exact closing tag ends a block; data is only PEM.
        {"text after a closing tag", ca + "</ca>x\nup /x\n</ca>\n", "line 3: not data of <ca>"},
        {"a blank before a closing tag", ca + " </ca>\n", "line 3: not data of <ca>"},
        {"a closing tag of another case", ca + "</CA>\n", "line 3: not data of <ca>"},
        {"a block inside a data block", ca + "<cert>\n", "line 3: not data of <ca>"},
        {"a comment inside a data block", ca + "# x\n", "line 3: not data of <ca>"},
        {"a PEM header", "<key>\nProc-Type: 4,ENCRYPTED\n", "line 2: not data of <key>"},
        {"a directive inside a data block", ca + "up /x\n", "line 3: not data of <ca>"},
        {"a block left open", ca + "-----END CERTIFICATE-----\n", "<ca> is not closed"},
        // What openvpn could take for a tag.
        {"a block inside a connection", "<connection>\n<ca>\n", "line 2: '<' starting a directive"},
        {"text after a connection's closing tag", "<connection>\n</connection>x\nup /x\n",
         "line 2: '<' starting a directive"},
        {"an indented closing tag", "<connection>\n  </connection>\n", "line 2: '<' starting a directive"},
        {"a quoted tag", "\"<ca>\"\nMIIB\n</ca>\n", "line 1: '<' starting a directive"},
        {"a dashed tag", "--<ca>\n", "line 1: '<' starting a directive"},
        {"a tag with a comment", "<ca> # x\n", "line 1: '<' starting a directive"},
        {"an indented tag", " <ca>\n", "line 1: '<' starting a directive"},
        {"a closing tag outside a block", "</ca>\n", "line 1: '<' starting a directive"},
        // Quotes, backslashes and comment signs where openvpn's meaning is
        // not plain.
        {"a quote left open", "verb \"3\n", "line 1: a quote that is not closed"},
        {"an empty quoted word", "setenv UV_VEL \"\"\n", "line 1: an empty quoted word"},
        {"a quoted word running on", "verb \"3\"4\n", "line 1: a quoted word that runs on"},
        {"a comment right after a quote", "verb \"3\"#x\n", "line 1: a quoted word that runs on"},
        {"a quote inside a word", "ve\"rb\" 3\n", "line 1: '\"' inside a word"},
        {"a single quote inside a word", "setenv UV_VEL a'b\n", "line 1: ''' inside a word"},
        {"an escaped blank", "verb\\ 3\n", "line 1: a backslash"},
        {"a backslash ending the line", "setenv UV_VEL x\\\nup /x\n", "line 1: a backslash"},
        {"a backslash in double quotes", "setenv UV_VEL \"a\\\"b\"\n", "line 1: a backslash"},
        {"a backslash in single quotes", "setenv UV_VEL 'a\\b'\n", "line 1: a backslash"},
        {"a comment sign inside a word", "verb 3#x\n", "line 1: '#' inside a word"},
        {"a semicolon inside a word", "verb 3;x\n", "line 1: ';' inside a word"},
        {"a second line's fault", "verb 3\n\tverb \"4\n", "line 2: a quote that is not closed"},
    };
    for (const Row& row : rows) {
        std::vector<VELOpenVpnConfigEntry> entries;
        std::string refused;
        EXPECT_FALSE(readOpenVpnConfig(row.text, entries, refused)) << row.name;
        EXPECT_EQ(refused, row.refused) << row.name;
    }
}

// The single-line reader has no block to open or close, so even a well-formed tag is refused here,
// along with the control bytes, open quotes and backslashes that the whole-text reader refuses.
TEST(OpenVpnConfigReaderTest, ALineOnItsOwnIsReadByTheSameRules)
{
    for (const char* line : {"<ca>", "</connection>", "tun-mtu 1400\r", "tun-mtu\v1400", "mssfix \"1300", "a\\b"}) {
        Words words;
        std::string refused;
        EXPECT_FALSE(readOpenVpnConfigLine(line, words, refused)) << line;
        EXPECT_FALSE(refused.empty()) << line;
    }
    Words words;
    std::string refused;
    // The prefix "tun-mtu " is 8 bytes, so 247 digits make 255 and are refused, while the 246
    // digits below make 254 and pass. The two calls fix the limit from both sides.
    EXPECT_FALSE(readOpenVpnConfigLine("tun-mtu " + std::string(247, '1'), words, refused));
    // The message carries no "line N:" prefix here, because a line read on its own has no position
    // in a text.
    EXPECT_EQ(refused, "longer than 254 bytes");
    EXPECT_TRUE(readOpenVpnConfigLine("tun-mtu " + std::string(246, '1'), words, refused)) << refused;
}

} // namespace
