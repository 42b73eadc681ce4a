// openvpn's side of the management connection, as the engine's server reads
// it: the server adopts this process as its openvpn (a root peer whose
// executable is signed by the build, the fuzzer being signed like the
// openvpn copy the helper runs), then takes the input in reads of the sizes
// it chooses, cuts it into lines and acts on each, with a command in flight
// chosen by the input so that answers meet a command waiting for them. The
// observer's events run as the engine's scheduler would run them.
//
// Links: omvpn_openvpn_management
#include "common/TaskScheduler.h"
#include "engine/protocols/localsocket/VELLocalSocket.h"
#include "engine/protocols/openvpn/management/IManagementInterfaceObserver.h"
#include "engine/protocols/openvpn/management/MIServerImpl.h"
#include "fuzz/support/FuzzInput.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/xpc/XpcPeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

class Observer : public IManagementInterfaceObserver {
public:
    void VPNStateChanged(const VPNState&) override {}
    void managementInterfaceError(PvpnError) override {}
    void updateTrafficCount(long long, long long) override {}
    void exitForUpdateRequested() override {}
    void networkChangeHandled() override {}
    void changeRoutesHandled(int, unsigned, unsigned) override {}
    void managementClientDisconnected(int64_t) override {}
};

struct Fixture {
    VEL::TaskScheduler scheduler;
    Observer observer;
    std::unique_ptr<MIServerImpl> server;
};

Fixture& fixture()
{
    static Fixture* made = [] {
        OM::SigningAnchor::setPath(std::string(OMVPN_FUZZ_CODESIGN_DIR) + "/signing-anchor.pem");
        auto* f = new Fixture;
        f->server = std::make_unique<MIServerImpl>(f->scheduler, &f->observer, false,
                                                   [] { return std::string("anchor trusted"); });
        f->server->setOpenVpnPid(::getpid());
        return f;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f = fixture();
    omfuzz::FuzzInput input(data, size);
    const uint8_t setup = input.byte();
    const size_t chunk = input.byte() % 33;
    const std::string stream = input.rest();

    int pair[2];
    OMVPN_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    OM::Xpc::PeerCredentials peer;
    std::string error;
    OMVPN_FUZZ_CHECK(OM::Xpc::PeerCredentials::capture(pair[0], peer, error));
    auto socket = std::make_shared<VELLocalSocket>(pair[0], peer);
    if (!f.server->newConnection(socket)) {
        std::fprintf(stderr, "the server refused this process as its openvpn (is it signed, and run as root?)\n");
        std::abort();
    }
    if (setup & 1)
        f.server->setPrivateKeyPassphrase("fuzz pass phrase");
    f.server->setIsSleepState((setup & 2) != 0);
    switch ((setup >> 2) % 4) {
    case 0:
        break;
    case 1:
        f.server->restartVPN();
        break;
    case 2:
        f.server->notifyToChangeRoutes(0x0100007f);
        break;
    case 3:
        f.server->notifyAboutIpAddressChange();
        break;
    }

    size_t offset = 0;
    while (offset < stream.size()) {
        const size_t count = chunk == 0 ? stream.size() - offset : std::min(chunk, stream.size() - offset);
        const std::vector<uint8_t> bytes(stream.begin() + offset, stream.begin() + offset + count);
        f.server->dataReceived(*socket, bytes);
        offset += count;
    }
    f.scheduler.runDueTasksNow(false);
    f.server->socketDisconnected(*socket);
    f.server->clearPrivateKeyPassphrase();
    // The connection's receive worker ends with the input that made it. Left
    // running, it was still starting or ending while libFuzzer checked the
    // heap for leaks after the input; LeakSanitizer then skips a thread it
    // cannot find in its registry, and what only that thread's stack holds
    // (its read buffer) was reported as leaked. It also posted its disconnect
    // into the next input. Stopped here, every input runs alone; the server
    // keeps the stopped socket as its client until the next input's replaces
    // it, and writes to it fail as to an openvpn that has gone.
    socket->stopReceiveWorkerThread();
    f.scheduler.runDueTasksNow(false);
    ::close(pair[1]);
    return 0;
}
