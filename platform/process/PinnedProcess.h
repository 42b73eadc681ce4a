// PinnedProcess: a peer process held by a pidfd, with the credentials the
// kernel reported when the pin was taken.
//
// A process id alone names whichever process holds it now; once the peer exits
// and is reaped the id can belong to a stranger. A pidfd always refers to the
// one process it was opened for, so every later look-up through the pin first
// proves, through the pidfd, that this process is still the one that holds the
// id. The credentials (pid, uid, gid) are the ones captured when the pin was
// taken (for a socket peer: at accept), never looked up again by pid.
//
// Move-only; closes its pidfd when destroyed. Safe to use from any thread
// once built (all queries are const).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace OM {

class PinnedProcess {
public:
    // How a socket peer is pinned.
    struct PeerOptions {
        // A CLOCK_BOOTTIME instant (nanoseconds) at which the connection
        // already existed: for a client as soon as connect() returned, for
        // a listener when it saw the connection waiting (the kernel records
        // no time of the peer's connect()); 0 means "now". The connecting
        // process started before it, so a process that started later only
        // holds a recycled pid. (A pid taken over between the peer's
        // connect and that instant is refused by the group the kernel
        // recorded at connect, Xpc::PeerGroup.)
        int64_t connectedAtNs = 0;
        // Use the kernel's pidfd of the connecting process where it offers
        // one (SO_PEERPIDFD). Off forces the pin by pid, the only way on
        // older kernels.
        bool kernelPidfd = true;
    };

    PinnedProcess() = default;
    PinnedProcess(PinnedProcess&& other) noexcept;
    PinnedProcess& operator=(PinnedProcess&& other) noexcept;
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    ~PinnedProcess();

    // Pins the process at the other end of a connected Unix socket. The kernel's
    // pidfd of the connecting process is used where the kernel offers it;
    // otherwise the pid of SO_PEERCRED is pinned, and the pinned process must
    // still run as the user the socket reported and must have started before
    // the connection existed. error: 0 or the errno of the failure.
    static PinnedProcess fromSocketPeer(int socketFd, int& error);
    static PinnedProcess fromSocketPeer(int socketFd, const PeerOptions& options, int& error);
    // Pins a process by id (for processes the caller started and has not reaped).
    static PinnedProcess fromPid(pid_t pid, int& error);

    // CLOCK_BOOTTIME now, in nanoseconds: the value for PeerOptions::connectedAtNs.
    static int64_t bootTimeNs();

    bool isValid() const { return m_pidfd >= 0; }
    pid_t pid() const { return m_pid; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    int pidfd() const { return m_pidfd; }
    // When the process started, in clock ticks since boot (as /proc reports it).
    uint64_t startTicks() const { return m_startTicks; }

    // True while the pinned process has not ended. (Its pidfd turns
    // readable when it ends: a caller may wait for that with poll.)
    bool isAlive() const;
    // True while the pinned process still holds its pid: alive, or ended
    // and not yet reaped by its parent. Until then no other process can
    // have that pid.
    bool holdsPid() const;
    // True when both pins hold the same process and it is still alive: the
    // same pid and the same start time, so a recycled pid does not match.
    bool isSameProcess(const PinnedProcess& other) const;
    // Opens, read-only, the file the pinned process is running now, and gives
    // its path. Returns the descriptor (the caller closes it) or -1 with error
    // set (ESRCH once the pinned process has gone).
    int openExecutable(std::string& path, int& error) const;
    // Reads /proc/<pid>/<entry> of the pinned process (bounded by limit), and
    // proves afterwards that the pid still named the pinned process. 0 or the
    // errno (ESRCH once the process has gone).
    int readProcEntry(const char* entry, size_t limit, std::string& bytes) const;

private:
    void reset();
    // Reads the start time through the pin; 0 or an errno.
    int loadStartTime();

    int m_pidfd = -1;
    pid_t m_pid = 0;
    uid_t m_uid = static_cast<uid_t>(-1);
    gid_t m_gid = static_cast<gid_t>(-1);
    uint64_t m_startTicks = 0;
};

} // namespace OM
