#include "engine/protocols/localsocket/VELLocalSocketServer.h"

#include "common/Log.h"
#include "engine/protocols/localsocket/IVELLocalSocketServerObserver.h"
#include "engine/protocols/localsocket/VELLocalSocket.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kListenBacklog = 20;
// Only the owning user (the engine's service user) and root may connect.
constexpr mode_t kSocketFileMode = 0700;
// The pause before an accept that failed for want of descriptors or memory
// is tried again: long enough not to spin while nothing has changed, short
// enough that a waiting peer hardly notices.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Failures of accept that say nothing about the listening socket: the
// process or the system is out of descriptors or memory for the moment. The
// connection stays queued, so a later accept takes it.
bool isPassingAcceptError(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

struct VELLocalSocketServer::Private {
    IVELLocalSocketServerObserver* observer = nullptr;
    std::string socketName;
    int listenFd = -1;
    bool listening = false;
    bool stopping = false;
    std::shared_ptr<std::thread> worker;
    mutable std::recursive_mutex lock;
    // Wakes an accept worker that pauses after a passing failure.
    std::condition_variable_any wakeUp;
    // A passing failure was logged and accepting has not worked since.
    bool acceptTroubled = false;

    void acceptLoop();
    bool doSocketAccept();
    // After a failed accept: true to go on accepting.
    bool handleAcceptError(int error, int descriptor);
};

VELLocalSocketServer::VELLocalSocketServer(IVELLocalSocketServerObserver* observer) : d(std::make_unique<Private>())
{
    d->observer = observer;
}

VELLocalSocketServer::~VELLocalSocketServer()
{
    stopAcceptWorkerThread();
}

size_t VELLocalSocketServer::maxPathLength()
{
    return sizeof(sockaddr_un::sun_path) - 1;
}

bool VELLocalSocketServer::listen(const std::string& path)
{
    OMLOG(OM::LogDebug) << "socket name:" << path;
    std::lock_guard<std::recursive_mutex> guard(d->lock);
    if (d->listening) {
        OMLOG(OM::LogWarning) << "Already listening";
        return false;
    }
    // An accept worker that ended on a failure is over (it takes the lock no
    // more once it has said so): make room for the new one.
    if (d->worker) {
        d->worker->join();
        d->worker.reset();
    }
    d->acceptTroubled = false;
    if (path.empty() || path.size() > maxPathLength() || path.find('\0') != std::string::npos) {
        OMLOG(OM::LogError) << "Socket path does not fit the socket address:" << path;
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        OMLOG(OM::LogError) << "Failed to open listening socket, err:" << errno;
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would block the bind.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        OMLOG(OM::LogError) << "Failed to bind listening socket, err:" << errno;
        ::close(fd);
        return false;
    }
    // Restricted before listening, so that no connection can be queued while
    // the file still has the wider mode it was created with.
    if (::chmod(path.c_str(), kSocketFileMode) != 0) {
        OMLOG(OM::LogError) << "Failed to chmod management interface server socket, err:" << errno;
        ::close(fd);
        return false;
    }
    if (::listen(fd, kListenBacklog) != 0) {
        OMLOG(OM::LogError) << "Failed to start listening, err:" << errno;
        ::close(fd);
        return false;
    }
    d->listenFd = fd;
    d->socketName = path;
    if (!startAcceptWorkerThread()) {
        OMLOG(OM::LogWarning) << "Failed to start worker thread";
        return false;
    }
    d->listening = true;
    return true;
}

bool VELLocalSocketServer::startAcceptWorkerThread()
{
    std::lock_guard<std::recursive_mutex> guard(d->lock);
    if (d->worker) {
        OMLOG(OM::LogWarning) << "Accept worker thread exists already";
        return false;
    }
    d->worker = std::make_shared<std::thread>([p = d.get()] { p->acceptLoop(); });
    return true;
}

bool VELLocalSocketServer::isListening() const
{
    std::lock_guard<std::recursive_mutex> guard(d->lock);
    return d->listening;
}

void VELLocalSocketServer::stopAcceptWorkerThread()
{
    std::shared_ptr<std::thread> worker;
    int fd = -1;
    {
        std::lock_guard<std::recursive_mutex> guard(d->lock);
        d->stopping = true;
        d->wakeUp.notify_all();
        // Closing a listening socket does not wake a thread blocked in accept
        // on Linux; shutting it down does (accept then fails with EINVAL).
        // The descriptor is closed after the join, so the worker never
        // accepts on a number the process has reused meanwhile.
        fd = d->listenFd;
        d->listenFd = -1;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        worker = std::move(d->worker);
    }
    OMLOG(OM::LogDebug) << "stop accept socket worker";
    if (worker)
        worker->join();
    OMLOG(OM::LogDebug) << "stopped accept socket worker";
    if (fd >= 0)
        ::close(fd);
    std::lock_guard<std::recursive_mutex> guard(d->lock);
    d->listening = false;
    d->stopping = false;
}

bool VELLocalSocketServer::Private::doSocketAccept()
{
    int descriptor;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (stopping)
            return false;
        descriptor = listenFd;
    }
    OM::Log(OM::LogDebug, "doSocketAccept") << "waiting at accept..";
    int fd;
    do {
        fd = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    // The connection existed by now: a process that started later can only
    // hold a recycled pid.
    const int64_t acceptedAtNs = OM::PinnedProcess::bootTimeNs();
    if (fd < 0)
        return handleAcceptError(errno, descriptor);
    OM::Log(OM::LogDebug, "doSocketAccept") << "got socket from accept";
    // The peer's credentials are taken now, while the peer that connected is
    // certainly the one the kernel reports.
    OM::Xpc::PeerCredentials peer;
    std::string error;
    if (!OM::Xpc::PeerCredentials::capture(fd, peer, error, acceptedAtNs))
        OM::Log(OM::LogWarning, "doSocketAccept") << "peer not identified: " << error;

    std::lock_guard<std::recursive_mutex> guard(lock);
    if (acceptTroubled) {
        acceptTroubled = false;
        OM::Log(OM::LogInfo, "doSocketAccept") << "accepting again";
    }
    auto socket = std::make_shared<VELLocalSocket>(fd, std::move(peer));
    if (stopping) {
        OM::Log(OM::LogDebug, "doSocketAccept") << "stopping, break accept loop";
        return false;
    }
    if (observer && observer->newConnection(socket)) {
        OM::Log(OM::LogDebug, "doSocketAccept") << "client accepted connection";
    } else {
        OM::Log(OM::LogDebug, "doSocketAccept") << "client rejected connection";
        socket->shutdown();
    }
    return true;
}

bool VELLocalSocketServer::Private::handleAcceptError(int error, int descriptor)
{
    std::unique_lock<std::recursive_mutex> guard(lock);
    if (stopping) {
        // The stop woke the worker by shutting the socket down.
        OM::Log(OM::LogDebug, "doSocketAccept") << "no socket from accept, err:" << error;
        return false;
    }
    if (isPassingAcceptError(error)) {
        if (!acceptTroubled) {
            acceptTroubled = true;
            OM::Log(OM::LogWarning, "doSocketAccept") << "no socket from accept, retrying, err:" << error;
        }
        // The lock is given up while waiting, so a stop can come in and wake
        // the worker at once.
        wakeUp.wait_for(guard, kAcceptRetryPause, [this] { return stopping; });
        return !stopping;
    }
    // Nothing will be accepted on this socket any more: the server stops
    // listening, closes the socket (a peer is then refused rather than left
    // queued) and may listen again.
    OM::Log(OM::LogError, "doSocketAccept") << "no socket from accept, listening ends, err:" << error;
    if (listenFd == descriptor) {
        ::close(listenFd);
        listenFd = -1;
    }
    listening = false;
    return false;
}

void VELLocalSocketServer::Private::acceptLoop()
{
    OM::Log(OM::LogDebug, "socketAcceptWorkerFunc") << "socketAcceptWorkerFunc enter";
    while (doSocketAccept()) {
    }
    OM::Log(OM::LogDebug, "socketAcceptWorkerFunc") << "socketAcceptWorkerFunc exit";
}
