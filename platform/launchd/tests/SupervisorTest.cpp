// The job supervisor as a program: omvpn-launchd run as root in a temporary
// root prefix, driven through omvpn-launchctl. Jobs run as the prefix's own
// job user, so nothing is added to the host's accounts.
#include "platform/launchd/PropertyList.h"
#include "platform/xpc/XpcConnection.h"
#include "tests/support/LaunchdSupervisor.h"
#include "tests/xpc/XpcTestProtocols.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using testsupport::LaunchdSupervisor;
using testsupport::readFile;
using testsupport::waitUntil;
using Plist = OM::PlistValue;
using Dictionary = OM::PlistValue::Dictionary;
using Array = OM::PlistValue::Array;
using namespace std::chrono_literals;

// Turns plain texts into property-list values, so that command lines can be written as lists of
// strings.
Array strings(const std::vector<std::string>& items)
{
    Array array;
    for (const std::string& item : items)
        array.emplace_back(item);
    return array;
}

// Matches may overlap, because the search goes on one character after the last hit: "aa" is found
// twice in "aaa". The callers look for words that cannot overlap themselves.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The uid the kernel reports for a process (real uid), or -1.
long uidOf(pid_t pid)
{
    // The record reads "Uid:" followed by the real, effective, saved and file-system uid,
    // separated by tabs. stol skips the leading tab and stops at the next one, which leaves the
    // real uid. For a process that is gone the file does not open, the loop does not run and the
    // answer is -1.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0)
            return std::stol(line.substr(4));
    return -1;
}

// A hexadecimal signal set of /proc/<pid>/status ("SigIgn", "SigBlk");
// every signal when the process has no such record.
unsigned long long statusField(pid_t pid, const std::string& field)
{
    // The extra 1 in substr steps over the colon, and base 16 is needed since the kernel prints
    // the sets without a 0x prefix. Returning all bits for a missing record makes a check for an
    // empty set fail when the process has gone, where 0 would let it pass.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return ~0ULL;
}

// Each test gets its own supervisor and prefix through m_launchd, but SetUp does not start it:
// some tests first put lists into the daemons folder, pass an environment or wrap the start in a
// shell. So a test calls start itself before it sends commands, and then works through writeJob,
// launchctl and the polling helpers.
class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running at all, so the tests need no check of
        // their own.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
    }

    // Writes a job's property list into the prefix's jobs folder.
    std::string writeJob(const std::string& name, const Dictionary& entries)
    {
        // Writing the list loads nothing. The returned path has to be handed to "bootstrap", and
        // some tests use it again for "bootout". A second call with the same name replaces the
        // earlier list.
        const std::string path = m_launchd.file("jobs/" + name + ".plist");
        std::string error;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_TRUE(OM::PropertyList::writeFile(path, Plist(entries), error)) << error;
        return path;
    }

    // The job's pid as "list" shows it; 0 when it has no "PID" line.
    pid_t pidOf(const std::string& label)
    {
        // The result is kept in a named variable because the match holds iterators into its text.
        // Each call runs the client once, so waiting for a start means calling this repeatedly.
        // "list" covers root's own domain, so for a user's agent this gives 0 even while the agent
        // runs.
        const auto listed = m_launchd.launchctl({"list", label});
        std::smatch match;
        static const std::regex pidLine("\"PID\" = ([0-9]+);");
        return std::regex_search(listed.out, match, pidLine) ? static_cast<pid_t>(std::stol(match[1])) : 0;
    }

    // Only standard output is returned. The client writes the answer of a failed command to
    // stderr, so an unknown job gives an empty text here, in which no state is found.
    std::string print(const std::string& target) { return m_launchd.launchctl({"print", target}).out; }

    LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
};

TEST_F(SupervisorTest, RunsTheJobAsItsUserInItsFolderWithItsFilesAndOnlyThePassedEnvironment)
{
    // Both variables are in the supervisor's environment, but only the first belongs to those it
    // hands on. The second is there to show that the rest is held back.
    ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", "/anchors/test-anchor.pem"}, {"OMTEST_NOT_PASSED", "1"}}))
        << m_launchd.log();
    const std::string work = m_launchd.file("jobs/work");
    // The mode given to mkdir is cut down by the test's umask, so chmod sets it again in full. The
    // job runs as another user and must be able to enter this folder and create files in it.
    ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
    ::chmod(work.c_str(), 0777);
    // The order in the script matters: the folder and the environment go to standard output before
    // "oops" goes to standard error, so once "oops" is seen the first file is complete. The exec
    // lets sleep take over the shell's pid, so the pid listed stays that of the whole job.
    const std::string plist = writeJob(
        "asuser", Dictionary{{"Label", "test.asuser"},
                             {"ProgramArguments", strings({"/bin/sh", "-c", "pwd; env; echo oops >&2; exec sleep 300"})},
                             {"UserName", "jobuser"},
                             {"WorkingDirectory", work},
                             {"StandardOutPath", m_launchd.file("jobs/out.log")},
                             {"StandardErrorPath", m_launchd.file("jobs/err.log")},
                             {"RunAtLoad", true}});
    const auto booted = m_launchd.launchctl({"bootstrap", "system", plist});
    ASSERT_EQ(booted.exitCode, 0) << booted.err << m_launchd.log();

    pid_t pid = 0;
    // The assignment inside the condition keeps the pid that ended the wait, so the checks below
    // need not ask again.
    ASSERT_TRUE(waitUntil([&] { return (pid = pidOf("test.asuser")) > 0; }, 10s)) << m_launchd.log();
    EXPECT_EQ(uidOf(pid), static_cast<long>(LaunchdSupervisor::kJobUid));
    // Waits on the error file, which the script writes last, and reads the output file only
    // afterwards.
    ASSERT_TRUE(waitUntil([&] { return readFile(m_launchd.file("jobs/err.log")).find("oops") != std::string::npos; }, 10s));
    const std::string out = readFile(m_launchd.file("jobs/out.log"));
    EXPECT_NE(out.find(work + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OMVPN_ROOT=" + m_launchd.root() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OMVPN_SIGNING_ANCHOR=/anchors/test-anchor.pem\n"), std::string::npos) << out;
    EXPECT_NE(out.find("USER=jobuser\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("OMTEST_NOT_PASSED"), std::string::npos) << out;
    // The output file was made by the job's user, not by root.
    struct stat info {};
    ASSERT_EQ(::stat(m_launchd.file("jobs/out.log").c_str(), &info), 0);
    // This holds only if the supervisor takes on the job's user before it opens the output files;
    // a file opened earlier would belong to root.
    EXPECT_EQ(info.st_uid, LaunchdSupervisor::kJobUid);

    EXPECT_NE(print("system/test.asuser").find("state = running"), std::string::npos);
    EXPECT_EQ(m_launchd.launchctl({"bootout", "system", plist}).exitCode, 0);
    // Asked once and without waiting: "bootout" has to answer after the job has ended and been
    // unloaded, not when it has merely been told to stop.
    EXPECT_EQ(pidOf("test.asuser"), 0);
}

// A system job's "MachServices" are sockets the supervisor makes as root in
// the root-owned run folder and hands to every run of the job: the job,
// running as its own user, serves the name, clients see the job (not the
// supervisor) at the other end, the name survives a restart, and the file
// goes with the job.
TEST_F(SupervisorTest, MachServicesArePublishedForTheJobAndServedByItAsItsUser)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    // The test's own pid keeps the name apart from that of another run of these tests at the same
    // time.
    const std::string name = "test.published." + std::to_string(::getpid());
    const std::string socket = m_launchd.file("run/ombrix/" + name + ".sock");
    // The dictionary's values are switches: the name set to true is to be published and the ".off"
    // one set to false is not. RunAtLoad is left out, since KeepAlive starts the job by itself.
    const std::string plist = writeJob(
        "published", Dictionary{{"Label", "test.published"},
                                {"ProgramArguments", strings({OMTEST_XPC_PEER, "service", name})},
                                {"UserName", "jobuser"},
                                {"StandardOutPath", m_launchd.file("jobs/peer.out")},
                                {"KeepAlive", true},
                                {"MachServices", Dictionary{{name, true}, {name + ".off", false}}}});
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", plist}).exitCode, 0) << m_launchd.log();
    struct stat info {};
    // There is no wait here: the socket has to exist when "bootstrap" answers, so a client may
    // connect straight after it. lstat does not follow links, so a symbolic link to a socket would
    // not pass.
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << m_launchd.log();
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    // Connecting to a Unix socket on Linux needs write permission on its file, so clients of any
    // user can reach the service only with the write bits set for all.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat(m_launchd.file("run/ombrix").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    // 0022 is the write bit of the group and of others. Whoever may write to the folder could
    // replace a socket in it by one of their own.
    EXPECT_EQ(info.st_mode & 0022, 0u) << "only root may make names";
    EXPECT_NE(::lstat(m_launchd.file("run/ombrix/" + name + ".off.sock").c_str(), &info), 0);

    ::setenv("OMVPN_ROOT", m_launchd.root().c_str(), 1);
    // Each run of the job answers on the same name, as itself.
    const auto served = [&](size_t runs) {
        pid_t pid = 0;
        // Waits for two things, because a pid alone does not say that the job is serving yet. The
        // output file goes on growing across runs, so the second run needs two "ready" lines;
        // looking for just one would be satisfied by what the killed run left behind.
        EXPECT_TRUE(waitUntil([&] { return (pid = pidOf("test.published")) > 0; }, 10s)) << m_launchd.log();
        EXPECT_TRUE(waitUntil([&] { return countOf(readFile(m_launchd.file("jobs/peer.out")), "ready") >= runs; }, 10s))
            << readFile(m_launchd.file("jobs/peer.out")) << m_launchd.log();
        // This connection is made in the test's own process, which is why OMVPN_ROOT was set
        // there: the name has to lead into the prefix and not to the host's run folder.
        auto connection = OM::Xpc::Connection::toService(name);
        connection->setRemoteInterface(XpcTest::serviceInterface());
        connection->resume();
        const OM::Xpc::SyncResult echoed =
            connection->callSync("echo:reply:", {OM::Xpc::Value("hello")}, std::chrono::seconds(10));
        EXPECT_TRUE(echoed.ok()) << echoed.error.message;
        EXPECT_EQ(connection->peer().uid(), LaunchdSupervisor::kJobUid);
        // The supervisor created the socket, so the credentials seen by a client could also be the
        // supervisor's. They have to be those of the run that answers, which is the pid "list"
        // gave.
        EXPECT_EQ(connection->peer().pid(), pid);
        connection->invalidate();
        return pid;
    };
    const pid_t first = served(1);
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // A positive pid is not enough: until the supervisor has noticed the death, "list" may still
    // show the killed one.
    ASSERT_TRUE(waitUntil([&] { const pid_t now = pidOf("test.published"); return now > 0 && now != first; }, 10s))
        << m_launchd.log();
    EXPECT_NE(served(2), first);
    ::unsetenv("OMVPN_ROOT");

    EXPECT_EQ(m_launchd.launchctl({"bootout", "system", plist}).exitCode, 0);
    // Root made the file and the job's user cannot remove it from a root-owned folder, so taking
    // it away is up to the supervisor, and it must be done when "bootout" answers.
    EXPECT_NE(::lstat(socket.c_str(), &info), 0) << "the name outlived its job";
}

TEST_F(SupervisorTest, AListNamingAServiceOutsideTheRunFolderIsRefused)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    // A name becomes a file name by having ".sock" added inside run/ombrix, so a slash in it would
    // leave that folder or reach below it. The name made of two dots is refused as well.
    for (const std::string& bad : {std::string("../escape"), std::string(".."), std::string("a/b")}) {
        SCOPED_TRACE(bad);
        const std::string plist = writeJob("badname", Dictionary{{"Label", "test.badname"},
                                                                 {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                                 {"MachServices", Dictionary{{bad, true}}}});
        const auto result = m_launchd.launchctl({"bootstrap", "system", plist});
        EXPECT_NE(result.exitCode, 0);
        // The message is checked too, since a nonzero exit code alone could come from some other
        // fault in the list.
        EXPECT_NE((result.out + result.err).find("unusable name"), std::string::npos) << result.out << result.err;
    }
    // This is where the first name would have ended up: run/ombrix/../escape.sock is
    // run/escape.sock.
    EXPECT_FALSE(std::filesystem::exists(m_launchd.file("run/escape.sock")));
}

TEST_F(SupervisorTest, KeepAliveJobIsStartedAgainAfterSigkill)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    // RunAtLoad is false here, yet the test expects a first start: KeepAlive true outweighs it.
    const std::string plist = writeJob("keep", Dictionary{{"Label", "test.keep"},
                                                          {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                          {"RunAtLoad", false},
                                                          {"KeepAlive", true}});
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", plist}).exitCode, 0);
    pid_t first = 0;
    ASSERT_TRUE(waitUntil([&] { return (first = pidOf("test.keep")) > 0; }, 10s)) << m_launchd.log();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    pid_t second = 0;
    // Both conditions are needed, as the old pid may be listed until its end has been seen.
    EXPECT_TRUE(waitUntil([&] { return (second = pidOf("test.keep")) > 0 && second != first; }, 15s))
        << m_launchd.log();
    // Death by a signal is logged as 128 plus its number, as shells do: SIGKILL is 9, which gives
    // 137.
    EXPECT_NE(m_launchd.log().find("ended with status 137"), std::string::npos);
}

// A job starts with every signal at its default, whatever the supervisor
// was started with: a supervisor run from a shell's background inherits
// ignored signals, and a job that kept them would outlast the signals meant
// to end it or to tell it something.
TEST_F(SupervisorTest, AJobIgnoresNoSignalTheSupervisorInherited)
{
    // The shell ignores the signals with an empty trap and then replaces itself by the supervisor,
    // whose path it gets as $0. Ignored signals stay ignored across exec, and the pid stays the
    // same, so m_launchd.pid() is the supervisor and not a shell around it.
    ASSERT_TRUE(m_launchd.start({}, {"/bin/sh", "-c", "trap '' ALRM XFSZ USR2 INT QUIT; exec \"$0\""}))
        << m_launchd.log();
    const std::string plist = writeJob("plain", Dictionary{{"Label", "test.plain"},
                                                           {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                           {"RunAtLoad", true}});
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", plist}).exitCode, 0);
    pid_t pid = 0;
    ASSERT_TRUE(waitUntil([&] { return (pid = pidOf("test.plain")) > 0; }, 10s)) << m_launchd.log();
    // Signal n is bit n - 1 of the set: SIGALRM is 14 on Linux, so the bit is 1 << 13, or 0x2000.
    // Without this check the test could pass merely because the trap had not worked. SIGINT would
    // not serve here, since the supervisor installs its own handler for it.
    EXPECT_EQ(statusField(m_launchd.pid(), "SigIgn") & (1ULL << (SIGALRM - 1)), 1ULL << (SIGALRM - 1))
        << "the supervisor itself was started ignoring them";
    // The whole set must be empty, which also covers SIGPIPE: the supervisor ignores it for
    // itself, and a job must not take that over either.
    EXPECT_EQ(statusField(pid, "SigIgn"), 0u);
    EXPECT_EQ(statusField(pid, "SigBlk"), 0u);
    EXPECT_EQ(m_launchd.launchctl({"bootout", "system", plist}).exitCode, 0);
}

// A system job of another user keeps the capabilities its list names, as
// ambient ones, and nothing else of root's: with them it reads another
// user's process (here this test's, run as root), as the engine reads its
// clients'; a job without the key gets none. A user's agent may not ask for
// any.
TEST_F(SupervisorTest, ASystemJobKeepsTheAmbientCapabilitiesItsListNames)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    struct Row {
        const char* label;
        Array capabilities;
        const char* mask; // as /proc/<pid>/status shows the sets
        bool readsRootsProcess;
    };
    // The mask has one bit for each capability number: CAP_SYS_PTRACE is 19 and
    // CAP_DAC_READ_SEARCH is 2, so 0x80000 + 0x4 = 0x80004, padded to the 16 digits the kernel
    // prints.
    const Row rows[] = {
        {"test.caps", Array{"CAP_SYS_PTRACE", "CAP_DAC_READ_SEARCH"}, "0000000000080004", true},
        {"test.nocaps", Array{}, "0000000000000000", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string out = m_launchd.file(std::string("jobs/") + row.label + ".out");
        // /proc/self is the grep process here, not the shell, so the sets shown are those that
        // survived another exec, as ambient capabilities do. Reading the exe link of a root
        // process needs the right to trace it, so readlink fails without the capabilities and
        // "unreadable" is printed. "done" comes last and marks the output as complete.
        Dictionary entries{{"Label", row.label},
                           {"ProgramArguments",
                            strings({"/bin/sh", "-c",
                                     "grep '^Cap' /proc/self/status; readlink /proc/" + std::to_string(::getpid())
                                         + "/exe || echo unreadable; echo done; exec sleep 300"})},
                           {"UserName", "jobuser"},
                           {"StandardOutPath", out},
                           {"RunAtLoad", true}};
        // For the second row the key is left out altogether, so that it stands for a list that
        // does not mention capabilities, not for one with an empty array.
        if (!row.capabilities.empty())
            entries["AmbientCapabilities"] = row.capabilities;
        ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", writeJob(row.label, entries)}).exitCode, 0)
            << m_launchd.log();
        ASSERT_TRUE(waitUntil([&] { return readFile(out).find("done\n") != std::string::npos; }, 10s))
            << readFile(out) << m_launchd.log();
        const std::string seen = readFile(out);
        for (const char* set : {"CapPrm", "CapEff", "CapAmb"})
            EXPECT_NE(seen.find(std::string(set) + ":\t" + row.mask), std::string::npos) << set << "\n" << seen;
        // Compares two truths, so it works for both rows: the word must be absent where the
        // process is readable and present where it is not.
        EXPECT_EQ(seen.find("unreadable") == std::string::npos, row.readsRootsProcess) << seen;
        EXPECT_EQ(m_launchd.launchctl({"bootout", std::string("system/") + row.label}).exitCode, 0);
    }

    // The console user has to be set first. Without one the domain itself would be refused, and
    // the capabilities would not be the reason.
    m_launchd.setConsoleUser(LaunchdSupervisor::kNobodyUid);
    const std::string agent = writeJob("capsagent", Dictionary{{"Label", "test.capsagent"},
                                                               {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                               {"AmbientCapabilities", Array{"CAP_SYS_PTRACE"}},
                                                               {"RunAtLoad", true}});
    const auto refused =
        m_launchd.launchctl({"bootstrap", "gui/" + std::to_string(LaunchdSupervisor::kNobodyUid), agent});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("\"AmbientCapabilities\" only for system jobs"), std::string::npos) << refused.err;
}

TEST_F(SupervisorTest, SuccessfulExitFalseStartsTheJobAgainOnlyAfterAFailingExit)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    // The file carries the number of runs from one process to the next. With no file n is 0, so
    // the first run writes 1 and exits with 3; the second reads 1, writes 2 and exits with 0.
    const std::string count = m_launchd.file("jobs/count");
    // First run fails (3), the second succeeds (0) and must be the last.
    const std::string script = "n=$(cat '" + count + "' 2>/dev/null || echo 0); echo $((n+1)) > '" + count
        + "'; [ \"$n\" -ge 1 ] && exit 0; exit 3";
    // There is no RunAtLoad: the KeepAlive dictionary alone has to cause the first start.
    const std::string plist = writeJob(
        "retry", Dictionary{{"Label", "test.retry"},
                            {"ProgramArguments", strings({"/bin/sh", "-c", script})},
                            {"KeepAlive", Dictionary{{"SuccessfulExit", false}}}});
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", plist}).exitCode, 0);
    // The first run leaves "last exit code = 3", so this wait passes over it and ends with the
    // second run.
    ASSERT_TRUE(waitUntil([&] { return print("system/test.retry").find("last exit code = 0") != std::string::npos; },
                          15s))
        << m_launchd.log();
    // The count equals the number of runs, so 2 means one failure and a single further start.
    EXPECT_EQ(readFile(count), "2\n");
    EXPECT_NE(m_launchd.log().find("test.retry pid"), std::string::npos);
    EXPECT_NE(m_launchd.log().find("ended with status 3"), std::string::npos);
    // The decision is made when the exit is seen: no start is due.
    const std::string state = print("system/test.retry");
    EXPECT_NE(state.find("state = not running"), std::string::npos) << state;
}

TEST_F(SupervisorTest, BootoutSendsSigtermAndSigkillAfterTheExitTimeOut)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    struct Row {
        const char* name;
        bool ignoresTerm;
        int exitTimeOut;
        const char* status;
    };
    // The time-outs are set apart so that the time taken tells which signal ended the job. The
    // first job may take 30 seconds, so an end within 20 shows that the time-out was not waited
    // for; the second gets 1 second, which must pass in full. The statuses are 128 + 15 = 143 for
    // SIGTERM and 128 + 9 = 137 for SIGKILL.
    const Row rows[] = {
        {"ends on SIGTERM", false, 30, "ended with status 143"},
        {"ignores SIGTERM", true, 1, "ended with status 137"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string label = std::string("test.stop.") + (row.ignoresTerm ? "stubborn" : "polite");
        const std::string ready = m_launchd.file("jobs/" + label + ".ready");
        // The ready file is written after the signal has been set to ignored. If the test went by
        // the pid alone, SIGTERM could arrive while Python is still starting up, and the stubborn
        // job would end like the polite one.
        const std::string code = std::string("import signal, sys, time\n")
            + (row.ignoresTerm ? "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n" : "")
            + "open(sys.argv[1], 'w').write('ready')\ntime.sleep(300)\n";
        const std::string plist = writeJob(label, Dictionary{{"Label", label},
                                                             {"ProgramArguments", strings({"/usr/bin/python3", "-c", code, ready})},
                                                             {"RunAtLoad", true},
                                                             {"ExitTimeOut", row.exitTimeOut}});
        ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", plist}).exitCode, 0);
        pid_t pid = 0;
        ASSERT_TRUE(waitUntil([&] { return (pid = pidOf(label)) > 0 && readFile(ready) == "ready"; }, 15s));
        // The steady clock is used because a change of the system time during the wait must not
        // alter the measured span.
        const auto started = std::chrono::steady_clock::now();
        const auto out = m_launchd.launchctl({"bootout", "system/" + label});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(out.exitCode, 0) << out.err;
        // Signal 0 is not delivered; it only asks whether the pid exists. A process that has ended
        // but has not been waited for still counts as existing, so this also requires that the
        // supervisor has collected the job before it answers.
        EXPECT_NE(::kill(pid, 0), 0) << "the job still runs";
        // Label, pid and status are looked for as one text, so a line about another job or run
        // cannot match.
        EXPECT_NE(m_launchd.log().find(label + " pid " + std::to_string(pid) + " " + row.status), std::string::npos)
            << m_launchd.log();
        // SIGKILL only once the exit time-out has passed; SIGTERM alone well before it.
        if (row.ignoresTerm)
            EXPECT_GE(took, 1s);
        else
            EXPECT_LT(took, 20s);
        // 113 is the answer for a job that is not loaded: "bootout" must forget the job, not just
        // stop it.
        EXPECT_EQ(m_launchd.launchctl({"list", label}).exitCode, 113);
    }
}

TEST_F(SupervisorTest, GuiDomainExistsOnlyForTheConsoleUser)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    const std::string plist = writeJob("agent", Dictionary{{"Label", "test.agent"},
                                                           {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                           {"RunAtLoad", true}});
    const std::string domain = "gui/" + std::to_string(LaunchdSupervisor::kNobodyUid);
    // No console user has been set yet, so even a well-formed domain with a good list is refused.
    const auto refused = m_launchd.launchctl({"bootstrap", domain, plist});
    EXPECT_EQ(refused.exitCode, 125);
    EXPECT_NE(m_launchd.log().find("bootstrap " + domain + " " + plist + ": no console session"), std::string::npos);

    m_launchd.setConsoleUser(LaunchdSupervisor::kNobodyUid);
    // The uid in the domain has to be that of the console user; having some console session is not
    // enough.
    EXPECT_EQ(m_launchd.launchctl({"bootstrap", "gui/4242", plist}).exitCode, 125) << "another user's domain";
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", domain, plist}).exitCode, 0) << m_launchd.log();
    std::string details;
    // Uses "print" with the full target, since pidOf goes through "list", which does not see this
    // domain. The last text read is kept so that the pid can be taken from it.
    ASSERT_TRUE(waitUntil([&] { return (details = print(domain + "/test.agent")).find("pid = ") != std::string::npos; },
                          10s));
    // The 6 is the length of "pid = ", so the number starts right behind it, and stol stops at the
    // first character that is not a digit.
    const pid_t pid = static_cast<pid_t>(std::stol(details.substr(details.find("pid = ") + 6)));
    // The list has no UserName: an agent runs as the user of its domain, not as root.
    EXPECT_EQ(uidOf(pid), static_cast<long>(LaunchdSupervisor::kNobodyUid));
    // "list" answers for root's own domain only.
    EXPECT_EQ(m_launchd.launchctl({"list", "test.agent"}).exitCode, 113);
    EXPECT_EQ(m_launchd.launchctl({"bootout", domain + "/test.agent"}).exitCode, 0);
}

TEST_F(SupervisorTest, ChangedWatchPathStartsTheJob)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    const std::string watched = m_launchd.file("jobs/watched");
    const std::string marker = m_launchd.file("jobs/ran");
    // With neither RunAtLoad nor KeepAlive, a change to the watched path is the one thing in this
    // list that can start the job. The path has not been created by the test at this point, so its
    // first appearance has to count as a change.
    const std::string plist = writeJob(
        "watcher", Dictionary{{"Label", "test.watcher"},
                              {"ProgramArguments", strings({"/bin/sh", "-c", "echo ran >> '" + marker + "'"})},
                              {"WatchPaths", strings({watched})}});
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", plist}).exitCode, 0);
    EXPECT_EQ(print("system/test.watcher").find("last exit code = 0"), std::string::npos) << "ran before a change";
    testsupport::writeFile(watched, "x");
    // The comparison is exact, so one change must not have led to a second run by the time the
    // marker is read.
    EXPECT_TRUE(waitUntil([&] { return readFile(marker) == "ran\n"; }, 10s)) << m_launchd.log();
    // A folder that is watched: a change inside it counts too.
    ASSERT_EQ(m_launchd.launchctl({"bootout", "system/test.watcher"}).exitCode, 0);
    const std::string folder = m_launchd.file("jobs/app");
    // The folder is made before the job is loaded, so that its creation cannot be taken for the
    // change under test; the file written into it later is that change.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string folderPlist = writeJob(
        "folderwatcher", Dictionary{{"Label", "test.folderwatcher"},
                                    {"ProgramArguments", strings({"/bin/sh", "-c", "echo again >> '" + marker + "'"})},
                                    {"WatchPaths", strings({folder})}});
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", folderPlist}).exitCode, 0);
    testsupport::writeFile(folder + "/changed", "x");
    EXPECT_TRUE(waitUntil([&] { return readFile(marker).find("again") != std::string::npos; }, 10s)) << m_launchd.log();
}

TEST_F(SupervisorTest, OnlyRootMayUseTheSupervisor)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    struct stat info {};
    ASSERT_EQ(::stat(m_launchd.socket().c_str(), &info), 0);
    // The supervisor narrows the mode right after it has begun to listen, before it takes
    // connections, so it is settled once commands are answered.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Even through a socket opened to everyone the peer's uid decides.
    ASSERT_EQ(::chmod(m_launchd.socket().c_str(), 0666), 0);
    testsupport::RunOptions options;
    // Tells the client which prefix to look in, so that it tries this supervisor's socket and not
    // one of the host.
    options.env["OMVPN_ROOT"] = m_launchd.root();
    // setpriv drops the user, the group and the supplementary groups before it runs the client,
    // which therefore reaches the supervisor with uid 65534 as its peer credential.
    const auto refused = testsupport::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                           OMTEST_LAUNCHCTL, "list"},
                                          options);
    // The client is not told why: a refused connection looks to it like a supervisor that cannot
    // be reached or does not answer, and both end in 69.
    EXPECT_EQ(refused.exitCode, 69) << refused.out << refused.err;
    // The supervisor writes its log in its own time, so the line may appear after the client has
    // already exited.
    EXPECT_TRUE(waitUntil([&] { return m_launchd.log().find("uid 65534: not root") != std::string::npos; }, 10s))
        << m_launchd.log();
}

TEST_F(SupervisorTest, LoadsTheDaemonsFolderAtStartAndStopsItsJobsOnSigterm)
{
    std::string error;
    // Both lists are written before the start, because the folder is loaded once while the
    // supervisor starts up.
    const std::string plist = m_launchd.daemonsFolder() + "/test.boot.plist";
    ASSERT_TRUE(OM::PropertyList::writeFile(plist,
                                            Plist(Dictionary{{"Label", "test.boot"},
                                                             {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                             {"RunAtLoad", true}}),
                                            error));
    // A list that others could have changed is not run.
    const std::string loose = m_launchd.daemonsFolder() + "/test.loose.plist";
    // The last argument is the file's mode. With 0666 any user could rewrite the list and so
    // choose what root runs.
    ASSERT_TRUE(OM::PropertyList::writeFile(loose,
                                            Plist(Dictionary{{"Label", "test.loose"},
                                                             {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                             {"RunAtLoad", true}}),
                                            error, 0666));
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    pid_t pid = 0;
    // The supervisor takes connections before it loads the folder, so early commands may be
    // answered when the job is not yet known. Hence the wait.
    ASSERT_TRUE(waitUntil([&] { return (pid = pidOf("test.boot")) > 0; }, 10s)) << m_launchd.log();
    EXPECT_EQ(m_launchd.launchctl({"list", "test.loose"}).exitCode, 113);
    // The supervisor exits with 0 after it has stopped its jobs, so the job's pid must be gone as
    // soon as terminate returns.
    EXPECT_EQ(m_launchd.terminate(), 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the job outlived the supervisor";
}

TEST_F(SupervisorTest, CommandsAnswerWithTheirExitCodes)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    const std::string good = writeJob("good", Dictionary{{"Label", "test.good"},
                                                         {"ProgramArguments", strings({"/bin/sleep", "300"})},
                                                         {"RunAtLoad", true}});
    const std::string unlabelled = writeJob("nolabel", Dictionary{{"ProgramArguments", strings({"/bin/true"})}});
    // The rows run in order against one supervisor and build on each other. "bootstrap again" gets
    // 17 because the row before it loaded the job, "enable" and "print" need it loaded, and the
    // last two rows get 113 because "remove" has unloaded it. A new row must fit the state at its
    // place.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
    } rows[] = {
        {"bootstrap", {"bootstrap", "system", good}, 0},
        {"bootstrap again", {"bootstrap", "system", good}, 17},
        {"bootstrap of a missing list", {"bootstrap", "system", m_launchd.file("jobs/missing.plist")}, 2},
        {"bootstrap without a label", {"bootstrap", "system", unlabelled}, 22},
        {"bootstrap into an unknown domain", {"bootstrap", "user/0", good}, 22},
        {"enable", {"enable", "system/test.good"}, 0},
        {"enable of a malformed target", {"enable", "test.good"}, 64},
        {"print", {"print", "system/test.good"}, 0},
        {"print of an unknown job", {"print", "system/test.none"}, 113},
        {"list of an unknown job", {"list", "test.none"}, 113},
        {"list of every job", {"list"}, 0},
        {"remove of an unknown job", {"remove", "test.none"}, 113},
        {"unknown command", {"kickstart", "system/test.good"}, 64},
        {"remove", {"remove", "test.good"}, 0},
        {"list after remove", {"list", "test.good"}, 113},
        {"bootout of a job not loaded", {"bootout", "system", good}, 113},
    };
    for (const auto& row : rows) {
        const auto result = m_launchd.launchctl(row.arguments);
        // The client passes on the code in the supervisor's answer unchanged, so these are the
        // supervisor's own results. An EXPECT lets the remaining rows run after a mismatch, but
        // rows that rely on the failed one may then fail too.
        EXPECT_EQ(result.exitCode, row.exitCode) << row.name << ": " << result.out << result.err;
    }
}

} // namespace
