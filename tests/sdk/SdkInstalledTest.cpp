// The SDK as another vendor's program uses it: installed with cmake
// --install into a prefix of the test's own, a program of the test's own
// (tests/sdk/consumer, copied out of the tree) configured with nothing but
// the installation prefix, built, signed as a vendor signs its program,
// installed set-group-ID to the product's group with the helper tool's
// command (as the vendor's installer does), and run against the real helper
// and engine with the end-to-end network's backend and gateway: by root,
// who alone may name the engine's backend, and by a plain user, whose SDK
// may not look into the engine's program (another user's) nor the helper's
// (root's) and takes them by the accounts they run as.
#include "tests/sdk/SdkChannelFixture.h"

#include "tests/e2e/E2eEngineNetwork.h"

#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/StaticCode.h"

#include <filesystem>
#include <sstream>
#include <utility>

namespace sdktest {
namespace {

namespace fs = std::filesystem;

class SdkInstalledTest : public e2e::InE2eNetwork<SdkChannelFixture> {
protected:
    // Runs a build step; its output on failure.
    static void step(const std::vector<std::string>& argv)
    {
        testsupport::RunOptions options;
        options.timeout = 300s;
        const auto result = testsupport::run(argv, options);
        ASSERT_EQ(result.exitCode, 0) << argv[1] << "\n" << result.out << result.err;
    }
};

// Installed, the library looks for what it loads beside itself, and a
// program built on the installed folder loads every library of ours from
// it. Without an engine, initialize fails within the SDK's bound; with the
// engine, the program gets the site list and connects through the gateway.
TEST_F(SdkInstalledTest, AProgramBuiltOnTheInstalledSdkAloneConnects)
{
    // Installed into one prefix and moved to another before anything uses
    // it: nothing may name the folder it was installed to.
    // In a folder only root can fill all the way up: the program installed
    // set-group-ID loads the SDK from there.
    testsupport::TempDir sdkRoot("omvpn-sdk", testsupport::rootOnlyTempBase());
    ::chmod(sdkRoot.path().c_str(), 0755);
    const std::string staged = sdkRoot.file("staged");
    ASSERT_NO_FATAL_FAILURE(step({OMTEST_CMAKE, "--install", OMTEST_BUILD_DIR, "--prefix", staged, "--component", "sdk"}));
    const std::string prefix = sdkRoot.file("installed");
    fs::rename(staged, prefix);
    EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/cmake/OmVpnSDK/OmVpnSDKConfig.cmake"));
    EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/cmake/OmVpnSDK/OmVpnSDKConfigVersion.cmake"));
    const std::string frameworks = prefix + OMTEST_APP_PATH "/Contents/Frameworks";
    const auto dynamic = testsupport::run({"/usr/bin/readelf", "-d", frameworks + "/libOmVpnSDK.so"});
    EXPECT_NE(dynamic.out.find("Library runpath: [$ORIGIN]\n"), std::string::npos) << dynamic.out;
    // Installed as the build signed them: an install that rewrote a file
    // (its run path, say) would leave a signature that no longer holds.
    const std::pair<const char*, const char*> signedLibraries[] = {
        {"libOmVpnSDK.so", "com.ombrix.OmVpnSDK"},
        {"libOmVpnPlugin.so", "com.ombrix.OmVpnPlugin"},
        {"libomvpnsdkcustomization.so", "com.ombrix.omvpnsdkcustomization"}};
    for (const auto& [library, identifier] : signedLibraries) {
        int status = -1;
        const auto code = OM::StaticCode::createWithPath(frameworks + "/" + library, status);
        ASSERT_TRUE(code) << library << ": " << OM::codeSignStatusText(status);
        OM::SignatureFacts facts;
        EXPECT_EQ(code->readSignature(facts, OMTEST_ANCHOR), OM::CodeSignOk) << library;
        EXPECT_EQ(facts.identifier, identifier) << library;
    }

    const std::string source = m_root.file("consumer");
    fs::copy(OMTEST_CONSUMER, source, fs::copy_options::recursive);
    std::vector<std::string> configure{OMTEST_CMAKE, "-S", source, "-B", source + "/build",
                                       "-DCMAKE_PREFIX_PATH=" + prefix};
    // A library built with a sanitizer wants its programs built with it too,
    // and with the leak check's hooks that every program of that build
    // links: run set-group-ID by a plain user, the program neither reads the
    // run's sanitizer options (its /proc entries are root's then) nor lets
    // the leak check stop its threads, which would end it with an error.
    const std::string sanitizer = OMTEST_SANITIZER_FLAGS;
    if (!sanitizer.empty())
        configure.insert(configure.end(), {"-DCMAKE_CXX_FLAGS=" + sanitizer,
                                           "-DCMAKE_EXE_LINKER_FLAGS=" + sanitizer + " " OMTEST_SANITIZER_HOOKS});
    ASSERT_NO_FATAL_FAILURE(step(configure));
    ASSERT_NO_FATAL_FAILURE(step({OMTEST_CMAKE, "--build", source + "/build"}));
    const std::string program = source + "/build/sdk-consumer";
    // Every library it loads that is not the system's comes from the
    // installed folder.
    const auto loads = testsupport::run({"/usr/bin/ldd", program});
    std::istringstream lines(loads.out);
    size_t ours = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find("=> /");
        if (arrow == std::string::npos)
            continue;
        const std::string path = line.substr(arrow + 3, line.find(' ', arrow + 3) - arrow - 3);
        if (path.rfind("/lib/", 0) == 0 || path.rfind("/usr/lib/", 0) == 0)
            continue;
        EXPECT_EQ(path.rfind(frameworks + "/", 0), 0u) << line;
        ++ours;
    }
    EXPECT_EQ(ours, 3u) << loads.out;
    // The engine admits only programs whose code is signed.
    ASSERT_NO_FATAL_FAILURE(step({OMTEST_CMAKE, "-DOPENSSL=" OMTEST_OPENSSL, "-DFILE=" + program,
                                  "-DIDENTIFIER=com.example.sdk-consumer", "-DVERSION=1.0.0", "-DKEY=" OMTEST_SIGNER_KEY,
                                  "-DCERT=" OMTEST_SIGNER_CERT, "-P", OMTEST_SIGN_SCRIPT}));

    // Installed by root with the product's command, set-group-ID to the
    // group the prefix's accounts name, into a folder of root's.
    testsupport::TempDir vendor("omvpn-vendor");
    ::chmod(vendor.path().c_str(), 0755);
    const std::string installed = vendor.file("sdk-consumer");
    {
        testsupport::RunOptions options;
        options.env = m_env;
        const auto put = testsupport::run({OMTEST_HELPER, "--install-client", program, installed}, options);
        ASSERT_EQ(put.exitCode, 0) << put.out << put.err;
        struct stat info {};
        ASSERT_EQ(::stat(installed.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 02755u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, testsupport::kTestClientGid);
        EXPECT_TRUE(fs::is_regular_file(installed + ".sig"));
    }

    // The program runs set-group-ID: it takes the build's anchor only
    // where no one but root can have put it (the build tree may lie in a
    // folder of a user's).
    m_env["OMVPN_SIGNING_ANCHOR"] = testsupport::rootOnlyCopy(OMTEST_ANCHOR);
    ASSERT_FALSE(m_env["OMVPN_SIGNING_ANCHOR"].empty());
    ASSERT_NO_FATAL_FAILURE(scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", gatewayConfig()}}}}));
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(markHelperInstalled());
    // The user's own folders.
    const std::string home = m_root.makeDirs("home/consumer");
    ASSERT_EQ(::chown(home.c_str(), kNobodyUid, kNobodyUid), 0);
    ::chmod(home.c_str(), 0700);
    std::map<std::string, std::string> env = m_env;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env[variable] = home;
    auto runProgram = [&](uid_t uid, const std::vector<std::string>& args, const std::string& name) {
        std::vector<std::string> argv = m_wrapper;
        std::vector<std::string> program{installed};
        program.insert(program.end(), args.begin(), args.end());
        const auto asWho = asUser(uid, program);
        argv.insert(argv.end(), asWho.begin(), asWho.end());
        return std::make_unique<Child>(argv, uid == 0 ? m_env : env, m_root.file(name));
    };
    {
        // No engine: the failure, within the channel's registration bound.
        auto alone = runProgram(kNobodyUid, {"10"}, "consumer-alone.out");
        ASSERT_EQ(alone->waitExit(130s), 1) << alone->output();
        EXPECT_NE(alone->output().find("om_ runtime\ninitialize 0 3\n"), std::string::npos) << alone->output();
    }
    ASSERT_NO_FATAL_FAILURE(startServiceUserEngine());
    const std::string site = gatewayConfig()["sites"][0]["id"].get<std::string>();
    // Root names the backend; then the user connects as root did, the
    // engine's sites already at hand. Last, uninitialize ends the channel:
    // the program's own wish, of which its error callback hears nothing.
    const std::vector<std::string> connected{"om_ runtime", "initialize 1 0", "status 1", "sites 1 " + site,
                                             "connect", "status 3", "status 4", "status 1", "disconnected"};
    const std::pair<uid_t, std::vector<std::string>> runs[] = {
        {0, {"90", gatewayBackendUrl(), gatewayCaPemFile()}},
        {kNobodyUid, {"90"}},
    };
    for (const auto& [uid, args] : runs) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        auto client = runProgram(uid, args, "consumer.out");
        ASSERT_EQ(client->waitExit(300s), 0) << client->output() << engineLog();
        const std::string out = client->output();
        std::vector<std::string> steps;
        std::istringstream printed(out);
        for (std::string line; std::getline(printed, line);)
            steps.push_back(line);
        // The first status comes on the SDK's thread while initialize()
        // returns on the program's: either may print first.
        if (steps.size() > 2 && steps[1] == "status 1" && steps[2] == "initialize 1 0")
            std::swap(steps[1], steps[2]);
        EXPECT_EQ(steps, connected) << out;
    }
}

} // namespace
} // namespace sdktest
