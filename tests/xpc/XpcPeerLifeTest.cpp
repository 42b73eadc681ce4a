// A connection serves the process it admitted while that process lives, and
// no other. A local process connects, keeps its socket in a child and then
// ends; the child gives a new process exactly the ended one's pid (clone3
// with set_tid, hence root) and writes a call from there on the kept
// socket. The connection ends when the admitted process ends, although the
// child still holds the socket, and the call is never delivered: not when
// the listener runs (here, in the test), and not when the listener process
// is stopped from the end until the call is waiting and only then goes on
// (tests/xpc's peer program), where its reader finds the call before it
// could learn of the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSocket.h"
#include "platform/xpc/tests/XpcTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/xpc/XpcTestProtocols.h"

using namespace OM::Xpc;
using namespace std::chrono_literals;
using XpcTest::Events;

namespace {

class XpcPeerLifeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "handing a pid to a new process needs root";
    }

    // The fixture's process: connects to `socket`, keeps the socket in a
    // child and becomes a process that waits to be killed.
    std::unique_ptr<testsupport::Child> takeOver(const std::string& socket, bool waitForClose)
    {
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_TAKE_OVER_PID};
        if (waitForClose)
            argv.push_back("--wait-for-close");
        argv.insert(argv.end(), {socket, "echo:reply:", "[\"from the taken-over pid\"]", "/bin/sleep", "60"});
        return std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                    root_.file("take-over.out"));
    }

    // Once the child kept the socket and was admitted: kills the admitted
    // process and reaps it, so that its pid comes free.
    pid_t endAdmitted(testsupport::Child& process)
    {
        const pid_t pid = process.pid();
        EXPECT_TRUE(process.waitForLine("child: admitted", 30s)) << process.output();
        const std::string out = process.output();
        const size_t at = out.find("child: pid ");
        keeper_ = at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 11);
        process.signal(SIGKILL);
        EXPECT_EQ(process.waitExit(10s), -SIGKILL);
        return pid;
    }

    void TearDown() override
    {
        if (keeper_ > 0)
            ::kill(keeper_, SIGKILL);
    }

    testsupport::TempRoot root_{"xpc-peer-life"};
    pid_t keeper_ = 0;  // the child that keeps the socket
};

}  // namespace

TEST_F(XpcPeerLifeTest, TheConnectionEndsWithTheAdmittedProcessAndItsPidIsNotServed)
{
    auto events = std::make_shared<Events>();
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    listener->setAcceptHook([events](const std::shared_ptr<Connection>& c) {
        ExportedObject object(XpcTest::serviceInterface());
        object.on("echo:reply:", [events](Invocation& inv) {
            events->add("served");
            inv.reply({inv.args[0]});
        });
        c->setExportedObject(std::move(object));
        c->setInvalidationHandler([events] { events->add("ended"); });
        return true;
    });
    listener->resume();

    auto process = takeOver("@" + listener->endpoint().socketName(), true);
    const pid_t admitted = endAdmitted(*process);
    // Ended although another process still holds the socket.
    ASSERT_TRUE(events->waitFor(1)) << process->output();
    EXPECT_EQ(events->all(), std::vector<std::string>{"ended"});
    ASSERT_TRUE(process->waitForOutput("taken: frames", 40s)) << process->output();
    const std::string out = process->output();
    EXPECT_NE(out.find("child: connection closed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("taken: pid " + std::to_string(admitted)), std::string::npos) << out;
    EXPECT_NE(out.find("taken: frames [] closed\n"), std::string::npos) << out;
    EXPECT_EQ(events->all(), std::vector<std::string>{"ended"});
    listener->invalidate();
}

TEST_F(XpcPeerLifeTest, ACallFromTheTakenOverPidThatAStoppedListenerFindsLaterIsNotServed)
{
    const std::string service = "com.example.xpc-peer-life";
    testsupport::TempDir dir{"xpc-peer"};
    testsupport::Child peer({XPC_TEST_PEER, "service", service}, {}, dir.file("out"));
    ASSERT_TRUE(peer.waitForLine("ready", 10s)) << peer.output();

    auto process = takeOver(XpcSocket::servicePath(service), false);
    ASSERT_TRUE(process->waitForLine("child: admitted", 30s)) << process->output();
    ASSERT_TRUE(peer.stopAll());
    const pid_t admitted = endAdmitted(*process);
    const std::string wrote = "taken: pid " + std::to_string(admitted) + " wrote";
    const bool written = process->waitForLine(wrote, 40s);
    peer.signal(SIGCONT);
    ASSERT_TRUE(written) << process->output();
    ASSERT_TRUE(process->waitForOutput("taken: frames", 30s)) << process->output();
    EXPECT_NE(process->output().find("taken: frames [] closed\n"), std::string::npos) << process->output();
}
