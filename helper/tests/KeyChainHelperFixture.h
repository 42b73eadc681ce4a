// A temporary root prefix for the helper's product keychains: the
// customization values they use, a service user and group in the prefix's
// account files, and ways to look at the result as the engine and as the
// openssl CLI see it.
#pragma once

#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELPublicKey.h"
#include "common/tests/KeysTestSupport.h"
#include "platform/keychain/SystemKeychain.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace keychaintest {

constexpr const char* kService = "com.ombrix.test.keychain";
constexpr uid_t kServiceUser = 4242;
constexpr gid_t kServiceGroup = 4242;
inline const std::vector<std::string> kPaths = {"/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo"};

// Runs `work` in a child process with the given user and group (and no
// supplementary groups); its result is the child's exit code, -1 when the
// child could not take the identity or did not end within 60 s.
inline int runAs(uid_t uid, gid_t gid, const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(255);
        ::_exit(work());
    }
    if (pid < 0)
        return -1;
    int status = 0;
    bool ended = testsupport::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                        std::chrono::seconds(60));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

class KeyChainHelperFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root";
        // The service user must reach the keychain folder.
        ::chmod(dir.path().c_str(), 0755);
        ::setenv("OMVPN_ROOT", dir.path().c_str(), 1);
        installCustomizationMapForTesting(
            {{"SupportFolder", "TaveloTest"}, {"KeychainServiceName", kService}, {"config", "kc"}});
        std::filesystem::create_directories(dir.path() / "etc");
        keystest::writeFile(dir.path() / "etc/passwd", "_omvpn_kc:x:" + std::to_string(kServiceUser) + ":"
                                                            + std::to_string(kServiceGroup)
                                                            + "::/var/empty:/bin/false\n");
        keystest::writeFile(dir.path() / "etc/group", "_omvpn_kc:x:" + std::to_string(kServiceGroup) + ":\n");
    }
    void TearDown() override
    {
        clearCustomizationForTesting();
        ::unsetenv("OMVPN_ROOT");
    }

    std::string productPath(bool temporary) const
    {
        return dir.file(temporary ? "admin/OmVpnTemp.keychain" : "admin/OmVpn.keychain");
    }
    std::unique_ptr<VELKeyChain> make(bool temporary) const
    {
        return std::make_unique<VELKeyChain>(temporary, productPath(temporary));
    }
    // A keychain object initialized by the helper's side.
    std::unique_ptr<VELKeyChain> initialized(bool temporary,
                                             const std::vector<std::string>& paths = kPaths) const
    {
        auto object = make(temporary);
        bool reinstall = false;
        EXPECT_TRUE(object->initializeForHelperTool(paths, nullptr, reinstall));
        return object;
    }
    std::shared_ptr<OM::Keychain> system() const
    {
        std::shared_ptr<OM::Keychain> keychain;
        EXPECT_EQ(OM::SystemKeychain::open(VELKeyChain(false, productPath(false)).systemKeychainPath(), keychain), 0);
        return keychain;
    }
    std::string storedSecret() const
    {
        auto keychain = system();
        OM::SecretBytes data;
        if (!keychain || keychain->findGenericPassword(kService, "OmVpn Access", data) != 0)
            return {};
        return std::string(data.begin(), data.end());
    }
    // The private key as the engine reads it with the secret handed out.
    VELPrivateKey engineKey(bool temporary, const std::string& secret) const
    {
        VELKeyChain engine(temporary, productPath(temporary));
        engine.initializeForUserProcess(secret);
        return engine.privateKey();
    }
    VELCertificate engineCertificate(bool temporary, const std::string& secret) const
    {
        VELKeyChain engine(temporary, productPath(temporary));
        engine.initializeForUserProcess(secret);
        return engine.clientCertificate();
    }
    // Writes the engine's view of a keychain's private key as PEM (under
    // the pass phrase "pw") for the openssl CLI.
    void writeKey(bool temporary, const std::string& secret, const std::string& name) const
    {
        const VELPrivateKey key = engineKey(temporary, secret);
        ASSERT_TRUE(key.isInitialized());
        keystest::writeFile(dir.path() / name, key.exportPem("pw"));
    }
    std::vector<uint8_t> readBytes(const std::string& name) const
    {
        const std::string text = keystest::readFile(dir.path() / name);
        return {text.begin(), text.end()};
    }
    // Runs a shell command in the scratch folder; fails the test when it fails.
    std::string sh(const std::string& command) const
    {
        const auto result = keystest::run("set -e; cd " + dir.path().string() + "; " + command, true);
        EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
        return result.output;
    }
    keystest::ScratchDir dir;
};

} // namespace keychaintest
