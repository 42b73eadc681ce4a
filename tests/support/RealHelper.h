// The privileged helper (omvpn-service-helper) as a real process, run as root
// in a test's temporary root prefix the way the product runs it, for the
// tests of its clients (the engine, the settings and credential commands).
//
// prepareHelperRoot gives the prefix what the helper needs to start and to
// tell its peers apart: accounts (root, the engine's service user, whose
// name the helper gives the engine's role, and nobody for other users), the
// product's group (ClientGroup.h) its servers admit a user's programs by, a
// log configuration that stays off the host's syslog, the application
// bundle with a signed executable
// (the helper checks the bundle's signature before it makes the engine's
// keychain), and the shared log file owned by the service user so that an
// engine run as that user can append to it too.
//
// The helper misbehaves only by real means: silence() stops it (SIGSTOP,
// returning once every thread stopped), resume() lets it go on, kill()
// ends it mid-call (SIGKILL); start() again is a restart. A started helper
// is ready once its socket is there and its log says its initialisation
// completed (counted, so a restart waits for its own line).
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The engine's service user in every prefix these tests make. Its uid is one
// that Debian's base accounts fix on every host ("irc"), named as the
// service user inside the prefix only: a private D-Bus daemon admits no
// uid the host does not know, and the engine talks to one in some tests.
constexpr uid_t kHelperTestServiceUid = 39;

inline std::string serviceUserNameFor(const std::string& config)
{
    return "_omvpn_" + config;
}

// The shared log file of the helper and the engine under `root`.
inline std::string helperLogPath(const std::string& root)
{
    return root + "/var/log/ombrix/OmVpn.log";
}

// `signedProgram`: a program signed by the build (with its ".sig"), copied
// as the bundle's executable ("": the bundle stays empty, for tests that
// need no keychain).
inline bool prepareHelperRoot(const std::string& root, const std::string& config, const std::string& appPath,
                              const std::string& signedProgram)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (const char* folder : {"etc/ombrix", "run/ombrix", "var/log/ombrix"})
        fs::create_directories(root + "/" + folder, error);
    const std::string executables = root + appPath + "/Contents/MacOS";
    fs::create_directories(executables, error);
    if (error)
        return false;
    const std::string executable = executables + "/Tavelo";
    if (!signedProgram.empty()) {
        fs::copy_file(signedProgram, executable, fs::copy_options::overwrite_existing, error);
        if (!error)
            fs::copy_file(signedProgram + ".sig", executable + ".sig", fs::copy_options::overwrite_existing, error);
        if (error)
            return false;
    }
    const std::string service = serviceUserNameFor(config);
    const std::string id = std::to_string(kHelperTestServiceUid);
    const std::string log = helperLogPath(root);
    const bool written = writeFile(root + "/etc/ombrix/oslog.conf", "syslog off\n")
        && writeFile(root + "/etc/passwd",
                     "root:x:0:0:root:/root:/bin/sh\n" + service + ":x:" + id + ":" + id
                         + "::/var/lib/omvpn:/usr/sbin/nologin\n"
                           "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n")
        && writeFile(root + "/etc/group",
                     "root:x:0:\n" + service + ":x:" + id + ":\n" + clientGroupLine(config) + "nogroup:x:65534:\n")
        && (fs::exists(log) || writeFile(log, ""));
    // The service user's own folder, as the helper's set-up makes it with
    // the account: the engine keeps its management sockets there.
    const std::string serviceFolder = root + "/var/lib/omvpn/" + service;
    fs::create_directories(serviceFolder, error);
    return written && !error && ::chmod(root.c_str(), 0755) == 0
        && ::chown(serviceFolder.c_str(), kHelperTestServiceUid, kHelperTestServiceUid) == 0
        && ::chmod(serviceFolder.c_str(), 0700) == 0
        && ::chown(log.c_str(), kHelperTestServiceUid, kHelperTestServiceUid) == 0
        && ::chown((root + "/run/ombrix").c_str(), kHelperTestServiceUid, kHelperTestServiceUid) == 0;
}

// The helper as installation leaves it where its clients look before they
// connect: its program (with its signature) among the privileged helper
// tools and its job's property list among the launch daemons. The helper
// that runs is the test's own process; a client that may not look into it
// checks its signature by the installed file.
inline bool installHelperFiles(const std::string& root, const std::string& name, const std::string& program)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string tools = root + "/usr/libexec/ombrix";
    const std::string daemons = root + "/etc/ombrix/launchd/daemons";
    fs::create_directories(tools, error);
    if (!error)
        fs::create_directories(daemons, error);
    if (!error)
        fs::copy_file(program, tools + "/" + name, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::copy_file(program + ".sig", tools + "/" + name + ".sig", fs::copy_options::overwrite_existing, error);
    return !error && writeFile(daemons + "/" + name + ".plist", "");
}

// A command that runs the helper with `folder` read-only for it alone (a
// mount namespace of its own, which ends with it): the way to make the
// settings store unwritable for root. Needs root.
inline std::vector<std::string> readOnlyFolderWrapper(const std::string& folder)
{
    return {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
            "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"", "sh",
            folder};
}

// This process acts as `uid`/`gid` while the object lives (its effective ids;
// the real ones stay root's, so it goes back and may still signal its root
// children). A client in the test process then meets the helper as the
// engine's service user would.
class EffectiveIds {
public:
    EffectiveIds(uid_t uid, gid_t gid) : m_uid(::geteuid()), m_gid(::getegid())
    {
        m_ok = ::setresgid(-1, gid, -1) == 0 && ::setresuid(-1, uid, -1) == 0;
    }
    ~EffectiveIds()
    {
        // Back to root first: only root may set the group again. Nothing
        // is left to do about a failure here; the next check shows it.
        const bool root = ::setresuid(-1, 0, -1) == 0;
        const bool group = root && ::setresgid(-1, m_gid, -1) == 0;
        const bool user = ::setresuid(-1, m_uid, -1) == 0;
        (void)(group && user);
    }
    EffectiveIds(const EffectiveIds&) = delete;
    EffectiveIds& operator=(const EffectiveIds&) = delete;
    bool ok() const { return m_ok; }

private:
    uid_t m_uid;
    gid_t m_gid;
    bool m_ok = false;
};

class RealHelper {
public:
    // `wrapper`: a command the helper runs under (e.g. "ip netns exec <ns>").
    RealHelper(std::string program, std::string serviceName, std::string root,
               std::map<std::string, std::string> env, std::vector<std::string> wrapper = {})
        : m_program(std::move(program)), m_service(std::move(serviceName)), m_root(std::move(root)),
          m_env(std::move(env)), m_wrapper(std::move(wrapper))
    {
    }
    ~RealHelper() { stop(); }
    RealHelper(const RealHelper&) = delete;
    RealHelper& operator=(const RealHelper&) = delete;

    // Starts the helper (again); true once it serves.
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        stop();
        const size_t before = initialisations();
        std::vector<std::string> argv = m_wrapper;
        argv.push_back(m_program);
        m_process = std::make_unique<Child>(argv, m_env, m_root + "/helper" + std::to_string(++m_starts) + ".out");
        return waitUntil(
            [&] {
                struct stat info {};
                return ::stat(socketPath().c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && initialisations() > before;
            },
            limit);
    }
    // Ends it (SIGCONT first, so a stopped helper can take the SIGTERM).
    void stop()
    {
        if (!m_process)
            return;
        m_process->signal(SIGCONT);
        m_process->stop(std::chrono::seconds(3));
        m_process.reset();
    }
    bool silence() const { return m_process && m_process->stopAll(); }
    void resume() const
    {
        if (m_process)
            m_process->signal(SIGCONT);
    }
    // SIGKILL: the helper ends with whatever call it holds.
    void kill()
    {
        if (m_process)
            m_process->kill(SIGKILL);
    }
    bool running() { return m_process && m_process->running(); }
    // The helper's own process (-1 when none was started); a signal sent
    // here reaches it alone, not the programs it started, as its supervisor's
    // would.
    pid_t pid() const { return m_process ? m_process->pid() : -1; }

    std::string socketPath() const { return m_root + "/run/ombrix/" + m_service + ".sock"; }
    std::string output() const { return m_process ? m_process->output() : std::string(); }
    // The shared log (the helper's lines among the engine's).
    std::string log() const { return readFile(helperLogPath(m_root)); }
    size_t logCount(const std::string& text) const
    {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

private:
    size_t initialisations() const { return logCount("Init with app path completed"); }

    std::string m_program;
    std::string m_service;
    std::string m_root;
    std::map<std::string, std::string> m_env;
    std::vector<std::string> m_wrapper;
    std::unique_ptr<Child> m_process;
    int m_starts = 0;
};

} // namespace testsupport
