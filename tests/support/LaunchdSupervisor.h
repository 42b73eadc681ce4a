// A job supervisor (omvpn-launchd) of the test's own, in a temporary root
// prefix, with its tool (omvpn-launchctl) placed where the system looks for
// it. The prefix gets accounts of its own (root, a job user with uid 4242,
// and nobody), so no account is ever added to the host, and a world-writable
// "jobs" folder for what the jobs write as other users. The supervisor is
// stopped (SIGTERM, then SIGKILL with its whole group) and the prefix
// removed when the object goes, also when the test fails. Needs root.
// Given a prefix the test made (with its own accounts), the supervisor
// serves that one instead: its folders and tool are added, its accounts and
// files are left as they are, and the test removes it.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace testsupport {

class LaunchdSupervisor {
public:
    static constexpr uid_t kJobUid = 4242;
    static constexpr uid_t kNobodyUid = 65534;

    LaunchdSupervisor(std::string launchd, std::string launchctl)
        : m_dir(std::make_unique<TempDir>()), m_root(m_dir->path()), m_launchd(std::move(launchd)),
          m_launchctl(std::move(launchctl))
    {
        ::chmod(m_root.c_str(), 0755);
        prepareFolders();
        writeFile(file("etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                      "jobuser:x:4242:4242:job user:/nonexistent:/bin/sh\n"
                                      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
        writeFile(file("etc/group"), "root:x:0:\njobuser:x:4242:\nnogroup:x:65534:\n");
    }
    LaunchdSupervisor(std::string launchd, std::string launchctl, std::string root)
        : m_root(std::move(root)), m_launchd(std::move(launchd)), m_launchctl(std::move(launchctl))
    {
        prepareFolders();
    }
    ~LaunchdSupervisor() { stop(); }
    LaunchdSupervisor(const LaunchdSupervisor&) = delete;
    LaunchdSupervisor& operator=(const LaunchdSupervisor&) = delete;

    const std::string& root() const { return m_root; }
    std::string file(const std::string& relative) const { return m_root + "/" + relative; }
    std::string daemonsFolder() const { return file("etc/ombrix/launchd/daemons"); }
    std::string agentsFolder() const { return file("etc/ombrix/launchd/agents"); }
    std::string socket() const { return file("run/ombrix/omvpn-launchd.sock"); }

    // Starts the supervisor with OMVPN_ROOT and `env`, under the command
    // prefix `wrapper` (e.g. "ip netns exec <name>": its jobs run there
    // too); true once it is ready.
    bool start(const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& wrapper = {})
    {
        std::map<std::string, std::string> all = env;
        all["OMVPN_ROOT"] = root();
        std::vector<std::string> argv = wrapper;
        argv.push_back(m_launchd);
        m_process = std::make_unique<Child>(argv, all, file("launchd.log"));
        return m_process->waitForOutput("ready", std::chrono::seconds(20));
    }
    // The supervisor's process (a wrapper that execs it keeps the id); 0 before start().
    pid_t pid() const { return m_process ? m_process->pid() : 0; }
    // SIGTERM and the supervisor's exit code, or -1 when it did not end in time.
    int terminate(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        if (!m_process)
            return -1;
        m_process->signal(SIGTERM);
        return m_process->waitExit(limit);
    }
    void stop()
    {
        if (m_process && terminate() < 0)
            m_process->kill(SIGKILL);
        m_process.reset();
    }
    std::string log() const { return readFile(file("launchd.log")); }

    // The tool as root, below this prefix.
    RunResult launchctl(const std::vector<std::string>& arguments) const
    {
        RunOptions options;
        options.env["OMVPN_ROOT"] = root();
        options.timeout = std::chrono::seconds(60);
        std::vector<std::string> argv{m_launchctl};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, options);
    }

    // The process of a job of the "system" domain as "list" shows it; 0 when
    // it has none.
    pid_t jobPid(const std::string& label) const
    {
        static const std::regex pidLine("\"PID\" = ([0-9]+);");
        const std::string listed = launchctl({"list", label}).out;
        std::smatch match;
        return std::regex_search(listed, match, pidLine) ? static_cast<pid_t>(std::stol(match[1])) : 0;
    }

    // The console session of the seat: a user id, or none.
    void setConsoleUser(uid_t uid) const
    {
        writeFile(file("run/systemd/seats/seat0"), "IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=" + std::to_string(uid) + "\n");
    }
    void clearConsoleUser() const { ::unlink(file("run/systemd/seats/seat0").c_str()); }

private:
    // The job folders, the seats' folder, the jobs' shared folder and the
    // tool where the system looks for it.
    void prepareFolders()
    {
        namespace fs = std::filesystem;
        for (const char* folder : {"etc/ombrix/launchd/daemons", "etc/ombrix/launchd/agents", "usr/sbin",
                                   "run/systemd/seats", "jobs"})
            fs::create_directories(file(folder));
        ::chmod(file("jobs").c_str(), 01777);
        fs::create_symlink(m_launchctl, file("usr/sbin/omvpn-launchctl"));
    }

    std::unique_ptr<TempDir> m_dir;
    std::string m_root;
    std::string m_launchd;
    std::string m_launchctl;
    std::unique_ptr<Child> m_process;
};

} // namespace testsupport
