// VELProcess against real children: output in pieces, one completion with
// the exit code, the fixed environment, what the child inherits of our
// descriptors, its own input pipe, a program that cannot start, and the
// process look-up by executable path.
#include "common/VELProcess.h"

#include "common/Log.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> openDescriptors(pid_t pid)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.insert(entry->d_name);
    ::closedir(dir);
    return names;
}

// Whether the process waits in a read of its standard input.
bool readsItsInput(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(file, line);
    return line.rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0;
}

struct Outcome {
    bool started = false;
    VELProcessCompletionCallbackArgs result;
    std::vector<size_t> pieces;
    std::string output;
    int completions = 0;
    int completedExitCode = -1;
};

// Runs one program with callbacks that record every piece and completion.
Outcome runRecorded(const std::string& path, const std::vector<std::string>& arguments)
{
    Outcome outcome;
    std::mutex mutex;
    VELProcess process;
    process.setupTask(path, arguments);
    process.setOutputCallback([&](const VELProcessOutputCallbackArgs& piece) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.pieces.push_back(piece.output.size());
        outcome.output += piece.output;
    });
    process.setCompletionCallback([&](const VELProcessCompletionCallbackArgs& done) {
        std::lock_guard<std::mutex> lock(mutex);
        ++outcome.completions;
        outcome.completedExitCode = done.exitCode;
    });
    outcome.started = process.callAsync();
    outcome.result = process.waitForResult();
    std::lock_guard<std::mutex> lock(mutex);
    return outcome;
}

TEST(VELProcessTest, OutputPiecesAndOneCompletionWithTheExitCode)
{
    ::setenv("OMVPN_PROCESS_TEST_LEAK", "visible", 1);
    struct Row {
        const char* name;
        std::string path;
        std::vector<std::string> arguments;
        bool started;
        int exitCode;
        std::string output;
    };
    const Row rows[] = {
        {"3000 bytes on standard error, exit 3", "/bin/sh", {"-c", "head -c 3000 /dev/zero | tr '\\0' x >&2; exit 3"},
         true, 3, std::string(3000, 'x')},
        {"output and error together, in order", "/bin/sh", {"-c", "echo one; echo two >&2; echo three"}, true, 0,
         "one\ntwo\nthree\n"},
        {"nothing written", "/bin/sh", {"-c", "exit 0"}, true, 0, ""},
        {"input not kept open is at its end", "/bin/sh", {"-c", "cat; echo end"}, true, 0, "end\n"},
        {"ended by a signal is no success", "/bin/sh", {"-c", "kill -9 $$"}, true, 128 + 9, ""},
        {"environment is PATH and IFS only", "/usr/bin/env", {}, true, 0,
         "PATH=/bin:/sbin:/usr/sbin:/usr/bin\nIFS= \t\n\n"},
        {"missing program fails at start", "/nonexistent/program", {"x"}, false, ENOENT, ""},
        {"a folder is no program", "/tmp", {}, false, EACCES, ""},
        {"no program at all", "", {}, false, ENOENT, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = runRecorded(row.path, row.arguments);
        EXPECT_EQ(outcome.started, row.started);
        EXPECT_TRUE(outcome.result.started);
        EXPECT_EQ(outcome.result.pid > 0, row.started);
        EXPECT_EQ(outcome.result.exitCode, row.exitCode);
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(outcome.completedExitCode, row.exitCode);
        EXPECT_EQ(outcome.output, row.output);
        for (size_t piece : outcome.pieces)
            EXPECT_LE(piece, 1024u);
        // Our own callback took the output over: the result's stream stays empty.
        EXPECT_EQ(outcome.result.output->str(), "");
    }
    ::unsetenv("OMVPN_PROCESS_TEST_LEAK");
}

TEST(VELProcessTest, RunAndWaitCollectsTheOutputAndArgumentsAccumulate)
{
    VELProcess process;
    process.setupTask("/bin/echo", {"first"});
    process.setupTask("/bin/echo", {"second"});
    ASSERT_TRUE(process.callAsync());
    EXPECT_EQ(process.waitForResult().output->str(), "first second\n");

    const auto result = runAndWait("/bin/sh", {"-c", "head -c 5000 /dev/zero | tr '\\0' y; exit 4"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.output->str(), std::string(5000, 'y'));
}

// The child holds its three standard descriptors and nothing of ours, even
// descriptors we opened without close-on-exec; its input, kept open, is a
// pipe of its own, which ends when we close it.
TEST(VELProcessTest, ChildGetsItsOwnInputPipeAndNoneOfOurDescriptors)
{
    const int leaky = ::open("/dev/null", O_RDONLY); // deliberately inheritable
    int leakyPipe[2];
    ASSERT_EQ(::pipe(leakyPipe), 0);
    ASSERT_GE(leaky, 0);

    VELProcess process;
    process.setupTask("/bin/cat", {});
    process.keepInputOpen();
    ASSERT_TRUE(process.callAsync());
    const pid_t child = static_cast<pid_t>(process.processInfo().pid);
    // Until exec has closed the inherited close-on-exec descriptors and the
    // loader has closed the libraries it opened, the child shows more (and
    // between the two, the loader opens one more); once cat waits in a read
    // of its input the set is settled, and a leak would stay.
    ASSERT_TRUE(testsupport::waitUntil([&] { return readsItsInput(child); }, std::chrono::seconds(10)));
    EXPECT_EQ(openDescriptors(child), (std::set<std::string>{"0", "1", "2"}));

    ASSERT_TRUE(process.writeToStdin("a configuration\nwithout a final newline"));
    ASSERT_TRUE(process.closeInput());
    const auto result = process.waitForResult();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output->str(), "a configuration\nwithout a final newline");

    EXPECT_FALSE(process.closeInput()) << "closed already";
    EXPECT_FALSE(process.writeToStdin("late")) << "not running";
    ::close(leaky);
    ::close(leakyPipe[0]);
    ::close(leakyPipe[1]);
}

// A handle may be released from its own callbacks (the owner forgets a
// process when it ends or says something final), even while callAsync has
// not returned yet; the callback that runs stays intact and the monitor
// still finishes cleanly.
TEST(VELProcessTest, HandleReleasedFromItsOwnCallbacks)
{
    struct Row {
        const char* name;
        bool fromOutput;
    };
    const Row rows[] = {{"from its completion", false}, {"from its output", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto holder = std::make_shared<std::unique_ptr<VELProcess>>(std::make_unique<VELProcess>());
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
        // Touches its own captures after the release, which would read
        // freed memory if the running callback went with the handle.
        auto release = [holder, &mutex, &released, &done] {
            holder->reset();
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            released.notify_all();
        };
        VELProcess& process = **holder;
        process.setupTask("/bin/sh", {"-c", "echo bye"});
        if (row.fromOutput)
            process.setOutputCallback([release](const VELProcessOutputCallbackArgs&) { release(); });
        else
            process.setCompletionCallback([release](const VELProcessCompletionCallbackArgs&) { release(); });
        ASSERT_TRUE(process.callAsync());
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(released.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }
}

TEST(VELProcessTest, FindProcessesByPathMatchesTheExactExecutable)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string path(self, static_cast<size_t>(length));

    bool foundSelf = false;
    for (const VELProcessInfo& info : findProcessesByPath(path)) {
        EXPECT_EQ(info.path, path);
        foundSelf = foundSelf || info.pid == ::getpid();
    }
    EXPECT_TRUE(foundSelf);

    std::string otherCase = path;
    for (char& c : otherCase)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    EXPECT_TRUE(findProcessesByPath(otherCase).empty());
    EXPECT_TRUE(findProcessesByPath("").empty());
}

} // namespace
