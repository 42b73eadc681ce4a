// A client that connects to an anonymous listener (its endpoint in hex as the
// first argument), sends one "hello:" with the second argument at once and
// then waits, at most 10 seconds, for the listener to close the connection.
// A third argument names a library it loads first (exit 3 when it cannot).
#include "platform/xpc/XpcConnection.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || std::string(argv[1]).size() != 2 * OM::Xpc::Endpoint::kNameSize) {
        std::fprintf(stderr, "usage: %s <endpoint hex> <message> [library]\n", argv[0]);
        return 2;
    }
    if (argc == 4 && !::dlopen(argv[3], RTLD_NOW)) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[3], ::dlerror());
        return 3;
    }
    OM::Xpc::Endpoint::Name name{};
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<uint8_t>(std::stoul(std::string(argv[1] + 2 * i, 2), nullptr, 16));

    std::mutex mutex;
    std::condition_variable changed;
    bool lost = false;
    auto onLost = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        lost = true;
        changed.notify_all();
    };
    auto connection = OM::Xpc::Connection::toEndpoint(OM::Xpc::Endpoint(name));
    connection->setRemoteInterface(OM::Xpc::Interface("CodesignTestProtocol").oneWay("hello:", {OM::Xpc::Arg::String}));
    connection->setInterruptionHandler(onLost);
    connection->setInvalidationHandler(onLost);
    connection->resume();
    connection->send("hello:", {OM::Xpc::Value(std::string(argv[2]))});

    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return lost; });
    lock.unlock();
    connection->invalidate();
    return 0;
}
