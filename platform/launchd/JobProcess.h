// JobProcess: one run of a supervised job's program.
//
// The child becomes its own session, takes the job's user and group (its
// only group; it keeps no group of the supervisor) before it touches a file,
// so its working folder and its output files are opened with the job's
// rights, never root's: a job cannot have the supervisor create or append to
// a file its user could not. Standard input is /dev/null; standard output
// and standard error go to the named files (appended, created 0644) or to
// /dev/null. No descriptor of the supervisor reaches the program but the
// sockets it publishes for the job, placed from descriptor 3 on in the
// given order, and the environment is exactly the one given. A job of
// another user keeps the capabilities given as ambient ones, and no other
// capability of root. A failed step before the program
// runs travels back as an errno, so a job that never ran is told apart from
// one that ran and failed.
//
// The process is held by a pidfd: signals never reach a process that took
// over the id after the job ended. Reaping is the owner's (reap()).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace OM {

struct JobLaunch {
    std::string program;
    std::vector<std::string> arguments; // argv, argv[0] included
    std::vector<std::string> environment;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string workingDirectory; // empty: "/"
    std::string standardOutPath;  // empty: /dev/null
    std::string standardErrorPath;
    std::vector<int> inheritedFds; // become 3, 4, ... in the program
    std::vector<int> ambientCapabilities; // capability numbers
};

class JobProcess {
public:
    JobProcess() = default;
    ~JobProcess();
    JobProcess(const JobProcess&) = delete;
    JobProcess& operator=(const JobProcess&) = delete;

    // 0 when the program runs; else the errno of the step that failed.
    int start(const JobLaunch& launch);

    // The process id, also after the process was reaped (for reports).
    pid_t pid() const { return m_pid; }
    // Readable once the process has ended (for poll).
    int pidfd() const { return m_pidfd; }
    // 0 or the errno (ESRCH once the process has ended).
    int sendSignal(int signal) const;
    // Reaps the process once it has ended; exitCode is its exit status or
    // 128 + the signal that ended it. False while it runs.
    bool reap(int& exitCode);

private:
    pid_t m_pid = 0;
    bool m_reaped = false;
    int m_pidfd = -1;
};

} // namespace OM
