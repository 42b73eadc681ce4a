// Whether a process is traced: a tracer attaches to one thread, and the
// process's own status (its first thread's) does not show a tracer of
// another one. A real process with a second thread, and this test as the
// tracer of that thread.
#include "platform/process/PinnedProcess.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessTracing.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using namespace std::chrono_literals;

TEST(ProcessTracingTest, ATracerOfAnyThreadIsFound)
{
    testsupport::TempDir dir{"tracing"};
    // Prints the id of its second thread, which waits a minute.
    testsupport::Child traced({"/usr/bin/python3", "-c",
                               "import threading, time\n"
                               "t = threading.Thread(target=time.sleep, args=(60,))\n"
                               "t.start()\n"
                               "print('thread', t.native_id, flush=True)\n"
                               "t.join()\n"},
                              {}, dir.file("out"));
    ASSERT_TRUE(traced.waitForOutput("\n", 20s)) << traced.output();
    const std::string out = traced.output();
    ASSERT_EQ(out.compare(0, 7, "thread "), 0) << out;
    const pid_t thread = std::atoi(out.c_str() + 7);
    int error = 0;
    const OM::PinnedProcess pin = OM::PinnedProcess::fromPid(traced.pid(), error);
    ASSERT_TRUE(pin.isValid()) << std::strerror(error);

    pid_t tracer = -1;
    ASSERT_EQ(OM::ProcessTracing::tracer(pin, tracer), 0);
    EXPECT_EQ(tracer, 0);

    // Seized without stopping it: the thread runs on, traced by us.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr), 0) << std::strerror(errno);
    std::string status;
    ASSERT_EQ(OM::ProcFs::readEntry(traced.pid(), "status", 64 * 1024, status), 0);
    EXPECT_NE(status.find("\nTracerPid:\t0\n"), std::string::npos) << "the first thread is not traced:\n" << status;
    ASSERT_EQ(OM::ProcessTracing::tracer(pin, tracer), 0);
    EXPECT_EQ(tracer, static_cast<pid_t>(::syscall(SYS_gettid)));

    // Let go (a tracee leaves the tracer only from a stop), so that the
    // process can be reaped as usual.
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr), 0) << std::strerror(errno);
    int waitStatus = 0;
    ASSERT_EQ(::waitpid(thread, &waitStatus, __WALL), thread);
    ASSERT_EQ(::ptrace(PTRACE_DETACH, thread, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(OM::ProcessTracing::tracer(pin, tracer), 0);
    EXPECT_EQ(tracer, 0);
    traced.kill(SIGKILL);
    EXPECT_EQ(OM::ProcessTracing::tracer(pin, tracer), ESRCH);
}

} // namespace
