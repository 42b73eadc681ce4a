// PrivatePolkit: Debian's polkitd on a system bus of the test's own, deciding
// with accounts, actions and rules of the test's own, and its text
// authentication agent (pkttyagent) answering for a user on a terminal the
// test types into. Nothing of the host changes: the test's thread moves into
// a mount namespace of its own (made private once), where
//   - /etc is a copy of the host's, whole, mounted over it: the account
//     files hold the host's accounts with the test's users added, each with
//     a password (checked by PAM's pam_unix in polkit's agent helper); the
//     group Debian's default rule names (its "unix-group:") holds the test's
//     administrators and nobody else. A program that replaces a file there
//     (useradd renames /etc/group) changes the copy, and the host's own
//     changes meanwhile never reach it;
//   - polkit's rule folders hold Debian's default rule, a rule of the test's
//     that names the test's administrators as the only ones an agent may ask
//     for (whoever else joins the administrators' group while the test
//     runs), and the test's own rules, if any; its actions folder is the one
//     the test names (the product's, as the set-up installed it into the
//     test's root prefix);
//   - /run/dbus holds the test's bus as the system bus, where polkit's
//     setuid agent helper, which keeps no environment, reaches it.
// Every program the test starts afterwards sees that, the host never does.
// The mounts go, and polkitd and the bus end, with the object, also when
// the test fails. Needs root; made before the test starts any program, on
// the thread that starts them.
#pragma once

#include "tests/support/BindMount.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct PolkitUser {
    std::string name;
    bool administrator = false;
    std::string password;
};

class PrivatePolkit {
public:
    static constexpr const char* kDefaultRules = "/usr/share/polkit-1/rules.d/50-default.rules";

    // `administrators`: accounts the host has (a console user the seat
    // names through them) that join the administrators too; `rules`: a
    // rules file of the test's own, read after the default one.
    PrivatePolkit(const std::vector<PolkitUser>& users, const std::string& actionsFolder,
                  const std::vector<std::string>& administrators = {}, const std::string& rules = {})
    {
        if (::geteuid() != 0) {
            m_error = "needs root";
            return;
        }
        if (!privateMounts()) {
            m_error = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
            return;
        }
        struct stat runDbus {};
        if (::stat("/run/dbus", &runDbus) != 0 || !S_ISDIR(runDbus.st_mode)) {
            m_error = "no /run/dbus to mount the test's bus over (Debian's dbus package makes it)";
            return;
        }
        m_adminGroup = adminGroupOfDefaultRule();
        if (m_adminGroup.empty()) {
            m_error = std::string("no administrators' group in ") + kDefaultRules;
            return;
        }
        ::chmod(m_dir.path().c_str(), 0755);
        const RunResult copied = run({"/bin/cp", "-a", "/etc", m_dir.file("etc")});
        if (copied.exitCode != 0) {
            m_error = "cannot copy /etc: " + copied.err;
            return;
        }
        if (!writeAccounts(users, administrators) || !writeRules(rules))
            return;
        const std::pair<std::string, std::string> mounts[] = {
            {m_dir.file("etc"), "/etc"},
            {m_dir.file("rules"), "/usr/share/polkit-1/rules.d"},
            {actionsFolder, "/usr/share/polkit-1/actions"},
        };
        for (const auto& [source, target] : mounts)
            if (!mount(source, target))
                return;
        // The bus starts once its users are known, and /run/dbus names it.
        m_bus = std::make_unique<PrivateSystemBus>();
        if (!m_bus->running()) {
            m_error = "the test's system bus did not start";
            return;
        }
        if (::symlink(busSocket().c_str(), m_dir.file("run-dbus/system_bus_socket").c_str()) != 0) {
            m_error = std::string("cannot name the bus's socket: ") + std::strerror(errno);
            return;
        }
        if (!mount(m_dir.file("run-dbus"), "/run/dbus"))
            return;
        m_ok = true;
    }
    ~PrivatePolkit()
    {
        m_polkitd.reset();
        m_bus.reset();
        // Unmounted in the reverse order of their making.
        while (!m_mounts.empty())
            m_mounts.pop_back();
    }
    PrivatePolkit(const PrivatePolkit&) = delete;
    PrivatePolkit& operator=(const PrivatePolkit&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // The group whose members Debian's default rule names administrators.
    static std::string adminGroupOfDefaultRule()
    {
        static const std::regex group("unix-group:([a-z_][a-z0-9_-]*)");
        const std::string rules = readFile(kDefaultRules);
        std::smatch match;
        return std::regex_search(rules, match, group) ? match[1].str() : std::string();
    }
    const std::string& adminGroup() const { return m_adminGroup; }
    uid_t uid(const std::string& name) const
    {
        const auto found = m_uids.find(name);
        return found == m_uids.end() ? static_cast<uid_t>(-1) : found->second;
    }
    // The system bus as every program of the test finds it.
    static std::string busAddress() { return "unix:path=/run/dbus/system_bus_socket"; }

    // Starts polkitd; true once it serves on the bus. It knows the actions
    // in the folder then, and reads the folder again when it changes.
    bool start()
    {
        if (!m_ok)
            return false;
        const std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress()}};
        m_polkitd = std::make_unique<Child>(std::vector<std::string>{"/usr/lib/polkit-1/polkitd"}, env,
                                            m_dir.file("polkitd.out"));
        return m_polkitd->waitForOutput("Acquired the name org.freedesktop.PolicyKit1", std::chrono::seconds(30));
    }
    // What polkitd said (each authentication it saw, each agent).
    std::string log() const { return readFile(m_dir.file("polkitd.out")); }

private:
    // The calling thread's mount namespace becomes one of its own, once.
    bool mount(const std::string& source, const std::string& target)
    {
        m_mounts.push_back(std::make_unique<BindMount>(source, target));
        if (!m_mounts.back()->ok())
            m_error = m_mounts.back()->error();
        return m_mounts.back()->ok();
    }
    static bool privateMounts()
    {
        static const bool done =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return done;
    }
    static unsigned unusedId(unsigned from)
    {
        for (unsigned id = from;; ++id)
            if (!::getpwuid(id) && !::getgrgid(id))
                return id;
    }
    std::string busSocket() const
    {
        const std::string address = m_bus->address();
        const size_t at = address.find("unix:path=");
        if (at == std::string::npos)
            return std::string();
        const std::string rest = address.substr(at + 10);
        return rest.substr(0, rest.find(','));
    }

    bool writeAccounts(const std::vector<PolkitUser>& users, const std::vector<std::string>& administrators)
    {
        std::string passwd = readFile("/etc/passwd");
        std::string shadow = readFile("/etc/shadow");
        std::string admins;
        for (const std::string& name : administrators) {
            admins += (admins.empty() ? "" : ",") + name;
            m_administrators.push_back(name);
        }
        std::string groups;
        unsigned next = 47600 + static_cast<unsigned>(::getpid() % 300) * 8;
        for (const PolkitUser& user : users) {
            next = unusedId(next);
            m_uids[user.name] = next;
            const std::string id = std::to_string(next);
            passwd += user.name + ":x:" + id + ":" + id + "::/nonexistent:/bin/sh\n";
            groups += user.name + ":x:" + id + ":\n";
            const RunResult hashed = run({"/usr/bin/openssl", "passwd", "-6", "-stdin"}, user.password + "\n");
            if (hashed.exitCode != 0 || hashed.out.empty()) {
                m_error = "cannot hash a password: " + hashed.err;
                return false;
            }
            shadow += user.name + ":" + hashed.out.substr(0, hashed.out.find('\n')) + ":19000:0:99999:7:::\n";
            if (user.administrator) {
                admins += (admins.empty() ? "" : ",") + user.name;
                m_administrators.push_back(user.name);
            }
            ++next;
        }
        // The administrators are the group the default rule names, and
        // only they: the host's members of it stay out.
        std::istringstream hostGroups(readFile("/etc/group"));
        bool named = false;
        std::string group;
        for (std::string line; std::getline(hostGroups, line);) {
            if (line.rfind(m_adminGroup + ":", 0) == 0) {
                named = true;
                line = line.substr(0, line.rfind(':') + 1) + admins;
            }
            group += line + "\n";
        }
        if (!named)
            group += m_adminGroup + ":x:" + std::to_string(unusedId(next)) + ":" + admins + "\n";
        group += groups;
        if (!writeFile(m_dir.file("etc/passwd"), passwd) || !writeFile(m_dir.file("etc/group"), group)
            || !writeFile(m_dir.file("etc/shadow"), shadow) || ::chmod(m_dir.file("etc/shadow").c_str(), 0640) != 0) {
            m_error = "cannot write the account files";
            return false;
        }
        return true;
    }
    bool writeRules(const std::string& rules)
    {
        // The host's local rules stay out: the copy's folder is emptied.
        const RunResult emptied = run({"/bin/rm", "-rf", m_dir.file("etc/polkit-1/rules.d")});
        if (emptied.exitCode != 0) {
            m_error = "cannot empty the copy's local rules: " + emptied.err;
            return false;
        }
        for (const char* folder : {"etc/polkit-1", "etc/polkit-1/rules.d", "rules", "run-dbus"})
            if (::mkdir(m_dir.file(folder).c_str(), 0755) != 0 && errno != EEXIST) {
                m_error = std::string("cannot make ") + folder;
                return false;
            }
        // The first rule that names administrators decides whom an agent
        // may ask for: the test's, before the default one's group.
        std::string identities;
        for (const std::string& name : m_administrators)
            identities += (identities.empty() ? "\"unix-user:" : ", \"unix-user:") + name + "\"";
        const std::string adminRule = "polkit.addAdminRule(function(action, subject) {\n"
                                      "    return [" + identities + "];\n"
                                      "});\n";
        if ((!identities.empty() && !writeFile(m_dir.file("rules/40-test-administrators.rules"), adminRule))
            || !writeFile(m_dir.file("rules/50-default.rules"), readFile(kDefaultRules))
            || (!rules.empty() && !writeFile(m_dir.file("rules/60-test.rules"), rules))) {
            m_error = "cannot write the rules";
            return false;
        }
        return true;
    }

    TempDir m_dir{"omvpn-polkit"};
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::vector<std::unique_ptr<BindMount>> m_mounts;
    std::unique_ptr<Child> m_polkitd;
    std::map<std::string, uid_t> m_uids;
    std::vector<std::string> m_administrators;
    std::string m_adminGroup;
    bool m_ok = false;
    std::string m_error;
};

// pkttyagent run as a user on a terminal of its own (a pseudo-terminal the
// test holds), registered with polkitd for one process of that user: the
// questions polkitd has asked about that process appear on the terminal,
// and what the test types there is the answer. Ends with the object.
class PolkitTextAgent {
public:
    PolkitTextAgent(uid_t uid, pid_t subject)
    {
        int registered[2] = {-1, -1};
        if (::pipe2(registered, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        m_pid = ::forkpty(&m_terminal, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                ::_exit(127);
            // The descriptor pkttyagent closes once it is registered.
            if (registered[1] != 3)
                ::dup2(registered[1], 3);
            ::fcntl(3, F_SETFD, 0);
            const std::string id = std::to_string(uid);
            const std::string process = std::to_string(subject);
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivatePolkit::busAddress().c_str(), 1);
            ::execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
                    "--clear-groups", "--", "/usr/bin/pkttyagent", "--process", process.c_str(), "--notify-fd", "3",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(registered[1]);
        if (m_pid > 0) {
            ::fcntl(m_terminal, F_SETFL, ::fcntl(m_terminal, F_GETFL) | O_NONBLOCK);
            // Registered when the descriptor closes without a byte; an agent
            // that failed closes it too, by ending.
            pollfd done{registered[0], POLLIN, 0};
            char byte = 0;
            m_registered = ::poll(&done, 1, 30000) == 1 && ::read(registered[0], &byte, 1) == 0 && running();
        }
        ::close(registered[0]);
    }
    ~PolkitTextAgent()
    {
        hangUp();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PolkitTextAgent(const PolkitTextAgent&) = delete;
    PolkitTextAgent& operator=(const PolkitTextAgent&) = delete;

    bool registered() const { return m_registered; }
    // Everything the agent wrote on its terminal so far.
    const std::string& screen()
    {
        drain();
        return m_screen;
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit)
    {
        return waitUntil([&] { return screen().find(text) != std::string::npos; }, limit);
    }
    // Types the answer to the password question on the terminal, once the
    // agent reads it: pkttyagent prints its question first and only then
    // turns echo off, discarding what was typed before (as a person, who
    // types after reading the question, never notices). False when echo
    // stayed on.
    bool type(const std::string& line)
    {
        const bool reading = waitUntil(
            [&] {
                termios modes{};
                return m_terminal >= 0 && ::tcgetattr(m_terminal, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
            },
            std::chrono::seconds(30));
        const std::string text = line + "\n";
        if (m_terminal >= 0)
            (void)!::write(m_terminal, text.data(), text.size());
        return reading;
    }
    // The terminal goes away under the agent: the person left without
    // answering.
    void hangUp()
    {
        drain();
        if (m_terminal >= 0)
            ::close(m_terminal);
        m_terminal = -1;
    }
    bool running()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }

private:
    void drain()
    {
        char buffer[4096];
        while (m_terminal >= 0) {
            const ssize_t got = ::read(m_terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_screen.append(buffer, static_cast<size_t>(got));
        }
    }

    pid_t m_pid = -1;
    int m_terminal = -1;
    bool m_registered = false;
    std::string m_screen;
};

// An authentication agent, registered with polkitd for one process, that
// answers every question as a person who pressed Cancel does: with polkit's
// "Cancelled" error. It serves on a thread of its own, as root, on the
// test's bus, and ends with the object.
class PolkitCancellingAgent {
public:
    explicit PolkitCancellingAgent(pid_t subject)
    {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0)
            return;
        m_bus = bus;
        if (sd_bus_set_address(m_bus, PrivatePolkit::busAddress().c_str()) < 0 || sd_bus_set_bus_client(m_bus, 1) < 0
            || sd_bus_start(m_bus) < 0
            || sd_bus_add_object_vtable(m_bus, nullptr, kPath, "org.freedesktop.PolicyKit1.AuthenticationAgent",
                                        vtable(), this) < 0)
            return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(m_bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                         "org.freedesktop.PolicyKit1.Authority", "RegisterAuthenticationAgent", &error,
                                         &reply, "(sa{sv})ss", "unix-process", 2, "pid", "u",
                                         static_cast<uint32_t>(subject), "start-time", "t", startTime(subject), "C",
                                         kPath);
        m_error = error.message ? error.message : std::string();
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        m_registered = r >= 0;
        if (m_registered)
            m_thread = std::thread([this] { serve(); });
    }
    ~PolkitCancellingAgent()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_bus)
            sd_bus_flush_close_unref(m_bus);
    }
    PolkitCancellingAgent(const PolkitCancellingAgent&) = delete;
    PolkitCancellingAgent& operator=(const PolkitCancellingAgent&) = delete;

    bool registered() const { return m_registered; }
    const std::string& error() const { return m_error; }
    // How many questions it was asked (and cancelled).
    int asked() const { return m_asked; }

private:
    static constexpr const char* kPath = "/com/ombrix/test/CancellingAgent";

    // When the process started (clock ticks since boot, field 22 of its
    // stat), as polkit names a process.
    static uint64_t startTime(pid_t pid)
    {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos)
            return 0;
        std::istringstream fields(stat.substr(end + 2));
        std::string field;
        for (int n = 3; n <= 22 && (fields >> field); ++n)
            if (n == 22)
                return std::stoull(field);
        return 0;
    }

    void serve()
    {
        while (!m_stop) {
            const int r = sd_bus_process(m_bus, nullptr);
            if (r < 0)
                return;
            if (r == 0)
                sd_bus_wait(m_bus, 100 * 1000);
        }
    }
    static int begin(sd_bus_message* message, void* data, sd_bus_error*)
    {
        ++static_cast<PolkitCancellingAgent*>(data)->m_asked;
        return sd_bus_reply_method_errorf(message, "org.freedesktop.PolicyKit1.Error.Cancelled",
                                          "Authentication was cancelled");
    }
    static int cancel(sd_bus_message* message, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(message, "");
    }
    static const sd_bus_vtable* vtable()
    {
        static const sd_bus_vtable methods[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("BeginAuthentication", "sssa{ss}sa(sa{sv})", "", &PolkitCancellingAgent::begin,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("CancelAuthentication", "s", "", &PolkitCancellingAgent::cancel,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return methods;
    }

    sd_bus* m_bus = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_asked{0};
    bool m_registered = false;
    std::string m_error;
};

} // namespace testsupport
