// The client's customization accessors and derived values over a test map,
// the CA data against the build's bundle as openssl reads it, and the
// processor check against a cpuinfo file below the root prefix.
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELProductVersion.h"

#include "common/VELCustomization.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// The tests put a CustomizationMap in place, either directly or deciphered from a blob by
// readCustomizationBlob(), and check what the client's free accessor functions make of it. Others
// check files: cpuinfo below a temporary root, and the CA data against the build's bundle. The
// installed map and OMVPN_ROOT are shared by the whole process, so a map must be installed before
// an accessor is called, and TearDown() clears both even after a failed assertion, or they would
// leak into the next test.
class GuiCustomizationTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        clearCustomizationForTesting();
        unsetenv("OMVPN_ROOT");
    }
};

TEST_F(GuiCustomizationTest, AccessorsGiveValuesOrDefaultsAndDeriveTheirTexts)
{
    struct Row {
        const char* name;
        CustomizationMap map;
        std::string provisioningUrl;
        std::string bundleName; // last component of the bundle path
        std::string userAgent;
        // Named only when UserAgentAppName contains "omvel" anywhere: "xomvelx" with config "beta"
        // gives "omvpn-upstream.beta", while "app" gives nothing.
        std::string upstream;
    } rows[] = {
        {"empty map", {}, "https://", ".app", "", ""},
        {"host", {{"ProvisionHost", "api.test"}, {"AllowProvisioningUrlOverride", "1"}}, "https://api.test", ".app", "", ""},
        {"override without host", {{"AllowProvisioningUrlOverride", "1"}}, "", ".app", "", ""},
        {"override true", {{"AllowProvisioningUrlOverride", "true"}}, "", ".app", "", ""},
        {"override in capitals", {{"AllowProvisioningUrlOverride", "TRUE"}}, "https://", ".app", "", ""},
        {"empty host counts as absent", {{"ProvisionHost", ""}, {"AllowProvisioningUrlOverride", "1"}}, "", ".app", "", ""},
        {"app name only", {{"TaveloAppName", "Tavelo"}}, "https://", "Tavelo.app", "", ""},
        {"install name wins", {{"TaveloAppName", "Tavelo"}, {"AppInstallName", "Tavelo Beta"}}, "https://",
         "Tavelo Beta.app", "", ""},
        {"user agent", {{"UserAgentPrefix", "TaveloMac"}, {"Version", "2.64.767"}}, "https://", ".app",
         "TaveloMac/2.64.767", ""},
        {"user agent default version", {{"UserAgentPrefix", "T"}}, "https://", ".app", "T/9.9.9.9", ""},
        {"in-house marker", {{"UserAgentAppName", "xomvelx"}, {"config", "beta"}}, "https://", ".app", "",
         "omvpn-upstream.beta"},
        {"plain app name", {{"UserAgentAppName", "app"}, {"config", "beta"}}, "https://", ".app", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the whole map, so the host of one row is gone in the next.
        installCustomizationMapForTesting(row.map);
        EXPECT_EQ(getProvisioningUrl(), row.provisioningUrl);
        const std::string bundle = getApplicationBundlePath();
        // Only the last component is compared, as the directory is the same for all rows. Were
        // there no slash, npos + 1 would wrap to 0 and the whole text be compared.
        EXPECT_EQ(bundle.substr(bundle.rfind('/') + 1), row.bundleName);
        EXPECT_EQ(getCustomizationUserAgent(), row.userAgent);
        EXPECT_EQ(getUpstreamServiceName(), row.upstream);
        // The marker and the service name must go together: one without the other fails.
        EXPECT_EQ(hasMakerUserAgentMarker(), !row.upstream.empty());
    }

    // Values that are present but empty count as absent and give the defaults. The bundle
    // identifier has no default, so an absent one is empty.
    installCustomizationMapForTesting({{"config", ""}, {"Version", ""}, {"BundleId", "com.example.client"}});
    EXPECT_EQ(getCustomizationConfigName(), "unknown");
    EXPECT_EQ(getCustomizationVersion(), "9.9.9.9");
    EXPECT_EQ(getCustomizationBundleId(), "com.example.client");
    installCustomizationMapForTesting({});
    EXPECT_EQ(getCustomizationBundleId(), "");
}

// The whole way from a blob the openssl command line enciphered, through
// the reader, to the client's accessors.
TEST_F(GuiCustomizationTest, AccessorsOverOpensslBlobs)
{
    // Random for each run and used for all rows, so the test holds no fixed key.
    uint8_t key[16];
    uint8_t iv[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(RAND_bytes(iv, sizeof iv), 1);
    // Writes 16 bytes as the 32 hex digits that openssl takes for an AES-128 key or IV. The
    // padding to two digits matters: byte 5 must become "05", or all later digits would shift. The
    // buffer has room for two digits and the closing null.
    const auto hex = [](const uint8_t* bytes) {
        std::string out;
        char digits[3];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
            out += digits;
        }
        return out;
    };
    using Get = std::function<std::string()>;
    // Turns a flag into text, so that all getters share one return type.
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // A line splits at its first "=", so "a=b=c" gives "b=c" for "a". A line that starts with "="
    // is skipped and reading goes on after it. The CR of a CR LF ending is not part of the value,
    // or the URL would end in it. Getters that check two values join them with "|".
    const struct {
        const char* name;
        std::string text;
        Get get;
        std::string expected;
    } rows[] = {
        {"a=b=c", "a=b=c\n", [] { return getCustomizationValue("a", "none"); }, "b=c"},
        {"line starting with =", "=Version\n=x=y\nconfig=beta\n",
         [] { return getCustomizationValue("", "none") + "|" + getCustomizationConfigName(); }, "none|beta"},
        {"CR LF", "ProvisionHost=api.test\r\nVersion=2.1\r\n",
         [] { return getProvisioningUrl() + "|" + getCustomizationVersion(); }, "https://api.test|2.1"},
        {"empty value gives the default", "Version=\nconfig=\nSdkProductName=\n",
         [] { return getCustomizationVersion() + "|" + getCustomizationConfigName() + "|" + getSdkProductName(); },
         "9.9.9.9|unknown|Tavelo"},
        {"TRUE is not true", "AllowProvisioningUrlOverride=TRUE\n",
         [&] { return flag(getCustomizationBool("AllowProvisioningUrlOverride", true)); }, "false"},
        {"1 is true", "AllowProvisioningUrlOverride=1\n",
         [&] { return flag(getCustomizationBool("AllowProvisioningUrlOverride", false)); }, "true"},
        {"override without host", "AllowProvisioningUrlOverride=1\n", [] { return getProvisioningUrl(); }, ""},
        {"override in capitals without host", "AllowProvisioningUrlOverride=TRUE\n", [] { return getProvisioningUrl(); },
         "https://"},
        {"no override, no host", "config=beta\n", [] { return getProvisioningUrl(); }, "https://"},
        {"host and override", "ProvisionHost=p.test\nAllowProvisioningUrlOverride=true\n",
         [] { return getProvisioningUrl(); }, "https://p.test"},
    };
    testsupport::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::writeFile(dir.file("plain"), row.text));
        // The command pads the text to whole 16-byte blocks, so the 6 bytes of "a=b=c\n" become a
        // 16-byte blob, and the reader has to take the padding off again.
        const std::string command = "openssl enc -aes-128-cbc -K " + hex(key) + " -iv " + hex(iv) + " -in '"
            + dir.file("plain") + "' -out '" + dir.file("blob") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string blob = testsupport::readFile(dir.file("blob"));
        CustomizationMap map;
        // A blob that can't be read ends the test here, before the map of an earlier row could be
        // judged in its place.
        ASSERT_TRUE(readCustomizationBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), key, iv, map));
        installCustomizationMapForTesting(map);
        EXPECT_EQ(row.get(), row.expected);
    }
}

TEST_F(GuiCustomizationTest, PathsLieBelowTheRootPrefix)
{
    testsupport::TempDir root;
    setenv("OMVPN_ROOT", root.path().c_str(), 1);
    installCustomizationMapForTesting({{"config", "beta"}, {"TaveloAppName", "Tavelo"}});
    // The configuration name is the last directory, and the root prefix goes before the otherwise
    // absolute path.
    EXPECT_EQ(getConfigDirectory(), root.path() + "/var/lib/omvpn/beta");
    EXPECT_EQ(getApplicationBundlePath(), root.path() + "/opt/ombrix/Tavelo.app");
}

TEST_F(GuiCustomizationTest, IntelCpuIsReadFromTheModelName)
{
    testsupport::TempDir root;
    setenv("OMVPN_ROOT", root.path().c_str(), 1);
    ASSERT_EQ(::mkdir(root.file("proc").c_str(), 0700), 0);
    // The first "model name" line decides: ARMv8 followed by an Intel line is not Intel. The match
    // is case-sensitive, so "intel(r)" doesn't count either.
    const struct {
        const char* name;
        const char* cpuinfo;
        bool intel;
    } rows[] = {
        {"intel", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-8565U\n", true},
        {"other maker", "processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X\n", false},
        {"first one counts", "model name\t: ARMv8\nmodel name\t: Intel(R) Xeon\n", false},
        {"no model name", "processor\t: 0\n", false},
        {"lower case", "model name\t: intel(r) core\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::writeFile(root.file("proc/cpuinfo"), row.cpuinfo));
        // The file changes with each row, so the answer has to come from a fresh read and not from
        // one kept earlier.
        EXPECT_EQ(isIntelCpu(), row.intel);
    }
    // A missing file counts as not Intel.
    ASSERT_EQ(::unlink(root.file("proc/cpuinfo").c_str()), 0);
    EXPECT_FALSE(isIntelCpu());
}

TEST_F(GuiCustomizationTest, CaDataIsTheBuildsBundle)
{
    std::vector<uint8_t> ca;
    ASSERT_TRUE(getCustomizationCaData(ca));
    // Compared byte for byte, so even a changed line ending would fail.
    EXPECT_EQ(std::string(ca.begin(), ca.end()), testsupport::readFile(OMVPN_TEST_CA_BUNDLE));

    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("ca.pem"), std::string(ca.begin(), ca.end())));
    // Both output streams go to the file, so that it holds the error text if openssl fails. Only
    // the first certificate of the bundle is read this way.
    const std::string command = "openssl x509 -in '" + dir.file("ca.pem") + "' -noout -subject > '"
        + dir.file("subject") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::readFile(dir.file("subject"));
    EXPECT_NE(testsupport::readFile(dir.file("subject")).find("subject="), std::string::npos);
}

TEST(ProductVersion, IsTheFourComponentsWithDots)
{
    // A wide string that keeps its fourth component even when that is zero.
    EXPECT_EQ(getProductVersionW(), L"2.64.767.0");
}

} // namespace
