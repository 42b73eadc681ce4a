// The C log: line format, sinks and thresholds, the callback's failures and
// the syslog priorities as a syslog daemon receives them.
// GCC 12 reports std::regex internals as maybe-uninitialized under the
// sanitizers; the warning is about the library, not this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "om/omlog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// Matches only the form of the stamp, including the space that separates it from the message.
// Whether the time is right is tested in TimeStampIsTheLocalTime.
const char* const kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

class CLog : public ::testing::Test {
protected:
    // Runs after each test, also a failed one, so the log behind the null handle does not carry
    // settings into the next test.
    void TearDown() override { om_log_uninit(); }
};

// Lower numbers are more urgent, and the threshold itself is still written: 8 appears, 9 does not.
// A message dropped by its level is no failure, so om_log returns 0 for it too.
TEST_F(CLog, DefaultsWriteToStandardErrorUpToLevelEight)
{
    struct Row {
        int level;
        bool written;
    } rows[] = {{0, true}, {7, true}, {8, true}, {9, false}, {13, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        testing::internal::CaptureStderr();
        EXPECT_EQ(om_log(nullptr, row.level, "level %d message", row.level), 0);
        std::string err = testing::internal::GetCapturedStderr();
        if (row.written) {
            // regex_match has to cover the whole captured text, so a second line or stray output
            // fails the row as well.
            EXPECT_TRUE(std::regex_match(err, std::regex(std::string(kStamp) + "level \\d+ message\n"))) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(CLog, LineFormatsOfPlainRawAndMacroMessages)
{
    // Each row holds its call as a lambda without captures, which converts to a plain function
    // pointer. That way calls with different arguments fit into one table.
    struct Row {
        const char* name;
        int (*write)();
        std::string pattern;
    } rows[] = {
        {"plain", [] { return om_log(nullptr, 7, "hello %s", "world"); }, std::string(kStamp) + "hello world\n"},
        {"raw", [] { return om_log_raw(nullptr, 7, "hello %s", "world"); }, "hello world\n"},
        {"macro", [] { return om_log_macro(nullptr, 7, "io/omfile", 621, "hello %s", "world"); },
         std::string(kStamp) + R"(io/omfile:621\[7\] hello world)" "\n"},
        {"macro functions",
         [] {
             // The values set by one call are used by the next, so both run between lock and
             // unlock. The result is kept in a local variable so that the mutex can be released
             // before returning.
             om_log_macro_mutex_lock();
             om_log_macro_set_values(nullptr, 6, "io/omutf8dir", 12);
             int result = om_log_macro_format("%d items", 3);
             om_log_macro_mutex_unlock();
             return result;
         },
         std::string(kStamp) + R"(io/omutf8dir:12\[6\] 3 items)" "\n"},
        // Longer than any first buffer: the message buffer grows to fit.
        {"long", [] { return om_log(nullptr, 1, "%s", std::string(5000, 'q').c_str()); },
         std::string(kStamp) + "q{5000}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.write(), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(err, std::regex(row.pattern))) << err;
    }
}

TEST_F(CLog, TimeStampIsTheLocalTime)
{
    TempDir dir;
    om_log_t* log = om_log_create();
    ASSERT_NE(log, nullptr);
    om_log_stderr_disable(log);
    ASSERT_EQ(om_log_logfile_set_name(log, dir.file("t.log").c_str()), 0);
    om_log_logfile_enable(log);
    // The two times enclose the log call, so the stamp must lie between them, with one second of
    // slack on each side.
    time_t before = time(nullptr);
    ASSERT_EQ(om_log(log, 1, "x"), 0);
    time_t after = time(nullptr);
    om_log_destroy(log);
    std::string line = readFile(dir.file("t.log"));
    struct tm parsed = {};
    // strptime stops after the stamp and returns the rest of the line; null would mean that the
    // stamp has another form.
    ASSERT_NE(strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr) << line;
    // The stamp does not say whether summer time applies. With -1 mktime works that out itself;
    // the 0 from the initialiser would shift the result by an hour in summer.
    parsed.tm_isdst = -1;
    time_t stamped = mktime(&parsed);
    EXPECT_GE(stamped, before - 1);
    EXPECT_LE(stamped, after + 1);
}

TEST_F(CLog, LogFileDefaultsToOmdefaultLogInTheWorkingFolder)
{
    TempDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The default log file name is relative, so the test moves into a temporary folder. The
    // working folder belongs to the whole process and has to be restored for the tests that
    // follow.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    om_log_t* log = om_log_create();
    om_log_stderr_disable(log);
    om_log_logfile_enable(log);
    EXPECT_EQ(om_log(log, 3, "first"), 0);
    // Level 9 is above the file's initial threshold, so this text must be missing from the file.
    // After the threshold is raised to 9, the same level gets through.
    EXPECT_EQ(om_log(log, 9, "above the file's threshold"), 0);
    om_log_logfile_set_level(log, 9);
    EXPECT_EQ(om_log_raw(log, 9, "second"), 0);
    om_log_destroy(log);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(std::regex_match(readFile(dir.file("omdefault.log")),
                                 std::regex(std::string(kStamp) + "first\nsecond\n")));
}

TEST_F(CLog, RenamedLogFileIsReopenedAndAnUnopenableOneFails)
{
    TempDir dir;
    om_log_t* log = om_log_create();
    om_log_stderr_disable(log);
    om_log_logfile_enable(log);
    ASSERT_EQ(om_log_logfile_set_name(log, dir.file("one.log").c_str()), 0);
    EXPECT_EQ(om_log_raw(log, 1, "to one"), 0);
    // A new name takes effect at the next message: the log leaves one.log and opens two.log.
    ASSERT_EQ(om_log_logfile_set_name(log, dir.file("two.log").c_str()), 0);
    EXPECT_EQ(om_log_raw(log, 1, "to two"), 0);
    EXPECT_EQ(readFile(dir.file("one.log")), "to one\n");
    // The log still has this file in use, so a message must have reached the file by the time the
    // log call returns.
    EXPECT_EQ(readFile(dir.file("two.log")), "to two\n");
    // Setting a name does not open the file, so even an impossible path is accepted here. The
    // failure shows at the next message.
    ASSERT_EQ(om_log_logfile_set_name(log, dir.file("missing/folder.log").c_str()), 0);
    EXPECT_EQ(om_log_raw(log, 1, "lost"), -1);
    EXPECT_EQ(om_log_logfile_recreate(log), -1);
    om_log_logfile_disable(log);
    // With the file sink disabled there is nothing to open, so the same bad name no longer counts
    // as a failure.
    EXPECT_EQ(om_log_logfile_recreate(log), 0);
    om_log_destroy(log);
}

// Most fields carry what the callback was given back to the test. answer goes the other way: the
// test sets it, the callback returns it, and a nonzero value makes om_log fail.
struct Received {
    int calls = 0;
    std::string message;
    size_t length = 0;
    int level = -1;
    time_t seconds = 0;
    int answer = 0;
};

// userdata is the Received passed to om_log_callback_set, so that object must live as long as
// messages can still arrive. The counter shows whether the callback ran at all, which the result
// of om_log does not tell.
int recordCallback(const char* message, size_t length, int level, time_t seconds, void* userdata)
{
    auto* received = static_cast<Received*>(userdata);
    ++received->calls;
    received->message.assign(message, length);
    received->length = length;
    received->level = level;
    received->seconds = seconds;
    return received->answer;
}

TEST_F(CLog, CallbackFailuresCountWhileOtherSinksStillWrite)
{
    Received received;
    om_log_t* log = om_log_create();
    om_log_callback_enable(log);

    // Enabled without a function: a failure, but standard error still has it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(om_log(log, 5, "no function"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no function\n"), std::string::npos);

    om_log_callback_set(log, recordCallback, &received);
    // expectedCalls is a running total over the rows. Answer 1 turns the result into -1, yet the
    // next message must reach the callback again, so one failure does not switch it off.
    struct Row {
        int level;
        int answer;
        int expectedResult;
        int expectedCalls;
    } rows[] = {{16, 0, 0, 1}, {17, 0, 0, 1}, {4, 1, -1, 2}, {4, 0, 0, 3}};
    om_log_stderr_disable(log);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        received.answer = row.answer;
        EXPECT_EQ(om_log(log, row.level, "msg %d", row.level), row.expectedResult);
        EXPECT_EQ(received.calls, row.expectedCalls);
    }
    EXPECT_EQ(received.message, "msg 4");
    // "msg 4" has five characters; neither a newline nor the closing zero byte is counted.
    EXPECT_EQ(received.length, 5u);
    EXPECT_EQ(received.level, 4);
    EXPECT_LE(std::abs(static_cast<long>(received.seconds - time(nullptr))), 2);
    // Level 4 is now above the threshold: the result is 0 and the count stays at 3.
    om_log_callback_set_level(log, 3);
    EXPECT_EQ(om_log(log, 4, "below threshold"), 0);
    EXPECT_EQ(received.calls, 3);
    om_log_destroy(log);
}

// A syslog daemon of our own at <root>/dev/log, under a temporary root.
class SyslogDaemon {
public:
    // The socket has to be bound before the log sends its first message. A constructor cannot use
    // ASSERT macros, so the outcome is kept for bound() and checked by the test.
    explicit SyslogDaemon(const std::string& root)
    {
        const std::string dev = root + "/dev";
        ::mkdir(dev.c_str(), 0700);
        m_path = dev + "/log";
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // sun_path is a short fixed array, 108 bytes on Linux, so the root path has to be short;
        // snprintf never writes past the array.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        m_bound = ::bind(m_fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
        // With a limit of two seconds a message that never comes fails the comparison instead of
        // hanging the test.
        struct timeval timeout = {2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~SyslogDaemon() { ::close(m_fd); }
    bool bound() const { return m_bound; }
    // The next datagram, or "" after the time limit.
    std::string receive()
    {
        char buffer[8192];
        // On a datagram socket one recv returns exactly one message, so two messages can never run
        // together.
        ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};

TEST_F(CLog, SyslogPrioritiesFollowTheMapAndClampStrayLevels)
{
    TempDir root;
    // The log finds its syslog socket below this root, so the messages go to the daemon above and
    // not to the system's own.
    ASSERT_EQ(setenv("OMVPN_ROOT", root.path().c_str(), 1), 0);
    SyslogDaemon daemon(root.path());
    ASSERT_TRUE(daemon.bound());

    om_log_t* log = om_log_create();
    om_log_stderr_disable(log);
    om_log_syslog_enable(log);
    // The threshold lies above the highest level in the table, so that even level 30 is sent.
    om_log_syslog_set_level(log, 40);
    const std::string tag = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]: ";
    // The priority is the facility plus the map's entry: level 3 has entry 1, giving 8 + 1 = 9.
    // Levels 17 and 30 use entry 16 and level -4 uses entry 0, and both of these hold 7, giving
    // 15.
    struct Row {
        int level;
        int priority; // user facility (8) combined with the map's entry
    } rows[] = {
        {0, 15}, {1, 8}, {2, 8}, {3, 9}, {4, 10}, {5, 11}, {6, 11}, {7, 12}, {8, 12},
        {9, 13}, {10, 14}, {11, 13}, {12, 14}, {13, 15}, {16, 15},
        // Levels outside 0..16 use the nearest entry instead of reading past the map.
        {17, 15}, {30, 15}, {-4, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        EXPECT_EQ(om_log(log, row.level, "at %d", row.level), 0);
        EXPECT_EQ(daemon.receive(), "<" + std::to_string(row.priority) + ">" + tag + "at " + std::to_string(row.level));
    }

    // The map has entries for levels 0 to 16. Unlike logging, which clamps, changing an entry
    // outside that range is refused.
    EXPECT_EQ(om_log_syslog_map(log, 17, 0), -1);
    EXPECT_EQ(om_log_syslog_map(log, -1, 0), -1);
    EXPECT_EQ(om_log_syslog_map(log, 3, 6), 0);
    om_log_syslog_set_facility(log, 16 << 3); // local0
    // Level 3 now maps to 6 and the facility is 16 * 8 = 128, so the priority is 128 + 6 = 134.
    EXPECT_EQ(om_log_macro(log, 3, "util/omlog", 5, "with prefix"), 0);
    EXPECT_EQ(daemon.receive(), "<134>" + tag + "util/omlog:5[3] with prefix");
    // Changing level 3 must leave other entries alone: level 16 still has 7, giving 128 + 7 = 135.
    EXPECT_EQ(om_log(log, 16, "unchanged"), 0);
    EXPECT_EQ(daemon.receive(), "<135>" + tag + "unchanged");

    om_log_syslog_set_level(log, 2);
    EXPECT_EQ(om_log(log, 3, "filtered"), 0);
    om_log_syslog_disable(log);
    EXPECT_EQ(om_log(log, 1, "off"), 0);
    om_log_syslog_enable(log);
    EXPECT_EQ(om_log(log, 1, "back"), 0);
    // Neither "filtered" nor "off" may have been sent. Either one would be waiting in the socket
    // ahead of "back" and would be received here instead. Level 1 has entry 0, so the priority is
    // the bare facility, 128.
    EXPECT_EQ(daemon.receive(), "<128>" + tag + "back");
    om_log_destroy(log);
    // The environment belongs to the whole process, and later tests must not look for syslog under
    // a root that is gone.
    unsetenv("OMVPN_ROOT");
}

TEST_F(CLog, StandardOutputSinkHasItsOwnThreshold)
{
    om_log_t* log = om_log_create();
    om_log_stderr_disable(log);
    om_log_stdout_enable(log);
    // A level equal to the threshold still passes, so 2 is shown and 3 is dropped, again with the
    // result 0.
    om_log_stdout_set_level(log, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(om_log_raw(log, 2, "shown"), 0);
    EXPECT_EQ(om_log_raw(log, 3, "hidden"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\n");
    om_log_destroy(log);
}

} // namespace
