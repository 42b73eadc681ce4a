// Supervisor: the jobs of the domains "system" and "gui/<uid>", their
// processes and the commands that load, list and stop them.
//
// A job is loaded from its property list (LaunchJob) into one domain. It
// runs as its "UserName" (looked up in the account directory), else as root
// in "system" and as the domain's user in a gui domain; a gui domain exists
// only while its user has the console. The job's environment is PATH, HOME,
// USER, LOGNAME and SHELL of that user plus the entries the supervisor was
// given to pass on (the root prefix and the signing anchor), nothing else.
//
// One monitor thread watches every job's process (its pidfd), the watch
// paths (inotify) and the deadlines: a job kept alive starts again when it
// ends as its "KeepAlive" says, never sooner than `throttle` after its
// previous start, so a job that dies at once cannot spin; a watch path that
// changes starts its job when it is not running. The "MachServices" of a
// system job are published by the supervisor while the job is loaded and
// handed to each of its runs (PublishedServices); an agent's are not. Stopping a job sends
// SIGTERM and, when it has not ended after its "ExitTimeOut", SIGKILL; a
// job being stopped is never restarted. Commands (run()) may come from any
// thread; those that stop a job return once it has ended, or with
// ExitCode::Failed when even SIGKILL did not end it within a few seconds.
#pragma once

#include "platform/launchd/JobProcess.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/launchd/PublishedServices.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace OM {

class Supervisor {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::chrono::milliseconds throttle{1000};
        // "NAME=value" entries every job gets.
        std::vector<std::string> passedEnvironment;
        // How long a job may outlive SIGKILL before a stop is reported failed.
        std::chrono::milliseconds killGrace{5000};
    };

    struct Result {
        int exitCode = 0;
        std::string output;
    };

    explicit Supervisor(Options options);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Starts the monitor thread; false (with the reason) when it cannot watch.
    bool start(std::string& error);
    // Loads every "*.plist" of the daemons folder into "system" and of the
    // agents folder into the console user's gui domain; a list that fails
    // is logged and skipped.
    void loadFolders();
    // One command with the tool's arguments.
    Result run(const std::vector<std::string>& arguments);
    // Stops every job (bounded by the largest exit time-out) and the monitor.
    void shutdown();

private:
    struct Job {
        LaunchJob definition;
        std::string domain;
        uid_t domainUid = 0;
        std::string plistPath;
        std::unique_ptr<JobProcess> process;
        // The job's "MachServices" (system domain only), while it is loaded.
        std::unique_ptr<PublishedServices> services;
        bool servicesHandedOut = false;
        bool stopping = false;
        bool killed = false;
        Clock::time_point killAt;
        bool unloadWhenStopped = false;
        bool unloaded = false;
        std::optional<Clock::time_point> startAt;
        std::optional<Clock::time_point> lastStart;
        std::optional<int> lastExit;
    };
    using JobPtr = std::shared_ptr<Job>;

    Result bootstrap(const std::vector<std::string>& arguments);
    Result bootout(const std::vector<std::string>& arguments);
    Result enable(const std::vector<std::string>& arguments);
    Result list(const std::vector<std::string>& arguments);
    Result print(const std::vector<std::string>& arguments);
    Result remove(const std::vector<std::string>& arguments);

    Result load(const std::string& domain, const std::string& plistPath);
    // Stops and unloads; waits (bounded) for the process to end.
    Result unload(const JobPtr& job);
    JobPtr findLocked(const std::string& domain, const std::string& label) const;

    // Under the lock.
    void startLocked(const JobPtr& job);
    void scheduleStartLocked(const JobPtr& job);
    void stopLocked(const JobPtr& job);
    void jobEndedLocked(const JobPtr& job, int exitCode);
    void wake();

    void monitor();
    void rebuildWatchesLocked();
    void readWatchEventsLocked();

    const Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, JobPtr> m_jobs; // "<domain>/<label>"
    std::map<std::string, bool> m_enabled;
    std::thread m_monitor;
    int m_wakeFd = -1;
    int m_inotifyFd = -1;
    bool m_watchesDirty = false;
    std::multimap<int, std::pair<std::string, std::string>> m_watches; // wd -> (job key, name or "")
    bool m_closing = false;
    bool m_quit = false;
    bool m_started = false;
};

} // namespace OM
