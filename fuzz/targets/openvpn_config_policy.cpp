// The openvpn configuration text the engine hands the helper, judged by the
// helper's policy. For a text the policy accepts, a second reading must find
// the same: the text's entries written out plainly (one directive a line,
// words quoted where they need it, each block with its own lines) are read
// again as the same entries and are accepted again, and each directive line
// read on its own gives the same words.
//
// Links: omvpn_helper_protocol omvpn_common
// Sources: helper/VELOpenVpnConfigPolicy.cpp
#include "fuzz/support/FuzzInput.h"
#include "helper/VELOpenVpnConfigPolicy.h"
#include "helper/protocol/VELOpenVpnConfigReader.h"

namespace {

const VELOpenVpnConfigPolicy& policy()
{
    static const VELOpenVpnConfigPolicy instance = [] {
        VELOpenVpnConfigPolicy p;
        p.rundownFile = "/var/lib/ombrix/Tavelo/admin/OmVpnRundown.txt";
        p.managementSockets = {"/var/lib/omvpn/_omvpn/omvpn-vpn-socket", "/var/lib/omvpn/_omvpn/omvpn-vpn-socket_2"};
        p.logFolder = "/var/log/ombrix";
        return p;
    }();
    return instance;
}

// A word as a line can hold it: bare when it has nothing a bare word may not
// hold, otherwise in the quote it does not contain.
std::string quoted(const std::string& word)
{
    if (word.find_first_of(" \t\"'#;") == std::string::npos)
        return word;
    return word.find('"') == std::string::npos ? "\"" + word + "\"" : "'" + word + "'";
}

std::string directiveLine(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : " ") + quoted(word);
    return line;
}

std::string plainRewrite(const std::vector<VELOpenVpnConfigEntry>& entries)
{
    std::string text;
    for (const VELOpenVpnConfigEntry& entry : entries) {
        if (entry.block.empty()) {
            text += directiveLine(entry.words) + "\n";
            continue;
        }
        text += "<" + entry.block + ">\n";
        for (const auto& words : entry.directives)
            text += directiveLine(words) + "\n";
        for (const std::string& line : entry.data)
            text += line + "\n";
        text += "</" + entry.block + ">\n";
    }
    return text;
}

bool sameEntries(const std::vector<VELOpenVpnConfigEntry>& a, const std::vector<VELOpenVpnConfigEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].words != b[i].words || a[i].block != b[i].block || a[i].data != b[i].data ||
            a[i].directives != b[i].directives)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string refused;
    const bool accepted = policy().accepts(text, refused);
    std::vector<VELOpenVpnConfigEntry> entries;
    std::string unread;
    const bool read = readOpenVpnConfig(text, entries, unread);
    // The policy judges what the reader finds: it never takes a text the
    // reader refuses.
    OMVPN_FUZZ_CHECK(read || !accepted);
    if (!accepted)
        return 0;

    for (const VELOpenVpnConfigEntry& entry : entries) {
        if (!entry.block.empty())
            continue;
        std::vector<std::string> words;
        std::string why;
        OMVPN_FUZZ_CHECK(readOpenVpnConfigLine(directiveLine(entry.words), words, why));
        OMVPN_FUZZ_CHECK(words == entry.words);
    }

    const std::string rewrite = plainRewrite(entries);
    std::vector<VELOpenVpnConfigEntry> again;
    // A rewritten line may outgrow openvpn's line length by its quotes alone;
    // such a text is refused as a whole, which says nothing about the first.
    if (!readOpenVpnConfig(rewrite, again, unread)) {
        OMVPN_FUZZ_CHECK(unread.find("long") != std::string::npos);
        return 0;
    }
    OMVPN_FUZZ_CHECK(sameEntries(entries, again));
    OMVPN_FUZZ_CHECK(policy().accepts(rewrite, refused));
    return 0;
}
