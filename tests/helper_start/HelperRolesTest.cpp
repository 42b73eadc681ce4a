// Clients of the real helper, real signed processes run as chosen users:
// the role each one gets, and the clients refused before any message.
#include "HelperProcessFixture.h"

#include "common/VELProcess.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

namespace helpertest {
namespace {

const char* kVersion = "getVersionAndEndpointWithReply:";
// A command only the service role's table holds.
const char* kServiceCommand = "getKillSwitchStatusWithReply:";

class HelperRolesTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        startHelper();
        ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
    }

    // A copy of the signed client, readable and runnable by every user,
    // with or without its signature.
    std::string clientCopy(const std::string& name, bool withSignature)
    {
        const std::string dir = m_root.file("clients");
        ::mkdir(dir.c_str(), 0755);
        const std::string copy = dir + "/" + name;
        std::string script = "cp '" OMTEST_CLIENT "' '" + copy + "' && chmod 755 '" + copy + "'";
        if (withSignature)
            script += " && cp '" OMTEST_CLIENT ".sig' '" + copy + ".sig'";
        EXPECT_EQ(std::system(script.c_str()), 0);
        return copy;
    }
    // Signs `file` with the build's own signer, as the build signs a
    // deliverable, but with another version.
    static void signAs(const std::string& file, const std::string& version)
    {
        const std::string command = std::string(OMTEST_CMAKE) + " -DOPENSSL=" OMTEST_OPENSSL " -DFILE='" + file
            + "' -DIDENTIFIER=com.ombrix.omvpn-helperclient -DVERSION=" + version
            + " -DKEY=" OMTEST_SIGNER_KEY " -DCERT=" OMTEST_SIGNER_CERT " -P " OMTEST_SIGN_SCRIPT;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
};

TEST_F(HelperRolesTest, EachUserGetsItsRole)
{
    struct Row {
        const char* name;
        uid_t uid;
        const char* role;              // as logged by the helper
        const char* serviceCommandAnswer;  // how the helper answers a service command
        int exitCode;
    };
    const std::string refused = "\"message\":\"unknown selector\",\"selector\":\"" + std::string(kServiceCommand);
    const std::string answered = "\"reply\":[false],\"selector\":\"" + std::string(kServiceCommand);
    const Row rows[] = {
        {"root gets the user role", 0, "(root) as user allowed", refused.c_str(), 1},
        {"the service user gets the service role", kServiceUid, "as service allowed", answered.c_str(), 0},
        {"another user gets the user role", kOtherUid, "(someone) as user allowed", refused.c_str(), 1},
    };
    const std::string version = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "Version");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = runClient(row.uid, {kVersion, "[]", kServiceCommand, "[]"});
        EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
        // Every role has the user commands.
        EXPECT_NE(result.out.find("\"reply\":[\"" + version + "\""), std::string::npos) << result.out;
        // Only the service role's table holds the service command.
        EXPECT_NE(result.out.find(row.serviceCommandAnswer), std::string::npos) << result.out;
        EXPECT_TRUE(logged("uid: " + std::to_string(row.uid) + " ")) << log();
        EXPECT_TRUE(logged(row.role)) << log();
    }
}

TEST_F(HelperRolesTest, ClientsFailingTheChecksAreRefusedBeforeAnyMessage)
{
    struct Row {
        const char* name;
        std::function<std::string()> prepare; // gives the client program
        uid_t uid;
        const char* logged;
    };
    const Row rows[] = {
        {"unsigned", [&] { return clientCopy("unsigned", false); }, 0, "Signature not allowed"},
        {"changed after signing",
         [&] {
             const std::string copy = clientCopy("changed", true);
             EXPECT_EQ(std::system(("printf x >> '" + copy + "'").c_str()), 0);
             return copy;
         },
         0, "Signature not allowed"},
        {"signed below the minimum version",
         [&] {
             const std::string copy = clientCopy("old", false);
             signAs(copy, "0.9");
             return copy;
         },
         0, "Signature not allowed"},
        {"a user without an account", [] { return std::string(OMTEST_CLIENT); }, kNoAccountUid,
         "Unable to resolve user. Connection refused."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string client = row.prepare();
        const size_t logBefore = log().size();
        const auto result = runClient(row.uid, {kVersion, "[]"}, client);
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        // The connection ends before the call is read: no reply, no refusal of the selector.
        EXPECT_EQ(result.out.find("\"reply\""), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("UnknownSelector"), std::string::npos) << result.out;
        const std::string added = log().substr(logBefore);
        EXPECT_NE(added.find(row.logged), std::string::npos) << added;
        EXPECT_EQ(added.find("as user allowed"), std::string::npos) << added;
        EXPECT_EQ(added.find("as service allowed"), std::string::npos) << added;
        EXPECT_EQ(added.find("refusing"), std::string::npos) << added;
    }
}

// The client's executable is deleted after it started and before it
// connects: the kernel still runs it, but no file backs it any more.
TEST_F(HelperRolesTest, ClientWhoseExecutableWasDeletedIsRefused)
{
    const std::string copy = clientCopy("deleted", true);
    VELProcess client;
    std::mutex mutex;
    std::string output;
    client.setupTask("/usr/bin/env", {"OMVPN_ROOT=" + m_root.path(), copy, "--wait-stdin", kVersion, "[]"});
    client.setOutputCallback([&](const VELProcessOutputCallbackArgs& piece) {
        std::lock_guard<std::mutex> lock(mutex);
        output += piece.output;
    });
    ASSERT_TRUE(client.callAsync());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return output.find("waiting") != std::string::npos;
        },
        20s));
    ASSERT_EQ(::unlink(copy.c_str()), 0);
    ASSERT_TRUE(client.writeToStdin("go\n"));
    client.closeInput();
    const auto result = client.waitForResult();
    EXPECT_EQ(result.exitCode, 1) << output;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(output.find("\"reply\""), std::string::npos) << output;
    EXPECT_TRUE(logged("Executable " + copy + " (deleted) doesn't exist for process")) << log();
}

} // namespace
} // namespace helpertest
