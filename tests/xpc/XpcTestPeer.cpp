// The other process of the cross-process tests.
//
//   xpc_test_peer service <name>   serve PeerServiceProtocol on a named service
//   xpc_test_peer client <name>    register an event endpoint with <name> and
//                                  hold every "ack:reply:" it receives
//
// Prints "ready" once it can be talked to and "held <n>" as it holds acks;
// runs until killed, or at most two minutes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/xpc/XpcListener.h"
#include "tests/xpc/XpcTestProtocols.h"

using namespace OM::Xpc;

namespace {

// Flushes each line at once: a buffered "ready" would leave a test that reads this output waiting,
// and _exit() at the end would drop whatever is still in the stdio buffer.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Guards the four vectors below, which handlers on different connections may touch. Handlers
// release it before they reply or print.
std::mutex gMutex;
std::vector<std::string> gNotes;
// A kept copy of a Reply leaves its call pending; dropping the last one would end the call with
// NoReply. Nothing is removed, so the size is the number of calls held so far.
std::vector<Reply> gHeld;
// Owns the listeners made by "makeEndpointWithReply:"; without it each would be destroyed as its
// handler returns, just after the endpoint was handed out.
std::vector<std::unique_ptr<Listener>> gListeners;
std::vector<std::shared_ptr<Connection>> gOutgoing;

// Numbers the connections from 1 and answers each ping with the pid and its connection's number.
// The number is captured at accept, so the second connection gets 2 on every ping. The hook
// outlives this call, hence the shared counter.
void serveEndpoint(Listener& listener)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    listener.setAcceptHook([count](const std::shared_ptr<Connection>& c) {
        const int number = ++*count;
        ExportedObject object(XpcTest::endpointInterface());
        object.on("pingWithReply:", [number](Invocation& inv) { inv.reply({Value(static_cast<int>(getpid())), Value(number)}); });
        c->setExportedObject(std::move(object));
        return true;
    });
    listener.resume();
}

// Each connection gets its own ExportedObject, but notes go to the process-wide list, so a note
// sent on one connection can be read back on another.
bool acceptServiceClient(const std::shared_ptr<Connection>& c)
{
    ExportedObject object(XpcTest::serviceInterface());
    object.on("echo:reply:", [](Invocation& inv) { inv.reply({inv.args[0]}); });
    object.on("note:", [](Invocation& inv) {
        std::lock_guard<std::mutex> lock(gMutex);
        gNotes.push_back(inv.args[0].asString());
    });
    object.on("notesWithReply:", [](Invocation& inv) {
        ValueList notes;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            for (const auto& n : gNotes)
                notes.push_back(Value(n));
        }
        inv.reply({Value(std::move(notes))});
    });
    object.on("makeEndpointWithReply:", [](Invocation& inv) {
        auto listener = Listener::anonymous();
        if (!listener)
            return;  // dropped reply: the caller gets NoReply
        serveEndpoint(*listener);
        // Read before the move below, which leaves `listener` null.
        const Endpoint endpoint = listener->endpoint();
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gListeners.push_back(std::move(listener));
        }
        inv.reply({Value(endpoint)});
    });
    // Connects back to the caller's endpoint and pushes the events 0 to count-1 before replying: a
    // count of 3 sends 0, 1, 2, and zero or less sends none.
    object.on("subscribe:count:reply:", [](Invocation& inv) {
        auto back = Connection::toEndpoint(inv.args[0].asEndpoint());
        back->setRemoteInterface(XpcTest::eventInterface());
        back->resume();
        for (int64_t i = 0; i < inv.args[1].asInt(); ++i)
            back->send("event:", {Value(static_cast<long long>(i))});
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gOutgoing.push_back(back);
        }
        inv.reply({Value(back->isActive())});
    });
    object.on("hang:reply:", [](Invocation& inv) {
        std::lock_guard<std::mutex> lock(gMutex);
        gHeld.push_back(inv.reply);  // never answered
    });
    c->setExportedObject(std::move(object));
    return true;
}

// Gives 2, which becomes the exit code, if the listener can't be made. Otherwise it stays in this
// frame, keeping the local `listener` alive, until _exit().
int runService(const std::string& name)
{
    auto listener = Listener::forService(name);
    if (!listener)
        return 2;
    listener->setAcceptHook(acceptServiceClient);
    listener->resume();
    say("ready");
    std::this_thread::sleep_for(std::chrono::minutes(2));
    _exit(0);  // connection threads may still run: skip global destructors
}

// The event listener runs before its endpoint is registered, so the service may connect back at
// once. "ready" is printed after the service has accepted the registration; a failed or refused
// one gives exit code 3.
int runClient(const std::string& name)
{
    auto events = Listener::anonymous();
    if (!events)
        return 2;
    events->setAcceptHook([](const std::shared_ptr<Connection>& c) {
        ExportedObject object(XpcTest::eventInterface());
        object.on("ack:reply:", [](Invocation& inv) {
            size_t n;
            {
                std::lock_guard<std::mutex> lock(gMutex);
                gHeld.push_back(inv.reply);
                // Counted under the lock, so no two acks report the same number.
                n = gHeld.size();
            }
            say("held " + std::to_string(n));
        });
        c->setExportedObject(std::move(object));
        return true;
    });
    events->resume();
    auto service = Connection::toService(name);
    service->setRemoteInterface(XpcTest::serviceInterface());
    service->resume();
    SyncResult r = service->callSync("register:reply:", {Value(events->endpoint())}, std::chrono::seconds(10));
    if (!r.ok() || !r.values[0].asBool())
        return 3;
    say("ready");
    std::this_thread::sleep_for(std::chrono::minutes(2));
    _exit(0);  // connection threads may still run: skip global destructors
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 1;
    // Set above the longest regular run: up to 10 s for the register call plus 120 s of sleep
    // stays below 150.
    alarm(150);  // never outlive a test that lost track of us
    if (std::strcmp(argv[1], "service") == 0)
        return runService(argv[2]);
    if (std::strcmp(argv[1], "client") == 0)
        return runClient(argv[2]);
    return 1;
}
