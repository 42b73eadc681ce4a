// The about view's update state as the controller writes it into the
// window's root while the updater reports its checks: no update mechanism
// has run yet here, so every finished check reads as a failed one.
#include "gui/controller/tests/ControllerFixture.h"

#include "gui/updater/AutoUpdater.h"

namespace controllertest {
namespace {

class UpdateControls : public ControllerFixture {};

TEST_F(UpdateControls, TheRootFollowsTheChecksAndTheLastCheckMovesOnlyWhenOneEnds)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    ASSERT_NE(m_gui->autoUpdater(), nullptr);
    const QString checking = QCoreApplication::translate("PvpnGui", "desktop_update_check_checking");
    const QString failed = QCoreApplication::translate("PvpnGui", "error_server_config_download_failed");
    ASSERT_EQ(checking, QStringLiteral("Checking for updates..."));
    const struct {
        const char* name;
        bool ongoing;
        QString text;
        size_t completed; // "Update check completed" lines so far
    } steps[] = {
        {"not running while not running", false, failed, 0},
        {"a check starts", true, checking, 0},
        {"it ends", false, failed, 1},
        {"not running again", false, failed, 1},
    };
    QString lastTime;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        m_gui->onUpdateCheckStateChanged(step.ongoing);
        EXPECT_EQ(rootProperty("pUpdateCheckOngoing").toBool(), step.ongoing);
        EXPECT_FALSE(rootProperty("pUpdateAvailable").toBool());
        EXPECT_EQ(rootProperty("pUpdateCheckResultStr").toString(), step.text);
        EXPECT_EQ(m_log.count("Update check completed"), step.completed);
        const QString shown = rootProperty("pUpdateCheckedLastTimeStr").toString();
        EXPECT_EQ(shown.isEmpty(), step.completed == 0) << shown.toStdString();
        if (step.completed == 1 && lastTime.isEmpty())
            lastTime = shown;
        EXPECT_EQ(shown, lastTime);
    }

    // A language pick writes both texts again.
    const size_t from = m_log.lines().size();
    ASSERT_TRUE(m_root->raise("newLanguageSelected(QString)", {QStringLiteral("de")}));
    const std::vector<std::string> lines = m_log.lines();
    bool state = false;
    bool time = false;
    for (size_t i = from; i < lines.size(); ++i) {
        state = state || lines[i].find("refreshUpdateStateInfo: no") != std::string::npos;
        time = time || lines[i].find("refreshUpdateCheckedLastTimeStr") != std::string::npos;
    }
    EXPECT_TRUE(state && time) << m_log.text();
    EXPECT_EQ(rootProperty("pUpdateCheckedLastTimeStr").toString(), lastTime);
}

} // namespace
} // namespace controllertest
