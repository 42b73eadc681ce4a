// A connection serves the process it admitted while that process lives, and
// no other. A local process connects, keeps its socket in a child and then
// ends; the child gives a new process exactly the ended one's pid (clone3
// with set_tid, hence root) and writes a call from there on the kept
// socket. The connection ends when the admitted process ends, although the
// child still holds the socket, and the call is never delivered: not when
// the listener runs (here, in the test), and not when the listener process
// is stopped from the end until the call is waiting and only then goes on
// (tests/xpc's peer program), where its reader finds the call before it
// could learn of the end. What the admitted process itself wrote before it
// ended is still served as long as its pid is its own (it is not reaped).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "tests/support/WaitUntil.h"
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

TEST_F(XpcPeerLifeTest, WhatTheClientWroteBeforeItEndedIsServedWhileItsPidIsItsOwn)
{
    const std::string service = "com.example.xpc-peer-life";
    testsupport::TempDir dir{"xpc-peer"};
    testsupport::Child peer({XPC_TEST_PEER, "service", service}, {}, dir.file("out"));
    ASSERT_TRUE(peer.waitForLine("ready", 10s)) << peer.output();

    // Admitted, it waits for the go file, writes a one-way call and ends at
    // once; the test, its parent, reaps it only at the end.
    const std::string go = dir.file("go");
    const std::string script =
        "import os, socket, sys, time\n"
        "sys.dont_write_bytecode = True\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import xpc_frames\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
        "s.connect(sys.argv[2])\n"
        "print('admitted' if xpc_frames.read_frames(s, 10, False, 1)[0] == ['hello'] else 'refused', flush=True)\n"
        "end = time.monotonic() + 30\n"
        "while not os.path.exists(sys.argv[3]) and time.monotonic() < end:\n"
        "    time.sleep(0.01)\n"
        "payload = xpc_frames.encode({'args': ['last words'], 'kind': 'one-way', 'selector': 'note:'})\n"
        "s.sendall(len(payload).to_bytes(4, 'big') + payload)\n"
        "os._exit(0)\n";
    const std::string support = std::string(OMTEST_TAKE_OVER_PID).substr(0, std::string(OMTEST_TAKE_OVER_PID).rfind('/'));
    testsupport::Child client({"/usr/bin/python3", "-c", script, support, XpcSocket::servicePath(service), go}, {},
                              dir.file("client.out"));
    ASSERT_TRUE(client.waitForLine("admitted", 20s)) << client.output();

    // The service looks only once the client has ended.
    ASSERT_TRUE(peer.stopAll());
    ASSERT_TRUE(testsupport::writeFile(go, ""));
    siginfo_t ended{};
    const bool exited = testsupport::waitUntil(
        [&] {
            ended.si_pid = 0;
            return ::waitid(P_PID, static_cast<id_t>(client.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0
                && ended.si_pid == client.pid();
        },
        20s);
    peer.signal(SIGCONT);
    ASSERT_TRUE(exited) << client.output();

    Connection::Options options;
    options.privileged = ::geteuid() == 0;
    auto c = Connection::toService(service, options);
    c->setRemoteInterface(XpcTest::serviceInterface());
    c->resume();
    std::vector<std::string> notes;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const SyncResult r = c->callSync("notesWithReply:", {}, 10s);
            notes.clear();
            for (const Value& note : r.ok() ? r.values[0].asArray() : ValueList())
                notes.push_back(note.asString());
            return !notes.empty();
        },
        10s));
    EXPECT_EQ(notes, std::vector<std::string>{"last words"});
    c->invalidate();
    EXPECT_EQ(client.waitExit(10s), 0);
}
