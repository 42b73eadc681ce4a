// An administrator's consent to the diagnostics command, asked of Debian's
// polkitd on a system bus of the test's own: the product installed and set
// up with the helper tool's command (which installs polkit's action of the
// right into the prefix, where polkitd reads it), the real helper serving,
// the signed client installed by the product's own command and run by the
// test's users, and pkttyagent answering for that client's process on a
// terminal the test types into, as the desktop's agent asks a person.
//   - an administrator's password grants the command for an administrator
//     and for a user who is none (asked for the administrator's password);
//   - a wrong password, or no answer at all (the agent's terminal gone),
//     refuses it with the helper's reply for a refused authorization.
#include "InstalledSetupFixture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePolkit.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <sstream>

namespace setuptest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kDiagnostics[] = "gatherDiagnosticsWithAuthorization:reply:";
constexpr char kAdministratorPassword[] = "ada's own secret";
constexpr char kUserPassword[] = "bob's own secret";

// A program run as a user that waits, before it calls, for a line on its
// standard input: its process exists (and can be named to polkit's agent)
// before it asks anything. Its output goes to a file; it ends with the
// object, its whole group with it.
class WaitingProgram {
public:
    WaitingProgram(uid_t uid, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   std::string out)
        : m_out(std::move(out))
    {
        int input[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                ::_exit(127);
            const int fd = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(input[0], 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setpgid(0, 0);
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            const std::string id = std::to_string(uid);
            std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                            "--"};
            all.insert(all.end(), argv.begin(), argv.end());
            std::vector<char*> args;
            for (const std::string& argument : all)
                args.push_back(const_cast<char*>(argument.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(input[0]);
        m_input = input[1];
    }
    ~WaitingProgram()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    WaitingProgram(const WaitingProgram&) = delete;
    WaitingProgram& operator=(const WaitingProgram&) = delete;

    pid_t pid() const { return m_pid; }
    std::string output() const { return testsupport::readFile(m_out); }
    void go()
    {
        (void)!::write(m_input, "\n", 1);
    }
    // The exit code, or -1 when it did not end within `limit`.
    int waitExit(std::chrono::milliseconds limit)
    {
        int status = 0;
        const bool ended = testsupport::waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit,
                                                  std::chrono::milliseconds(20));
        if (!ended)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_input = -1;
};

class PolkitConsentTest : public InstalledSetupFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        // The accounts, polkit's folders and the bus come before any program.
        fs::create_directories(file("usr/share/polkit-1/actions"));
        m_polkit = std::make_unique<testsupport::PrivatePolkit>(
            std::vector<testsupport::PolkitUser>{{"ada", true, kAdministratorPassword}, {"bob", false, kUserPassword}},
            file("usr/share/polkit-1/actions"));
        ASSERT_TRUE(m_polkit->ok()) << m_polkit->error();
        InstalledSetupFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The product knows the users too.
        std::string passwd = testsupport::readFile(file("etc/passwd"));
        std::string group = testsupport::readFile(file("etc/group"));
        for (const char* name : {"ada", "bob"}) {
            const std::string id = std::to_string(m_polkit->uid(name));
            passwd += std::string(name) + ":x:" + id + ":" + id + "::/nonexistent:/bin/sh\n";
            group += std::string(name) + ":x:" + id + ":\n";
        }
        ASSERT_TRUE(testsupport::writeFile(file("etc/passwd"), passwd));
        ASSERT_TRUE(testsupport::writeFile(file("etc/group"), group));

        const auto setUp = runTool({"--setup-app"});
        ASSERT_EQ(setUp.exitCode, 0) << setUp.out << setUp.err << log();
        ASSERT_TRUE(fs::exists(file("usr/share/polkit-1/actions/omvpn-service-helper.policy")));
        ASSERT_TRUE(m_polkit->start()) << m_polkit->log();

        fs::create_directories(file("opt/ombrix/bin"));
        const auto installed = runTool({"--install-client", OMTEST_CLIENT, client()});
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err << log();

        // The helper (set-group-ID as installed, so it takes no bus address
        // from its environment) finds the system bus in the prefix.
        fs::create_directories(file("run/dbus"));
        fs::create_symlink("/run/dbus/system_bus_socket", file("run/dbus/system_bus_socket"));
        m_helper = std::make_unique<testsupport::Child>(std::vector<std::string>{tool()}, environment(),
                                                        file("helper.out"));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return fs::exists(file("run/ombrix/omvpn-service-helper.sock"))
                    && log().find("Init with app path completed") != std::string::npos;
            },
            30s))
            << log() << m_helper->output();
    }
    void TearDown() override { m_helper.reset(); }

    std::string client() const { return file("opt/ombrix/bin/omvpn-helperclient"); }
    std::string archive() const { return home() + "/Documents/TaveloSupportInfo.zip"; }

    // The reply of the client's diagnostics call, from its output.
    static json replyIn(const std::string& out)
    {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const json item = json::parse(line, nullptr, false);
            if (item.is_object() && item.value("selector", "") == kDiagnostics)
                return item.contains("reply") ? item["reply"] : item;
        }
        return nullptr;
    }

    std::unique_ptr<testsupport::PrivatePolkit> m_polkit;
    std::unique_ptr<testsupport::Child> m_helper;
};

TEST_F(PolkitConsentTest, AnAdministratorsPasswordGrantsDiagnosticsAndNothingElseDoes)
{
    const json granted = json::array({true, archive()});
    const json refused = json::array({false, "Failed to authorize"});
    struct Row {
        const char* name;
        const char* user;
        const char* typed; // null: the terminal goes away unanswered
        json reply;
    };
    const Row rows[] = {
        {"an administrator gives their password", "ada", kAdministratorPassword, granted},
        {"a user who is none is asked for an administrator's, and knows it", "bob", kAdministratorPassword, granted},
        {"a user gives their own password", "bob", kUserPassword, refused},
        {"an administrator leaves without answering", "ada", nullptr, refused},
    };
    int asked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An output file of the row's own: one left by the row before would
        // show its "waiting" before this row's program runs as its user.
        const std::string out = file(std::string(row.user) + "-" + std::to_string(++asked) + ".out");
        fs::remove(archive());
        const size_t logged = log().size();
        const uid_t uid = m_polkit->uid(row.user);
        WaitingProgram caller(uid,
                              {client(), "--service", "omvpn-service-helper", "--wait-stdin", "--call-limit", "180",
                               kDiagnostics, "[\"" + std::string(64, 'a') + "\"]"},
                              environment(), out);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return caller.output().find("{\"waiting\":true}") != std::string::npos; }, 30s))
            << caller.output();
        testsupport::PolkitTextAgent agent(uid, caller.pid());
        ASSERT_TRUE(agent.registered()) << agent.screen() << m_polkit->log();
        caller.go();

        // polkit asks for the administrator's password with the right's
        // question, whoever the caller is.
        ASSERT_TRUE(agent.waitFor("Password:", 60s)) << agent.screen() << m_polkit->log() << log();
        const std::string asked = agent.screen();
        EXPECT_NE(asked.find("AUTHENTICATING FOR omvpn-service-helper"), std::string::npos) << asked;
        EXPECT_NE(asked.find("Attempting to gather system information"), std::string::npos) << asked;
        EXPECT_NE(asked.find("Authenticating as: ada"), std::string::npos) << asked;
        if (row.typed)
            agent.type(row.typed);
        else
            agent.hangUp();

        ASSERT_NE(caller.waitExit(150s), -1) << caller.output() << agent.screen() << log();
        EXPECT_EQ(replyIn(caller.output()), row.reply) << caller.output() << agent.screen() << m_polkit->log() << log();
        const std::string added = log().substr(logged);
        if (row.reply == granted) {
            EXPECT_TRUE(fs::exists(archive()));
        } else {
            EXPECT_NE(added.find("gatherDiagnostics: Failed to authorize:-60005"), std::string::npos) << added;
            EXPECT_FALSE(fs::exists(archive()));
        }
    }
}

} // namespace
} // namespace setuptest
