// Controlling a running process through VELProcess: the working folder, the
// running state (which must never steal a child's exit status), the signal
// ladder against children that trap signals, the signals a child starts with
// whatever its parent ignores or blocks, attaching to a process we did not
// start, a signal we may not send, and writing the child's whole input.
#include "common/VELProcess.h"

#include "common/Log.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <mutex>
#include <regex>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Collects the log lines of the test, debug included.
class ProcessControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_level = OM::Log::level();
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log += line + "\n";
        });
    }
    void TearDown() override
    {
        OM::Log::restoreConsoleSink();
        OM::Log::setLevel(m_level);
    }

    void clearLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }
    std::string log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    // The signals terminate sent, in order.
    std::vector<int> attemptedSignals()
    {
        std::vector<int> signals;
        const std::string text = log();
        const std::regex attempt("Attempting signal:\\s*(\\d+)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), attempt); it != std::sregex_iterator(); ++it)
            signals.push_back(std::stoi((*it)[1]));
        return signals;
    }

private:
    std::mutex m_mutex;
    std::string m_log;
    int m_level = 0;
};

// A child whose output is kept for the test to look at while it runs.
struct WatchedChild {
    explicit WatchedChild(const std::vector<std::string>& arguments, const std::string& program = "/usr/bin/python3")
    {
        process.setupTask(program, arguments);
        process.keepInputOpen();
        process.setOutputCallback([this](const VELProcessOutputCallbackArgs& piece) {
            std::lock_guard<std::mutex> lock(mutex);
            output += piece.output;
        });
    }
    std::string seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }
    bool says(const std::string& text, std::chrono::milliseconds limit = 10s)
    {
        return testsupport::waitUntil([&] { return seen().find(text) != std::string::npos; }, limit);
    }

    std::mutex mutex;
    std::string output;
    VELProcess process;
};

// A python child that reports each of INT, QUIT and TERM it receives and
// exits 0 on the ones named in `exitOn`. It writes straight to the
// descriptor: a handler that printed while "ready" was still being printed
// would fail on the stream's reentrancy check.
std::vector<std::string> trappingScript(const std::string& exitOn)
{
    return {"-c", "import os, signal, sys\n"
                  "def on(number, frame):\n"
                  "    os.write(1, b'got %d\\n' % number)\n"
                  "    if number in (" + exitOn + "): sys.exit(0)\n"
                  "for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM): signal.signal(s, on)\n"
                  "os.write(1, b'ready\\n')\n"
                  "while True: signal.pause()\n"};
}

// A signal set of the process from the kernel's record of it ("SigIgn",
// "SigBlk"); every signal when the record cannot be read.
unsigned long long signalSet(pid_t pid, const std::string& field)
{
    const std::string status = testsupport::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos)
        return ~0ULL;
    return std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

// Whether the process ignores SIGINT.
bool ignoresInterrupt(pid_t pid)
{
    return (signalSet(pid, "SigIgn") >> (SIGINT - 1)) & 1;
}

TEST_F(ProcessControlTest, LadderEscalatesUntilTheChildIsGoneAndNoFurther)
{
    struct Row {
        const char* name;
        std::string exitOn;
        std::vector<int> signals;
        int exitCode;
        std::string heard;
    };
    const Row rows[] = {
        {"traps all three: ends on KILL", "", {SIGINT, SIGQUIT, SIGTERM, SIGKILL}, 128 + SIGKILL, "got 2\ngot 3\ngot 15\n"},
        // Exit status 0 is an end like any other: nothing more is sent.
        {"exits 0 on INT", "2,", {SIGINT}, 0, "got 2\n"},
        {"exits 0 on TERM", "15,", {SIGINT, SIGQUIT, SIGTERM}, 0, "got 2\ngot 3\ngot 15\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearLog();
        WatchedChild child(trappingScript(row.exitOn));
        std::mutex mutex;
        std::vector<int> completions;
        child.process.setCompletionCallback([&](const VELProcessCompletionCallbackArgs& done) {
            std::lock_guard<std::mutex> lock(mutex);
            completions.push_back(done.exitCode);
        });
        ASSERT_TRUE(child.process.callAsync());
        ASSERT_TRUE(child.says("ready\n"));
        EXPECT_TRUE(child.process.isRunning());

        EXPECT_TRUE(child.process.terminate());
        const auto result = child.process.waitForResult();
        EXPECT_EQ(attemptedSignals(), row.signals);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(child.seen(), "ready\n" + row.heard);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(completions, std::vector<int>{row.exitCode});
        EXPECT_FALSE(child.process.isRunning());
        EXPECT_EQ(child.process.runningPid(), -1);
    }
}

TEST_F(ProcessControlTest, ASignalRefusedToUsIsNotTakenForAnEnd)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give up the right to signal a child of root";
    WatchedChild child(trappingScript("2,"));
    ASSERT_TRUE(child.process.callAsync());
    ASSERT_TRUE(child.says("ready\n"));

    // One thread of ours, as another user, may not signal root's child (the
    // raw call changes that thread only; the saved id lets it come back).
    bool dropped = false;
    bool ended = true;
    std::thread unprivileged([&] {
        if (::syscall(SYS_setresuid, 65534, 65534, 0) != 0)
            return;
        dropped = true;
        ended = child.process.terminate();
        ::syscall(SYS_setresuid, 0, 0, 0);
    });
    unprivileged.join();
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(ended) << "the child lives: a refused signal is no end";
    EXPECT_EQ(attemptedSignals(), std::vector<int>{SIGINT}) << "nothing more is tried";
    EXPECT_NE(log().find("Failed to send signal 2"), std::string::npos) << log();
    EXPECT_TRUE(child.process.isRunning());
    EXPECT_EQ(child.seen(), "ready\n");

    clearLog();
    EXPECT_TRUE(child.process.terminate());
    EXPECT_EQ(attemptedSignals(), std::vector<int>{SIGINT});
    EXPECT_EQ(child.process.waitForResult().exitCode, 0);
}

TEST_F(ProcessControlTest, RunningQueriesLeaveTheExitCodeToTheCompletion)
{
    WatchedChild child({"-c", "read line; exit 7"}, "/bin/sh");
    ASSERT_TRUE(child.process.callAsync());
    const int pid = child.process.processInfo().pid;
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(child.process.isRunning());
        EXPECT_EQ(child.process.runningPid(), pid);
    }
    ASSERT_TRUE(child.process.writeToStdin("go\n"));
    // Queried while it ends: whoever looks, the monitor still reaps it.
    testsupport::waitUntil([&] { return !child.process.isRunning(); }, 10s);
    EXPECT_EQ(child.process.waitForResult().exitCode, 7);
    EXPECT_EQ(child.process.runningPid(), -1);
    EXPECT_TRUE(child.process.terminate());
    EXPECT_NE(log().find("Not running"), std::string::npos);
    EXPECT_TRUE(attemptedSignals().empty());
}

TEST_F(ProcessControlTest, AttachedProcessIsQueriedAndEndedButNeverStarted)
{
    // A process that is alive but not our child: sh leaves it to init. Run in
    // the background of a shell it starts with SIGINT ignored, so it takes
    // the default back itself.
    const auto started = runAndWait(
        "/bin/sh", {"-c", "/usr/bin/python3 -c 'import signal, time\n"
                          "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
                          "time.sleep(30)' >/dev/null 2>&1 & echo $!"});
    ASSERT_EQ(started.exitCode, 0);
    const pid_t orphan = static_cast<pid_t>(std::stoi(started.output->str()));
    struct Cleanup {
        pid_t pid;
        ~Cleanup() { ::kill(pid, SIGKILL); }
    } cleanup{orphan};

    ASSERT_TRUE(testsupport::waitUntil([&] { return !ignoresInterrupt(orphan); }, 10s));

    VELProcessInfo info;
    ASSERT_TRUE(resolveProcessInfo(info, orphan));
    VELProcess attached(info);
    EXPECT_EQ(attached.processInfo().path, info.path);
    EXPECT_EQ(attached.processInfo().arguments, info.arguments);
    EXPECT_TRUE(attached.isRunning());
    EXPECT_EQ(attached.runningPid(), orphan);
    EXPECT_FALSE(attached.callAsync());

    // Not a child: the first signal, and no wait that could not be answered.
    EXPECT_TRUE(attached.terminate());
    EXPECT_EQ(attemptedSignals(), std::vector<int>{SIGINT});
    EXPECT_TRUE(testsupport::waitUntil([&] { return !attached.isRunning(); }, 10s));
    EXPECT_EQ(attached.runningPid(), -1);
    EXPECT_TRUE(attached.terminate());
    EXPECT_EQ(attemptedSignals(), std::vector<int>{SIGINT}) << "nothing sent to a process that has gone";
}

TEST_F(ProcessControlTest, WorkingFolderMustBeAnExistingFolder)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("plain"), "x"));
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    struct Row {
        const char* name;
        std::string path;
        bool accepted;
        const char* logged;
    };
    const Row rows[] = {
        {"missing", dir.file("absent"), false, "Directory doesn't exist:"},
        {"a file", dir.file("plain"), false, "Not directory:"},
        {"a folder", dir.file("folder"), true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VELProcess process;
        EXPECT_EQ(process.setWorkingDir(row.path), row.accepted);
        if (row.logged) {
            EXPECT_NE(log().find(std::string(row.logged) + " " + row.path), std::string::npos) << log();
        }
        process.setupTask("/bin/pwd", {});
        ASSERT_TRUE(process.callAsync());
        const std::string where = process.waitForResult().output->str();
        // A refused folder leaves the child where we are.
        if (row.accepted)
            EXPECT_EQ(where, row.path + "\n");
        else
            EXPECT_NE(where, row.path + "\n");
    }
}

TEST_F(ProcessControlTest, InputLargerThanThePipeIsWrittenWholeThenClosed)
{
    // Echoes its input, then stays until it is ended.
    WatchedChild child({"-c", "cat; exec sleep 30"}, "/bin/sh");
    ASSERT_TRUE(child.process.callAsync());
    EXPECT_TRUE(child.process.writeToStdin("")) << "nothing to write is a success";

    std::string text;
    for (int i = 0; text.size() < 1024 * 1024; ++i)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(child.process.writeToStdin(text));
    ASSERT_TRUE(child.process.closeInput());
    EXPECT_TRUE(testsupport::waitUntil([&] { return child.seen().size() >= text.size(); }, 20s));
    EXPECT_TRUE(child.seen() == text) << "got " << child.seen().size() << " of " << text.size() << " bytes";

    EXPECT_TRUE(child.process.isRunning());
    EXPECT_FALSE(child.process.writeToStdin("again"));
    EXPECT_NE(log().find("No stdio"), std::string::npos);
    EXPECT_TRUE(child.process.terminate());
    EXPECT_EQ(child.process.waitForResult().exitCode, 128 + SIGINT);
}

// What a parent ignores and blocks stays with the parent: a shell's
// background job ignores SIGINT and SIGQUIT, and a child (openvpn) that
// inherited that would outlast the ladder's first two steps.
TEST_F(ProcessControlTest, AChildIgnoresAndBlocksNothingItsParentDoes)
{
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGRTMIN + 1};
    struct ParentSignals {
        std::vector<std::pair<int, struct sigaction>> saved;
        sigset_t mask{};
        ~ParentSignals()
        {
            for (const auto& [number, action] : saved)
                ::sigaction(number, &action, nullptr);
            ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        }
    } parent;
    sigset_t blocked;
    sigemptyset(&blocked);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int number : signals) {
        struct sigaction before {};
        ASSERT_EQ(::sigaction(number, &ignore, &before), 0) << number;
        parent.saved.emplace_back(number, before);
        sigaddset(&blocked, number);
    }
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &parent.mask), 0);

    WatchedChild child({"60"}, "/bin/sleep");
    ASSERT_TRUE(child.process.callAsync());
    const pid_t pid = child.process.runningPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(signalSet(pid, "SigIgn"), 0u);
    EXPECT_EQ(signalSet(pid, "SigBlk"), 0u);

    // The first step of the ladder ends it.
    EXPECT_TRUE(child.process.terminate());
    EXPECT_EQ(child.process.waitForResult().exitCode, 128 + SIGINT);
    EXPECT_EQ(attemptedSignals(), std::vector<int>{SIGINT});
}

TEST_F(ProcessControlTest, AChildThatNeverReadsItsInputReleasesTheWriter)
{
    // openvpn is given its configuration this way while the helper holds its
    // openvpn commands: a child that reads nothing must not hold them for good.
    WatchedChild child({"-c", "exec sleep 60"}, "/bin/sh");
    ASSERT_TRUE(child.process.callAsync());
    const std::string text(4 * 1024 * 1024, 'x');  // far more than a pipe holds
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.process.writeToStdin(text));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_NE(log().find("write failed with err"), std::string::npos) << log();
    EXPECT_TRUE(child.process.isRunning());
    EXPECT_TRUE(child.process.terminate());
}

} // namespace
