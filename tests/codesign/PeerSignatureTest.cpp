/*
 * Runs a separately prepared copy of the peer program against an anonymous listener for each row,
 * and checks that the signature decision in the accept hook settles whether the peer's message is
 * handled. A row's prepare function signs, alters or leaves alone the copy, and the hook then
 * checks the connecting process against the row's requirement. Signing kits are made once for the
 * suite and shared by the rows, while the anchor path is set before each test and emptied after
 * it. The hook is installed before the listener resumes, and the results are read once the peer
 * has exited.
 */
#include "common/VELCodeSignature.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/codesign/tests/CodesignFixture.h"
#include "platform/xpc/XpcListener.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

using namespace OM::Test;

const char* kRequirement =
    R"(identifier "com.ombrix.client" and anchor trusted and certificate leaf[subject.OU] = "TEAMA")";
// The bound is inclusive: the Signed row carries exactly 2.0.0 and is admitted, while 1.9.9 in
// BelowMinimumVersion is refused.
const char* kMinimumVersion = "2.0.0";

struct PeerCase {
    const char* name;
    // Prepares the peer program at `file` with the trusted and a foreign kit.
    std::function<void(const std::string& file, const SigningKit& trusted, const SigningKit& foreign)> prepare;
    const char* requirement;
    bool accepted;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

// A listener whose accept hook admits a peer only when its code signature
// meets the requirement (with the minimum version appended), and which
// records every message it handles.
class PeerSignatureTest : public ::testing::TestWithParam<PeerCase> {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        ::mkdir(s_dir->file("trusted").c_str(), 0700);
        ::mkdir(s_dir->file("foreign").c_str(), 0700);
        s_trusted = makeSigningKit(s_dir->file("trusted"), "TEAMA", "signer");
        // Made with the same team and signer arguments as the trusted kit, so that in the
        // ForeignAnchor row only the anchor can make the difference.
        s_foreign = makeSigningKit(s_dir->file("foreign"), "TEAMA", "signer");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { OM::SigningAnchor::setPath(s_trusted.anchor); }
    void TearDown() override { OM::SigningAnchor::setPath(""); }

    static TempDir* s_dir;
    static SigningKit s_trusted;
    static SigningKit s_foreign;
    TempDir m_work;
};

TempDir* PeerSignatureTest::s_dir = nullptr;
SigningKit PeerSignatureTest::s_trusted;
SigningKit PeerSignatureTest::s_foreign;

TEST_P(PeerSignatureTest, AcceptHookDecidesBeforeAnyMessageIsHandled)
{
    const PeerCase& row = GetParam();
    const std::string peer = m_work.file("peer");
    copyFile(OMVPN_TEST_PEER, peer);
    row.prepare(peer, s_trusted, s_foreign);

    // The test's own thread is blocked in runProgram while the hook and the handler do their work
    // on another, so both lists are guarded.
    std::mutex mutex;
    std::vector<bool> decisions;
    std::vector<std::string> handled;
    std::string requirement = row.requirement;
    addVersionCheckToSignatureRequirement(requirement, kMinimumVersion);

    std::string error;
    auto listener = OM::Xpc::Listener::anonymous(&error);
    ASSERT_TRUE(listener) << error;
    listener->setAcceptHook([&](const std::shared_ptr<OM::Xpc::Connection>& connection) {
        const bool ok = checkSignatureWithConnection(connection, requirement);
        {
            std::lock_guard<std::mutex> lock(mutex);
            decisions.push_back(ok);
        }
        if (!ok)
            return false;
        OM::Xpc::ExportedObject object(OM::Xpc::Interface("CodesignTestProtocol").oneWay("hello:", {OM::Xpc::Arg::String}));
        object.on("hello:", [&](OM::Xpc::Invocation& call) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                handled.push_back(call.args[0].asString());
            }
            call.connection->invalidate(); // lets the peer finish
        });
        connection->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();

    // The peer sends its message right after connecting and exits once the
    // listener has closed the connection (or after 10 s).
    EXPECT_EQ(runProgram({peer, listener->endpoint().hex(), row.name}, 30), 0);
    listener->invalidate();

    std::lock_guard<std::mutex> lock(mutex);
    // Fatal, because decisions[0] is read next; it also shows that the peer reached the hook
    // exactly once.
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0], row.accepted);
    if (row.accepted)
        EXPECT_EQ(handled, std::vector<std::string>{row.name});
    else
        EXPECT_TRUE(handled.empty()) << "a refused peer's message was handled";
}

// A failed ASSERT_TRUE returns only from this helper: the test is marked failed, but its body
// still goes on to run the peer.
void signAs(const std::string& file, const SigningKit& kit, const char* identifier, const char* version)
{
    ASSERT_TRUE(signFile(kit, file, identifier, version));
}

// Signed is the baseline, and each refused row departs from it in one respect, so a wrong result
// points at the condition concerned.
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerSignatureTest,
    ::testing::Values(
        PeerCase{"Signed",
                 [](auto& f, auto& t, auto&) { signAs(f, t, "com.ombrix.client", "2.0.0"); },
                 kRequirement, true},
        PeerCase{"Unsigned", [](auto&, auto&, auto&) {}, kRequirement, false},
        PeerCase{"ChangedAfterSigning",
                 [](auto& f, auto& t, auto&) {
                     // Signing has to come first: signed after the 16 zero bytes were added, the
                     // file would match its signature and be admitted.
                     signAs(f, t, "com.ombrix.client", "2.0.0");
                     writeFile(f, readFile(f) + std::string(16, '\0'), true); // still runs, but not as signed
                 },
                 kRequirement, false},
        PeerCase{"BelowMinimumVersion",
                 [](auto& f, auto& t, auto&) { signAs(f, t, "com.ombrix.client", "1.9.9"); },
                 kRequirement, false},
        PeerCase{"OtherIdentifier",
                 [](auto& f, auto& t, auto&) { signAs(f, t, "com.ombrix.intruder", "2.0.0"); },
                 kRequirement, false},
        PeerCase{"ForeignAnchor",
                 [](auto& f, auto&, auto& u) { signAs(f, u, "com.ombrix.client", "2.0.0"); },
                 kRequirement, false},
        PeerCase{"EmptyRequirement",
                 [](auto& f, auto& t, auto&) { signAs(f, t, "com.ombrix.client", "2.0.0"); },
                 "", false}),
    testsupport::NameOfRow());

} // namespace
