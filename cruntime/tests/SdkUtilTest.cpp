// The SDK utilities: bypass-app identifiers, file paths, the whole-file
// writer, the wide log format, the SDK's customization accessors and the
// conflicting-product check against real preference files.
#include "platform/prefs/Preferences.h"
#include "cruntime/sdk/VELBypassAppInfo.h"
#include "cruntime/sdk/VELConflictAppCheck.h"
#include "cruntime/sdk/VELFilePath.h"
#include "cruntime/sdk/VELSdkCustomization.h"
#include "cruntime/sdk/VELSdkFileUtil.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

// Both directions of the identifier are covered. A text made of the letter t, the digit 1 or 2 and
// an underscore is split into a kind and a value, so "t2_com.example.container" gives kind 2 and
// "com.example.container". The match is exact: an upper-case T, a missing underscore or the digit
// 3 gives null instead of an object.
TEST(BypassAppInfo, ParsesAndBuildsIpcIdentifiers)
{
    struct Row {
        const char* identifier;
        bool parsed;
        int32_t kind;
        const char* value;
    } rows[] = {
        {"t1_/Applications/X.app", true, 1, "/Applications/X.app"},
        {"t2_com.example.container", true, 2, "com.example.container"},
        {"t2_", true, 2, ""},
        {"t3_x", false, 0, ""},
        {"t1", false, 0, ""},
        {"", false, 0, ""},
        {"T1_/upper", false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier);
        auto info = VELBypassAppInfo::createFromIpcFormattedIdentifier(row.identifier);
        // Comparing the null check with the expected flag covers both outcomes in one line. A
        // rejected row has no object to look at, so the loop moves on.
        ASSERT_EQ(info != nullptr, row.parsed);
        if (!info)
            continue;
        EXPECT_EQ(info->getKind(), row.kind);
        EXPECT_EQ(info->getValue(), row.value);
        EXPECT_EQ(info->getIpcIdentifier(), row.identifier);
        // Parsing and validity are separate answers: "t2_" yields an object of kind 2 with an
        // empty value, and that object reports itself as not valid.
        EXPECT_EQ(info->isValid(), std::string(row.value) != "");
    }

    // create takes a kind without refusing it, so the result is non-null even for 0 and 7.
    // Validity needs a kind other than 0 and a value that is not empty, while the identifier needs
    // a kind of 1 or 2. Kind 7 with "abc" is therefore valid but has an empty identifier, and kind
    // 1 with no value has the identifier "t1_" but is not valid.
    struct CreateRow {
        int32_t kind;
        const char* value;
        const char* identifier;
        bool valid;
    } created[] = {
        {2, "abc", "t2_abc", true}, {1, "/Apps/Y.app", "t1_/Apps/Y.app", true},
        {0, "abc", "", false},      {7, "abc", "", true},
        {1, "", "t1_", false},
    };
    for (const CreateRow& row : created) {
        auto info = VELBypassAppInfo::create(row.kind, row.value);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getIpcIdentifier(), row.identifier) << row.kind;
        EXPECT_EQ(info->isValid(), row.valid) << row.kind;
        EXPECT_EQ(info->getKind(), row.kind);
    }
}

TEST(FilePath, SlashesAppendAndExistence)
{
    // Backslashes become slashes on construction as well as in append, and a final slash is kept.
    // append puts a slash between the parts when the path does not end in one yet, so
    // "C:/Users/me/" gains no second slash here while "folder" below does gain one. Appending an
    // empty text changes nothing.
    VELFilePath path("C:\\Users\\me\\");
    EXPECT_EQ(path.path(), "C:/Users/me/");
    path.append("sub\\file.txt");
    EXPECT_EQ(path.path(), "C:/Users/me/sub/file.txt");
    path.append("");
    EXPECT_EQ(path.path(), "C:/Users/me/sub/file.txt");
    VELFilePath bare("folder");
    bare.append("x");
    EXPECT_EQ(bare.path(), "folder/x");

    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("file"), "x"));
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    // The link row shows that isDirectory looks at the target of a link, not at the link itself.
    ASSERT_EQ(::symlink(dir.file("folder").c_str(), dir.file("link").c_str()), 0);
    struct Row {
        const char* name;
        bool exists;
        bool isDirectory;
    } rows[] = {
        {"file", true, false}, {"folder", true, true}, {"link", true, true},
        {"missing", false, false}, {"file/below", false, false},
    };
    // "file/below" treats a plain file as a folder. The lookup fails on such a path, and both
    // questions must answer false just as for a missing name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VELFilePath entry(dir.path());
        entry.append(row.name);
        EXPECT_EQ(entry.exists(), row.exists);
        EXPECT_EQ(entry.isDirectory(), row.isDirectory);
    }
}

TEST(FilePath, CdUpMovesOnlyToAnExistingParentFolder)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("a/b").c_str(), 0700), 0);
    // cdUp drops the last name and keeps the slash before it, so "a/b" and "a/b/" both end at
    // "a/". The parent has to exist, not the starting point, which is why a missing leaf still
    // moves. When the answer is false, the path must be left exactly as it was.
    struct Row {
        const char* name;
        std::string start;
        bool moved;
        std::string after;
    } rows[] = {
        {"without a final slash", dir.file("a/b"), true, dir.file("a/")},
        {"with a final slash", dir.file("a/b/"), true, dir.file("a/")},
        {"from a missing leaf", dir.file("a/missing"), true, dir.file("a/")},
        {"to a missing parent", dir.file("gone/b"), false, dir.file("gone/b")},
        {"from a relative name", "folder", false, "folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VELFilePath path(row.start);
        EXPECT_EQ(path.cdUp(), row.moved);
        EXPECT_EQ(path.toString(), row.after);
    }
}

TEST(FilePath, MkpathCreatesParentsAndFailsOnAFileInTheWay)
{
    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("file"), "x"));
    std::string log;
    OM::Log::setLevel(OM::LogTrace);
    // The sink holds a reference to the local string, so the console sink has to be restored
    // before this function returns. The checks up to that point are EXPECT, not ASSERT, because an
    // early return would leave the sink pointing at a dead string.
    OM::Log::setLineSink([&](OM::LogLevel, const std::string& line) { log += line + "\n"; });
    // An empty path cannot be created and fails, while a folder that is already there counts as
    // success.
    EXPECT_FALSE(VELFilePath().mkpath());
    EXPECT_TRUE(VELFilePath(dir.path()).mkpath());

    VELFilePath deep(dir.path());
    // append returns the path itself, so calls can be chained. The backslash in the second part
    // turns into a slash, which makes three levels to create: x, y and z.
    deep.append("x").append("y\\z");
    EXPECT_TRUE(deep.mkpath());
    struct stat info {};
    EXPECT_EQ(::stat(dir.file("x/y/z").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    // Dropping the earlier lines ensures that the message found below comes from the blocked call.
    log.clear();
    VELFilePath blocked(dir.path());
    blocked.append("file").append("below");
    EXPECT_FALSE(blocked.mkpath());
    OM::Log::restoreConsoleSink();
    EXPECT_NE(log.find("mkpath: Failed to create dir:" + blocked.toString() + ", err:"), std::string::npos) << log;
    // The failed call must not have replaced or emptied the file that stood in its way.
    EXPECT_EQ(testsupport::readFile(dir.file("file")), "x");

    VELFilePath copy;
    copy = deep;
    EXPECT_EQ(copy.toString(), dir.file("x/y/z"));
}

TEST(SdkFileUtil, WriteFileTruncatesAndReportsOpenFailures)
{
    TempDir dir;
    const std::string path = dir.file("out.bin");
    // The old content is 28 bytes long and the new one 4. Without truncation the old tail would
    // remain and the comparison below would fail.
    ASSERT_TRUE(testsupport::writeFile(path, "much longer previous content"));
    const std::vector<uint8_t> bytes = {'n', 0, 'e', 0xff};
    EXPECT_TRUE(VELSdk::writeFile(path, bytes));
    // The length is passed explicitly because the data contains a zero byte, at which a plain C
    // string would end after "n".
    EXPECT_EQ(testsupport::readFile(path), std::string("n\0e\xff", 4));
    // The writer does not create folders, so a missing parent makes the open fail and the result
    // is false.
    EXPECT_FALSE(VELSdk::writeFile(dir.file("missing/out.bin"), bytes));
}

TEST(SdkFileUtil, WideFormatsBecomeUtf8)
{
    // In a wide format %hs names a narrow string, which a narrow format spells %s, so the
    // conversion rewrites it. Other specifiers such as %d and the doubled percent sign pass
    // through unchanged. The characters cover UTF-8 sequences of two, three and four bytes.
    struct Row {
        const wchar_t* wide;
        const char* narrow;
    } rows[] = {
        {L"%hs: %hs", "%s: %s"},
        {L"caf\u00e9 %d%%", "caf\xc3\xa9 %d%%"},
        {L"\u20ac \U0001F600", "\xe2\x82\xac \xf0\x9f\x98\x80"},
        {L"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VELSdk::wideFormatToUtf8(row.wide), row.narrow);
}

class SdkCustomization : public ::testing::Test {
protected:
    // The installed map outlives a single test. Clearing it lets the loading test start without
    // one; otherwise loadCustomization would answer from the map left behind and read nothing.
    void TearDown() override { VELSdk::clearCustomizationForTesting(); }
};

TEST_F(SdkCustomization, AccessorsAndTheirDefaults)
{
    // With just "config" present, the service user name is built from it: "_omvpn_" plus "beta".
    // The bundle identifier has no default, so its accessor throws instead of returning an empty
    // text.
    VELSdk::installCustomizationMapForTesting({{"config", "beta"}});
    EXPECT_EQ(VELSdk::getConfigName(), "beta");
    EXPECT_EQ(VELSdk::getTaveloAppName(), "");
    EXPECT_EQ(VELSdk::getUserAgentAppName(), "app");
    EXPECT_EQ(VELSdk::getConflictingProductBundleId(), "");
    EXPECT_EQ(VELSdk::getServiceUserName(), "_omvpn_beta");
    EXPECT_EQ(VELSdk::getSdkLogNamespace(), "default");
    EXPECT_THROW(VELSdk::getBundleId(), std::out_of_range);

    // A second install replaces the map and does not merge into it, so "config" is gone and its
    // name falls back to "unknown". A stored ServiceUserName takes precedence over the derived
    // one.
    VELSdk::installCustomizationMapForTesting({{"UserAgentAppName", "omvel-client"},
                                               {"TaveloAppName", "Tavelo"},
                                               {"ServiceUserName", "_svc"},
                                               {"BundleId", "com.ombrix.tavelo"}});
    EXPECT_EQ(VELSdk::getConfigName(), "unknown");
    EXPECT_EQ(VELSdk::getSdkLogNamespace(), "vel");
    EXPECT_EQ(VELSdk::getTaveloAppName(), "Tavelo");
    EXPECT_EQ(VELSdk::getServiceUserName(), "_svc");
    EXPECT_EQ(VELSdk::getBundleId(), "com.ombrix.tavelo");
    // A map exists: loading answers at once and keeps the first flag.
    EXPECT_TRUE(VELSdk::loadCustomization(false));
    EXPECT_EQ(VELSdk::getTaveloAppName(), "Tavelo");
}

TEST_F(SdkCustomization, LoadsTheBuildsCustomizationData)
{
    // A fatal check, since getBundleId below throws when no entry was loaded.
    ASSERT_TRUE(VELSdk::loadCustomization(true));
    EXPECT_TRUE(VELSdk::customizationFlag());
    EXPECT_NE(VELSdk::getConfigName(), "unknown");
    EXPECT_FALSE(VELSdk::getBundleId().empty());
}

// The conflicting product's settings, written as that product would, below a
// temporary root.
class ConflictCheck : public ::testing::Test {
protected:
    void store(const std::string& domain, const std::string& key, const OM::PrefValue& value)
    {
        // The value is set and then synchronized, so that it has reached the preference store
        // before a check reads it. The ASSERT leaves just this helper on failure; the calling test
        // goes on.
        OM::Preferences::setValue(key, value, domain, OM::PrefScope::AnyUser);
        ASSERT_TRUE(OM::Preferences::synchronize(domain, OM::PrefScope::AnyUser));
    }

    testsupport::TempRoot m_root;
};

TEST_F(ConflictCheck, AnswersFromTheOtherProductsSettings)
{
    // The two answers are independent. Installed needs a setup mark that reads as an integer above
    // 0; active needs the state "connected" or "connecting" in exactly that case. The negative
    // mark row separates them: -3 means not installed, yet its state still makes it active.
    struct Row {
        const char* name;
        const char* state;         // null: not stored
        bool setupAsText;
        int64_t setupMark;         // 0: not stored
        bool installed;
        bool active;
    } rows[] = {
        {"connected and set up", "connected", false, 1700000000, true, true},
        {"connecting", "connecting", false, 5, true, true},
        {"capitalised state is not active", "Connected", false, 5, true, false},
        {"off", "off", false, 5, true, false},
        {"error", "error_occurred", false, 5, true, false},
        {"mark stored as text reads as 0", "not_started", true, 5, false, false},
        {"nothing stored", nullptr, false, 0, false, false},
        {"negative mark", "connected", false, -3, false, true},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh domain for each row keeps values of earlier rows out of sight, which matters
        // most for the row that stores nothing.
        const std::string domain = "com.example.other" + std::to_string(index++);
        if (row.state)
            store(domain, "CurrentVpnState", OM::PrefValue::string(row.state));
        if (row.setupMark != 0)
            store(domain, VELConflictAppCheck::kSetupMarkKey,
                  row.setupAsText ? OM::PrefValue::string(std::to_string(row.setupMark))
                                  : OM::PrefValue::integer64(row.setupMark));
        VELConflictAppCheck check(domain);
        EXPECT_EQ(check.isConflictingProductInstalled(), row.installed);
        EXPECT_EQ(check.isConflictingVpnActive(), row.active);
    }

    // Braces are used because parentheses around std::string() would declare a function instead of
    // an object. An empty domain must answer false to both questions.
    VELConflictAppCheck notConfigured{std::string()};
    EXPECT_FALSE(notConfigured.isConflictingProductInstalled());
    EXPECT_FALSE(notConfigured.isConflictingVpnActive());
}

} // namespace
