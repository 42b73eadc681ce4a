// An administrator's consent to the helper's rights, asked of Debian's
// polkitd on a system bus of the test's own: the product installed and set
// up with the helper tool's command (which installs polkit's actions of the
// rights into the prefix, where polkitd reads them), the real helper
// serving, the signed client installed by the product's own command and run
// by the test's users, and pkttyagent answering for that client's process on
// a terminal the test types into, as the desktop's agent asks a person. The
// accounts are the test's own: whoever is an administrator on the machine,
// or joins the administrators while the test runs, only the test's
// administrator is asked for.
//   - an administrator's password grants diagnostics for an administrator
//     and for a user who is none (asked for the administrator's password);
//   - a wrong password, or no answer at all (the agent's terminal gone),
//     refuses it with the helper's reply for a refused authorization; a
//     cancelled question and no agent at all are refused with replies of
//     their own;
//   - a plain user's certificate becomes the machine's identity, before the
//     engine's first start, only with an administrator's password.
#include "InstalledSetupFixture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/CustomizationText.h"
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
        // Another administrator joins, as on any machine whose sudo group
        // has a member, and the account files are replaced while the test
        // runs (usermod renames them): polkit still asks for ada alone.
        const auto added = testsupport::run({"/usr/sbin/usermod", "--append", "--groups", m_polkit->adminGroup(),
                                             "nobody"});
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
        const auto members = testsupport::run({"/usr/bin/getent", "group", m_polkit->adminGroup()});
        ASSERT_NE(members.out.find("nobody"), std::string::npos) << members.out;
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
        ASSERT_TRUE(fs::exists(file("usr/share/polkit-1/actions/" + right("gather-diagnostics") + ".policy")));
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
    static std::string right(const char* name)
    {
        return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "BundleId") + "." + name;
    }

    // The reply of the client's call of `selector`, from its output.
    static json replyIn(const std::string& out, const char* selector)
    {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const json item = json::parse(line, nullptr, false);
            if (item.is_object() && item.value("selector", "") == selector)
                return item.contains("reply") ? item["reply"] : item;
        }
        return nullptr;
    }

    // How the person the agent asks answers; NoAgent: no agent serves the
    // caller at all.
    enum class Answer { Types, LeavesWithoutAnswer, Cancels, NoAgent };
    struct Outcome {
        json reply;
        std::string screen; // what the text agent showed
        std::string logged; // what the helper logged meanwhile
    };
    // `user`'s client calls `selector` with `arguments` (JSON), and the
    // question, if any, is answered as `answer` says.
    Outcome ask(const char* user, const char* selector, const std::string& arguments, Answer answer,
                const char* typed = nullptr)
    {
        Outcome outcome;
        // An output file of the call's own: one left by the call before would
        // show its "waiting" before this call's program runs as its user.
        const std::string out = file(std::string(user) + "-" + std::to_string(++m_calls) + ".out");
        const size_t logged = log().size();
        const uid_t uid = m_polkit->uid(user);
        WaitingProgram caller(uid,
                              {client(), "--service", "omvpn-service-helper", "--wait-stdin", "--call-limit", "180",
                               selector, arguments},
                              environment(), out);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return caller.output().find("{\"waiting\":true}") != std::string::npos; }, 30s))
            << caller.output();
        std::unique_ptr<testsupport::PolkitTextAgent> agent;
        std::unique_ptr<testsupport::PolkitCancellingAgent> cancelling;
        if (answer == Answer::Types || answer == Answer::LeavesWithoutAnswer) {
            agent = std::make_unique<testsupport::PolkitTextAgent>(uid, caller.pid());
            EXPECT_TRUE(agent->registered()) << agent->screen() << m_polkit->log();
        } else if (answer == Answer::Cancels) {
            cancelling = std::make_unique<testsupport::PolkitCancellingAgent>(caller.pid());
            EXPECT_TRUE(cancelling->registered()) << cancelling->error() << m_polkit->log();
        }
        caller.go();
        if (agent) {
            // polkit asks for the administrator's password with the right's
            // question, whoever the caller is.
            EXPECT_TRUE(agent->waitFor("Password:", 60s)) << agent->screen() << m_polkit->log() << log();
            outcome.screen = agent->screen();
            if (answer == Answer::Types)
                EXPECT_TRUE(agent->type(typed)) << agent->screen();
            else
                agent->hangUp();
        }
        EXPECT_NE(caller.waitExit(150s), -1) << caller.output() << outcome.screen << log();
        if (cancelling) {
            EXPECT_EQ(cancelling->asked(), 1) << m_polkit->log();
        }
        outcome.reply = replyIn(caller.output(), selector);
        outcome.logged = log().substr(logged);
        return outcome;
    }

    std::unique_ptr<testsupport::PrivatePolkit> m_polkit;
    std::unique_ptr<testsupport::Child> m_helper;
    int m_calls = 0;
};

TEST_F(PolkitConsentTest, AnAdministratorsPasswordGrantsDiagnosticsAndNothingElseDoes)
{
    const std::string authorization = "[\"" + std::string(64, 'a') + "\"]";
    const json granted = json::array({true, archive()});
    struct Row {
        const char* name;
        const char* user;
        Answer answer;
        const char* typed;
        json reply;
        const char* logged; // for a refusal: the helper's line with the status
    };
    const Row rows[] = {
        {"an administrator gives their password", "ada", Answer::Types, kAdministratorPassword, granted, nullptr},
        {"a user who is none is asked for an administrator's, and knows it", "bob", Answer::Types,
         kAdministratorPassword, granted, nullptr},
        {"a user gives their own password", "bob", Answer::Types, kUserPassword,
         json::array({false, "Failed to authorize"}), "gatherDiagnostics: Failed to authorize:-60005"},
        {"an administrator leaves without answering", "ada", Answer::LeavesWithoutAnswer, nullptr,
         json::array({false, "Failed to authorize"}), "gatherDiagnostics: Failed to authorize:-60005"},
        {"the person cancels the question", "bob", Answer::Cancels, nullptr,
         json::array({false, "Authorization canceled"}), "gatherDiagnostics: Failed to authorize:-60006"},
        {"no authentication agent runs", "bob", Answer::NoAgent, nullptr,
         json::array({false, "No authentication agent"}), "gatherDiagnostics: Failed to authorize:-60007"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(archive());
        const Outcome outcome = ask(row.user, kDiagnostics, authorization, row.answer, row.typed);
        if (row.answer == Answer::Types || row.answer == Answer::LeavesWithoutAnswer) {
            EXPECT_NE(outcome.screen.find("AUTHENTICATING FOR " + right("gather-diagnostics")), std::string::npos)
                << outcome.screen;
            EXPECT_NE(outcome.screen.find("Attempting to gather system information"), std::string::npos)
                << outcome.screen;
            EXPECT_NE(outcome.screen.find("Authenticating as: ada"), std::string::npos) << outcome.screen;
            EXPECT_EQ(outcome.screen.find("Multiple identities"), std::string::npos) << outcome.screen;
        }
        EXPECT_EQ(outcome.reply, row.reply) << m_polkit->log() << outcome.logged;
        if (row.reply == granted) {
            EXPECT_TRUE(fs::exists(archive()));
        } else {
            EXPECT_NE(outcome.logged.find(row.logged), std::string::npos) << outcome.logged;
            EXPECT_FALSE(fs::exists(archive()));
        }
    }
}

// Before the engine's first start no keychain exists: a plain user's client
// that hands over a certificate for migration would make it the identity
// every user's tunnel runs as. Without an administrator's consent nothing is
// imported and no keychain is made (a later call still finds none); with an
// administrator's password the certificate is imported.
TEST_F(PolkitConsentTest, AUsersCertificateBecomesTheMachinesIdentityOnlyWithAnAdministratorsConsent)
{
    const std::string dir = file("migration");
    fs::create_directories(dir);
    const auto made = testsupport::run(
        {"/bin/sh", "-c",
         "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout id.key -subj /CN=bobs-identity "
         "-days 30 -out id.crt >openssl.out 2>&1 && openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:"
         OMTEST_MIGRATION_PASSPHRASE " -out id.p12 >>openssl.out 2>&1 && od -An -v -tx1 id.p12 | tr -d ' \\n'"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    ASSERT_GT(made.out.size(), 1000u);
    const std::string certificate = "[\"" + made.out + "\"]";
    const char* migration = "initWithCertificateForMigration:reply:";
    ASSERT_EQ(log().find("Initializing main keychain"), std::string::npos) << "the engine never started";

    struct Row {
        const char* name;
        Answer answer;
        const char* typed;
        const char* logged;
    };
    const Row refusals[] = {
        {"no authentication agent runs", Answer::NoAgent, nullptr,
         "initWithCertificateForMigration: Failed to authorize:-60007"},
        {"the user gives their own password", Answer::Types, kUserPassword,
         "initWithCertificateForMigration: Failed to authorize:-60005"},
    };
    for (const Row& row : refusals) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = ask("bob", migration, certificate, row.answer, row.typed);
        if (row.answer == Answer::Types) {
            EXPECT_NE(outcome.screen.find("AUTHENTICATING FOR " + right("migrate-identity")), std::string::npos)
                << outcome.screen;
        }
        EXPECT_NE(outcome.logged.find(row.logged), std::string::npos) << outcome.logged;
        EXPECT_EQ(outcome.logged.find("Migrating existing client certificate"), std::string::npos) << outcome.logged;
        EXPECT_EQ(outcome.logged.find("Import successful"), std::string::npos) << outcome.logged;
        EXPECT_EQ(outcome.reply, json::array({"", false})) << outcome.logged;
    }

    const Outcome granted = ask("bob", migration, certificate, Answer::Types, kAdministratorPassword);
    EXPECT_NE(granted.screen.find("Authenticating as: ada"), std::string::npos) << granted.screen;
    EXPECT_NE(granted.logged.find("Migrating existing client certificate"), std::string::npos) << granted.logged;
    EXPECT_NE(granted.logged.find("Import successful"), std::string::npos) << granted.logged;
    EXPECT_EQ(granted.reply, json::array({"", false})) << granted.logged;
}

} // namespace
} // namespace setuptest
