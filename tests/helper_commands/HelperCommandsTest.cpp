// The engine's and the users' commands through the signed test client
// against the real helper as root: what each role gets, settings that
// cannot be synchronised, the IKE agent's job, diagnostics for the console
// user and the clients' event listeners.
#include "HelperCommandsFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace helpertest {
namespace {

using nlohmann::json;

// These texts are both the call sent to the client and the key by which answer() finds that call's
// output line, so they must match the client's spelling to the last colon.
const char* kWriteSettings = "writeSettings:andRemoveKeys:reply:";
const char* kIkeAgent = "createIkeAgentPlistWithReply:";
const char* kDiagnostics = "gatherDiagnosticsWithAuthorization:reply:";
const char* kMigration = "initWithCertificateForMigration:reply:";

// Adds nothing but the suite's name. Googletest builds a new fixture for each TEST_F, so SetUp
// lays out accounts, polkit and bundle again and no test sees the helper state of another.
class HelperCommandsTest : public HelperCommandsFixture {};

// One helper serves the whole table, so what a row changes stays for the rows below it. Keep the
// engine's main keychain row ahead of its temporary key row when adding or moving rows.
TEST_F(HelperCommandsTest, EachRoleGetsItsCommandsAndTheirReplies)
{
    start();
    // call() builds this object when the client's line has a message and no reply. It therefore
    // differs from a reply of [false], where the helper took the command and answered it.
    const json unknown = {{"error", "unknown selector"}};
    // No authentication agent serves these clients: only an administrator
    // (by the test's rule) is granted without one.
    const json noAgent = json::array({false, "No authentication agent"});
    // The row that expects this sends "00", two characters where kAuthorization has 64. It is sent
    // as root, so the answer turns on the data's form and not on the caller's rights.
    const json malformed = json::array({false, "Failed to authorize"});
    struct Row {
        const char* name;
        uid_t uid;
        std::string selector;
        std::string args;
        json expected; // null: a non-empty text is expected as the only value
    };
    // The constant already holds its own JSON quotes, so it is spliced in bare: "[" + auth + "]"
    // is an array of one string. Quoting it again would break the argument text.
    const std::string auth = kAuthorization;
    const Row rows[] = {
        // The engine's commands belong to its service user alone.
        {"settings, another user", kPlainUid, kWriteSettings, "[{\"Language\": \"fi\"}, []]", unknown},
        {"settings, root", 0, kWriteSettings, "[{\"Language\": \"fi\"}, []]", unknown},
        {"temporary key, another user", kAdminUid, "createTemporaryPrivateKey:", "[]", unknown},
        {"certificate, another user", kPlainUid, "storeClientCertificate:authorization:reply:",
         "[\"x\", " + auth + "]", unknown},
        {"IPsec data, another user", kPlainUid, "storeIpsecData:pass:localId:reply:", "[\"a\", \"b\", \"c\"]",
         unknown},
        {"IKE agent, root", 0, kIkeAgent, "[]", unknown},
        {"telemetry, another user", kPlainUid, "setTelemetryListenerEndpointWithReply:reply:", "[\"listener\"]",
         unknown},
        {"key switch, another user", kPlainUid, "startUsingTemporaryPrivateKey:reply:", "[\"x\"]", unknown},
        // The main keychain's secret opens the engine's keychain: a user's
        // client learns only that nothing needs reinstalling.
        {"main keychain, another user", kPlainUid, kMigration, "[null]", json::array({"", false})},
        {"main keychain, root", 0, kMigration, "[null]", json::array({"", false})},
        // The service user's replies (the main keychain first, as the
        // engine asks for it: the temporary one takes its secret).
        {"main keychain for the engine", kServiceUid, kMigration, "[null]", nullptr},
        {"settings", kServiceUid, kWriteSettings, "[{\"Language\": \"fi\"}, [\"Old\"]]", json::array({true})},
        {"malformed settings write nothing", kServiceUid, kWriteSettings, "[{\"Bad\": {\"map\": 1}}, []]",
         json::array({false})},
        {"telemetry listener", kServiceUid, "setTelemetryListenerEndpointWithReply:reply:", "[\"listener\"]",
         json::array({true})},
        {"temporary key", kServiceUid, "createTemporaryPrivateKey:", "[]", nullptr},
        {"a certificate that is no PEM", kServiceUid, "storeClientCertificate:authorization:reply:",
         "[\"no certificate\", " + auth + "]", json::array({false})},
        {"IPsec data that is no archive", kServiceUid, "storeIpsecData:pass:localId:reply:",
         "[\"not base64!\", \"pw\", \"id@example\"]", json::array({false})},
        {"a temporary certificate that is no PEM", kServiceUid, "startUsingTemporaryPrivateKey:reply:",
         "[\"no certificate\"]", json::array({false})},
        // The user commands, for every role.
        {"diagnostics, not an administrator", kPlainUid, kDiagnostics, "[" + auth + "]", noAgent},
        {"diagnostics, the service user", kServiceUid, kDiagnostics, "[" + auth + "]", noAgent},
        {"diagnostics, malformed authorization", 0, kDiagnostics, "[\"00\"]", malformed},
        {"update, not an administrator", kPlainUid, "updateWithPkg:authorization:reply:",
         "[\"/nonexistent.pkg\", " + auth + "]", json::array({false})},
        {"engine service without a supervisor", kPlainUid, "startVpnServiceWithReply:", "[]", json::array({false})},
    };
    // A wrong value is only an EXPECT, so the remaining rows still run and the trace names the row
    // at fault. A wrong shape in the branch below ends the test, because got[0] could not be read.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json got = call(row.uid, row.selector, row.args);
        // Keys and secrets differ from run to run, so only their shape is checked. An {"error":
        // ...} object from call() fails at is_array() before anything is indexed.
        if (row.expected.is_null()) {
            ASSERT_TRUE(got.is_array() && !got.empty() && got[0].is_string()) << got << log();
            EXPECT_FALSE(got[0].get<std::string>().empty()) << log();
            // The migration reply carries a second value, as in ["secret", false], while a reply
            // of one text has nothing more to compare.
            if (got.size() > 1) {
                EXPECT_EQ(got[1], false);
            }
        } else {
            EXPECT_EQ(got, row.expected) << log();
        }
    }
    // logged() searches the log of the whole run, so these checks show that some row caused the
    // line, not which one.
    EXPECT_TRUE(logged("Failed to authorize:")) << log();
    EXPECT_TRUE(logged("Service:omvpn-service.production launch failed")) << log();
    EXPECT_TRUE(logged("Refused settings:")) << log();
    // The main keychain is made once: the engine gets the same secret again.
    EXPECT_EQ(call(kServiceUid, kMigration, "[null]"), call(kServiceUid, kMigration, "[null]"));
}

// Follows one change through a store that fails: the first command is refused after its retries, a
// second one fails too, and an empty third command writes what the first one had set.
TEST_F(HelperCommandsTest, SettingsOnAStoreThatNeverSynchronises)
{
    start();
    // The domain's file is a folder: every synchronisation fails. (The
    // helper's start may have written the file already: its crash-report
    // scan keeps its settings there.)
    const std::string domainFile = m_root.file("var/lib/ombrix/preferences/"
                                               + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "BundleId")
                                               + ".json");
    // The rm comes first because mkdir -p fails where a regular file already has the name. The
    // folder is left empty so that a plain rmdir can take it away later.
    ASSERT_EQ(std::system(("rm -f '" + domainFile + "' && mkdir -p '" + domainFile + "'").c_str()), 0);
    // The RID value is a marker to search the log for: key names may appear there, the value may
    // not.
    const std::string args = "[{\"RID\": \"rid-secret-value\", \"Language\": \"fi\"}, [\"Old\"]]";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(call(kServiceUid, kWriteSettings, args), json::array({false}));
    const auto took = std::chrono::steady_clock::now() - began;
    // Nine retries in no less than 900 ms means an average wait of at least 100 ms before each.
    // The upper bound leaves room for a loaded machine and still catches a command that hangs.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(8));
    for (int retry = 1; retry <= 9; ++retry)
        EXPECT_TRUE(logged("writeSettings: " + std::to_string(retry) + ". retry")) << log();
    // Together with the loop this fixes the count at nine, since a tenth attempt would log its own
    // number.
    EXPECT_FALSE(logged("10. retry"));
    // The names are expected in alphabetical order, Language before RID, although the command sent
    // RID first. The whole line is fetched because the severity checked next stands in the same
    // line.
    const std::string first = logLine("Failed to synchronize values:(Language, RID) removed:(Old)");
    EXPECT_NE(first.find(" Error "), std::string::npos) << log();

    // The second failure of the helper's life is a warning.
    EXPECT_EQ(call(kServiceUid, kWriteSettings, "[{}, [\"Other\"]]"), json::array({false}));
    // With no values set, the message goes straight to the removed names. The keys still waiting
    // from the first command are not listed, so this text cannot match the earlier line.
    const std::string second = logLine("Failed to synchronize removed:(Other)");
    EXPECT_NE(second.find(" Info "), std::string::npos) << log();
    EXPECT_FALSE(logged("rid-secret-value")) << "values never reach the log";

    // Once the store works again an empty command synchronises what waited.
    ASSERT_EQ(std::system(("rmdir '" + domainFile + "'").c_str()), 0);
    // The rmdir before this call also shows that the failed attempts left nothing inside the
    // folder, as it would refuse one with entries.
    EXPECT_EQ(call(kServiceUid, kWriteSettings, "[{}, []]"), json::array({true}));
    // Language was sent only in the first command, which was answered false. Finding it here shows
    // that a false reply leaves the change pending and does not drop it.
    EXPECT_NE(testsupport::readFile(domainFile).find("\"Language\""), std::string::npos);
}

// The stages build on one another in the same prefix: the first leaves no plist, the second has it
// written, and the last two change the content or owner of that file. They cannot be reordered.
TEST_F(HelperCommandsTest, TheIkeAgentsJob)
{
    const std::string plist = m_root.file("etc/ombrix/launchd/agents/com.ombrix.omvpn-ike-agent."
                                          + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config")
                                          + ".macos.plist");
    {
        SCOPED_TRACE("shared helper tool");
        // start() stores the service name in m_service, which call() passes to the client, so the
        // calls in this block reach this helper without naming it.
        start(pluginDir("shared"), "com.example.shared-helper");
        EXPECT_EQ(call(kServiceUid, kIkeAgent, "[]"), json::array({false}));
        EXPECT_TRUE(logged("Shared HelperTool. IKE Agent is managed by the client. Not creating IKE Agent."));
        EXPECT_NE(::access(plist.c_str(), F_OK), 0);
        m_helper->kill(SIGKILL);
    }
    m_helper.reset();
    // The default arguments also set m_service back to the usual name, so later calls go to this
    // helper and not to the one just killed.
    start();
    {
        SCOPED_TRACE("no console user");
        // The reply is false although the plist gets written, so false does not mean that the disk
        // is unchanged.
        EXPECT_EQ(call(kServiceUid, kIkeAgent, "[]"), json::array({false}));
        EXPECT_TRUE(logged("Unable to get the Consoler User info!")) << log();
        // Written and given to root on the way.
        struct stat info {};
        // lstat looks at the name itself, so the owner read is not that of some file a link points
        // to.
        ASSERT_EQ(::lstat(plist.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
    {
        SCOPED_TRACE("in place and root's: true at once");
        // The text is no plist at all, so finding it unchanged after the call proves that the file
        // was not written again.
        ASSERT_TRUE(testsupport::writeFile(plist, "left as it is"));
        ASSERT_EQ(::chown(plist.c_str(), 0, 0), 0);
        // The log keeps growing through the test, so its size is taken here and only lines added
        // by the next call are counted.
        const size_t before = log().size();
        EXPECT_EQ(call(kServiceUid, kIkeAgent, "[]"), json::array({true}));
        EXPECT_EQ(testsupport::readFile(plist), "left as it is");
        EXPECT_EQ(loggedSince(before, "Loading IKE Agent plist"), 0u);
    }
    {
        SCOPED_TRACE("in place but another user's: written again");
        // The content is still the marker text and only the owner changes, which makes ownership
        // the sole reason for the rewrite.
        ASSERT_EQ(::chown(plist.c_str(), kPlainUid, kPlainUid), 0);
        setConsoleUser(kAdminUid);
        // No supervisor runs in the prefix, so loading it fails.
        EXPECT_EQ(call(kServiceUid, kIkeAgent, "[]"), json::array({false}));
        EXPECT_NE(testsupport::readFile(plist), "left as it is");
        struct stat info {};
        ASSERT_EQ(::lstat(plist.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
    }
}

// The stages share one helper, one home folder and one archive path. Several end by removing the
// archive or begin by doing so, because the next one depends on whether something already has that
// name.
TEST_F(HelperCommandsTest, DiagnosticsForTheConsoleUser)
{
    start();
    // The reply is a pair: true with the archive's path, or false with a message.
    const auto diagnostics = [&](uid_t uid) { return call(uid, kDiagnostics, "[" + kAuthorization + "]"); };
    const std::string archive = home() + "/Documents/TaveloSupportInfo.zip";
    {
        SCOPED_TRACE("no console user");
        // The administrator holds the right by the polkit rule, so this is not a refusal: the
        // message differs from "No authentication agent". What is lacking is the seat file, which
        // setConsoleUser() writes afterwards.
        EXPECT_EQ(diagnostics(kAdminUid), json::array({false, "Gathering failed"}));
        EXPECT_NE(::access(archive.c_str(), F_OK), 0);
    }
    setConsoleUser(kAdminUid);
    // The console user's own logs, as their window and analytics agent
    // write them, and what was planted beside them: a link to a file only
    // root may read, a FIFO and a file named as no log of ours.
    const std::string userLogs = home() + "/.local/state/ombrix/log";
    const std::string secret = m_root.file("root-secret");
    ASSERT_TRUE(testsupport::writeFile(secret, "TOPSECRET of root's"));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // The FIFO matters because a plain open for reading waits until someone writes, and nobody
    // does. A helper that opened it would hang until the client's limit instead of answering.
    ASSERT_EQ(std::system(("mkdir -p '" + userLogs + "' && echo 'the window logged this' > '" + userLogs
                           + "/Tavelo.log' && echo 'rotated away' > '" + userLogs + "/Tavelo.log.1' && ln -s '"
                           + secret + "' '" + userLogs + "/planted.log' && mkfifo '" + userLogs
                           + "/stuck.log' && echo other > '" + userLogs + "/notes.txt' && chown -R 65534:65534 '"
                           + home() + "/.local'")
                              .c_str()),
              0);
    {
        SCOPED_TRACE("an administrator asks");
        EXPECT_EQ(diagnostics(kAdminUid), json::array({true, archive})) << log();
        struct stat info {};
        ASSERT_EQ(::lstat(archive.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, kAdminUid) << "the console user's own file";
        // One constant serves for user and group because the prefix's passwd gives "nobody" 65534
        // for both.
        EXPECT_EQ(info.st_gid, kAdminUid);
        const auto listing = testsupport::run({"/usr/bin/unzip", "-l", archive});
        ASSERT_EQ(listing.exitCode, 0) << listing.err;
        for (const char* part : {"TaveloSupportInfo/logs/OmVpn.log", "TaveloSupportInfo/interfaces.txt",
                                 "TaveloSupportInfo/routes.txt", "TaveloSupportInfo/packet-filter.txt",
                                 "TaveloSupportInfo/user-logs/Tavelo.log", "TaveloSupportInfo/user-logs/Tavelo.log.1"})
            EXPECT_NE(listing.out.find(part), std::string::npos) << part << "\n" << listing.out;
        // The search covers the whole listing and not one folder, so a planted file would be found
        // wherever it had been stored.
        for (const char* planted : {"planted.log", "stuck.log", "notes.txt"})
            EXPECT_EQ(listing.out.find(planted), std::string::npos) << planted << "\n" << listing.out;
        // With -p unzip prints the bare content without headers, which allows an exact comparison.
        // The newline at the end comes from echo.
        const auto window =
            testsupport::run({"/usr/bin/unzip", "-p", archive, "TaveloSupportInfo/user-logs/Tavelo.log"});
        EXPECT_EQ(window.out, "the window logged this\n");
        // Without a member name the contents of all entries come out together, so the secret would
        // show even if it had been stored under another name.
        const auto everything = testsupport::run({"/usr/bin/unzip", "-p", archive});
        EXPECT_EQ(everything.out.find("TOPSECRET of root's"), std::string::npos);
    }
    {
        SCOPED_TRACE("links planted in the log folder bring nothing of their targets");
        // Removed so that the archive examined below can only come from the next request.
        ASSERT_EQ(::unlink(archive.c_str()), 0);
        const std::string secret = m_root.file("secret");
        const std::string logs = m_root.file("var/log/ombrix");
        // Two kinds of link are tried: one with a log's name that points to a file, and one to a
        // folder. The folder holds inner.log, a name that would pass for a log if the helper
        // walked through the link.
        ASSERT_EQ(std::system(("mkdir -m 0700 '" + secret + "' && echo TOPSECRET > '" + secret + "/shadow' && echo "
                               "TOPSECRET > '" + secret + "/inner.log' && ln -s '" + secret + "/shadow' '" + logs
                               + "/planted.log' && ln -s '" + secret + "' '" + logs + "/linked'")
                                  .c_str()),
                  0);
        EXPECT_EQ(diagnostics(kAdminUid), json::array({true, archive})) << log();
        const auto listing = testsupport::run({"/usr/bin/unzip", "-l", archive});
        ASSERT_EQ(listing.exitCode, 0) << listing.err;
        EXPECT_NE(listing.out.find("TaveloSupportInfo/logs/OmVpn.log"), std::string::npos) << listing.out;
        const auto contents = testsupport::run({"/usr/bin/unzip", "-p", archive});
        // Text from inside the log shows that real log content was collected, without which the
        // absence checked next would prove little.
        EXPECT_NE(contents.out.find("Gathering diagnostics to:"), std::string::npos) << "the helper's own log is in";
        // This shorter text also covers the secret of the stage before, whose link is still in the
        // user's log folder.
        EXPECT_EQ(contents.out.find("TOPSECRET"), std::string::npos) << listing.out;
        ASSERT_EQ(::unlink(archive.c_str()), 0);
    }
    {
        SCOPED_TRACE("each request gives a new archive in place of the last");
        // The first round finds no archive, as the stage above removed it, and the second finds
        // the one just made.
        for (int request = 0; request < 2; ++request) {
            EXPECT_EQ(diagnostics(kAdminUid), json::array({true, archive}))
                << request << log();
            const auto listing = testsupport::run({"/usr/bin/unzip", "-l", archive});
            EXPECT_EQ(listing.exitCode, 0) << listing.err;
        }
        // The text is no zip file, so unzip can succeed below only if the content was replaced.
        ASSERT_TRUE(testsupport::writeFile(archive, "an older archive"));
        EXPECT_EQ(diagnostics(kAdminUid), json::array({true, archive})) << log();
        EXPECT_EQ(testsupport::run({"/usr/bin/unzip", "-l", archive}).exitCode, 0);
        // Nothing of the copies' own names stays beside it.
        size_t entries = 0;
        // Each matching name adds one. The archive alone gives 1, and a leftover working copy with
        // the stem in its name would make it 2.
        for (const auto& entry : std::filesystem::directory_iterator(home() + "/Documents"))
            entries += entry.path().filename().string().find("TaveloSupportInfo") != std::string::npos;
        EXPECT_EQ(entries, 1u);
    }
    {
        SCOPED_TRACE("a link under the archive's name is replaced, not followed");
        ASSERT_EQ(::unlink(archive.c_str()), 0);
        const std::string target = m_root.file("root-file");
        ASSERT_TRUE(testsupport::writeFile(target, "root's own file"));
        // The helper runs as root, so file permissions would not stop it from writing through this
        // link. Only replacing the link itself keeps the target's text.
        ASSERT_EQ(::symlink(target.c_str(), archive.c_str()), 0);
        EXPECT_EQ(diagnostics(kAdminUid), json::array({true, archive})) << log();
        EXPECT_EQ(testsupport::readFile(target), "root's own file");
        struct stat info {};
        ASSERT_EQ(::lstat(archive.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, kAdminUid);
    }
    {
        SCOPED_TRACE("a folder under the archive's name stays");
        ASSERT_EQ(::unlink(archive.c_str()), 0);
        ASSERT_EQ(::mkdir(archive.c_str(), 0700), 0);
        // The folder belongs to the console user, as the archive would, so the refusal cannot come
        // from a foreign owner.
        ASSERT_EQ(::chown(archive.c_str(), kAdminUid, kAdminUid), 0);
        EXPECT_EQ(diagnostics(kAdminUid), json::array({false, "Gathering failed"}));
        struct stat info {};
        ASSERT_EQ(::lstat(archive.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // rmdir succeeds only on an empty folder, so this also checks that nothing was put inside,
        // and it frees the name.
        ASSERT_EQ(::rmdir(archive.c_str()), 0);
    }
    {
        SCOPED_TRACE("a link in the user's folder redirects nothing");
        const std::string elsewhere = m_root.file("root-only");
        // This stage stays last because it leaves Documents as a link to a folder outside the
        // user's home.
        ASSERT_EQ(std::system(("mkdir -p '" + elsewhere + "' && mv '" + home() + "/Documents' '" + home()
                               + "/Documents.real' && ln -s '" + elsewhere + "' '" + home() + "/Documents'")
                                  .c_str()),
                  0);
        // Even with root asking, the archive is meant for the console user's Documents. The
        // request gets past authorization and fails at the folder.
        EXPECT_EQ(diagnostics(0), json::array({false, "Gathering failed"}));
        EXPECT_NE(::access((elsewhere + "/TaveloSupportInfo.zip").c_str(), F_OK), 0);
    }
}

// The set-up reloads the system's jobs as root: only an administrator's
// client gets it run.
TEST_F(HelperCommandsTest, SetupRunsForAnAdministratorOnly)
{
    start();
    const char* setup = "setupApp:authorization:reply:";
    // The path differs from the helper's own bundle so that any use of it would show up in the
    // log.
    const std::string args = "[\"/elsewhere/Other.app\", " + kAuthorization + "]";
    for (const uid_t uid : {kPlainUid, kServiceUid}) {
        SCOPED_TRACE(uid);
        // Unlike diagnostics, this reply gives no reason, so the refusal's cause is looked up in
        // the log.
        EXPECT_EQ(call(uid, setup, args), json::array({false}));
    }
    EXPECT_TRUE(logged("setupApp: Failed to authorize:")) << log();
    // Must stand before the administrator's call: the log is cumulative, and that call writes this
    // very line.
    EXPECT_FALSE(logged("Unloading plists")) << "nothing of the set-up ran";

    const json answer = call(kAdminUid, setup, args);
    // Either boolean passes, since the point is that the set-up was run and answered. The log
    // lines below show what it worked on.
    ASSERT_TRUE(answer.is_array() && answer.size() == 1 && answer[0].is_boolean()) << answer << log();
    // The set-up ran on the helper's own application, not the one sent.
    EXPECT_TRUE(logged("Unloading plists")) << log();
    EXPECT_FALSE(logged("/elsewhere/Other.app")) << log();
}

TEST_F(HelperCommandsTest, AKilledListenerLeavesTheEventListeners)
{
    start();
    // Started as a Child and not through call(), which waits for the client to finish: this one
    // has to be alive when it is killed.
    testsupport::Child listener({OMTEST_CLIENT, "addListenerEndPoint:", "[\"listener\"]", "--events", "60"},
                                environment(), m_root.file("listener.out"));
    // Killed only once the helper has taken the listener in: what a client
    // wrote is not served once it has been reaped (its pid may be another
    // process's by then), so a kill before the helper read the call would
    // leave nothing to invalidate.
    ASSERT_TRUE(listener.waitForOutput("{\"listener\":\"connected\"}")) << listener.output() << log();
    // SIGKILL cannot be caught, so the client has no chance to sign off. The helper can learn of
    // its end only from outside the client's own code.
    listener.kill(SIGKILL);
    // The helper notices the loss in its own time after the kill, so the log is polled for up to
    // ten seconds and not read once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return logged("client connection invalidated"); }, 10s)) << log();
}

} // namespace
} // namespace helpertest
