// The client's log set-up as the program runs it: the system log's file
// below the root prefix named after the customization's product and
// configuration, the "pvpngui" category, the levels the log configuration
// keeps, and error records forwarded to a telemetry client with no listener.
#include "gui/support/VELQtLog.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

class GuiLogSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root.makeDirs("etc/ombrix");
        VELLog::setEnvironment({});
    }
    void TearDown() override
    {
        uninstallQtMessageHandler();
        VELLog::close();
        VELLog::setTelemetrySink({});
        OM::Log::setCallback({});
        OM::Log::setFilter({});
        OM::Log::setLevel(5);
        OM::Log::restoreConsoleSink();
        clearCustomizationForTesting();
    }
    // Replaced in one rename, as the log notices a changed file by its identity.
    void keepTypes(const std::string& types)
    {
        ASSERT_TRUE(writeFile(m_root.file("etc/ombrix/oslog.conf.new"), "* " + types + "\n"));
        ASSERT_EQ(std::rename(m_root.file("etc/ombrix/oslog.conf.new").c_str(), m_root.file("etc/ombrix/oslog.conf").c_str()),
                  0);
    }
    std::string logText(const std::string& subsystem) { return readFile(m_root.file("var/log/ombrix/" + subsystem + ".log")); }

    testsupport::TempRoot m_root{"omvpn-gui-log", testsupport::TempRoot::UserConfig::Inside};
};

TEST_F(GuiLogSetupTest, LogIsNamedAfterProductAndConfiguration)
{
    const struct {
        const char* name;
        CustomizationMap customization;
        const char* subsystem;
    } rows[] = {
        {"product and configuration", {{"SdkProductName", "Tavelo"}, {"config", "beta"}}, "Tavelo.beta"},
        {"default product", {{"config", "production"}}, "Tavelo.production"},
        {"in-house build", {{"SdkProductName", "Tavelo"}, {"config", "beta"}, {"UserAgentAppName", "x-omvel"}},
         "Tavelo"},
    };
    keepTypes("info");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        installCustomizationMapForTesting(row.customization);
        setupGuiLog();
        EXPECT_EQ(VELLog::subsystem(), row.subsystem);
        EXPECT_EQ(VELLog::category(), "pvpngui");
        EXPECT_NE(logText(row.subsystem).find("[pvpngui] ***  LOGGING STARTED  ***"), std::string::npos)
            << logText(row.subsystem);
        VELLog::close();
    }
}

TEST_F(GuiLogSetupTest, QtMessagesReachTheLogAtTheLevelsItKeeps)
{
    installCustomizationMapForTesting({{"SdkProductName", "Tavelo"}, {"config", "beta"}});
    keepTypes("info");
    setupGuiLog();
    installQtMessageHandler();
    qDebug("debug while info is kept");
    qInfo("info while info is kept");
    qWarning("a warning");
    std::string text = logText("Tavelo.beta");
    EXPECT_EQ(text.find("debug while info is kept"), std::string::npos) << text;
    EXPECT_NE(text.find("[pvpngui] QtError: info while info is kept"), std::string::npos) << text;
    EXPECT_NE(text.find("[pvpngui] QtError: a warning"), std::string::npos) << text;

    // The configuration is read again when it changes, in the running
    // program, within the log's check interval.
    keepTypes("debug");
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            qDebug("debug once debug is kept");
            return logText("Tavelo.beta").find("QtError: debug once debug is kept") != std::string::npos;
        },
        std::chrono::seconds(10)));
}

// An error goes to the telemetry client too; the client has no listener, so
// its warning is what remains, and that warning is not forwarded again.
TEST_F(GuiLogSetupTest, ErrorsEndInTheTelemetryClientsWarning)
{
    installCustomizationMapForTesting({{"SdkProductName", "Tavelo"}, {"config", "beta"}});
    keepTypes("info");
    setupGuiLog();
    installQtMessageHandler();
    qCritical("a critical text");
    const std::string text = logText("Tavelo.beta");
    const size_t error = text.find("QtError: a critical text");
    ASSERT_NE(error, std::string::npos) << text;
    const size_t warning = text.find("telemetry listener not ready", error);
    ASSERT_NE(warning, std::string::npos) << text;
    EXPECT_EQ(text.find("telemetry listener not ready", warning + 1), std::string::npos) << "forwarded once";
    EXPECT_EQ(text.find("send telemetry error"), std::string::npos) << "a debug line, not kept at info";
}

} // namespace
