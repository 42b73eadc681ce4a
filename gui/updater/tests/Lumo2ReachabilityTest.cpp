// Whether a failed check or download counts against the version: the Lumo2
// mechanism resolves the provisioning host first. Run in a child process
// with network and mount namespaces of its own (loopback only, a hosts file
// of the test's, the resolver pointed at loopback where nothing answers),
// so no query leaves the machine; the update server runs on the namespace's
// 127.0.0.1. Needs root.
#include "gui/updater/Lumo2UpdateHandler.h"

#include "clib/tests/PrivateNamespace.h"
#include "gui/updater/tests/UpdaterTestKit.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

const char kHosts[] = "127.0.0.1 localhost\n192.0.2.10 vel-backend.test\n";

// The resolver of the namespace: loopback, one quick try.
std::string isolateResolver(const testsupport::TempDir& dir)
{
    if (!testsupport::writeFile(dir.file("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"))
        return "cannot write resolv.conf";
    if (::mount(dir.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return "bind /etc/resolv.conf failed";
    return std::string();
}

struct Row {
    const char* name;
    const char* provisionHost;
    bool failDownload; // the updates list comes, the version's header does not
    const char* signal;
    bool notFatalLogged;
};

// One check against a server that fails it; the final signal, or what went wrong.
std::string runCheck(const Row& row)
{
    lumotest::Scenario scenario;
    if (row.failDownload) {
        scenario["/upd/u;t=-"] = {200, R"({"updates": []})", {}};
        scenario["/upd/u;t=stable"] = {200, R"({"updates": [{"type": "stable", "version": 3, "cookie": "c"}]})", {}};
    }
    lumotest::UpdateServer server(scenario);
    if (!server.running())
        return "the update server did not start";
    updatertest::ClientSettings settings({{"Lumo2UpdateDownloadUrl", server.base()},
                                          {"Lumo2UpdateChannelName", "stable"},
                                          {"ProvisionHost", row.provisionHost}});
    testsupport::LogRecorder log;
    Lumo2UpdateHandler handler(settings.settings(), false);
    updatertest::SignalRecord record(&handler);
    if (!handler.checkUpdates())
        return "the check did not start";
    if (!record.waitForFinals(1))
        return "no final signal:\n" + log.text();
    const std::string expected = std::string("active:1;active:0;") + row.signal + ";";
    if (record.text() != expected)
        return "signals " + record.text() + " instead of " + expected + "\n" + log.text();
    if (log.contains("Not fatal failure as no network available") != row.notFatalLogged)
        return "unexpected network verdict:\n" + log.text();
    if (!log.contains(std::string("started checking with id:")))
        return "no lookup of the provisioning host:\n" + log.text();
    if (handler.isActive() || !handler.hasUpdateCheckFailed())
        return "the handler did not end its check";
    return std::string();
}

TEST(Lumo2Reachability, AFailureIsFatalOnlyWhenTheProvisioningHostResolves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "private namespaces need root";
    const Row rows[] = {
        {"refresh fails, host listed", "vel-backend.test", false, "checkFailed:1", false},
        {"refresh fails, host not listed", "vel-unlisted.test", false, "checkFailed:0", true},
        {"download fails, host listed", "vel-backend.test", true, "downloadFailed:1", false},
        {"download fails, host not listed", "vel-unlisted.test", true, "downloadFailed:0", true},
    };
    testsupport::TempDir dir("omvpn-reachability");
    const std::string result = clibtest::runInPrivateNamespaces(
        kHosts,
        [&] {
            const std::string isolated = isolateResolver(dir);
            if (!isolated.empty())
                return isolated;
            updatertest::application();
            for (const Row& row : rows) {
                const std::string failed = runCheck(row);
                if (!failed.empty())
                    return std::string(row.name) + ": " + failed;
            }
            return std::string();
        },
        std::chrono::seconds(100));
    EXPECT_EQ(result, "");
}

} // namespace
