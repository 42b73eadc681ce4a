// The built OmVpnSDK library exports its API and nothing else: every symbol
// it defines for others is an om_ function or belongs to one of the
// OmVpnSDK API classes, which its installed headers declare, and those are
// all there. The helper-tool client it shares with the engine is its own.
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs nm over the built library and checks the symbol names it prints from two sides. Each test
// calls exportedSymbols for its own fresh list: one passes every name through isApi, the other
// looks up a fixed set of exact names. This table drives the first check, so a class that becomes
// part of the exported API has to be listed here or its symbols fail. Entries carry no namespace,
// because isApi puts "OmVpnSDK::" in front.
const char* const kApiClasses[] = {"OmVpnIpcData",      "Site",        "SiteList",
                                   "SiteGroup",         "SiteGroupList", "NetworkInfo",
                                   "NetworkInfoList",   "VpnBypassAppInfo", "VpnBypassAppsList",
                                   "ProtectionFeatureStatistics", "ClientMessage", "TelemetryEventData",
                                   "OmVpn", "OmVpnPrivate", "IRetryProvider", "IVpnStatusCallback",
                                   "IVpnErrorCallback", "IVpnBackendMessageCallback", "NetworkRequestCallback",
                                   "ITelemetryCallback", "ICaptivePortalDetectionCallback", "IOmVpnPrivateCallbacks"};

// Defined dynamic symbols, demangled, one per entry.
std::vector<std::string> exportedSymbols()
{
    // The demangling of -C is what makes the prefixes in isApi and the expected names below
    // comparable. A non-zero exit is recorded as a failure but does not stop the parsing.
    const auto result = testsupport::run({"/usr/bin/nm", "-D", "--defined-only", "-C", OMTEST_SDK_LIBRARY});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> symbols;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        const size_t first = line.find(' ');
        // A line with fewer than two spaces leaves this at npos and is dropped. Only two spaces
        // are looked for, so a name keeps its own: "00001139 T om::f(unsigned long) const" yields
        // "om::f(unsigned long) const".
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second != std::string::npos)
            symbols.push_back(line.substr(second + 1));
    }
    return symbols;
}

bool isApi(const std::string& symbol)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (symbol.rfind("om_", 0) == 0)
        return true;
    std::vector<std::string> classes;
    for (const char* name : kApiClasses)
        classes.push_back(std::string("OmVpnSDK::") + name);
    for (const std::string& cls : classes) {
        for (const std::string& prefix : {cls + "::", "typeinfo for " + cls, "typeinfo name for " + cls,
                                          "vtable for " + cls}) {
            // A prefix ending in a colon accepts any member, while the typeinfo and vtable forms
            // must be the whole symbol. Otherwise "vtable for OmVpnSDK::Site" would also let
            // through a class named SiteExtra.
            if (symbol.rfind(prefix, 0) == 0
                && (prefix.back() == ':' || symbol.size() == prefix.size()))
                return true;
        }
    }
    return false;
}

TEST(OmVpnSdkExports, OnlyTheApi)
{
    const auto symbols = exportedSymbols();
    // With no symbols the loop below would pass without having checked anything.
    ASSERT_FALSE(symbols.empty());
    for (const auto& symbol : symbols)
        EXPECT_TRUE(isApi(symbol)) << "exported but not API: " << symbol;
}

TEST(OmVpnSdkExports, TheWholeApi)
{
    const auto symbols = exportedSymbols();
    // Distinct symbols can demangle to the same text, as constructor variants do, so the set makes
    // each count 0 or 1.
    const std::set<std::string> all(symbols.begin(), symbols.end());
    for (const char* expected :
         {"OmVpnSDK::OmVpn::instance()", "OmVpnSDK::OmVpnPrivate::instance()",
          "OmVpnSDK::OmVpn::initialize(char const*, char const*, char const*, char const*)",
          "vtable for OmVpnSDK::IVpnStatusCallback",
          "OmVpnSDK::OmVpnIpcData::createUiRequest()", "OmVpnSDK::OmVpnIpcData::setData(unsigned char const*, unsigned long)",
          "OmVpnSDK::OmVpnIpcData::operator=(OmVpnSDK::OmVpnIpcData const&)",
          "OmVpnSDK::SiteList::getSiteAt(unsigned long) const", "OmVpnSDK::VpnBypassAppsList::applyBypassAppChanges()",
          "OmVpnSDK::ClientMessage::acknowledgeMessage()", "OmVpnSDK::TelemetryEventData::contextData() const",
          "vtable for OmVpnSDK::Site", "typeinfo for OmVpnSDK::NetworkInfoList", "om_utf8file_exists",
          "om_utf8mkdir_recursive", "om_utf8stat_lstat"})
        EXPECT_EQ(all.count(expected), 1u) << expected;
}

} // namespace
