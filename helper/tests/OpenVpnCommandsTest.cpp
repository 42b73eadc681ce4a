// The openvpn commands in this process, against the real openvpn the test
// places (signed) in the Helpers folder beside this program: the launch, its
// command line and folder, a second launch replacing the first, the stop on
// the task queue, and a configuration sent with no openvpn.
#include "helper/VELHelperTool.h"

#include "common/VELCustomization.h"
#include "common/VELProcess.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperToolConnectionService.h"
#include "platform/codesign/SigningAnchor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string commandLine(int pid)
{
    return testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
}

std::string workingFolder(int pid)
{
    char buffer[4096];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

bool alive(int pid)
{
    // A zombie still answers kill(0); its state letter tells.
    const std::string status = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

class OpenVpnCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "openvpn is started as root";
        OM::SigningAnchor::setPath(OMTEST_ANCHOR);
        ::mkdir(m_root.file("etc").c_str(), 0755);
        testsupport::writeFile(m_root.file("etc/passwd"), "root:x:0:0::/:/bin/sh\n");
        installCustomizationMapForTesting({{"config", "test"}, {"Version", "4.5.6.7"}});
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        m_helper = VELHelperTool::initWithAppPath(
            m_root.path(), OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement));
        ASSERT_TRUE(m_helper);
        m_service = std::make_shared<VELHelperToolConnectionService>(VELHelperToolPeer{});
        m_service->setMainHelper(m_helper);
    }
    void TearDown() override
    {
        if (m_helper) {
            if (const auto process = m_helper->openVPNProcess()) {
                process->setCompletionCallback({});
                process->terminate();
            }
        }
        m_service.reset();
        m_helper.reset();
        clearCustomizationForTesting();
        OM::SigningAnchor::setPath("");
    }

    testsupport::TempRoot m_root;
    std::shared_ptr<VELHelperTool> m_helper;
    std::shared_ptr<VELHelperToolConnectionService> m_service;
};

TEST_F(OpenVpnCommandsTest, LaunchRunsTheSignedCopyReadingItsInputInHelpers)
{
    const int pid = m_service->launchVpn();
    ASSERT_GT(pid, 0);
    const std::string helpers = std::string(OMTEST_HELPERS);
    EXPECT_EQ(commandLine(pid), helpers + "/openvpn" + std::string("\0--config\0stdin\0", 16));
    EXPECT_EQ(workingFolder(pid), helpers);
    ASSERT_TRUE(m_helper->openVPNProcess());
    EXPECT_EQ(m_helper->openVPNProcess()->runningPid(), pid);

    // A second launch ends the first and answers the new one, which runs on.
    const int second = m_service->launchVpn();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, pid);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(pid); }, 10s));
    EXPECT_TRUE(alive(second));
    EXPECT_EQ(m_helper->openVPNProcess()->runningPid(), second);

    // The stop runs on the task queue and forgets the process.
    m_helper->stopVpn();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !m_helper->openVPNProcess(); }, 10s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(second); }, 10s));
    // Nothing held: a stop does nothing, a configuration finds no openvpn.
    m_helper->stopVpn();
    EXPECT_FALSE(m_service->setOpenVpnConfig("verb 4\n"));
}

} // namespace
