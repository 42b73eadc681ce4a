#include "common/VELCustomization.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Enciphers `plain` with the openssl command-line tool, as the build does.
class OpensslBlobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
        ASSERT_EQ(RAND_bytes(iv, sizeof iv), 1);
    }

    Bytes encipher(const std::string& plain)
    {
        std::ofstream(scratch / "plain", std::ios::binary) << plain;
        const std::string command = "timeout 20 openssl enc -aes-128-cbc -K " + hex(key, 16) + " -iv " + hex(iv, 16)
            + " -in " + (scratch / "plain").string() + " -out " + (scratch / "blob").string();
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return readFile(scratch / "blob");
    }

    uint8_t key[16];
    uint8_t iv[16];
    testsupport::TempDir scratchDir{"omreader"};
    const fs::path scratch{scratchDir.path()};
};

TEST_F(OpensslBlobs, KeyValueTextsAreReadBack)
{
    const struct {
        const char* name;
        std::string text;
        CustomizationMap expected;
    } rows[] = {
        {"plain lines", "config=production\nVersion=1.2.3.4\n", {{"config", "production"}, {"Version", "1.2.3.4"}}},
        {"first equals splits", "SignatureRequirement=a = \"b\"=c\n", {{"SignatureRequirement", "a = \"b\"=c"}}},
        {"carriage returns dropped", "a=1\r\nb\r=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"nothing trimmed", " a = 1 \n", {{" a ", " 1 "}}},
        {"empty key dropped", "=x\nk=v\n", {{"k", "v"}}},
        {"empty value kept", "k=\n", {{"k", ""}}},
        {"later line replaces", "k=1\nk=2\n", {{"k", "2"}}},
        {"last line without line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"NUL ends the text", std::string("a=1\nb=2\0c=3\n", 12), {{"a", "1"}, {"b", "2"}}},
        {"NUL on an empty key is skipped", std::string("\0a=1\n", 5), {{"a", "1"}}},
        {"UTF-8 value", "SdkCompanyName=Ombrix Åb\n", {{"SdkCompanyName", "Ombrix Åb"}}},
        {"exactly one block", "abcdefghijklmno", {{"abcdefghijklmno", ""}}},
    };
    for (const auto& row : rows) {
        const Bytes blob = encipher(row.text);
        CustomizationMap map{{"stale", "entry"}};
        EXPECT_TRUE(readCustomizationBlob(blob.data(), blob.size(), key, iv, map)) << row.name;
        EXPECT_EQ(map, row.expected) << row.name;
    }
}

TEST_F(OpensslBlobs, UnreadableBlobsCountAsMissing)
{
    const Bytes good = encipher("config=production\nBundleId=com.ombrix.tavelo\n");
    uint8_t otherKey[16];
    std::copy(key, key + 16, otherKey);
    otherKey[0] ^= 1;
    Bytes truncated(good.begin(), good.end() - 1);
    // Flipping the top bit of the next-to-last block's last byte flips the
    // same bit of the padding byte (CBC), so the padding is always invalid; a
    // damaged last block would give valid padding about once in 256 keys.
    Bytes lastByteFlipped = good;
    ASSERT_GE(lastByteFlipped.size(), 32u);
    lastByteFlipped[lastByteFlipped.size() - 17] ^= 0x80;

    const struct {
        const char* name;
        Bytes blob;
        const uint8_t* key;
        bool decipherOk;
    } rows[] = {
        {"not a whole block", truncated, key, false},
        {"damaged last block", lastByteFlipped, key, false},
        {"empty", Bytes(), key, false},
        {"control characters", encipher(std::string("\x01\x02", 2)), key, true},
        // What a wrong key gives now and then: a few printable bytes, a NUL,
        // then garbage.
        {"control characters after a NUL", encipher(std::string("k=v\0\x01\x02", 6)), key, true},
        {"empty text", encipher(""), key, true},
    };
    for (const auto& row : rows) {
        Bytes plain{1, 2, 3};
        EXPECT_EQ(decryptCustomizationBlob(row.blob, plain, row.key, iv), row.decipherOk) << row.name;
        if (!row.decipherOk) {
            EXPECT_TRUE(plain.empty()) << row.name;
        }
        CustomizationMap map{{"stale", "entry"}};
        EXPECT_FALSE(readCustomizationBlob(row.blob.data(), row.blob.size(), row.key, iv, map)) << row.name;
        EXPECT_TRUE(map.empty()) << row.name;
    }
    CustomizationMap map;
    EXPECT_FALSE(readCustomizationBlob(nullptr, 16, key, iv, map));
}

TEST_F(OpensslBlobs, WrongKeyWithChanceValidPaddingGivesNoValues)
{
    // About one key in 256 deciphers the last block to a valid padding byte;
    // the plaintext is then garbage that must not become values.
    const Bytes blob = encipher("config=production\nBundleId=com.ombrix.tavelo\nVersion=1.0.0.1\n");
    uint8_t wrong[16];
    std::copy(key, key + 16, wrong);
    bool found = false;
    Bytes plain;
    for (uint32_t attempt = 1; attempt < 200000 && !found; ++attempt) {
        std::memcpy(wrong, &attempt, sizeof attempt);
        found = decryptCustomizationBlob(blob, plain, wrong, iv);
    }
    ASSERT_TRUE(found);
    CustomizationMap map;
    EXPECT_FALSE(readCustomizationBlob(blob.data(), blob.size(), wrong, iv, map));
    EXPECT_TRUE(map.empty());
}

class Accessors : public ::testing::Test {
protected:
    void TearDown() override
    {
        clearCustomizationForTesting();
        unsetenv("OMVPN_ROOT");
    }
};

TEST_F(Accessors, ValuesAndDefaults)
{
    using Get = std::function<std::string()>;
    const struct {
        const char* name;
        CustomizationMap map;
        Get get;
        std::string expected;
    } rows[] = {
        {"config default", {}, getConfigName, "unknown"},
        {"config", {{"config", "production"}}, getConfigName, "production"},
        {"empty value gives default", {{"Version", ""}}, getVersion, "9.9.9.9"},
        {"version", {{"Version", "1.0.0.1"}}, getVersion, "1.0.0.1"},
        {"service user from config", {{"config", "production"}}, getServiceUserName, "_omvpn_production"},
        {"service user set", {{"ServiceUserName", "_svc"}}, getServiceUserName, "_svc"},
        {"mach name from config", {{"config", "beta"}}, getServiceMachName, "omvpn-service.beta"},
        {"install name follows app name", {{"TaveloAppName", "Tavelo"}}, getAppInstallName, "Tavelo"},
        {"install name set", {{"TaveloAppName", "Tavelo"}, {"AppInstallName", "Tav"}}, getAppInstallName, "Tav"},
        {"user agent app default", {}, getUserAgentAppName, "app"},
        {"product default", {}, getSdkProductName, "Tavelo"},
        {"company default", {}, getSdkCompanyName, "Ombrix"},
        {"https mode default", {}, getBrowsingProtectionHTTPSModeDefault, "ServerDefault"},
        {"dns leak default", {{"DnsLeakPreventionMode", ""}}, getDnsLeakPreventionMode, "0"},
        {"keys are case-sensitive", {{"Config", "x"}}, getConfigName, "unknown"},
        {"C-string default", {}, [] { return getCustomizationValue("missing", "fallback"); }, "fallback"},
    };
    for (const auto& row : rows) {
        installCustomizationMapForTesting(row.map);
        EXPECT_EQ(row.get(), row.expected) << row.name;
    }
}

TEST_F(Accessors, Booleans)
{
    const struct {
        const char* value; // nullptr: key absent
        bool defaultValue;
        bool expected;
    } rows[] = {
        {"true", false, true}, {"1", false, true},  {"TRUE", true, false}, {"yes", true, false},
        {"0", true, false},    {"", true, true},     {"", false, false},    {nullptr, true, true},
        {nullptr, false, false},
    };
    for (const auto& row : rows) {
        CustomizationMap map;
        if (row.value)
            map["UseKillSwitchByDefault"] = row.value;
        installCustomizationMapForTesting(map);
        EXPECT_EQ(getCustomizationBool("UseKillSwitchByDefault", row.defaultValue), row.expected)
            << (row.value ? row.value : "<absent>") << " default " << row.defaultValue;
    }
    installCustomizationMapForTesting({});
    EXPECT_TRUE(isBrowsingProtectionEnabledByDefault());
    EXPECT_TRUE(reportVpnConnectivityIssues());
    EXPECT_FALSE(useKillSwitchByDefault());
    EXPECT_FALSE(isProvisioningUrlOverrideAllowed());
}

TEST_F(Accessors, InHouseMarker)
{
    const struct {
        const char* value;
        bool expected;
    } rows[] = {{"omvel", true}, {"app-omvel-x", true}, {"xomvel", true}, {"OMVEL", false}, {"omve", false}};
    for (const auto& row : rows) {
        installCustomizationMapForTesting({{"UserAgentAppName", row.value}});
        EXPECT_EQ(isInHouseClientAppName(), row.expected) << row.value;
    }
    installCustomizationMapForTesting({});
    EXPECT_FALSE(isInHouseClientAppName());
}

TEST_F(Accessors, SocketPathInServiceUserFolder)
{
    setenv("OMVPN_ROOT", "/tmp/omroot", 1);
    installCustomizationMapForTesting({{"config", "production"}});
    EXPECT_EQ(getServiceUserFolder(), "/tmp/omroot/var/lib/omvpn/_omvpn_production");
    EXPECT_EQ(getManagementSocketPath(), "/tmp/omroot/var/lib/omvpn/_omvpn_production/omvpn-vpn-socket");
    EXPECT_EQ(getTcpManagementSocketPath(), "/tmp/omroot/var/lib/omvpn/_omvpn_production/omvpn-vpn-socket_2");
    installCustomizationMapForTesting({{"config", "abc"}});
    EXPECT_EQ(getServiceUserFolder(), "/tmp/omroot/var/lib/omvpn/_omvpn_abc");
}

TEST_F(Accessors, ServiceBinaryIsInTheInstalledFrameworkUnlessSet)
{
    setenv("OMVPN_ROOT", "/tmp/omroot", 1);
    const struct {
        const char* name;
        CustomizationMap map;
        const char* path;
    } rows[] = {
        {"default", {{"config", "beta"}},
         "/tmp/omroot/var/lib/omvpn/beta/Frameworks/OmVpnHelper.framework/Versions/A/Helpers/omvpn-service"},
        {"empty counts as absent", {{"ServiceBinaryPath", ""}},
         "/tmp/omroot/var/lib/omvpn/unknown/Frameworks/OmVpnHelper.framework/Versions/A/Helpers/omvpn-service"},
        {"set", {{"config", "beta"}, {"ServiceBinaryPath", "/opt/engine/omvpn-service"}}, "/opt/engine/omvpn-service"},
    };
    for (const auto& row : rows) {
        installCustomizationMapForTesting(row.map);
        EXPECT_EQ(getServiceBinaryPath(), row.path) << row.name;
    }
    EXPECT_EQ(getConfigDirectory(), "/tmp/omroot/var/lib/omvpn/beta");
}

TEST_F(Accessors, RequiredKeysThrowWhenAbsent)
{
    installCustomizationMapForTesting({{"BundleId", "com.ombrix.tavelo"}});
    EXPECT_EQ(getBundleId(), "com.ombrix.tavelo");
    try {
        getDaemonPrefix();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "map::at:  key not found");
    }
}

TEST_F(Accessors, LoadReadsTheBuildsLibrary)
{
    clearCustomizationForTesting();
    ASSERT_TRUE(loadCustomization());
    // Compare with the build's source text, read line by line here.
    std::ifstream source(OMTEST_CUSTOMIZATION_SOURCE);
    std::string line;
    int compared = 0;
    while (std::getline(source, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals + 1 == line.size())
            continue;
        EXPECT_EQ(getCustomizationValue(line.substr(0, equals), "<absent>"), line.substr(equals + 1));
        ++compared;
    }
    EXPECT_GT(compared, 10);
    EXPECT_TRUE(loadCustomization());
}

TEST_F(Accessors, FailedLoadStaysFailed)
{
    installCustomizationMapForTesting({});
    EXPECT_FALSE(loadCustomization());
    EXPECT_FALSE(loadCustomization());
}

} // namespace
