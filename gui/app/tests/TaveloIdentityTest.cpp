// What the real Tavelo derives from the machine and its bundle at start-up:
// the device id and the RID from the machine's identifier (the openssl tool
// computes the expected digests), the bundle's folders, and the Qt Quick
// Controls translation of the language setting.
#include "gui/app/tests/TaveloProcessFixture.h"

#include "common/SettingsSecrets.h"
#include "tests/support/Subprocess.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace tavelotest {
namespace {

using namespace std::chrono_literals;

// SHA-256 of `text` as the openssl tool writes it: 64 lower-case digits.
std::string sha256Hex(const std::string& text)
{
    const auto result = testsupport::run({"/usr/bin/openssl", "dgst", "-sha256", "-r"}, text);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, 64);
}

class TaveloIdentityTest : public TaveloProcessFixture {
protected:
    void SetUp() override
    {
        TaveloProcessFixture::SetUp();
        // Debug records kept: the derived values are logged there.
        std::filesystem::create_directories(m_root.file("etc/ombrix"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/ombrix/oslog.conf"), "* debug\n"));
        // The machine id of the prefix; no firmware UUID there.
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/machine-id"), std::string(kMachineId) + "\n"));
    }

    static constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";
    // The machine id laid out as the platform's hardware UUID.
    const std::string m_guid = "01234567-89AB-CDEF-0123-456789ABCDEF";
};

// The device id keys the instance lock (logged as its digest with the
// bundle id and the user id); the RID's digest is the pass phrase of the
// legacy key, which is then found and ends the start with the reinstall
// error.
TEST_F(TaveloIdentityTest, DeviceIdAndRidComeFromTheMachineId)
{
    const std::string deviceId = sha256Hex(m_guid + SettingsSecrets::kDeviceIdSalt);
    const std::string lockKey = sha256Hex(customizationValue("BundleId") + deviceId + std::to_string(::getuid()));
    const std::string ridHash = sha256Hex(sha256Hex(m_guid + SettingsSecrets::kRidSalt));

    // A legacy identity whose key is enciphered under the RID's digest, as an
    // older client of this machine left it (root's support folder is the
    // shared one).
    const std::string folder = m_root.file("var/lib/ombrix/" + customizationValue("SupportFolder"));
    std::filesystem::create_directories(folder);
    const auto made = testsupport::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "30",
                                        "-subj", "/CN=legacy-user", "-passout", "pass:" + ridHash, "-keyout",
                                        folder + "/client.key", "-out", folder + "/client.crt"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_NE(testsupport::readFile(folder + "/client.key").find("ENCRYPTED"), std::string::npos);

    auto tavelo = launch({}, {{"OMTEST_DIALOG_BUTTON", "OK"}}, "identity.out");
    EXPECT_EQ(tavelo->waitExit(90s), kStartFailed) << tavelo->output() << logText();
    const std::string log = logText();
    EXPECT_FALSE(contains(log, "unable to resolve device guid")) << log;
    EXPECT_TRUE(contains(log, "id:" + lockKey)) << lockKey << "\n" << log;
    EXPECT_TRUE(contains(log, "Found key and certificate to migrate, migration not supported anymore")) << log;
    EXPECT_TRUE(contains(tavelo->output(),
                         "| Data required to run Tavelo is missing or corrupted. Please reinstall the software."))
        << tavelo->output();
    EXPECT_FALSE(contains(log, ridHash)) << "the pass phrase is never logged";
}

// With the language "de" the controls' German translation from the bundle's
// Resources is installed; the application path is the bundle's Contents
// folder, its Resources a real folder.
TEST_F(TaveloIdentityTest, BundleFoldersAndControlsTranslation)
{
    ASSERT_NO_FATAL_FAILURE(seed("Language", "string", "de"));
    auto tavelo = launch({}, {{"OMTEST_DIALOG_BUTTON", "Close"}}, "de.out");
    EXPECT_EQ(tavelo->waitExit(90s), 1) << tavelo->output() << logText();
    const std::string log = logText();
    const std::string contents = m_root.file("opt/ombrix/Tavelo.app/Contents");
    EXPECT_TRUE(contains(log, "APPLICATION_PATH " + contents + ", CREDENTIALS_PATH")) << log;
    EXPECT_TRUE(std::filesystem::is_directory(contents + "/Resources/qt-translations"));
    EXPECT_TRUE(contains(log, "Loaded default translation from file:qtquickcontrols_de.qm, success:true")) << log;
}

} // namespace
} // namespace tavelotest
