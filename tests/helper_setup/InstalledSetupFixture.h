// The product as an installation leaves it, in a temporary root prefix: the
// helper tool and its framework as the build installs them, the application
// bundle as the build lays it out (its files with the modes an unpacked
// download may give them), the real job supervisor, the prefix's accounts
// with the console user's home, and the application set-up run with the
// helper tool's own command ("omvpn-service-helper --setup-app", as root).
#pragma once

#include "tests/support/InstalledProduct.h"
#include "tests/support/LaunchdSupervisor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace setuptest {

using namespace std::chrono_literals;
using testsupport::LaunchdSupervisor;

class InstalledSetupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        namespace fs = std::filesystem;
        for (const auto& [name, text] : std::map<std::string, std::string>{
                 {"etc/shadow", "root:*:19000:0:99999:7:::\n"},
                 {"etc/gshadow", "root:*::\n"},
                 {"etc/login.defs", "USERGROUPS_ENAB yes\n"}})
            ASSERT_TRUE(testsupport::writeFile(file(name), text));
        ::chmod(file("etc/shadow").c_str(), 0640);
        fs::create_directories(file("etc/ombrix"));
        ASSERT_TRUE(testsupport::writeFile(file("etc/ombrix/oslog.conf"), "* debug\nsyslog off\n"));
        // The console user, with a home in the prefix.
        std::string accounts = testsupport::readFile(file("etc/passwd"));
        const std::string nobody = "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin";
        const size_t at = accounts.find(nobody);
        ASSERT_NE(at, std::string::npos) << accounts;
        accounts.replace(at, nobody.size(), "nobody:x:65534:65534:nobody:" + home() + ":/bin/sh");
        ASSERT_TRUE(testsupport::writeFile(file("etc/passwd"), accounts));
        fs::create_directories(home() + "/Documents");
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + home() + "'").c_str()), 0);

        std::string error;
        ASSERT_TRUE(testsupport::installProduct(OMTEST_CMAKE, OMTEST_BUILD_DIR, root(), error)) << error;
        // The bundle as the build lays it out, in place of the stand-in.
        fs::remove_all(bundle());
        const auto copied = testsupport::run({"/bin/cp", "-a", OMTEST_BUNDLE, bundle()});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        ASSERT_FALSE(anchor().empty());
        ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", anchor()}})) << m_launchd.log();
        m_launchd.setConsoleUser(LaunchdSupervisor::kNobodyUid);
    }

    const std::string& root() const { return m_launchd.root(); }
    std::string file(const std::string& relative) const { return m_launchd.file(relative); }
    std::string bundle() const { return file("opt/ombrix/Tavelo.app"); }
    std::string home() const { return file("home/nobody"); }
    std::string tool() const { return file("usr/libexec/ombrix/omvpn-service-helper"); }
    std::string log() const { return testsupport::readFile(file("var/log/ombrix/OmVpn.log")); }
    std::map<std::string, std::string> environment() const
    {
        return {{"OMVPN_ROOT", root()}, {"OMVPN_SIGNING_ANCHOR", anchor()}, {"XDG_CONFIG_HOME", file("config")}};
    }
    // The build's anchor where only root can have put it: the installed
    // programs run set-group-ID, and take no anchor from a build tree that
    // lies in a folder of a user's.
    static std::string anchor() { return testsupport::rootOnlyCopy(OMTEST_ANCHOR); }

    // The installed helper tool as root (inside the network namespace
    // `netns` when one is named).
    testsupport::RunResult runTool(const std::vector<std::string>& arguments, const std::string& netns = {}) const
    {
        std::vector<std::string> argv;
        if (!netns.empty())
            argv = {"/usr/sbin/ip", "netns", "exec", netns};
        argv.push_back(tool());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        testsupport::RunOptions options;
        options.env = environment();
        options.timeout = 120s;
        return testsupport::run(argv, options);
    }

    static struct stat statOf(const std::string& path)
    {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info;
    }

    LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
};

} // namespace setuptest
