// omvpn-fake-credentials-helper: stands in for the privileged helper's
// credential commands in tests (see FakeHelperCredentials.h):
//
//   omvpn-fake-credentials-helper --service <name> --keychain-dir <dir>
//       [--answer-false | --never-answer | --exit-mid-call] [--lifetime <s>]
//
// It prints "ready" once it listens and "credentials <selector>" for each
// command; it runs until SIGTERM or SIGINT, or at most --lifetime seconds
// (default 120).
#include "common/VELCustomization.h"
#include "tests/tools/fake_helper/FakeHelperCredentials.h"
#include "platform/xpc/XpcListener.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace OM::Xpc;

int main(int argc, char** argv)
{
    std::string service;
    int lifetime = 120;
    bool haveDir = false;
    auto behaviour = fakehelper::CredentialsBehaviour::Serve;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--service" && i + 1 < argc)
            service = argv[++i];
        else if (arg == "--lifetime" && i + 1 < argc)
            lifetime = std::atoi(argv[++i]);
        else if (arg == "--answer-false")
            behaviour = fakehelper::CredentialsBehaviour::AnswerFalse;
        else if (arg == "--never-answer")
            behaviour = fakehelper::CredentialsBehaviour::NeverAnswer;
        else if (arg == "--exit-mid-call")
            behaviour = fakehelper::CredentialsBehaviour::ExitMidCall;
        else if (fakehelper::parseCredentialsOption(argc, argv, i))
            haveDir = true;
        else
            service.clear(), i = argc;
    }
    if (service.empty() || !haveDir || lifetime <= 0) {
        std::fprintf(stderr, "usage: %s --service <name> --keychain-dir <dir> "
                             "[--answer-false|--never-answer|--exit-mid-call] [--lifetime <s>]\n", argv[0]);
        return 2;
    }
    loadCustomization();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    auto listener = Listener::forService(service, &error);
    if (!listener) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", service.c_str(), error.c_str());
        return 1;
    }
    const uid_t self = getuid();
    listener->setAcceptHook([behaviour, self](const std::shared_ptr<Connection>& connection) {
        // The real helper vets the client's signature; the stand-in at least
        // serves no other user than root and its own.
        const uid_t peer = connection->peer().uid();
        if (peer != 0 && peer != self)
            return false;
        ExportedObject object(fakehelper::withCredentialsCommands(Interface("VELHelperToolProtocolService")));
        fakehelper::addCredentialsHandlers(object, behaviour);
        connection->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();
    std::printf("ready\n");
    std::fflush(stdout);

    timespec limit{lifetime, 0};
    sigtimedwait(&stopSignals, nullptr, &limit);
    listener->invalidate();
    _exit(0);
}
