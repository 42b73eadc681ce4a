// The helper object in the test's own process, as root, in a temporary root
// prefix with the real job supervisor: accounts the shadow tools can change,
// the product's customization, a console user, and an application bundle
// that a user other than root owns. The helper's engine executable is the
// signed stand-in beside this program.
#pragma once

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsDelegate.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELLaunchDaemon.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/process/ProcFs.h"
#include "tests/support/LaunchdSupervisor.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>

namespace setuptest {

using namespace std::chrono_literals;
using testsupport::LaunchdSupervisor;

inline CustomizationMap inHouseCustomization()
{
    return {{"config", "svctest"},
            {"DaemonPrefix", "com.ombrix.svctest"},
            {"BundleId", "com.ombrix.svctest.app"},
            {"SupportFolder", "SvcSupport"},
            {"UserAgentAppName", "omvel-test"},
            {"ServiceUserName", "_omvpn_svctest"},
            {"KeychainServiceName", "com.ombrix.svctest.keychain"}};
}

// Mounts of this test process's own (made private once): a failure planted
// by a mount reaches only the code under test and the programs it starts.
inline bool privateMounts()
{
    static const bool done =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

class SetupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        const bool sharedPlugin = std::getenv("OMTEST_SHARED_MODE") != nullptr;
        if (sharedPlugin != wantsSharedMode())
            GTEST_SKIP() << "runs with the " << (wantsSharedMode() ? "shared" : "product") << " plugin only";
        // The shadow tools need the shadow files and Debian's group rule.
        testsupport::writeFile(m_launchd.file("etc/shadow"), "root:*:19000:0:99999:7:::\n");
        testsupport::writeFile(m_launchd.file("etc/gshadow"), "root:*::\n");
        testsupport::writeFile(m_launchd.file("etc/login.defs"), "USERGROUPS_ENAB yes\n");
        ::chmod(m_launchd.file("etc/shadow").c_str(), 0640);
        ::setenv("OMVPN_ROOT", m_launchd.root().c_str(), 1);
        ::setenv("OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR, 1);
        OM::SigningAnchor::setPath(OMTEST_ANCHOR);
        installCustomizationMapForTesting(customization());
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log += std::to_string(level) + " " + line + "\n";
            if (m_onLine)
                m_onLine(line);
        });
        ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}})) << m_launchd.log();
        m_launchd.setConsoleUser(LaunchdSupervisor::kNobodyUid);
        makeBundle(bundle());
        m_helper = VELHelperTool::initWithAppPath(
            bundle(), OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement));
        ASSERT_TRUE(m_helper) << log();
    }
    void TearDown() override
    {
        m_helper.reset();
        m_launchd.stop();
        OM::Log::restoreConsoleSink();
        clearCustomizationForTesting();
        ::unsetenv("OMVPN_ROOT");
    }
    virtual CustomizationMap customization() const { return inHouseCustomization(); }
    virtual bool wantsSharedMode() const { return false; }

    std::string root() const { return m_launchd.root(); }
    std::string bundle() const { return m_launchd.file("opt/ombrix/Tavelo.app"); }
    // A bundle with its executable and the icons the build drew, owned by
    // the supervisor's job user and closed to others, as an unpacked
    // download would be.
    void makeBundle(const std::string& path) const
    {
        std::filesystem::create_directories(path + "/Contents/MacOS");
        std::filesystem::create_directories(path + "/Contents/Resources");
        testsupport::writeFile(path + "/Contents/MacOS/Tavelo", "#!/bin/sh\n");
#ifdef OMTEST_APP_ICONS
        std::filesystem::copy(OMTEST_APP_ICONS, path + "/Contents/Resources/icons",
                              std::filesystem::copy_options::recursive);
#endif
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            ownByJobUser(entry.path().string());
        ownByJobUser(path);
    }
    static void ownByJobUser(const std::string& path)
    {
        ASSERT_EQ(::lchown(path.c_str(), LaunchdSupervisor::kJobUid, LaunchdSupervisor::kJobUid), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    }
    static struct stat statOf(const std::string& path)
    {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info;
    }
    static bool exists(const std::string& path)
    {
        std::error_code error;
        return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
    }

    // What the set-up gives the desktop: the menu entry, the autostart
    // entry and the icon in each size, named by the bundle's identifier.
    std::vector<std::string> desktopFiles() const
    {
        std::vector<std::string> files = {m_launchd.file("usr/share/applications/com.ombrix.svctest.app.desktop"),
                                          m_launchd.file("etc/xdg/autostart/com.ombrix.svctest.app.desktop")};
        for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
            files.push_back(m_launchd.file(std::string("usr/share/icons/hicolor/") + size + "x" + size
                                           + "/apps/com.ombrix.svctest.app.png"));
        return files;
    }

    std::string engineName() const { return OmVpnSDK::readString(OmVpnSDK::PluginStrings::ServiceName); }
    std::string helperName() const { return OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName); }
    // The pid the supervisor reports for a job of "system", or 0.
    int jobPid(const std::string& label) const
    {
        const auto listed = m_launchd.launchctl({"list", label});
        std::smatch match;
        static const std::regex pid("\"PID\" = ([0-9]+);");
        return std::regex_search(listed.out, match, pid) ? std::stoi(match[1]) : 0;
    }
    bool jobLoaded(const std::string& label) const { return m_launchd.launchctl({"print", "system/" + label}).exitCode == 0; }
    // The console user's agents (the analytics agent).
    static std::string consoleDomain() { return "gui/" + std::to_string(LaunchdSupervisor::kNobodyUid); }
    bool agentLoaded(const std::string& label) const
    {
        return m_launchd.launchctl({"print", consoleDomain() + "/" + label}).exitCode == 0;
    }
    // Waits for the running agent's pid (0 when none comes).
    int waitForAgentPid(const std::string& label) const
    {
        static const std::regex pid("\tpid = ([0-9]+)");
        int found = 0;
        testsupport::waitUntil(
            [&] {
                const auto printed = m_launchd.launchctl({"print", consoleDomain() + "/" + label});
                std::smatch match;
                found = std::regex_search(printed.out, match, pid) ? std::stoi(match[1]) : 0;
                return found != 0;
            },
            20s);
        return found;
    }
    // Waits for a running job whose pid differs from `other`.
    int waitForPid(const std::string& label, int other = 0) const
    {
        int pid = 0;
        testsupport::waitUntil(
            [&] {
                pid = jobPid(label);
                return pid != 0 && pid != other;
            },
            20s);
        return pid != other ? pid : 0;
    }
    // From its status: /proc/<pid> itself belongs to root for a process
    // closed to inspection, as the system's clients are.
    static uid_t processUid(int pid)
    {
        uint32_t uid = static_cast<uint32_t>(-1);
        return OM::ProcFs::readEffectiveUid(pid, uid) == 0 ? uid : static_cast<uid_t>(-1);
    }

    // A program for jobs that runs until it is stopped.
    std::string sleeper(const std::string& path) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testsupport::writeFile(path, "#!/bin/sh\nexec sleep 3600\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::string log() const
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }
    size_t count(const std::string& text) const
    {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

    // The kill switch on through the helper's own instance, allowing
    // `gateway`, with its token stored, as the engine's command leaves it.
    bool enableKillSwitch(const std::string& gateway) const
    {
        VELKillSwitchConfiguration killSwitch = m_helper->killSwitch();
        VELKillSwitchCommandContext context;
        context.killSwitch = &killSwitch;
        context.settings = getSettingsDelegate().get();
        VELKillSwitchRequest request;
        request.enable = true;
        request.allowedAddresses = {gateway};
        return runEnableKillSwitch(context, request);
    }

    LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
    std::shared_ptr<VELHelperTool> m_helper;
    mutable std::mutex m_logMutex;
    std::string m_log;
    std::function<void(const std::string&)> m_onLine;
};

} // namespace setuptest
