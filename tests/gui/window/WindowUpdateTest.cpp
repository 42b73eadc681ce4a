// The update as a user meets it in the shipped window: the about view's
// check finds the next version on an update server inside the client
// namespace, and the package goes through the engine to the helper.
#include "tests/gui/window/WindowEngineFixture.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace windowtest;

class WindowUpdateTest : public WindowEngineTest {
protected:
    // The window as root takes the machine-wide update lock beside the
    // product's data, in a folder only root can have made: the folders above
    // it are root's, as on a real system, also after the prefix was given to
    // the engine's user.
    void startProbeWithTheSystemsFolders()
    {
        for (const char* folder : {"var", "var/lib", "var/lib/ombrix"}) {
            ASSERT_EQ(::chown(m_root.file(folder).c_str(), 0, 0), 0) << folder;
            ASSERT_EQ(::chmod(m_root.file(folder).c_str(), 0755), 0) << folder;
        }
        ASSERT_NO_FATAL_FAILURE(startProbe());
    }
    // "Check for updates" in the about view finds the next version on the
    // update server (the customization's address, 127.0.0.1 of the client
    // namespace), downloads and verifies it; "Install" in the question hands
    // it to the engine, which stores the version and the attempt and passes
    // the package on to the helper. Returns the package's digest.
    std::string installFromTheAboutView()
    {
        const std::string running = testsupport::customizationValue("Version");
        const size_t lastDot = running.rfind('.');
        if (lastDot == std::string::npos) {
            ADD_FAILURE() << running;
            return std::string();
        }
        const std::string newer = running.substr(0, lastDot + 1) + std::to_string(std::stoi(running.substr(lastDot + 1)) + 1);
        std::string attemptsKey = "UpdateAttempts_lumo2_" + newer;
        std::replace(attemptsKey.begin(), attemptsKey.end(), '.', '_');

        // The update, its package signed for the helper's identifier by a test
        // update authority, which the prefix's update anchor names.
        const updatetest::MadeUpdate update = updatetest::makeUpdate(
            m_root.file("update"), OMTEST_UPDATE_ROOT_KEY, "valid", 1, newer,
            {testsupport::customizationValue("Lumo2UpdateChannelName"), testsupport::customizationValue("UpdatePkgAppleId")});
        EXPECT_FALSE(update.digests.empty());
        std::filesystem::create_directories(m_root.file("etc/ombrix"));
        std::filesystem::copy_file(update.packageCa(), m_root.file("etc/ombrix/update-anchor.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
        const auto packageDigest = testsupport::run(
            {"/bin/sh", "-c", "/usr/bin/unzip -p '" + update.folder() + "/TaveloUpdate.zip' TaveloUpdate.pkg | sha256sum"});
        EXPECT_EQ(packageDigest.exitCode, 0) << packageDigest.err;
        if (HasFailure())
            return std::string();

        // The update server answers at the customization's address inside the
        // client namespace: it listens on a port of its own there, and a rule of
        // a table of the test's own sends the customization's port to it.
        const std::string url = testsupport::customizationValue("Lumo2UpdateDownloadUrl");
        const std::string host = "https://127.0.0.1:";
        EXPECT_EQ(url.rfind(host, 0), 0u) << url;
        const size_t pathStart = url.find('/', host.size());
        EXPECT_NE(pathStart, std::string::npos) << url;
        if (HasFailure())
            return std::string();
        const std::string port = url.substr(host.size(), pathStart - host.size());
        const std::string base = url.substr(pathStart) + (url.back() == '/' ? "" : "/");
        lumotest::Scenario scenario;
        for (auto& [target, answer] : updatetest::offer(update, testsupport::customizationValue("Lumo2UpdateChannelName")))
            scenario[base + target.substr(std::string("/upd/").size())] = answer;
        EXPECT_NO_FATAL_FAILURE(enterClientNamespace());
        updatetest::UpdateService service(scenario);
        EXPECT_TRUE(service.running());
        const auto redirected = testsupport::run(
            {"/usr/sbin/nft", "add table ip omvpn_test_update; add chain ip omvpn_test_update out { type nat hook output "
                              "priority -100; }; add rule ip omvpn_test_update out ip daddr 127.0.0.1 tcp dport "
                 + port + " redirect to :" + std::to_string(service.server().port())});
        EXPECT_EQ(redirected.exitCode, 0) << redirected.err;
        m_guiEnv["SSL_CERT_FILE"] = service.caFile();
        if (HasFailure())
            return std::string();

        EXPECT_NO_FATAL_FAILURE(startProbeWithTheSystemsFolders());
        if (HasFailure())
            return std::string();
        EXPECT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
        EXPECT_NO_FATAL_FAILURE(openFromTrayMenu("About", 10));
        EXPECT_TRUE(click("checkUpdatesButton"));

        // The question names the version; the window's dialog hook answers it
        // with its default button, "Install".
        json question;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const json& dialog : eventsOf(output(), "dialog"))
                    if (dialog.value("text", "") == "New update available")
                        question = dialog;
                return !question.is_null();
            },
            120s, 200ms))
            << output() << probeLog();
        EXPECT_NE(question.value("informative", "").find("(" + newer + ")"), std::string::npos) << question.dump();

        // The engine stores the downloaded version and the hand-over's attempt.
        EXPECT_TRUE(waitUntil([&] { return storedSetting("CurrentlyDownloadedUpdateVersion") == json(newer); }, 60s))
            << engineLog();
        EXPECT_TRUE(waitUntil([&] { return storedSetting(attemptsKey) == json(1); }, 60s)) << attemptsKey << engineLog();
        EXPECT_TRUE(waitUntil([&] { return tavelotest::contains(m_helper->log(), "updateWithPkg:"); }, 30s))
            << m_helper->log();
        return packageDigest.out.substr(0, 64);
    }
};

// An update server that refuses the connection (nothing listens at the
// customization's address in the client namespace): the about view says
// that Tavelo could not connect, not that it could not talk securely with a
// server it never reached.
TEST_F(WindowUpdateTest, ARefusedConnectionToTheUpdateServerIsToldAsNoConnection)
{
    ASSERT_NO_FATAL_FAILURE(startProbeWithTheSystemsFolders());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(openFromTrayMenu("About", 10));
    ASSERT_TRUE(click("checkUpdatesButton"));
    const std::string said = "Tavelo could not connect. Please check your internet connection and try again.";
    EXPECT_TRUE(waitItem("updateResultText", "text", said, 120s))
        << item("updateResultText", "text").dump() << probeLog();
    EXPECT_TRUE(item("updateResultText", "visible").value("visible", false));
    EXPECT_TRUE(tavelotest::contains(probeLog(), "error:111")) << probeLog();
    grab("update-refused");
}

// The whole update as a user meets it, up to the package reaching the
// helper.
TEST_F(WindowUpdateTest, CheckForUpdatesHandsTheVerifiedPackageToTheHelper)
{
    EXPECT_EQ(installFromTheAboutView().size(), 64u);
}

// And on: the helper verifies its own copy and installs the payload into the
// prefix, the engine closes down on the helper's announcement and the window
// ends on the engine's "terminate"; the window's next start reports the
// installation once, and the start after it does not.
TEST_F(WindowUpdateTest, CheckForUpdatesInstallsTheNextVersionThroughTheHelper)
{
    const std::string digest = installFromTheAboutView();
    ASSERT_FALSE(HasFailure());
    // The helper installs the payload into the prefix and records success
    // under the package's digest.
    const std::string installed = m_root.file("Tavelo.app/Contents/MacOS/Tavelo");
    ASSERT_TRUE(waitUntil([&] { return storedSetting("inst_res_" + digest) == json(0); }, 120s))
        << m_helper->log() << engineLog();
    EXPECT_EQ(testsupport::readFile(installed).rfind("#!/bin/sh\necho updated\n", 0), 0u) << installed;
    EXPECT_TRUE(tavelotest::contains(m_helper->log(), "Running installer")) << m_helper->log();

    // The engine closes down, and the window ends with it.
    EXPECT_TRUE(waitUntil([&] { return !m_engine->running(); }, 60s)) << engineLog();
    EXPECT_TRUE(waitUntil([&] { return !m_probe->running(); }, 60s)) << output();
    EXPECT_EQ(eventsOf(output(), "exit").size(), 1u) << output();

    // The next start (the engine started again, as its supervisor would)
    // reports the installation once: its updater finds the result and the
    // desktop shows "Tavelo updated".
    const std::string title = "Tavelo updated";
    ::unlink(m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock").c_str());
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startProbeWithTheSystemsFolders());
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "installation").size() == 1; }, 60s)) << output();
    EXPECT_EQ(eventsOf(output(), "installation")[0]["code"], 0) << output();
    ASSERT_TRUE(waitUntil([&] { return notificationsTitled(title) == 1; }, 30s)) << desktop("Notifications").dump()
                                                                                 << probeLog();
    // The result is reported once: a check run again finds nothing, in this
    // start and in the next.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        if (start == 1) {
            m_probe.reset();
            ASSERT_NO_FATAL_FAILURE(startProbeWithTheSystemsFolders());
        }
        ASSERT_FALSE(ask("results", "results checked").is_null()) << output();
        EXPECT_EQ(eventsOf(output(), "installation").size(), start == 0 ? 1u : 0u) << output();
    }
    EXPECT_EQ(notificationsTitled(title), 1u) << desktop("Notifications").dump();
}

} // namespace
