#include "platform/codesign/tests/CodesignFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <filesystem>

#ifndef OMVPN_CODESIGN_SCRIPTS
#error "OMVPN_CODESIGN_SCRIPTS must name the folder of the signing scripts"
#endif

namespace OM::Test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/omvpn-codesign-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

int runProgram(const std::vector<std::string>& argv, int timeoutSeconds)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SigningKit makeSigningKit(const std::string& dir, const std::string& team, const std::string& signer)
{
    const int rc = runProgram({OMVPN_CMAKE_COMMAND, "-DOPENSSL=openssl", "-DDIR=" + dir, "-DTEAM=" + team,
                               "-DSIGNER=" + signer, "-P", std::string(OMVPN_CODESIGN_SCRIPTS) + "/MakeSigningKeys.cmake"});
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
    out.close();
    if (executable)
        ::chmod(path.c_str(), 0755);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void copyFile(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

} // namespace OM::Test
