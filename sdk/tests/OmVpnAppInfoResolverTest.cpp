// Application name and version for the user agent: the sanitizing rules,
// the customization's name, and the version read from a bundle's Info.plist
// (or "0.0.0.0" without an application bundle).
#include "sdk/OmVpnAppInfoResolver.h"

#include "cruntime/sdk/VELSdkCustomization.h"
#include "sdk/OmVpnLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// Each character that is neither a digit nor a dot turns into the last decimal digit of its
// character code, and the result is held to 32 characters.
TEST(OmVpnAppInfoResolver, SanitizeVersion)
{
    struct Row {
        std::wstring in;
        std::string out;
    };
    // 'b' has code 98, so "1.2.3b" gives "1.2.38". The last row is cut after three groups of ten
    // digits and two dots, exactly 32 characters, so nothing of ".xyz" is left.
    const Row rows[] = {
        {L"1.2.3b", "1.2.38"},
        {L"10.0.0.4711", "10.0.0.4711"},
        {L"", ""},
        {L"v2 beta", "8228167"}, // v 118, space 32, b 98, e 101, t 116, a 97
        {L"1.\u00e9", "1.3"},       // U+00E9 is 233
        {std::wstring(33, L'1'), std::string(32, '1')},
        {L"1234567890.1234567890.1234567890.xyz", "1234567890.1234567890.1234567890"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OmVpnAppInfoResolver::sanitizeVersion(row.in), row.out);
}

// Unsupported bytes are swapped one for one for '_', while letters, digits, '-', '_' and '.' pass
// unchanged. The flag is checked beside the text because an underscore in the result does not tell
// whether it was there from the start.
TEST(OmVpnAppInfoResolver, SanitizeAppName)
{
    struct Row {
        std::string in;
        std::string out;
        bool unsupported;
    };
    const Row rows[] = {
        {"omvel-tavelo_2.0", "omvel-tavelo_2.0", false},
        {"My App", "My_App", true},
        {"a/b\\c", "a_b_c", true},
        {"Zürich", "Z__rich", true}, // two bytes of UTF-8, each unsupported
        {"", "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(OmVpnAppInfoResolver::sanitizeAppName(row.in), row.out) << row.in;
        EXPECT_EQ(OmVpnAppInfoResolver::hasUnsupportedCharacters(row.in), row.unsupported) << row.in;
    }
}

// getAppName does not hand out a sanitized name: "My App" gives an empty string and a warning,
// while a customization map without the entry gives "app".
TEST(OmVpnAppInfoResolver, AppNameFromCustomizationUnlessUnsupported)
{
    std::vector<std::string> logged;
    // The sink keeps a reference to the local `logged`, so it has to be taken out again before
    // this function returns.
    OmVpnLog::setLogger([&logged](int level, const char*, const char* text) {
        logged.push_back(std::to_string(level) + " " + text);
    });
    VELSdk::installCustomizationMapForTesting({{"UserAgentAppName", "omvel-tavelo"}});
    EXPECT_EQ(OmVpnAppInfoResolver::getAppName(), "omvel-tavelo");
    VELSdk::installCustomizationMapForTesting({{"UserAgentAppName", "My App"}});
    EXPECT_EQ(OmVpnAppInfoResolver::getAppName(), "");
    VELSdk::installCustomizationMapForTesting({});
    EXPECT_EQ(OmVpnAppInfoResolver::getAppName(), "app");
    // The customization and the logger are shared by the whole process; left in place they would
    // reach the tests that run later.
    VELSdk::clearCustomizationForTesting();
    OmVpnLog::setLogger({});
    // Three calls make four records: the name is logged at level 4 before it is judged, so the
    // refused one appears in full and the level 3 warning follows it.
    EXPECT_EQ(logged, (std::vector<std::string>{"4 Using app name from embedded config:omvel-tavelo",
                                                 "4 Using app name from embedded config:My App",
                                                 "3 App name has unsupported character(s)",
                                                 "4 Using app name from embedded config:app"}));
}

// The entries go into the dictionary as they are, so a caller must pass well-formed, already
// escaped XML.
std::string infoPlist(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries
        + "</dict>\n</plist>\n";
}

TEST(OmVpnAppInfoResolver, VersionFromTheBundlesInfoPlist)
{
    struct Row {
        const char* name;
        const char* executable; // inside the temporary folder
        std::string plist;      // empty: no Info.plist
        std::string version;
    };
    const std::string appl = "<key>CFBundlePackageType</key><string>APPL</string>\n";
    // A version found in the plist follows the rules of sanitizeVersion: "1.2.3b" gives "1.2.38"
    // and forty sevens are cut to 32.
    const Row rows[] = {
        {"version", "Tavelo.app/Contents/MacOS/Tavelo", infoPlist(appl + "<key>CFBundleVersion</key><string>1.2.3b</string>"),
         "1.2.38"},
        {"long version", "Tavelo.app/Contents/MacOS/Tavelo",
         infoPlist(appl + "<key>CFBundleVersion</key><string>" + std::string(40, '7') + "</string>"),
         std::string(32, '7')},
        {"not an application", "Tavelo.app/Contents/MacOS/Tavelo",
         infoPlist("<key>CFBundlePackageType</key><string>FMWK</string><key>CFBundleVersion</key><string>2.0</string>"),
         "0.0.0.0"},
        {"no version", "Tavelo.app/Contents/MacOS/Tavelo", infoPlist(appl), "0.0.0.0"},
        {"version not a text", "Tavelo.app/Contents/MacOS/Tavelo",
         infoPlist(appl + "<key>CFBundleVersion</key><integer>3</integer>"), "0.0.0.0"},
        {"no Info.plist", "Tavelo.app/Contents/MacOS/Tavelo", "", "0.0.0.0"},
        {"not in a bundle", "bin/Tavelo", infoPlist(appl + "<key>CFBundleVersion</key><string>2.0</string>"),
         "0.0.0.0"},
        {"folder not named .app", "Tavelo/Contents/MacOS/Tavelo",
         infoPlist(appl + "<key>CFBundleVersion</key><string>2.0</string>"), "0.0.0.0"},
    };
    for (const Row& row : rows) {
        // A new folder for each row, so that no row can find the Info.plist of the one before.
        TempDir dir("omvpn-sdk-bundle");
        const std::string executable = dir.file(row.executable);
        const std::string bundle = executable.substr(0, executable.find("/Contents/"));
        // Cuts the file name off, leaving for example "Tavelo.app/Contents/MacOS"; the folder must
        // exist before the file is written into it.
        dir.makeDirs(std::string(row.executable).substr(0, std::string(row.executable).rfind('/')));
        testsupport::writeFile(executable, "");
        if (!row.plist.empty()) {
            // makeDirs takes a path relative to the temporary folder, so that folder's path and
            // the slash after it (the + 1) are cut off first.
            dir.makeDirs(bundle.substr(dir.path().size() + 1) + "/Contents");
            testsupport::writeFile(bundle + "/Contents/Info.plist", row.plist);
        }
        EXPECT_EQ(OmVpnAppInfoResolver::appVersionOfExecutable(executable), row.version) << row.name;
    }
}

// Holds as long as the test program itself is not run from inside an application bundle.
TEST(OmVpnAppInfoResolver, TestProgramHasNoMainBundle)
{
    EXPECT_EQ(OmVpnAppInfoResolver::getAppVersion(), "0.0.0.0");
}

} // namespace
