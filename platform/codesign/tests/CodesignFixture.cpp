/*
 * Makes the keys, signatures and files the code signature tests work on. Keys and signatures come
 * from CMake scripts run as child processes, all through runProgram, which bounds their time and
 * turns every abnormal end into -1.
 */
#include "platform/codesign/tests/CodesignFixture.h"

#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <filesystem>

#ifndef OMVPN_CODESIGN_SCRIPTS
#error "OMVPN_CODESIGN_SCRIPTS must name the folder of the signing scripts"
#endif

namespace OM::Test {

int runProgram(const std::vector<std::string>& argv, int timeoutSeconds)
{
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(timeoutSeconds);
    const testsupport::RunResult result = testsupport::run(argv, options);
    return result.timedOut || result.exitCode < 0 ? -1 : result.exitCode;
}

SigningKit makeSigningKit(const std::string& dir, const std::string& team, const std::string& signer)
{
    const int rc = runProgram({OMVPN_CMAKE_COMMAND, "-DOPENSSL=openssl", "-DDIR=" + dir, "-DTEAM=" + team,
                               "-DSIGNER=" + signer, "-P", std::string(OMVPN_CODESIGN_SCRIPTS) + "/MakeSigningKeys.cmake"});
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. The paths are
    // returned even after a failure, so later signing fails as well.
    EXPECT_EQ(rc, 0) << "making signing kit in " << dir;
    return {dir + "/signing-anchor.pem", dir + "/" + signer + ".pem", dir + "/" + signer + ".key"};
}

bool signFile(const SigningKit& kit, const std::string& file, const std::string& identifier,
              const std::string& version)
{
    return runProgram({OMVPN_CMAKE_COMMAND, "-DOPENSSL=openssl", "-DFILE=" + file, "-DIDENTIFIER=" + identifier,
                       "-DVERSION=" + version, "-DKEY=" + kit.key, "-DCERT=" + kit.cert, "-P",
                       std::string(OMVPN_CODESIGN_SCRIPTS) + "/SignFile.cmake"}) == 0;
}

void writeFile(const std::string& path, const std::string& contents, bool executable)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closed before the mode is changed and before a child process or a check opens the file, so
    // that they find all of its contents.
    out.close();
    if (executable)
        ::chmod(path.c_str(), 0755);
}

void copyFile(const std::string& from, const std::string& to)
{
    // Throws when the copy fails, and replaces an existing target.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

} // namespace OM::Test
