// The privileged helper as a real process in a temporary root prefix: the
// prefix's accounts (and the product's group), log configuration and
// application bundle, runs of the helper and of the signed test client as
// chosen users (set-group-ID, as the product installs its clients), and the
// helper's log.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace helpertest {

using namespace std::chrono_literals;

// Accounts of the prefix: the engine's service user (the customization's
// default name for its config) and an ordinary user.
constexpr uid_t kServiceUid = 54321;
constexpr uid_t kOtherUid = 54322;
constexpr uid_t kNoAccountUid = 54399;

inline std::string serviceUserName()
{
    return "_omvpn_" + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config");
}

class HelperProcessFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "the helper runs as root";
        ::chmod(m_root.path().c_str(), 0755);
        ::mkdir(m_root.file("etc").c_str(), 0755);
        ::mkdir(m_root.file("etc/ombrix").c_str(), 0755);
        testsupport::writeFile(m_root.file("etc/ombrix/oslog.conf"), "* debug\nsyslog off\n");
        testsupport::writeFile(m_root.file("etc/passwd"),
                               "root:x:0:0:root:/root:/bin/sh\n" + serviceUserName()
                                   + ":x:54321:54321::/var/lib/omvpn:/usr/sbin/nologin\n"
                                     "someone:x:54322:54322::/home/someone:/bin/sh\n");
        testsupport::writeFile(m_root.file("etc/group"),
                               "root:x:0:\n"
                                   + testsupport::clientGroupLine(testsupport::customizationValueIn(
                                       OMTEST_CUSTOMIZATION_TEXT, "config")));
        ASSERT_EQ(std::system(("mkdir -p '" + appPath() + "'").c_str()), 0);
    }
    void TearDown() override
    {
        if (m_helper)
            m_helper->kill(SIGKILL);
    }

    std::string appPath() const { return m_root.path() + "/opt/ombrix/Tavelo.app"; }
    std::string socketPath(const std::string& service) const { return m_root.path() + "/run/ombrix/" + service + ".sock"; }
    std::string log() const { return testsupport::readFile(m_root.file("var/log/ombrix/OmVpn.log")); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    static std::string pluginDir(const std::string& variant)
    {
        return std::string(OMTEST_PLUGIN_DIRS) + "/plugin_" + variant;
    }

#ifdef OMTEST_CUSTOMIZATION_LIB
    // A copy of the customization library without its data, in a folder of
    // its own (for LD_LIBRARY_PATH).
    std::string damagedCustomization()
    {
        const std::string dir = m_root.file("damaged");
        const std::string library = OMTEST_CUSTOMIZATION_LIB;
        const std::string name = library.substr(library.rfind('/') + 1);
        EXPECT_EQ(std::system(("mkdir -p '" + dir + "' && objcopy --remove-section __omvpnconfig '" + library
                               + "' '" + dir + "/" + name + "'")
                                  .c_str()),
                  0);
        return dir;
    }
#endif

    std::map<std::string, std::string> environment(const std::string& libraryPath = "") const
    {
        std::map<std::string, std::string> env = {{"OMVPN_ROOT", m_root.path()},
                                                  {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                                                  {"XDG_CONFIG_HOME", m_root.file("config")}};
        if (!libraryPath.empty())
            env["LD_LIBRARY_PATH"] = libraryPath;
        return env;
    }

    // `argv` as the user `uid` (root: as it is).
    static std::vector<std::string> asUser(uid_t uid, std::vector<std::string> argv)
    {
        if (uid == 0)
            return argv;
        const std::string id = std::to_string(uid);
        std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                            "--"};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

    // A helper start that is expected to end by itself.
    testsupport::RunResult runHelper(const std::string& program, const std::string& libraryPath, uid_t uid = 0)
    {
        testsupport::RunOptions options;
        options.env = environment(libraryPath);
        options.timeout = 20s;
        return testsupport::run(asUser(uid, {program}), options);
    }

    // The helper serving in the background until the test ends.
    void startHelper(const std::string& libraryPath = "")
    {
        m_helper = std::make_unique<testsupport::Child>(std::vector<std::string>{OMTEST_HELPER},
                                                        environment(libraryPath), m_root.file("helper.out"));
    }
    bool waitListening(const std::string& service)
    {
        return testsupport::waitUntil(
            [&] {
                struct stat info {};
                return ::stat(socketPath(service).c_str(), &info) == 0 && S_ISSOCK(info.st_mode)
                    && log().find("Init with app path completed") != std::string::npos;
            },
            20s);
    }

    // The client run by another user than root is its set-group-ID copy:
    // the group lets it on to the helper's checks, which judge it as ever.
    // `limit` ends a client that hangs; one that does much work, or waits
    // behind other clients, gets far more than it needs.
    testsupport::RunResult runClient(uid_t uid, const std::vector<std::string>& calls,
                                     const std::string& client = OMTEST_CLIENT,
                                     std::chrono::milliseconds limit = 30s)
    {
        std::vector<std::string> argv = {uid == 0 ? client : testsupport::setGidCopy(client)};
        argv.insert(argv.end(), calls.begin(), calls.end());
        testsupport::RunOptions options;
        options.env = environment();
        options.timeout = limit;
        return testsupport::run(asUser(uid, argv), options);
    }

    testsupport::TempDir m_root;
    std::unique_ptr<testsupport::Child> m_helper;
};

} // namespace helpertest
