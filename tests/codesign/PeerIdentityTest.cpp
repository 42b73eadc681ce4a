// A signed peer program against the tricks a local user can play on a
// listener that checks its peers' code signatures: code injected into the
// signed program, a socket an unsigned process hands down to its child
// before it turns into the signed program, a signed copy too large to hash,
// and a check that takes long while other peers wait.
#include "common/VELCodeSignature.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/codesign/tests/CodesignFixture.h"
#include "platform/xpc/XpcListener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace OM::Test;
using namespace std::chrono_literals;

const char* kIdentifier = "com.ombrix.client";
const char* kClientRequirement =
    R"(identifier "com.ombrix.client" and anchor trusted and certificate leaf[subject.OU] = "TEAMA")";

// What the listener decided and handled, shared with its handlers (which may
// run after a test body has returned).
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> decisions;
    std::vector<std::string> handled;
    std::vector<std::string> logLines;
    // Runs first in the accept hook, with the path of the peer's executable.
    std::function<void(const std::string&)> beforeCheck;
    // The "hello:" handler closes its connection once this many decisions
    // were taken (so a test can keep the peer alive until then).
    size_t decisionsBeforeClose = 0;

    template <typename Condition>
    bool waitUntil(Condition condition, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return condition(); });
    }
    void note(const std::function<void()>& change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }
};

class PeerIdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        s_kit = makeSigningKit(s_dir->path(), "TEAMA", "signer");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        OM::SigningAnchor::setPath(s_kit.anchor);
        std::string error;
        m_listener = OM::Xpc::Listener::anonymous(&error);
        ASSERT_TRUE(m_listener) << error;
        std::string requirement = kClientRequirement;
        addVersionCheckToSignatureRequirement(requirement, "2.0.0");
        std::shared_ptr<Record> record = m_record;
        m_listener->setAcceptHook([record, requirement](const std::shared_ptr<OM::Xpc::Connection>& c) {
            std::function<void(const std::string&)> before;
            {
                std::lock_guard<std::mutex> lock(record->mutex);
                before = record->beforeCheck;
            }
            if (before)
                before(c->peer().executablePath());
            const bool ok = checkSignatureWithConnection(c, requirement);
            record->note([&] { record->decisions.push_back(ok); });
            if (!ok)
                return false;
            OM::Xpc::Interface iface("CodesignTestProtocol");
            iface.oneWay("hello:", {OM::Xpc::Arg::String}).method("ping:reply:", {}, {OM::Xpc::Arg::String});
            OM::Xpc::ExportedObject object(iface);
            object.on("hello:", [record](OM::Xpc::Invocation& call) {
                record->note([&] { record->handled.push_back(call.args[0].asString()); });
                size_t wanted;
                {
                    std::lock_guard<std::mutex> lock(record->mutex);
                    wanted = record->decisionsBeforeClose;
                }
                record->waitUntil([&] { return record->decisions.size() >= wanted; }, 10s);
                call.connection->invalidate();  // lets the peer finish
            });
            object.on("ping:reply:", [record](OM::Xpc::Invocation& call) {
                record->note([&] { record->handled.push_back("ping"); });
                call.reply({OM::Xpc::Value("pong")});
            });
            c->setExportedObject(std::move(object));
            return true;
        });
        std::weak_ptr<Record> weak = m_record;
        OM::Log::setLineSink([weak](OM::LogLevel, const std::string& line) {
            if (auto r = weak.lock())
                r->note([&] { r->logLines.push_back(line); });
        });
    }
    void TearDown() override
    {
        m_listener->invalidate();
        OM::Log::restoreConsoleSink();
        OM::SigningAnchor::setPath("");
    }

    // A copy of the peer program, signed as the requirement wants.
    std::string signedPeer(const std::string& name)
    {
        const std::string file = m_work.file(name);
        copyFile(OMVPN_TEST_PEER, file);
        EXPECT_TRUE(signFile(s_kit, file, kIdentifier, "2.0.0"));
        return file;
    }
    std::string endpointHex() const { return m_listener->endpoint().hex(); }

    // Runs a peer to its end (it ends once the listener closed its connection).
    int runPeer(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {})
    {
        testsupport::RunOptions options;
        options.env = env;
        // The instrumented peer refuses to start when a library is loaded
        // before the sanitizer's runtime, as a preloaded one is; told not
        // to check that, it starts and meets the check under test.
        if (testsupport::kSanitized && env.count("LD_PRELOAD"))
            options.env["ASAN_OPTIONS"] = testsupport::asanOptionsWith("verify_asan_link_order=0");
        options.timeout = 30s;
        const testsupport::RunResult result = testsupport::run(argv, options);
        EXPECT_FALSE(result.timedOut) << argv[0];
        return result.exitCode;
    }

    std::vector<bool> decisions()
    {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        return m_record->decisions;
    }
    std::vector<std::string> handled()
    {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        return m_record->handled;
    }
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        for (const auto& line : m_record->logLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    static TempDir* s_dir;
    static SigningKit s_kit;
    TempDir m_work;
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
    std::unique_ptr<OM::Xpc::Listener> m_listener;
};

TempDir* PeerIdentityTest::s_dir = nullptr;
SigningKit PeerIdentityTest::s_kit;

// The signed program is admitted on its own and with a library signed by
// our anchor; a library of anyone else's, loaded or preloaded, and any
// preloading at all, keep it out, also on a connection the library opens
// itself.
TEST_F(PeerIdentityTest, CodeLoadedBesideTheSignedProgramDecidesAdmission)
{
    m_listener->resume();
    const std::string peer = signedPeer("client");
    const std::string library = m_work.file("libextra.so");
    const std::string foreignLibrary = m_work.file("libforeign.so");
    copyFile(OMVPN_TEST_LIBRARY, library);
    copyFile(OMVPN_TEST_LIBRARY, foreignLibrary);
    ASSERT_TRUE(signFile(s_kit, library, "com.ombrix.extra", "2.0.0"));
    const std::string socketName = m_listener->endpoint().socketName();

    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        std::string load;
        bool admitted;
    };
    const Row rows[] = {
        {"SignedProgramAlone", {}, "", true},
        {"WithASignedLibrary", {}, library, true},
        {"WithAForeignLibrary", {}, foreignLibrary, false},
        {"ForeignLibraryPreloadedOpensItsOwnConnection",
         {{"LD_PRELOAD", foreignLibrary}, {"OMVPN_TEST_INJECT_ENDPOINT", socketName}}, "", false},
        {"SignedLibraryPreloaded", {{"LD_PRELOAD", library}}, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_record->note([&] {
            m_record->decisions.clear();
            m_record->handled.clear();
        });
        std::vector<std::string> argv{peer, endpointHex(), row.name};
        if (!row.load.empty())
            argv.push_back(row.load);
        EXPECT_EQ(runPeer(argv, row.env), 0);
        const std::vector<bool> seen = decisions();
        ASSERT_FALSE(seen.empty());
        if (row.admitted) {
            EXPECT_EQ(seen, std::vector<bool>{true});
            EXPECT_EQ(handled(), std::vector<std::string>{row.name});
        } else {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 0);
            EXPECT_TRUE(handled().empty()) << "a refused peer's message was handled";
        }
    }
}

// An unsigned process connects, hands the socket to its child and turns into
// the signed program: the check finds the signed program, but the bytes the
// child sends are not the checked process's, so the connection ends before
// the child's call is served. The signed program itself is served on a
// connection of its own.
TEST_F(PeerIdentityTest, SocketInheritedByAnotherProcessIsClosedOnItsFirstBytes)
{
    const std::string client = signedPeer("client");
    m_record->decisionsBeforeClose = 2;
    testsupport::Child peer({"/usr/bin/python3", OMVPN_FORK_EXEC_PEER, m_listener->endpoint().socketName(), client,
                             endpointHex(), "ForkExec"},
                            {}, m_work.file("fork-exec.out"));
    // The listener starts checking only once the connecting process runs the
    // signed program, as in the attack.
    char resolved[PATH_MAX];
    const std::string clientPath = ::realpath(client.c_str(), resolved) ? resolved : client;
    const std::string exe = "/proc/" + std::to_string(peer.pid()) + "/exe";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(exe.c_str(), target, sizeof(target) - 1);
            return n > 0 && std::string(target, static_cast<size_t>(n)) == clientPath;
        },
        15s))
        << peer.output();
    m_listener->resume();

    ASSERT_TRUE(peer.waitForOutput("child: ", 20s));
    EXPECT_EQ(peer.waitExit(20s), 0) << peer.output();
    EXPECT_NE(peer.output().find("child: closed"), std::string::npos) << peer.output();
    // Both connections passed the signature check: the pinned process is the
    // signed program in both cases.
    EXPECT_EQ(decisions(), (std::vector<bool>{true, true}));
    EXPECT_EQ(handled(), std::vector<std::string>{"ForkExec"});
}

// A signed copy with a 2 GiB sparse tail is refused by its size, without a
// byte of it being hashed.
TEST_F(PeerIdentityTest, CopyOfAnotherSizeIsRefusedBeforeHashing)
{
    m_listener->resume();
    const std::string peer = signedPeer("padded");
    ASSERT_EQ(::truncate(peer.c_str(), 2LL * 1024 * 1024 * 1024), 0);
    EXPECT_EQ(runPeer({peer, endpointHex(), "Padded"}), 0);
    EXPECT_EQ(decisions(), std::vector<bool>{false});
    EXPECT_TRUE(handled().empty());
    EXPECT_TRUE(logged("is 2147483648 bytes, signed as"));
    EXPECT_FALSE(logged("does not match its signature"));
}

// While one peer's check takes long, another connects, is checked, admitted
// and served.
TEST_F(PeerIdentityTest, SlowCheckHoldsUpNoOtherPeer)
{
    const std::string slow = signedPeer("slow");
    const std::string quick = signedPeer("quick");
    bool slowEntered = false;
    m_record->beforeCheck = [this, slow, &slowEntered](const std::string& path) {
        if (path.find("/slow") == std::string::npos)
            return;
        m_record->note([&] { slowEntered = true; });
        // A check that lasts until the other peer was served (or 20 s).
        m_record->waitUntil([&] {
            for (const auto& h : m_record->handled)
                if (h == "Quick")
                    return true;
            return false;
        });
    };
    m_listener->resume();
    testsupport::Child slowPeer({slow, endpointHex(), "Slow"}, {}, m_work.file("slow.out"));
    ASSERT_TRUE(m_record->waitUntil([&] { return slowEntered; }));
    EXPECT_EQ(runPeer({quick, endpointHex(), "Quick"}), 0);
    EXPECT_EQ(slowPeer.waitExit(30s), 0);
    EXPECT_EQ(handled(), (std::vector<std::string>{"Quick", "Slow"}));
    EXPECT_EQ(decisions(), (std::vector<bool>{true, true}));
    std::lock_guard<std::mutex> lock(m_record->mutex);
    m_record->beforeCheck = nullptr;
}

} // namespace
