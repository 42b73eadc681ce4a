// The SDK's log set-up sinks: its own records reach the unified log as
// "<component>: <text>" at their level, only when the log keeps that level;
// a client's own sink is kept; the support library's records reach the
// same log as their finished lines.
#include "common/Log.h"
#include "common/VELLog.h"
#include "platform/oslog/OsLog.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnLogSinks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class OmVpnLogSinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.makeDirs("etc/ombrix");
        m_locations = {m_dir.file("var/log/ombrix"), m_dir.file("etc/ombrix/oslog.conf"), m_dir.file("dev/log")};
        // The configuration changes between entries here.
        m_locations.checkInterval = std::chrono::milliseconds(0);
        // Info kept, debug not: the level decides.
        std::ofstream(m_locations.configPath) << "* info\nsyslog off\n";
        VELLog::Environment environment;
        environment.isInHouseClientAppName = [] { return false; };
        environment.getConfigName = [] { return std::string("sinktest"); };
        environment.getBundleId = [] { return std::string(); };
        environment.readIntegerPreference = [](const std::string&, const std::string&) {
            return std::optional<long long>();
        };
        environment.openLog = [this](const std::string& subsystem, const std::string& category) {
            return OM::OsLog::create(subsystem, category, m_locations);
        };
        VELLog::setEnvironment(environment);
        VELLog::open(L"OmVpn", L"omvpn", 4);
        OmVpnLog::setLogger({});
    }
    void TearDown() override
    {
        OmVpnLog::setLogger({});
        VELLog::close();
        VELLog::setEnvironment({});
        OM::Log::restoreConsoleSink();
    }
    std::string unifiedLog() const
    {
        std::ifstream file(m_locations.logDir + "/OmVpn.sinktest.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool inLog(const std::string& text) const { return unifiedLog().find(text) != std::string::npos; }

    testsupport::TempDir m_dir{"sdklogsinks"};
    OM::OsLogLocations m_locations;
};

TEST_F(OmVpnLogSinksTest, SdkRecordsGoToTheUnifiedLogAtTheirLevel)
{
    ASSERT_TRUE(OmVpnLogSinks::installSdkLogSink());
    ASSERT_TRUE(OmVpnLog::hasLogger());
    OmVpnLog::error("OmVpnImpl", "failed %d", 7);
    // The text is an argument, not a format: its '%' stays.
    OmVpnLog::info("OmVpnServiceEventListener", "%s", "100% %s done");
    OmVpnLog::debug("OmVpnImpl", "a debug record %d", 1);
    EXPECT_TRUE(inLog("OmVpnImpl: failed 7")) << unifiedLog();
    EXPECT_TRUE(inLog("OmVpnServiceEventListener: 100% %s done")) << unifiedLog();
    EXPECT_FALSE(inLog("a debug record")) << unifiedLog();

    std::ofstream(m_locations.configPath + ".new") << "* debug\nsyslog off\n";
    std::rename((m_locations.configPath + ".new").c_str(), m_locations.configPath.c_str());
    OmVpnLog::debug("OmVpnImpl", "a debug record %d", 2);
    EXPECT_TRUE(inLog("OmVpnImpl: a debug record 2")) << unifiedLog();
}

TEST_F(OmVpnLogSinksTest, AClientsOwnSinkIsKept)
{
    std::vector<std::string> seen;
    OmVpnLog::setLogger([&seen](int, const char* component, const char* text) {
        seen.push_back(std::string(component) + "|" + text);
    });
    EXPECT_FALSE(OmVpnLogSinks::installSdkLogSink());
    OmVpnLog::warning("OmVpnImpl", "to the client");
    EXPECT_EQ(seen, std::vector<std::string>{"OmVpnImpl|to the client"});
    EXPECT_FALSE(inLog("to the client")) << unifiedLog();
}

TEST_F(OmVpnLogSinksTest, SupportLibraryRecordsGoToTheUnifiedLog)
{
    OmVpnLogSinks::installSupportLogSink();
    OM::Log(OM::LogWarning, "someFunction") << "support record";
    EXPECT_TRUE(inLog("] someFunction: support record\n")) << unifiedLog();
}

} // namespace
