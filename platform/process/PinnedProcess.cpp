#include "platform/process/PinnedProcess.h"

#include "common/Log.h"
#include "platform/process/ProcFs.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77 // Linux 6.5; older C headers do not name it yet
#endif

namespace OM {
namespace {

int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The clock tick an instant falls in, the way /proc rounds start times.
uint64_t ticksAt(int64_t bootNs)
{
    const int64_t perTick = 1000000000LL / ProcFs::clockTicksPerSecond();
    return bootNs > 0 ? static_cast<uint64_t>(bootNs / perTick) : 0;
}

} // namespace

PinnedProcess::PinnedProcess(PinnedProcess&& other) noexcept
    : m_pidfd(other.m_pidfd),
      m_pid(other.m_pid),
      m_uid(other.m_uid),
      m_gid(other.m_gid),
      m_startTicks(other.m_startTicks)
{
    other.m_pidfd = -1;
    other.m_pid = 0;
}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept
{
    if (this != &other) {
        reset();
        m_pidfd = other.m_pidfd;
        m_pid = other.m_pid;
        m_uid = other.m_uid;
        m_gid = other.m_gid;
        m_startTicks = other.m_startTicks;
        other.m_pidfd = -1;
        other.m_pid = 0;
    }
    return *this;
}

PinnedProcess::~PinnedProcess()
{
    reset();
}

void PinnedProcess::reset()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = 0;
}

int64_t PinnedProcess::bootTimeNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int PinnedProcess::loadStartTime()
{
    uint64_t ticks = 0;
    int error = ProcFs::readStartTicks(m_pid, ticks);
    // Read by pid: only the pidfd still answering afterwards proves the
    // numbers were the pinned process's.
    if (error == 0 && !isAlive())
        error = ESRCH;
    if (error == 0)
        m_startTicks = ticks;
    return error;
}

PinnedProcess PinnedProcess::fromSocketPeer(int socketFd, int& error)
{
    return fromSocketPeer(socketFd, PeerOptions(), error);
}

PinnedProcess PinnedProcess::fromSocketPeer(int socketFd, const PeerOptions& options, int& error)
{
    const int64_t connectedAt = options.connectedAtNs > 0 ? options.connectedAtNs : bootTimeNs();
    PinnedProcess pin;
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        error = errno;
        OMLOG(LogError) << "SO_PEERCRED failed, errno " << error;
        return pin;
    }
    if (credentials.pid <= 0) {
        error = ESRCH;
        OMLOG(LogError) << "Socket peer has no process id";
        return pin;
    }
    pin.m_pid = credentials.pid;
    pin.m_uid = credentials.uid;
    pin.m_gid = credentials.gid;

    int pidfd = -1;
    length = sizeof(pidfd);
    if (options.kernelPidfd && ::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        // The kernel's own pin of the process that connected.
        pin.m_pidfd = pidfd;
        error = pin.loadStartTime();
        if (error != 0)
            pin.reset();
        return pin;
    }

    // Pinned by pid: the pid may already have passed to another process
    // between the connect and now. The pinned process must therefore still
    // run as the user the socket reported and must have started before the
    // connection existed; a process that took over a recycled pid fails the
    // second test at least.
    pin.m_pidfd = pidfdOpen(credentials.pid);
    if (pin.m_pidfd < 0) {
        error = errno;
        OMLOG(LogWarning) << "Peer " << credentials.pid << " cannot be pinned, errno " << error;
        pin.reset();
        return pin;
    }
    uint32_t uid = 0;
    const int uidError = ProcFs::readEffectiveUid(credentials.pid, uid);
    const int startError = pin.loadStartTime(); // proves the uid read too
    if (uidError != 0 || startError != 0 || uid != credentials.uid || pin.m_startTicks > ticksAt(connectedAt)) {
        OMLOG(LogWarning) << "Peer " << credentials.pid << " no longer matches its socket credentials";
        pin.reset();
        error = ESRCH;
        return pin;
    }
    error = 0;
    return pin;
}

PinnedProcess PinnedProcess::fromPid(pid_t pid, int& error)
{
    PinnedProcess pin;
    if (pid <= 0) {
        error = ESRCH;
        return pin;
    }
    pin.m_pidfd = pidfdOpen(pid);
    if (pin.m_pidfd < 0) {
        error = errno;
        pin.reset();
        return pin;
    }
    pin.m_pid = pid;
    uint32_t uid = 0;
    int statusError = ProcFs::readEffectiveUid(pid, uid);
    if (statusError == 0)
        statusError = pin.loadStartTime();
    if (statusError != 0) {
        error = statusError;
        pin.reset();
        return pin;
    }
    pin.m_uid = uid;
    pin.m_gid = static_cast<gid_t>(-1);
    error = 0;
    return pin;
}

bool PinnedProcess::isAlive() const
{
    if (m_pidfd < 0)
        return false;
    // A pidfd turns readable once its process has exited. (Probing with
    // signal 0 would answer "not permitted" for another user's process, which
    // is alive all the same.)
    pollfd probe{m_pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&probe, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

bool PinnedProcess::holdsPid() const
{
    if (m_pidfd < 0)
        return false;
    // Signal 0 only asks whether the process is still there: ESRCH once it
    // was reaped; a zombie, or another user's process (EPERM), is there.
    const long result = ::syscall(SYS_pidfd_send_signal, m_pidfd, 0, nullptr, 0);
    return result == 0 || errno != ESRCH;
}

bool PinnedProcess::isSameProcess(const PinnedProcess& other) const
{
    return isValid() && other.isValid() && m_pid == other.m_pid && m_startTicks == other.m_startTicks &&
           isAlive() && other.isAlive();
}

int PinnedProcess::readProcEntry(const char* entry, size_t limit, std::string& bytes) const
{
    bytes.clear();
    if (!isAlive())
        return ESRCH;
    int error = ProcFs::readEntry(m_pid, entry, limit, bytes);
    // The pid cannot pass to another process before ours is reaped; the
    // pidfd still answering after the read proves the bytes were ours.
    if (error == 0 && !isAlive())
        error = ESRCH;
    if (error != 0)
        bytes.clear();
    return error;
}

int PinnedProcess::openExecutable(std::string& path, int& error) const
{
    path.clear();
    if (!isAlive()) {
        error = ESRCH;
        return -1;
    }
    const std::string exe = "/proc/" + std::to_string(m_pid) + "/exe";
    const int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    error = ProcFs::readExecutablePath(m_pid, path);
    // The pid cannot pass to another process before ours is reaped; the pidfd
    // still answering after the open proves the file is our process's.
    if (error == 0 && !isAlive())
        error = ESRCH;
    if (error != 0) {
        ::close(fd);
        path.clear();
        return -1;
    }
    return fd;
}

} // namespace OM
