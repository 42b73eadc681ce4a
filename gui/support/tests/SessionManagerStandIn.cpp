// A session manager of the test's own (XSMP over ICE, through libSM), so the
// client's answer to a log-out can be shown against the real protocol.
//
// It listens on a local socket only, prints "SESSION_MANAGER=<address>" once
// ready, and answers one client. SIGUSR1 asks that client to save itself
// for a shut-down with interaction allowed, SIGUSR2 the same without
// interaction. It prints what the client answers: "interact-request",
// "interact-done cancel=<0|1>" and "save-done success=<0|1>"; after a
// cancelled shut-down it tells the client so, as a session manager does.
// SIGTERM ends it, its socket removed.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

SmsConn client = nullptr;
bool cancelled = false;

void say(const char* format, int value = -1)
{
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

Status registerClient(SmsConn connection, SmPointer, char*)
{
    char* id = SmsGenerateClientID(connection);
    const Status status = SmsRegisterClientReply(connection, id ? id : const_cast<char*>("omvpn-test-client"));
    std::free(id);
    client = connection;
    say("registered");
    return status;
}

void interactRequest(SmsConn connection, SmPointer, int)
{
    say("interact-request");
    SmsInteract(connection);
}

void interactDone(SmsConn, SmPointer, Bool cancelShutdown)
{
    cancelled = cancelShutdown;
    say("interact-done cancel=%d", cancelShutdown ? 1 : 0);
}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void saveYourselfPhase2Request(SmsConn connection, SmPointer)
{
    SmsSaveYourselfPhase2(connection);
}

void saveYourselfDone(SmsConn connection, SmPointer, Bool success)
{
    say("save-done success=%d", success ? 1 : 0);
    if (cancelled)
        SmsShutdownCancelled(connection);
    cancelled = false;
}

void closeConnection(SmsConn connection, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    if (connection == client)
        client = nullptr;
    SmsCleanUp(connection);
    say("closed");
}

void setProperties(SmsConn, SmPointer, int count, SmProp** properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn connection, SmPointer)
{
    SmsReturnProperties(connection, 0, nullptr);
}

Status newClient(SmsConn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    std::memset(callbacks, 0, sizeof(*callbacks));
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    return 1;
}

// Only local clients reach the socket; no ICE authority file is involved.
Bool acceptLocalHost(char*)
{
    return True;
}

// libICE's own handler ends the program when a client's connection breaks
// (exit(1), its socket left behind); returning instead makes the read report
// the error, and the stand-in waits for its next client.
void keepRunningOnBrokenConnection(IceConn) {}

} // namespace

int main()
{
    IceSetIOErrorHandler(keepRunningOnBrokenConnection);
    char error[256] = {};
    if (!SmsInitialize("omvpn-test", "1.0", newClient, nullptr, acceptLocalHost, sizeof(error), error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof(error), error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    // libICE opens every transport; all but the local socket are closed at
    // once, so nothing listens on the network.
    IceListenObj local = nullptr;
    for (int i = 0; i < count; ++i) {
        char* address = IceGetListenConnectionString(listeners[i]);
        if (address && std::strncmp(address, "local/", 6) == 0 && !local) {
            local = listeners[i];
            IceSetHostBasedAuthProc(local, acceptLocalHost);
            std::printf("SESSION_MANAGER=%s\n", address);
            std::fflush(stdout);
        } else {
            ::close(IceGetListenConnectionNumber(listeners[i]));
        }
        std::free(address);
    }
    if (!local) {
        std::fprintf(stderr, "no local transport\n");
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, 0);

    IceConn connection = nullptr;
    for (;;) {
        std::vector<pollfd> watched{{IceGetListenConnectionNumber(local), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (connection)
            watched.push_back({IceConnectionNumber(connection), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            return 1;
        if (watched[0].revents & POLLIN) {
            IceAcceptStatus status;
            IceConn accepted = IceAcceptConnection(local, &status);
            if (accepted && status == IceAcceptSuccess) {
                while (IceConnectionStatus(accepted) == IceConnectPending)
                    if (IceProcessMessages(accepted, nullptr, nullptr) == IceProcessMessagesIOError)
                        break;
                if (IceConnectionStatus(accepted) == IceConnectAccepted)
                    connection = accepted;
            }
        }
        if (watched[1].revents & POLLIN) {
            signalfd_siginfo info;
            const bool read = ::read(signalFd, &info, sizeof(info)) == sizeof(info);
            if (read && info.ssi_signo == SIGTERM) {
                if (connection)
                    IceCloseConnection(connection);
                // Closing the listeners removes the local socket's file.
                IceFreeListenObjs(count, listeners);
                return 0;
            }
            if (read && client) {
                const int style = info.ssi_signo == SIGUSR1 ? SmInteractStyleAny : SmInteractStyleNone;
                SmsSaveYourself(client, SmSaveBoth, True, style, False);
                IceFlush(SmsGetIceConnection(client));
            }
        }
        if (connection && watched.size() > 2 && (watched[2].revents & (POLLIN | POLLHUP))) {
            if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError) {
                IceCloseConnection(connection);
                connection = nullptr;
                client = nullptr;
            }
        }
    }
}
