/*
 * Loads jobs from property lists, runs their processes and carries out the commands that list or
 * stop them. Commands change the job table under one mutex and write to an eventfd; the monitor
 * thread then leaves poll(), reaps ended processes, starts jobs that are due and kills those past
 * their deadline. A stop is therefore shared work: the command sends SIGTERM and waits on a
 * condition variable, while the monitor sees the process end and signals back. Methods whose names
 * end in "Locked" expect the caller to hold the mutex.
 */
#include "platform/launchd/Supervisor.h"

#include "common/Log.h"
#include "platform/directory/Directory.h"
#include "platform/launchd/JobDescription.h"
#include "platform/launchd/LaunchdProtocol.h"
#include "platform/paths/OmPaths.h"
#include "platform/session/ConsoleUser.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace OM {

namespace {

namespace Code = Launchd::ExitCode;
using Result = Supervisor::Result;

// Changes of a watched path itself (and, for a folder, of its entries).
constexpr uint32_t kPathEvents = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY
    | IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO;
// Its parent folder: the watched name appearing, going or being replaced.
constexpr uint32_t kParentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

std::string withoutNewline(const std::string& text)
{
    // For text made only of newlines the search gives npos, and npos + 1 wraps to 0, so the result
    // is empty.
    return text.substr(0, text.find_last_not_of('\n') + 1);
}

Result fail(int code, const std::string& text)
{
    return Result{code, text + "\n"};
}

// "system" or "gui/<uid>" (decimal digits only).
bool parseDomain(const std::string& domain, uid_t& uid)
{
    if (domain == "system") {
        uid = 0;
        return true;
    }
    // The longest accepted form is "gui/" plus ten digits, 14 characters, which also keeps
    // std::stoull below from overflowing.
    if (domain.rfind("gui/", 0) != 0 || domain.size() == 4 || domain.size() > 14)
        return false;
    const std::string digits = domain.substr(4);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long value = std::stoull(digits);
    // The largest 32-bit value is (uid_t)-1, which system calls such as chown and setreuid read as
    // "no change", so it cannot name a user.
    if (value >= 0xffffffffULL)
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

// "<domain>/<label>": the domain is everything before the last "/".
bool parseServiceTarget(const std::string& target, std::string& domain, std::string& label)
{
    // "gui/501/com.x" splits into "gui/501" and "com.x". A bare "gui/501" splits into "gui" and
    // "501" and fails in parseDomain, and "system/" fails for its empty label.
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash + 1 == target.size())
        return false;
    domain = target.substr(0, slash);
    label = target.substr(slash + 1);
    uid_t ignored;
    return parseDomain(domain, ignored);
}

std::string key(const std::string& domain, const std::string& label)
{
    return domain + "/" + label;
}

bool isPlistName(const std::string& name)
{
    // The size test rejects a file called just ".plist"; other hidden files fall to the last test.
    return name.size() > 6 && name.compare(name.size() - 6, 6, ".plist") == 0 && name[0] != '.';
}

std::vector<std::string> plistFiles(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        if (isPlistName(entry->d_name))
            files.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
    // readdir() promises no order; sorting makes the load order the same on every start.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

Supervisor::Supervisor(Options options) : m_options(std::move(options)) {}

Supervisor::~Supervisor()
{
    // The monitor polls both descriptors, so it has to be joined before they are closed.
    shutdown();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_inotifyFd >= 0)
        ::close(m_inotifyFd);
}

bool Supervisor::start(std::string& error)
{
    // Non-blocking, because the monitor reads both descriptors until nothing is left; a blocking
    // read would hang there with the mutex held.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_wakeFd < 0 || m_inotifyFd < 0) {
        error = std::string("cannot watch: ") + std::strerror(errno);
        return false;
    }
    // run() turns commands away until this is set, so after a failed start it keeps answering
    // "unavailable".
    m_started = true;
    m_monitor = std::thread([this] { monitor(); });
    return true;
}

void Supervisor::loadFolders()
{
    for (const std::string& path : plistFiles(OmPaths::launchDaemonsFolder())) {
        const Result result = load("system", path);
        if (result.exitCode != Code::Ok)
            OMLOG(LogError) << "not loaded: " << path << ": " << withoutNewline(result.output);
    }
    // Asked once for the whole folder. load() asks again for each agent, so if the console changes
    // hands midway the remaining agents fail there and are logged.
    const std::optional<uid_t> console = ConsoleUser::currentUid();
    const std::vector<std::string> agents = plistFiles(OmPaths::launchAgentsFolder());
    if (!console) {
        if (!agents.empty())
            OMLOG(LogInfo) << "no console user: the agents are not loaded";
        return;
    }
    for (const std::string& path : agents) {
        const Result result = load("gui/" + std::to_string(*console), path);
        if (result.exitCode != Code::Ok)
            OMLOG(LogError) << "not loaded: " << path << ": " << withoutNewline(result.output);
    }
}

Result Supervisor::run(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return fail(Code::Usage, "usage: omvpn-launchctl bootstrap|bootout|enable|list|print|remove ...");
    {
        // Held for this check alone: the command handlers lock the same non-recursive mutex
        // themselves, and a stop has to wait without blocking other commands.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing || !m_started)
            return fail(Code::Unavailable, "the job supervisor is stopping");
    }
    const std::string& command = arguments[0];
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    Result result;
    if (command == "bootstrap")
        result = bootstrap(rest);
    else if (command == "bootout")
        result = bootout(rest);
    else if (command == "enable")
        result = enable(rest);
    else if (command == "list")
        result = list(rest);
    else if (command == "print")
        result = print(rest);
    else if (command == "remove")
        result = remove(rest);
    else
        result = fail(Code::Usage, "unknown command \"" + command + "\"");
    // The arguments are joined again so that the log shows each command next to its exit code.
    std::string line;
    for (const std::string& argument : arguments)
        line += (line.empty() ? "" : " ") + argument;
    OMLOG(result.exitCode == Code::Ok ? LogInfo : LogWarning) << line << " -> exit code " << result.exitCode;
    return result;
}

Result Supervisor::bootstrap(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2)
        return fail(Code::Usage, "usage: bootstrap <domain> <property list>");
    return load(arguments[0], arguments[1]);
}

Result Supervisor::load(const std::string& domain, const std::string& plistPath)
{
    // Everything up to the lock works on local data, so a slow or broken property list neither
    // delays the monitor nor leaves a half-loaded job behind.
    uid_t uid = 0;
    if (!parseDomain(domain, uid))
        return fail(Code::Invalid, "unknown domain \"" + domain + "\"");
    if (domain != "system") {
        // A user's gui domain lives while that user has the console.
        const std::optional<uid_t> console = ConsoleUser::currentUid();
        if (!console || *console != uid) {
            OMLOG(LogError) << "bootstrap " << domain << " " << plistPath << ": no console session of that user";
            return fail(Code::DomainUnavailable, "Bootstrap failed: domain " + domain + " has no console session");
        }
    }
    struct stat info {};
    // Tested apart from parsing so that a missing file gets its own exit code instead of the one
    // for an invalid list.
    if (::stat(plistPath.c_str(), &info) != 0)
        return fail(Code::NoSuchFile, "Bootstrap failed: " + plistPath + ": " + std::strerror(errno));
    // Root runs what the list says, so only root may have written it.
    std::string why;
    LaunchJob definition;
    if (!LaunchJob::fromFile(plistPath, definition, why, ::geteuid() == 0))
        return fail(Code::Invalid, "Bootstrap failed: " + plistPath + ": " + why);
    // Capabilities are for the system's own services: a user's agent runs
    // with that user's rights alone.
    if (domain != "system" && !definition.ambientCapabilities.empty())
        return fail(Code::Invalid, "Bootstrap failed: " + plistPath + ": \"AmbientCapabilities\" only for system jobs");

    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again although run() has done so: a shutdown may have begun while the file was read,
    // and loadFolders() does not pass through run().
    if (m_closing)
        return fail(Code::Unavailable, "the job supervisor is stopping");
    // The label inside the list counts, not the file name. Two files with one label clash within a
    // domain, but the same label may be loaded in "system" and in "gui/501" side by side.
    const std::string jobKey = key(domain, definition.label);
    if (m_jobs.count(jobKey))
        return fail(Code::AlreadyLoaded, "Bootstrap failed: service " + jobKey + " is already loaded");
    auto job = std::make_shared<Job>();
    job->definition = std::move(definition);
    job->domain = domain;
    job->domainUid = uid;
    job->plistPath = plistPath;
    // Bound only after the check above: a second load must not take the
    // name from the job already holding it.
    if (domain == "system" && !job->definition.machServices.empty())
        job->services = std::make_unique<PublishedServices>(job->definition.machServices);
    // Entered before the start and the watch rebuild, since the monitor and rebuildWatchesLocked()
    // find jobs through this table alone.
    m_jobs[jobKey] = job;
    OMLOG(LogInfo) << "loaded " << jobKey << " from " << plistPath;
    // A failed start is logged but does not fail the load: the job stays in the table without a
    // process.
    if (job->definition.startsAtLoad())
        startLocked(job);
    // Watched before bootstrap answers: a change right after it counts.
    if (!job->definition.watchPaths.empty())
        rebuildWatchesLocked();
    return Result{};
}

Result Supervisor::bootout(const std::vector<std::string>& arguments)
{
    std::string domain;
    std::string label;
    if (arguments.size() == 1) {
        if (!parseServiceTarget(arguments[0], domain, label))
            return fail(Code::Invalid, "not a service target: \"" + arguments[0] + "\"");
    } else if (arguments.size() == 2) {
        domain = arguments[0];
        uid_t ignored;
        if (!parseDomain(domain, ignored))
            return fail(Code::Invalid, "unknown domain \"" + domain + "\"");
        struct stat info {};
        if (::stat(arguments[1].c_str(), &info) != 0)
            return fail(Code::NoSuchFile, "Boot-out failed: " + arguments[1] + ": " + std::strerror(errno));
        // The list is read here just for its label, so this form needs the file to exist still;
        // the "<domain>/<label>" form does not.
        LaunchJob definition;
        std::string why;
        if (!LaunchJob::fromFile(arguments[1], definition, why))
            return fail(Code::Invalid, "Boot-out failed: " + arguments[1] + ": " + why);
        label = definition.label;
    } else {
        return fail(Code::Usage, "usage: bootout <domain> <property list> | bootout <domain>/<label>");
    }
    // The lock is released between lookup and unload(), which takes it itself. The shared pointer
    // keeps the job valid if another command unloads it in that gap.
    JobPtr job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job = findLocked(domain, label);
    }
    if (!job)
        return fail(Code::NotFound, "Boot-out failed: no service " + key(domain, label));
    return unload(job);
}

Result Supervisor::enable(const std::vector<std::string>& arguments)
{
    std::string domain;
    std::string label;
    if (arguments.size() != 1 || !parseServiceTarget(arguments[0], domain, label))
        return fail(Code::Usage, "usage: enable <domain>/<label>");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The job need not be loaded: the flag is kept under its key apart from the job table, where
    // print() looks it up.
    m_enabled[key(domain, label)] = true;
    return Result{};
}

Result Supervisor::list(const std::vector<std::string>& arguments)
{
    // The summaries point into the jobs' definitions, so the lock stays held until the text has
    // been built.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (arguments.empty()) {
        std::vector<JobSummary> summaries;
        for (const auto& [jobKey, job] : m_jobs) {
            // A pid of 0 stands for a job that is not running.
            if (job->domain == "system")
                summaries.push_back(JobSummary{&job->definition, job->process ? job->process->pid() : 0, job->lastExit});
        }
        return Result{Code::Ok, describeJobTable(summaries)};
    }
    if (arguments.size() != 1)
        return fail(Code::Usage, "usage: list [<label>]");
    // The tool runs as root, whose own domain is "system".
    const JobPtr job = findLocked("system", arguments[0]);
    if (!job)
        return fail(Code::NotFound, "Could not find service \"" + arguments[0] + "\" in domain system");
    return Result{Code::Ok,
                  describeJobListing(JobSummary{&job->definition, job->process ? job->process->pid() : 0, job->lastExit})};
}

Result Supervisor::print(const std::vector<std::string>& arguments)
{
    std::string domain;
    std::string label;
    if (arguments.size() != 1 || !parseServiceTarget(arguments[0], domain, label))
        return fail(Code::Usage, "usage: print <domain>/<label>");
    std::lock_guard<std::mutex> lock(m_mutex);
    const JobPtr job = findLocked(domain, label);
    if (!job)
        return fail(Code::NotFound, "Could not find service \"" + label + "\" in domain " + domain);
    JobDetails details;
    details.summary = JobSummary{&job->definition, job->process ? job->process->pid() : 0, job->lastExit};
    details.domain = domain;
    details.plistPath = job->plistPath;
    details.stopping = job->stopping;
    details.waiting = job->startAt.has_value();
    const auto enabled = m_enabled.find(key(domain, label));
    // A job without an entry counts as enabled.
    details.enabled = enabled == m_enabled.end() || enabled->second;
    return Result{Code::Ok, describeJobDetails(details)};
}

Result Supervisor::remove(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return fail(Code::Usage, "usage: remove <label>");
    JobPtr job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job = findLocked("system", arguments[0]);
    }
    if (!job)
        return fail(Code::NotFound, "Could not find service \"" + arguments[0] + "\" in domain system");
    return unload(job);
}

Result Supervisor::unload(const JobPtr& job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::string jobKey = key(job->domain, job->definition.label);
    // Two commands may have found the same job; the one that gets the lock after the job has gone
    // reports success, as its goal is reached.
    if (job->unloaded)
        return Result{};
    // Cancels a pending restart, which would otherwise still be due in the monitor.
    job->startAt.reset();
    if (!job->process) {
        job->unloaded = true;
        m_jobs.erase(jobKey);
    } else {
        // Tells jobEndedLocked() to drop the job from the table once the process has been reaped;
        // without it the job would stay loaded, merely stopped.
        job->unloadWhenStopped = true;
        stopLocked(job);
        // If an earlier command is already stopping the job, killAt is still that command's
        // deadline. With an exit time-out of 20 s and a grace of 5 s, the first caller waits at
        // most about 25 s.
        const auto deadline = job->killAt + m_options.killGrace;
        // Waiting releases the mutex, which the monitor needs to reap the process. The condition
        // is tested because m_changed is shared by all jobs. After a time-out the job remains in
        // the table, and a late end still unloads it.
        if (!m_changed.wait_until(lock, deadline, [&] { return job->unloaded; })) {
            OMLOG(LogError) << jobKey << " did not end after SIGKILL";
            return fail(Code::Failed, "the job " + jobKey + " did not end");
        }
    }
    OMLOG(LogInfo) << "unloaded " << jobKey;
    if (!job->definition.watchPaths.empty()) {
        m_watchesDirty = true;
        wake();
    }
    return Result{};
}

Supervisor::JobPtr Supervisor::findLocked(const std::string& domain, const std::string& label) const
{
    const auto it = m_jobs.find(key(domain, label));
    // Returns a shared pointer, so a caller may keep the job past the lock; it then has to look at
    // `unloaded` again, as unload() does.
    return it == m_jobs.end() ? nullptr : it->second;
}

void Supervisor::startLocked(const JobPtr& job)
{
    // Cleared before the checks, so a due start is used up even when it is refused; otherwise the
    // monitor would find it overdue in every round and never sleep.
    job->startAt.reset();
    if (job->process || job->stopping || job->unloaded || m_closing)
        return;
    const std::string jobKey = key(job->domain, job->definition.label);
    UserAccount account;
    bool known = false;
    if (!job->definition.userName.empty())
        known = Directory::userByName(job->definition.userName, account);
    else
        known = Directory::userById(job->domainUid, account);
    // An unknown "UserName" ends the attempt; falling back to the domain's user could run a system
    // job as root against its definition.
    if (!known && !job->definition.userName.empty()) {
        OMLOG(LogError) << "cannot start " << jobKey << ": no user " << job->definition.userName;
        return;
    }
    if (!known) {
        // Root needs no entry to run; others do, for their group.
        if (job->domainUid != 0) {
            OMLOG(LogError) << "cannot start " << jobKey << ": no account with uid " << job->domainUid;
            return;
        }
        account.name = "root";
        account.home = "/root";
        account.shell = "/bin/sh";
    }
    JobLaunch launch;
    launch.program = job->definition.program;
    launch.arguments = job->definition.arguments;
    launch.uid = account.uid;
    launch.gid = account.gid;
    launch.workingDirectory = job->definition.workingDirectory;
    launch.standardOutPath = job->definition.standardOutPath;
    launch.standardErrorPath = job->definition.standardErrorPath;
    launch.ambientCapabilities = job->definition.ambientCapabilities;
    // Built from scratch rather than copied, so the supervisor's own variables do not reach the
    // job unless they are in passedEnvironment.
    launch.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (account.home.empty() ? "/" : account.home),
                          "USER=" + account.name, "LOGNAME=" + account.name,
                          "SHELL=" + (account.shell.empty() ? "/bin/sh" : account.shell)};
    launch.environment.insert(launch.environment.end(), m_options.passedEnvironment.begin(),
                              m_options.passedEnvironment.end());
    if (job->services && job->servicesHandedOut) {
        // A socket an earlier run listened on names that run to clients
        // (and would queue them for a process that is gone): each run gets
        // fresh sockets, bound and not yet listening.
        job->services.reset();
        // The reset comes first so that the old set's destructor removes its files before the same
        // paths are bound again. Assigning alone would build the new set while the old files still
        // exist.
        job->services = std::make_unique<PublishedServices>(job->definition.machServices);
    }
    if (job->services && !job->services->empty()) {
        // Set before the start is tried, so even a failed attempt makes the next one bind new
        // sockets.
        job->servicesHandedOut = true;
        // Both lists come from the same set in the same order; the job relies on that to match
        // names to descriptors.
        launch.inheritedFds = job->services->descriptors();
        launch.environment.push_back(job->services->environmentEntry());
    }
    auto process = std::make_unique<JobProcess>();
    // Recorded before the outcome is known, so a failed start is throttled too when a watch path
    // asks for the next one.
    job->lastStart = Clock::now();
    if (const int error = process->start(launch)) {
        // A program that cannot run is not retried until the job is loaded
        // again or a watch path changes; retrying would only fill the log.
        OMLOG(LogError) << "cannot start " << jobKey << ": " << std::strerror(error);
        return;
    }
    OMLOG(LogInfo) << "started " << jobKey << " pid " << process->pid() << " as " << account.name;
    job->process = std::move(process);
    // The monitor may be asleep in a poll() that lacks the new pidfd; without this it could notice
    // the job's end up to a minute late.
    wake();
}

void Supervisor::scheduleStartLocked(const JobPtr& job)
{
    // A start already scheduled keeps its time, so a burst of watch events leads to one start and
    // cannot push it back.
    if (job->process || job->stopping || job->unloaded || job->startAt || m_closing)
        return;
    auto at = Clock::now();
    // With a throttle of 1000 ms, a job started at 10.0 s that ends at 10.2 s is due at 11.0 s;
    // one that ends at 15.0 s is due at once.
    if (job->lastStart)
        at = std::max(at, *job->lastStart + m_options.throttle);
    job->startAt = at;
    wake();
}

void Supervisor::stopLocked(const JobPtr& job)
{
    job->startAt.reset();
    // A repeated stop sends no second SIGTERM and does not move the deadline of the first.
    if (!job->process || job->stopping)
        return;
    job->stopping = true;
    job->killed = false;
    // An ExitTimeOut of 0 would mean waiting forever; the default bounds it.
    const int seconds = job->definition.exitTimeOutSeconds > 0 ? job->definition.exitTimeOutSeconds
                                                         : LaunchJob::kDefaultExitTimeOutSeconds;
    job->killAt = Clock::now() + std::chrono::seconds(seconds);
    job->process->sendSignal(SIGTERM);
    OMLOG(LogInfo) << "stopping " << key(job->domain, job->definition.label) << " pid " << job->process->pid();
    // Makes the monitor work out its sleep again, now with killAt in view.
    wake();
}

void Supervisor::jobEndedLocked(const JobPtr& job, int exitCode)
{
    // The key is a copy, and `job` refers to the monitor's own list, so both outlast the erase
    // below. The process must still be set here, because its pid is logged before the reset.
    const std::string jobKey = key(job->domain, job->definition.label);
    OMLOG(exitCode == 0 ? LogInfo : LogWarning) << jobKey << " pid " << job->process->pid() << " ended with status "
                                                << exitCode;
    job->process.reset();
    job->lastExit = exitCode;
    // An end during a stop skips the "KeepAlive" choice below, whatever the exit code.
    if (job->stopping) {
        job->stopping = false;
        if (job->unloadWhenStopped) {
            job->unloaded = true;
            m_jobs.erase(jobKey);
        }
        m_changed.notify_all();
        return;
    }
    bool again = false;
    // With AfterFailure an exit code of 1 brings the job back and 0 leaves it ended; AfterSuccess
    // is the reverse.
    switch (job->definition.keepAlive) {
    case LaunchJob::KeepAlive::Never: break;
    case LaunchJob::KeepAlive::Always: again = true; break;
    case LaunchJob::KeepAlive::AfterFailure: again = exitCode != 0; break;
    case LaunchJob::KeepAlive::AfterSuccess: again = exitCode == 0; break;
    }
    // Scheduled rather than started here, so that the throttle applies.
    if (again)
        scheduleStartLocked(job);
    m_changed.notify_all();
}

void Supervisor::wake()
{
    // Without a successful start() there may be no descriptor, and no monitor to wake.
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // An eventfd adds up its writes, so several wakes before the next read count as one. A write
    // is refused when the counter is full, and then the descriptor is readable anyway.
    ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    (void)ignored;
}

void Supervisor::monitor()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (m_watchesDirty)
            rebuildWatchesLocked();
        // The first two places are fixed: the inotify result is read from index 1 below. The
        // pidfds follow.
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
        std::vector<JobPtr> running;
        // The longest sleep when no job has a deadline; it also keeps the time-out well within an
        // int.
        auto next = Clock::now() + std::chrono::seconds(60);
        for (const auto& [jobKey, job] : m_jobs) {
            if (job->process) {
                fds.push_back({job->process->pidfd(), POLLIN, 0});
                running.push_back(job);
            }
            if (job->startAt)
                next = std::min(next, *job->startAt);
            // A job already sent SIGKILL is left out: its killAt has passed and would turn every
            // poll() into a zero wait until the process is gone.
            if (job->stopping && !job->killed)
                next = std::min(next, job->killAt);
        }
        // The cast drops fractions, so 1 ms is added below: with 2.7 ms left, poll() waits 3 ms
        // rather than waking early at 2. A deadline already past gives 0.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        lock.unlock();
        // Processes are only ever dropped by this thread, so the pidfds
        // polled here stay open while the lock is released.
        const int polled = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait + 1)));
        lock.lock();
        if (polled < 0 && errno != EINTR) {
            OMLOG(LogError) << "poll failed: " << std::strerror(errno);
            break;
        }
        uint64_t count = 0;
        // The first read sets the counter back to zero and the next one fails, which ends the
        // loop.
        while (::read(m_wakeFd, &count, sizeof count) > 0) {
        }
        if (fds[1].revents & POLLIN)
            readWatchEventsLocked();
        for (const JobPtr& job : running) {
            int exitCode = 0;
            if (job->process && job->process->reap(exitCode))
                jobEndedLocked(job, exitCode);
        }
        // Taken after the reaping, so a restart scheduled just above without a throttle delay is
        // already due in this round.
        const auto now = Clock::now();
        // Walks a copy, whose shared pointers keep the jobs alive and whose iteration does not
        // depend on m_jobs staying unchanged.
        for (const auto& [jobKey, job] : std::map<std::string, JobPtr>(m_jobs)) {
            if (job->startAt && *job->startAt <= now)
                startLocked(job);
            // SIGKILL goes out once; the end itself is picked up through the pidfd in a later
            // round.
            if (job->stopping && !job->killed && job->killAt <= now && job->process) {
                OMLOG(LogWarning) << jobKey << " still runs after its exit time-out: SIGKILL";
                job->process->sendSignal(SIGKILL);
                job->killed = true;
            }
        }
    }
}

void Supervisor::rebuildWatchesLocked()
{
    m_watchesDirty = false;
    for (const auto& [wd, watcher] : m_watches)
        ::inotify_rm_watch(m_inotifyFd, wd);
    m_watches.clear();
    for (const auto& [jobKey, job] : m_jobs) {
        for (const std::string& path : job->definition.watchPaths) {
            // inotify gives one descriptor per inode, and adding it again would replace its mask.
            // IN_MASK_ADD merges them, as when one job watches "/a/b" and another "/a/b/c": "/a/b"
            // is then both a watched path and a parent. A path that does not exist yet gets the
            // parent watch alone.
            const int self = ::inotify_add_watch(m_inotifyFd, path.c_str(), kPathEvents | IN_MASK_ADD);
            if (self >= 0)
                m_watches.emplace(self, std::make_pair(jobKey, std::string()));
            const size_t slash = path.find_last_of('/');
            // "/etc/hosts" gives the parent "/etc" and the name "hosts"; for "/hosts" the slash is
            // at 0 and the parent is "/" itself.
            const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
            const int folder = ::inotify_add_watch(m_inotifyFd, parent.c_str(), kParentEvents | IN_MASK_ADD);
            if (folder >= 0)
                m_watches.emplace(folder, std::make_pair(jobKey, path.substr(slash + 1)));
        }
    }
}

void Supervisor::readWatchEventsLocked()
{
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_inotifyFd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in length: `len` counts the name with its padding zeros, so a 16-byte
            // header with a `len` of 16 moves on by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len ? std::string(event->name) : std::string();
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW))
                m_watchesDirty = true;
            // One descriptor can stand for several jobs or several names in one folder, hence a
            // range. The loop sets a flag instead of rebuilding, which would clear the map it is
            // walking.
            const auto range = m_watches.equal_range(event->wd);
            for (auto it = range.first; it != range.second; ++it) {
                const auto& [jobKey, wanted] = it->second;
                // An empty name marks the watch on the path itself, where any event counts; a
                // parent watch reacts to its own entry and ignores the neighbours.
                if (!wanted.empty() && wanted != name)
                    continue;
                // The watched path came back or was replaced: watch the new one.
                if (!wanted.empty())
                    m_watchesDirty = true;
                // Looked up by key because the job may have been unloaded since the watches were
                // built.
                const auto job = m_jobs.find(jobKey);
                if (job != m_jobs.end() && !job->second->process) {
                    OMLOG(LogInfo) << "watch path of " << jobKey << " changed";
                    scheduleStartLocked(job->second);
                }
            }
        }
    }
}

void Supervisor::shutdown()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Makes a second call harmless, such as the destructor's after an explicit shutdown, and
    // covers a supervisor that was not started.
    if (!m_started)
        return;
    // No command loads a job any more once the stop has begun.
    m_closing = true;
    // Jobs stop side by side, so the wait is bounded by the slowest: time-outs of 20 s and 5 s
    // with a grace of 5 s give 25 s, not the sum.
    auto deadline = Clock::now();
    for (const auto& [jobKey, job] : m_jobs) {
        job->unloadWhenStopped = true;
        stopLocked(job);
        if (job->stopping)
            deadline = std::max(deadline, job->killAt + m_options.killGrace);
    }
    m_changed.wait_until(lock, deadline, [&] {
        // Tests for processes, not for an empty table, because jobs that were not running stay in
        // it.
        return std::none_of(m_jobs.begin(), m_jobs.end(), [](const auto& entry) { return entry.second->process != nullptr; });
    });
    // Set only after the wait, as the monitor is the thread that reaps the jobs and sends SIGKILL.
    m_quit = true;
    m_started = false;
    wake();
    // The monitor needs the mutex to get out of poll() and see m_quit; joining with it held would
    // deadlock.
    lock.unlock();
    if (m_monitor.joinable())
        m_monitor.join();
}

} // namespace OM
