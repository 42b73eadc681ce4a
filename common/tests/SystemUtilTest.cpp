/*
 * Checks helpers that read the host: default language, support and log folders, path queries, OS
 * version, status text and UUIDs. The shared fixture stores each log record as its level number, a
 * space and the formatted line, so a test can compare the logged text as well as the returned
 * value. Tests that need files first create a temporary root and then expect folder and file
 * lookups to land under it. The log callback, log level and customization map are set through
 * global calls, so the fixture resets them after each test.
 */
#include "common/VELSystemUtil.h"

#include "common/VELCustomization.h"

#include "tests/support/TempRoot.h"
#include "tests/support/TextChecks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testsupport::isLowerUuid;

// Captures log records for one test.
class Records : public ::testing::Test {
protected:
    void SetUp() override
    {
        OM::Log::setFilter({});
        OM::Log::setLevel(6);
        // The callback captures this, so TearDown has to remove it. Otherwise a record logged
        // later would be pushed into a destroyed vector.
        OM::Log::setCallback([this](OM::LogLevel level, const std::string&, const std::string& line) {
            // The level is stored as its number, so a record logged at OM::LogError starts with "2
            // ".
            lines.push_back(std::to_string(level) + " " + line);
        });
    }
    void TearDown() override
    {
        OM::Log::setCallback({});
        OM::Log::setLevel(5);
        OM::Log::restoreConsoleSink();
        clearCustomizationForTesting();
    }
    // A host tree of the test's own for the tests that read files.
    void makeRoot()
    {
        // The optional means only tests that call makeRoot create a tree. Until then root is
        // empty, and root + "/dir" would name a path on the real file system.
        tempRoot.emplace("omsysutil");
        root = tempRoot->path();
    }
    std::vector<std::string> lines;
    std::optional<testsupport::TempRoot> tempRoot;
    std::string root;
};

TEST_F(Records, LanguageFromPreferences)
{
    // A region is kept only for some languages: pt_BR stays, while pt_PT shrinks to pt. Encoding
    // and @modifier are dropped, a hyphen becomes an underscore, and "no" is mapped to "nb".
    // Entries that cannot be resolved are passed over, so the list starting with "C" ends at sv.
    const struct {
        std::vector<std::string> preferences;
        std::string expected;
    } rows[] = {
        {{"de_DE.UTF-8"}, "de"},
        {{"pt_BR.UTF-8"}, "pt_BR"},
        {{"pt_PT"}, "pt"},
        {{"fr-CA"}, "fr_CA"},
        {{"fr_BE@euro"}, "fr"},
        {{"zh_HK.UTF-8"}, "zh_HK"},
        {{"nb_NO"}, "nb"},
        {{"no"}, "nb"},
        {{"C", "POSIX", "xx_YY", "sv_SE"}, "sv"},
        {{"ga_IE", "it"}, "it"},
    };
    for (const auto& row : rows) {
        lines.clear();
        // The failure text uses front(), so a row needs at least one preference; the empty list is
        // covered by the next test.
        EXPECT_EQ(resolveDefaultLanguage(row.preferences), row.expected) << row.preferences.front();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "4 resolveDefaultLanguage: Resolved default language:" + row.expected);
    }
}

TEST_F(Records, UnknownLanguagesGiveEnglishWithWarning)
{
    // zh_CN does not fall back to a bare "zh", unlike fr_BE, which resolves to fr. The empty list
    // takes the same path as a list without any match.
    for (const std::vector<std::string>& preferences :
         {std::vector<std::string>{}, {"C"}, {"ga_IE", "eo", "zh_CN"}}) {
        lines.clear();
        EXPECT_EQ(resolveDefaultLanguage(preferences), "en");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "3 resolveDefaultLanguage: Unable to resolve default language. Using 'en'.");
    }
}

TEST_F(Records, LanguageFromEnvironmentPrefersLanguageList)
{
    // LANGUAGE is split at the colon and comes first. The empty LC_ALL is passed over, so
    // LC_MESSAGES supplies the next entry and LANG is not consulted: de_DE is missing from the
    // list. Entries are returned raw, with ".UTF-8" still attached.
    setenv("LANGUAGE", "xx:ja_JP", 1);
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(preferredLanguagesFromEnvironment(), (std::vector<std::string>{"xx", "ja_JP", "ko_KR.UTF-8"}));
    EXPECT_EQ(resolveDefaultLanguage(), "ja");
    unsetenv("LANGUAGE");
    EXPECT_EQ(resolveDefaultLanguage(), "ko");
}

TEST_F(Records, FoldersFollowSupportFolderAndRoot)
{
    makeRoot();
    installCustomizationMapForTesting({{"SupportFolder", "Tavelo"}});
    EXPECT_EQ(getSystemSupportFolder(), root + "/var/lib/ombrix/Tavelo");
    EXPECT_EQ(getSystemLogFolder(), root + "/var/log/ombrix/Tavelo");
    // Only an effective user id of 0 makes both folders the same, so other users skip this check.
    if (geteuid() == 0) {
        EXPECT_EQ(getUserSupportFolder(), getSystemSupportFolder());
    }
    installCustomizationMapForTesting({});
    EXPECT_EQ(getSystemSupportFolder(), root + "/var/lib/ombrix");
}

TEST_F(Records, PathTests)
{
    makeRoot();
    fs::create_directories(root + "/dir");
    std::ofstream(root + "/file") << "x";
    fs::create_directory_symlink(root + "/dir", root + "/dirlink");
    fs::create_symlink(root + "/file", root + "/filelink");
    fs::create_symlink(root + "/nowhere", root + "/dangling");

    // checkPathExists follows links: "dirlink" counts as existing and as a directory.
    // directoryExists and isRegularFile reject links even when the target fits. A dangling link is
    // reported as missing, and its link flag is false too.
    const struct {
        const char* name;
        bool exists, isDirectory, isSymbolicLink, directoryExists, isRegularFile;
    } rows[] = {
        {"dir", true, true, false, true, false},
        {"file", true, false, false, false, true},
        {"dirlink", true, true, true, false, false},
        {"filelink", true, false, true, false, false},
        {"dangling", false, false, false, false, false},
        {"missing", false, false, false, false, false},
    };
    for (const auto& row : rows) {
        const std::string path = root + "/" + row.name;
        // Both outputs start as the opposite of the expected value, so a call that leaves one
        // untouched fails, also for missing paths.
        bool isDirectory = !row.isDirectory;
        bool isSymbolicLink = !row.isSymbolicLink;
        EXPECT_EQ(checkPathExists(path, isDirectory, isSymbolicLink), row.exists) << row.name;
        EXPECT_EQ(isDirectory, row.isDirectory) << row.name;
        EXPECT_EQ(isSymbolicLink, row.isSymbolicLink) << row.name;
        EXPECT_EQ(directoryExists(path), row.directoryExists) << row.name;
        EXPECT_EQ(isRegularFile(path), row.isRegularFile) << row.name;
    }
}

TEST_F(Records, OsVersionFromOsRelease)
{
    makeRoot();
    fs::create_directories(root + "/etc");
    // Missing parts become 0, and "04" is read as the number 4. The result is false when the major
    // version is 0, yet the other parts are still written, as "0.9" shows with minor 9.
    const struct {
        const char* versionId;
        bool ok;
        int major, minor, patch;
    } rows[] = {
        {"\"12\"", true, 12, 0, 0},  {"22.04", true, 22, 4, 0}, {"3.18.4", true, 3, 18, 4},
        {"\"rolling\"", false, 0, 0, 0}, {"0.9", false, 0, 9, 0},
    };
    for (const auto& row : rows) {
        // The temporary stream truncates the previous row's file and closes at the end of the
        // statement, so the content is on disk before it is read.
        std::ofstream(root + "/etc/os-release") << "NAME=x\nVERSION_ID=" << row.versionId << "\n";
        int major = -1, minor = -1, patch = -1;
        EXPECT_EQ(getOSVersion(major, minor, patch), row.ok) << row.versionId;
        EXPECT_EQ(major, row.major) << row.versionId;
        EXPECT_EQ(minor, row.minor) << row.versionId;
        EXPECT_EQ(patch, row.patch) << row.versionId;
    }
}

TEST_F(Records, StatusTextIsHexThenMessage)
{
    const char* notFound = OM::keychainStatusMessage(OM::errSecItemNotFound);
    ASSERT_NE(notFound, nullptr);
    // The status is printed as unsigned 32-bit hex: -25300 becomes 0xffff9d2c. Codes without a
    // message give the hex alone, with no trailing space.
    const struct {
        OM::OSStatus status;
        std::string expected;
    } rows[] = {
        {-25300, std::string("0xffff9d2c ") + notFound},
        {0x3039, "0x3039"},
        {-1, "0xffffffff"},
    };
    for (const auto& row : rows) {
        std::ostringstream stream;
        writeOSStatus(stream, row.status);
        // 255 must come out in decimal; if writeOSStatus left the stream in hex mode, this would
        // print "ff".
        stream << " " << 255;
        EXPECT_EQ(stream.str(), row.expected + " 255");
    }

    OMLOG(OM::LogError) << "SecItemCopyMatching failed:" << OM::osStatus(-25300) << " count " << 10;
    {
        // The inner scope ends the record before lines is examined.
        OM::Log record(OM::LogError, "deleteItem");
        OM::appendOSStatus(record, "status", 0x3039);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("2 TestBody: SecItemCopyMatching failed:0xffff9d2c ") + notFound + " count 10");
    EXPECT_EQ(lines[1], "2 deleteItem: status 0x3039");
}

TEST_F(Records, UuidsAreFreshBracedLowerCase)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string uuid = createUuid();
        EXPECT_EQ(uuid.size(), 38u);
        ASSERT_EQ(uuid.front(), '{');
        ASSERT_EQ(uuid.back(), '}');
        // 38 characters are 36 plus two braces. In the bare UUID, index 14 holds the version digit
        // and index 19 the variant digit, which is 8, 9, a or b.
        const std::string inner = uuid.substr(1, 36);
        EXPECT_TRUE(isLowerUuid(inner)) << uuid;
        EXPECT_EQ(inner[14], '4') << uuid; // random version
        EXPECT_NE(std::string("89ab").find(inner[19]), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_FALSE(isAppSandboxed());
}

} // namespace
