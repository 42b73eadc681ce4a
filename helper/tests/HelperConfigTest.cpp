// Values the helper builds from the customization and from where its own
// code lies.
#include "helper/VELHelperToolConfig.h"

#include "common/VELCustomization.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Checks three values that the helper derives: a service name from the customization map, a
// signing requirement rewritten from another one, and a path found from the location of the
// running code. The first two are tables of inputs and exact results. The last compares the path
// with what the system reports for this process. Only the first touches shared state, the
// installed map, and it clears that at its end.
TEST(HelperConfigTest, UpstreamServiceNameOnlyForAnInHouseClient)
{
    struct Row {
        const char* name;
        CustomizationMap map;
        std::string expected;
    };
    const Row rows[] = {
        {"in-house client", {{"UserAgentAppName", "omvel-tavelo"}, {"config", "abc"}}, "omvpn-upstream.abc"},
        {"in-house client without config", {{"UserAgentAppName", "omvel"}}, "omvpn-upstream.unknown"},
        {"another client", {{"UserAgentAppName", "tavelo"}, {"config", "abc"}}, ""},
        {"no app name: the default has no marker", {{"config", "abc"}}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each install must replace the previous map, not add to it: the second row expects
        // "unknown" although the first row had set config to abc.
        installCustomizationMapForTesting(row.map);
        EXPECT_EQ(getUpstreamServiceName(), row.expected);
    }
    clearCustomizationForTesting();
}

TEST(HelperConfigTest, OpenVpnRequirementNamesOpenVpnWhereTheEngineWasNamed)
{
    struct Row {
        const char* name;
        std::string engine;
        std::string openvpn;
    };
    // The match includes both quotation marks. That is why "omvpn-service-helper" stays as it is,
    // although it begins with the replaced name.
    const Row rows[] = {
        {"identifier and team",
         "identifier \"omvpn-service\" and anchor trusted and certificate leaf[subject.OU] = \"TEAM\"",
         "identifier \"openvpn\" and anchor trusted and certificate leaf[subject.OU] = \"TEAM\""},
        {"every occurrence", "(identifier \"omvpn-service\" or identifier \"omvpn-service\") and anchor trusted",
         "(identifier \"openvpn\" or identifier \"openvpn\") and anchor trusted"},
        {"another identifier stays", "identifier \"omvpn-service-helper\" and anchor trusted",
         "identifier \"omvpn-service-helper\" and anchor trusted"},
        {"no identifier", "anchor trusted", "anchor trusted"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(openVpnSignatureRequirement(row.engine), row.openvpn) << row.name;
}

// In this test the framework's code is linked into the test program, so the
// framework's folder is the program's.
TEST(HelperConfigTest, FrameworkFilesLieBesideTheFrameworksCode)
{
    char self[4096];
    // readlink does not terminate its result, so the string below is built from the returned
    // length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    std::string folder(self, static_cast<size_t>(length));
    folder = folder.substr(0, folder.rfind('/'));
    char real[4096];
    const std::string found = getFrameworkFile(kFrameworkServiceExecutable);
    ASSERT_FALSE(found.empty());
    const std::string foundFolder = found.substr(0, found.size() - std::string("/Helpers/omvpn-service").size());
    // The link in /proc gives a resolved path, so the found folder is resolved too before the two
    // are compared; otherwise a symbolic link on the way would make equal folders look different.
    ASSERT_NE(::realpath(foundFolder.c_str(), real), nullptr);
    EXPECT_EQ(std::string(real), folder);
    EXPECT_EQ(found.substr(found.size() - 22), "/Helpers/omvpn-service");
}

} // namespace
