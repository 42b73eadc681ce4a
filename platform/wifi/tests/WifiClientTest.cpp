// The current Wi-Fi network read from a stand-in NetworkManager on a private
// bus (never the host's), one bus and one stand-in per case.
#include "platform/wifi/WifiClient.h"
#include "tests/support/CaseNames.h"

#include "tests/support/PrivateSystemBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace {

using testsupport::Child;

struct Row {
    const char* name;
    std::vector<std::string> host; // the stand-in's arguments; empty: no stand-in on the bus
    bool haveClient, haveInterface, haveSsid;
    std::string interfaceName, ssid;
};

// Each case changes this process's DBUS_SYSTEM_BUS_ADDRESS, so the fixture puts it back, also
// after a failed assertion. An empty m_saved means the variable wasn't set, and it is then removed
// rather than set to "".
class WifiClientTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        if (const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            m_saved = saved;
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved->c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::optional<std::string> m_saved;
};

TEST_P(WifiClientTest, ReadsTheActiveWifiConnectionsAccessPoint)
{
    const Row& row = GetParam();
    testsupport::PrivateSystemBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
    std::unique_ptr<Child> networkManager;
    if (!row.host.empty()) {
        std::vector<std::string> argv{OMTEST_FAKE_NETWORKMANAGER};
        argv.insert(argv.end(), row.host.begin(), row.host.end());
        networkManager = std::make_unique<Child>(argv, bus.env(), bus.file("nm.out"));
        // "ready" comes once the name is owned; a read before that could find no NetworkManager
        // and fail the case by chance.
        ASSERT_TRUE(networkManager->waitForOutput("ready", std::chrono::seconds(10))) << networkManager->output();
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

    const WifiStatus status = WifiClient::current();
    EXPECT_EQ(status.haveClient, row.haveClient);
    EXPECT_EQ(status.haveInterface, row.haveInterface);
    EXPECT_EQ(status.haveSsid, row.haveSsid);
    EXPECT_EQ(status.interfaceName, row.interfaceName);
    EXPECT_EQ(status.ssid, row.ssid);
}

// The expected "\xff\xfe" "A" is split because A is a hexadecimal digit and would otherwise join
// the escape before it. The name with a NUL needs its length of 3, or the string would end after
// "A".
INSTANTIATE_TEST_SUITE_P(
    Hosts, WifiClientTest,
    ::testing::Values(
        Row{"NoNetworkManager", {}, false, false, false, "", ""},
        Row{"WiredOnly", {"--ethernet", "eth0"}, true, false, false, "", ""},
        Row{"WifiDeviceOnNoNetwork", {"--ethernet", "eth0", "--wifi", "wlan0"}, true, true, false, "wlan0", ""},
        Row{"ActiveWifiAfterAWiredConnection", {"--ethernet", "eth0", "--wifi", "wlan0=Caf\u00e9 \U0001F4F6"}, true,
            true, true, "wlan0", "Caf\u00e9 \U0001F4F6"},
        Row{"TheActiveOneOfTwoWifiDevices", {"--wifi", "wlan0", "--wifi", "wlan1=Home"}, true, true, true, "wlan1",
            "Home"},
        // The name comes as the bytes it is, text or not.
        Row{"NameThatIsNoText", {"--wifi-hex", "wlan0=fffe41"}, true, true, true, "wlan0", "\xff\xfe" "A"},
        Row{"NameWithANul", {"--wifi-hex", "wlan0=410042"}, true, true, true, "wlan0", std::string("A\0B", 3)},
        Row{"EmptyName", {"--wifi-hex", "wlan0="}, true, true, false, "wlan0", ""}),
    testsupport::NameOfRow());

// Without any bus the answer comes at once and names nothing.
TEST(WifiClientNoBusTest, WithoutABusNothingIsKnown)
{
    testsupport::TempDir dir;
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> savedAddress = saved ? std::optional<std::string>(saved) : std::nullopt;
    // A socket path in a fresh directory where nothing listens, so connecting fails.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("missing")).c_str(), 1);
    const auto begin = std::chrono::steady_clock::now();
    const WifiStatus status = WifiClient::current();
    // The bound equals kCallTimeoutUsec: an answer that had waited out one full call would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_FALSE(status.haveClient);
    EXPECT_FALSE(status.haveInterface);
    EXPECT_FALSE(status.haveSsid);
    // Restored by hand, as this test doesn't use the fixture; the checks above are EXPECTs, so a
    // failed one still gets here.
    if (savedAddress)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace
