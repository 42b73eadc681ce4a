/*
 * Builds small executables in a temporary folder and cleans up the processes they leave behind.
 * The constructor copies sleep as the engine, then writes and signs a script that starts that
 * copy; ok() tells whether these steps worked, so tests check it first. Elevation scripts are
 * written on demand and report their arguments and pid through files in the same folder. Engines
 * are looked up by executable path, not only by remembered pid, so those launched by the helper
 * script are found and stopped too.
 */
#include "RestartTestKit.h"

#include "common/VELProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace restarttest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperIdentifier = "com.ombrix.test.restart-helper";

// A single-quoted shell word of `text` (for the scripts the kit writes).
std::string shellWord(const std::string& text)
{
    // A quote in the text closes the word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

bool writeProgram(const std::string& path, const std::string& text)
{
    return testsupport::writeFile(path, text) && ::chmod(path.c_str(), 0755) == 0;
}

} // namespace

RestartTestKit::RestartTestKit(const std::string& folderName)
{
    m_tools = m_dir.makeDirs(folderName);
    m_engine = m_tools + "/omvpn-service";
    // The space in the file name means that even the default folder gives a path that breaks if it
    // is split into words.
    m_helperTool = m_tools + "/helper tool";
    std::error_code error;
    fs::copy_file("/bin/sleep", m_engine, error);
    // The helper tool starts the engine detached (as the job supervisor
    // would) and answers at once.
    const std::string helper = "#!/bin/sh\n"
                               "[ \"$1\" = --ensure-services-running ] || exit 1\n"
                               + shellWord(m_engine) + " 300 </dev/null >/dev/null 2>&1 &\n"
                               "exit 0\n";
    // Signing comes last, since the signature must match the finished script.
    m_ok = !error && ::chmod(m_engine.c_str(), 0755) == 0 && writeProgram(m_helperTool, helper)
        && signFile(m_helperTool);
}

RestartTestKit::~RestartTestKit()
{
    stopEngines();
    // Pid 0 must be skipped: kill would then signal this process's whole group, the test included.
    if (const int pid = elevationPid())
        ::kill(pid, SIGKILL);
}

std::string RestartTestKit::requirement()
{
    return std::string("identifier \"") + kHelperIdentifier + "\" and anchor trusted";
}

bool RestartTestKit::signFile(const std::string& path)
{
    return testsupport::run({OMTEST_CMAKE, "-DOPENSSL=" OMTEST_OPENSSL, "-DFILE=" + path,
                             std::string("-DIDENTIFIER=") + kHelperIdentifier, "-DVERSION=1.0.0.0",
                             "-DKEY=" OMTEST_SIGNER_KEY, "-DCERT=" OMTEST_SIGNER_CERT, "-P", OMTEST_SIGN_SCRIPT})
               .exitCode
        == 0;
}

std::string RestartTestKit::elevationTool(Elevation how)
{
    // A new elevation tool starts without an earlier run's traces.
    std::error_code ignored;
    fs::remove(m_dir.file("elevation.args"), ignored);
    fs::remove(m_dir.file("elevation.pid"), ignored);
    const std::string record = shellWord(m_dir.file("elevation.args"));
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record + "\n";
    switch (how) {
    case Elevation::RunsTheCommand:
        // Quoted "$@" keeps each argument whole, and exec makes the command's exit code the tool's
        // own.
        script += "exec \"$@\"\n";
        break;
    case Elevation::Cancelled:
        // pkexec's answer when the user dismisses the authentication dialog.
        script += "exit 126\n";
        break;
    case Elevation::NeverEnds:
        // exec keeps the shell's pid, so the number noted before it is also that of the sleep.
        script += "echo $$ > " + shellWord(m_dir.file("elevation.pid")) + "\nexec /bin/sleep 600\n";
        break;
    }
    const std::string path = m_dir.file("pkexec");
    writeProgram(path, script);
    return path;
}

int RestartTestKit::startEngine()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl(m_engine.c_str(), m_engine.c_str(), "300", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_started.push_back(pid);
    // Until exec replaces it, the child still runs the test's own program and a look-up by path
    // misses it.
    waitForEngine();
    return pid;
}

bool RestartTestKit::waitForEngine() const
{
    // A fork and exec on a loaded machine: room to spare.
    return testsupport::waitUntil([&] { return !runningEngines().empty(); }, std::chrono::seconds(30));
}

std::vector<int> RestartTestKit::runningEngines() const
{
    std::vector<int> pids;
    for (const VELProcessInfo& info : findProcessesByPath(m_engine))
        pids.push_back(info.pid);
    return pids;
}

void RestartTestKit::stopEngines()
{
    for (int pid : runningEngines())
        ::kill(pid, SIGKILL);
    // Reap the ones this process started; the helper tool's go to init.
    for (int pid : m_started)
        ::waitpid(pid, nullptr, 0);
    // Reaped pids are forgotten, so a later call, such as the destructor's, does not wait for them
    // again.
    m_started.clear();
    testsupport::waitUntil([&] { return runningEngines().empty(); }, std::chrono::seconds(30));
}

std::string RestartTestKit::elevationRecord() const
{
    return testsupport::readFile(m_dir.file("elevation.args"));
}

int RestartTestKit::elevationPid() const
{
    const std::string text = testsupport::readFile(m_dir.file("elevation.pid"));
    // stoi stops at the newline that echo wrote after the number.
    return text.empty() ? 0 : std::stoi(text);
}

} // namespace restarttest
