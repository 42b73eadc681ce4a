/*
 * Checks how a machine identifier is chosen and that the built-in addresses have a usable form.
 * The fixture writes identity files below a temporary root, calls getMachineGUID and compares the
 * returned text, the generated flag and the captured log lines. The firmware UUID decides first,
 * then the machine id, and a random UUID comes last and only if the caller allows it. The address
 * tests need no fixture: they take the default backend URL apart and compare it with the host in
 * the loaded customization.
 */
#include "engine/core/VELEngineConstants.h"
#include "common/VELMachineGuid.h"

#include "common/Log.h"
#include "common/VELCustomization.h"

#include "tests/support/TempRoot.h"
#include "tests/support/TextChecks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using testsupport::isLowerUuid;

// A temporary host tree (OMVPN_ROOT) and captured log lines.
class MachineGuid : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The level is stored as its number, so an entry reads "3 getMachineGUID: ..." and one
        // comparison covers both severity and text.
        OM::Log::setCallback([this](OM::LogLevel level, const std::string&, const std::string& line) {
            lines.push_back(std::to_string(level) + " " + line);
        });
    }
    void TearDown() override
    {
        // The callback captures this, so it has to go before the fixture is destroyed; a later log
        // line would otherwise write into a dead vector.
        OM::Log::setCallback({});
        OM::Log::restoreConsoleSink();
    }
    void write(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(root + path).parent_path());
        // The path is appended to the root as plain text, so it must start with a slash. The
        // stream is a temporary that closes at the end of the statement, which puts the content on
        // disk before the code under test reads it.
        std::ofstream(root + path) << content;
    }
    testsupport::TempRoot tempRoot{"omguid"};
    const std::string root = tempRoot.path();
    std::vector<std::string> lines;
};

TEST_F(MachineGuid, PlatformUuidIsStable)
{
    // The lower-case text with its newline must come back in upper case and trimmed.
    write("/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4a4e32\n");
    for (bool allowGenerate : {false, true}) {
        // Starts at the opposite of the expected value, so the check passes only if the call
        // really writes the flag.
        bool generated = true;
        EXPECT_EQ(getMachineGUID(allowGenerate, generated), "4C4C4544-0042-3510-8052-B4C04F4A4E32");
        EXPECT_FALSE(generated);
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(MachineGuid, MissingUuidIsEmptyOrFreshlyGenerated)
{
    bool generated = true;
    EXPECT_EQ(getMachineGUID(false, generated), "");
    EXPECT_FALSE(generated);
    EXPECT_TRUE(lines.empty());

    const std::string first = getMachineGUID(true, generated);
    EXPECT_TRUE(generated);
    EXPECT_TRUE(isLowerUuid(first)) << first;
    const std::string second = getMachineGUID(true, generated);
    EXPECT_TRUE(isLowerUuid(second)) << second;
    EXPECT_NE(first, second);
    // Has to stop the test on a mismatch, because the next check indexes the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "3 getMachineGUID: RID not generated, use unique");
}

// A firmware UUID that is readable but empty is the answer itself: nothing
// is generated in its place, whether generation is allowed or not.
TEST_F(MachineGuid, EmptyOrMissingUuidWithAndWithoutGeneration)
{
    const struct {
        const char* name;
        const char* productUuid; // nullptr: file absent
        const char* machineId;
        bool allowGenerate;
        bool expectGenerated; // a fresh UUID, else `expected`
        const char* expected;
    } rows[] = {
        {"empty firmware uuid", "", nullptr, false, false, ""},
        {"empty firmware uuid, generation allowed", "", nullptr, true, false, ""},
        {"blank firmware uuid, generation allowed", "\n", nullptr, true, false, ""},
        {"empty firmware uuid, machine id stands in", "", "0123456789abcdef0123456789abcdef\n", true, false,
         "01234567-89AB-CDEF-0123-456789ABCDEF"},
        {"missing", nullptr, nullptr, false, false, ""},
        {"missing, generation allowed", nullptr, nullptr, true, true, nullptr},
        {"malformed firmware uuid counts as missing", "not-a-uuid\n", nullptr, true, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both trees go before each row, so a file left by the previous row cannot supply the
        // answer.
        fs::remove_all(root + "/sys");
        fs::remove_all(root + "/etc");
        if (row.productUuid)
            write("/sys/class/dmi/id/product_uuid", row.productUuid);
        if (row.machineId)
            write("/etc/machine-id", row.machineId);
        lines.clear();
        bool generated = !row.expectGenerated;
        const std::string guid = getMachineGUID(row.allowGenerate, generated);
        EXPECT_EQ(generated, row.expectGenerated);
        // Generated rows carry a null expected pointer and a random value, so only the form of the
        // UUID can be checked here; comparing a string with that null pointer would be undefined.
        if (row.expectGenerated) {
            EXPECT_TRUE(isLowerUuid(guid)) << guid;
            EXPECT_EQ(lines, std::vector<std::string>{"3 getMachineGUID: RID not generated, use unique"});
        } else {
            EXPECT_EQ(guid, row.expected);
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(EngineConstants, BuiltInAddressesAreUsable)
{
    // The default backend must be an HTTPS URL with a literal IPv4 host and a port.
    const std::string& url = VELConstants::kDefaultBackendUrl;
    ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
    const std::string hostPort = url.substr(8);
    const size_t colon = hostPort.find(':');
    ASSERT_NE(colon, std::string::npos) << url;
    struct in_addr address {};
    // inet_pton gives 1 only for a dotted IPv4 literal; a host name gives 0 and fails.
    EXPECT_EQ(inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &address), 1) << url;
    // atoi yields 0 for text without leading digits, which the range check below rejects.
    const int port = std::atoi(hostPort.substr(colon + 1).c_str());
    EXPECT_TRUE(port > 0 && port < 65536) << url;
    EXPECT_FALSE(VELConstants::kCaptivePortalProbeHost1.empty());
    EXPECT_NE(VELConstants::kCaptivePortalProbeHost1, VELConstants::kCaptivePortalProbeHost2);
}

TEST(EngineConstants, DefaultBackendIsTheAddressProvisioningUses)
{
    // Provisioning's built-in address (no client override) comes from the
    // customization the build embeds; read it from the built library.
    clearCustomizationForTesting();
    ASSERT_TRUE(loadCustomization());
    EXPECT_EQ(VELConstants::kDefaultBackendUrl, "https://" + getCustomizationValue("ProvisionHost", ""));
    clearCustomizationForTesting();
}

} // namespace
