// Trusted networks and bypass apps: the stored record checked byte for byte
// against an independent python encoder, the reader on damaged records, the
// kill switch's re-evaluation, and the bypass-apps acknowledgement.
#include "engine/core/tests/agent/AgentRequestsFixture.h"

#include "common/VELSettingsKeys.h"
#include "tests/support/Subprocess.h"

using namespace agenttest;
namespace Keys = VELSettingsKeys;

namespace {

using Net = VELNetworkInfoHelper::NetInfo;

// Requests address an entry by its signature followed directly by its adapter: net("sigA", "en0",
// ...) is "sigAen0" in the tests below.
std::shared_ptr<Net> net(const std::string& sig, const std::string& adapter, const std::string& name, bool trusted,
                         int type = 0, const std::string& extra = std::string())
{
    auto n = std::make_shared<Net>();
    n->signature = sig;
    n->adapter = adapter;
    n->displayName = name;
    n->trusted = trusted;
    n->networkType = type;
    n->extraInfo = extra;
    return n;
}

// The record as python's struct module writes it, from JSON rows
// [id, adapter, name, extra, kind]; printed as hex.
std::string pythonRecord(const nlohmann::json& rows)
{
    // The length prefix counts bytes of UTF-16, not characters: "Café ☕ 𝄞" is 8 characters but 9
    // UTF-16 units, as the last one needs a surrogate pair, so its prefix is 18. The mask lets
    // struct.pack accept a negative kind as its unsigned 32-bit pattern.
    static const char* const kScript = R"PY(
import json, struct, sys
rows = json.load(sys.stdin)
def s(t):
    b = t.encode('utf-16-be')
    return struct.pack('>I', len(b)) + b
out = struct.pack('>III', 0x02C15D6F, 100, len(rows))
for r in rows:
    out += s(r[0]) + s(r[1]) + s(r[2]) + s(r[3]) + b'\x01' + struct.pack('>I', r[4] & 0xffffffff)
sys.stdout.write(out.hex())
)PY";
    // The rows travel as JSON on stdin, which keeps non-ASCII names out of the command line. A
    // failed run does not stop the test here; it shows python's stderr.
    const auto result = testsupport::run({"/usr/bin/python3", "-c", kScript}, rows.dump());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// Lower case, two digits a byte and no separators, to match python's bytes.hex(): 0x6F gives "6f".
std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Records every re-evaluation of the connected-state blocking.
class BlockingKillswitch : public FakeKillswitch {
public:
    using FakeKillswitch::FakeKillswitch;
    void handleConnectedStateBlocking(bool initial) override { calls.push_back(initial); }
    std::vector<bool> calls;
};

// SetUp does not start the agent, so a test can fill `known` first and then call
// startWithNetworks().
class TrustedNetworksFixture : public AgentRequestsFixture {
public:
    void SetUp() override
    {
        AgentRequestsFixture::SetUp();
        blocking = std::make_shared<BlockingKillswitch>(journal);
        // Both pointers name one object: the agent gets it as its kill switch, the tests read its
        // calls. The swap has to precede startWithNetworks(), which builds the agent's
        // collaborators.
        killswitch = blocking;
    }
    PvpnAgentCollaborators collaboratorsWithNetworks()
    {
        auto c = collaborators();
        // Reads `known` at the time of the call, so a test may replace the list while the agent
        // runs. The list is copied but its entries are shared pointers.
        c.knownNetworks = [this] { return known; };
        return c;
    }
    void startWithNetworks()
    {
        agent = std::make_unique<PvpnAgent>(scheduler, collaboratorsWithNetworks());
        ASSERT_TRUE(agent->start());
        server = std::make_unique<UiIpcServer>(scheduler.get(), registry);
        server->addObserver(agent.get());
        // Drops what the start itself produced, so that later counts cover the test's own
        // requests.
        journal->clear();
        events->sent.clear();
    }
    // A setting that was never written gives an empty vector, which differs from the 12-byte
    // record of an empty list.
    std::vector<uint8_t> stored() { return settings->getByteArrayValue(Keys::kTrustedNetworks, {}); }

    VELNetworkInfoHelper::NetInfoList known;
    std::shared_ptr<BlockingKillswitch> blocking;
};

} // namespace

TEST_F(TrustedNetworksFixture, StoredRecordMatchesAnIndependentEncoder)
{
    known = {net("sigA", "en0", "Home Wi-Fi", false, 0), net("sigB", "en1", "Office", true, 2, "floor 3"),
             net("sigC", "en0", "Café ☕ 𝄞", false, 0), net("sigD", "en2", "Guest", false, 1)};
    startWithNetworks();
    // The rows follow the order of `known`, not the order of trusting: sigA comes before sigB
    // although sigB was trusted already. For the id "sigD" the full one would be "sigDen2"; the
    // record is still rewritten, which drops the sigC left by the step before.
    struct Step {
        const char* name;
        const char* uniqueId;
        bool trusted;
        nlohmann::json expectedRows;
    } steps[] = {
        {"trust a new network", "sigAen0", true,
         {{"sigA", "en0", "Home Wi-Fi", "", 0}, {"sigB", "en1", "Office", "floor 3", 2}}},
        {"non-ASCII names", "sigCen0", true,
         {{"sigB", "en1", "Office", "floor 3", 2}, {"sigC", "en0", "Café ☕ 𝄞", "", 0}}},
        {"id without the adapter matches nothing", "sigD", true, {{"sigB", "en1", "Office", "floor 3", 2}}},
        {"untrust the only trusted one", "sigBen1", false, nlohmann::json::array()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The known list keeps only sigB trusted, so each step is independent.
        send("set_trusted_network",
             std::string(R"({"unique_id":")") + step.uniqueId + "\",\"trusted\":" + (step.trusted ? "true" : "false") + "}");
        EXPECT_EQ(hex(stored()), pythonRecord(step.expectedRows));
    }
    EXPECT_EQ(stored().size(), 12u) << "the empty record: magic, version and a zero count";

    // What was written reads back as written.
    known = {net("sigA", "en0", "Home Wi-Fi", false, 0), net("sigC", "en0", "Café ☕ 𝄞", true, 0)};
    // sigC is already trusted in the new list, so trusting sigA must store two entries.
    send("set_trusted_network", R"({"unique_id":"sigAen0","trusted":true})");
    const auto bytes = stored();
    const auto back = VELNetworkInfoHelper::deserializeTrustedNetworks(bytes.data(), bytes.data() + bytes.size());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]->displayName, "Café ☕ 𝄞");
    EXPECT_TRUE(back[0]->trusted && back[1]->trusted);
}

TEST(TrustedNetworkRecord, DamagedRecordsAreReadUpToTheEndOfTheirData)
{
    // One real entry, then the count is raised far beyond what the data holds.
    const auto one = VELNetworkInfoHelper::serializeTrustedNetworks({net("s", "a", "n", true, 0)});
    // By the layout above this entry takes 27 bytes after the 12-byte header: three one-letter
    // strings of 6 bytes, an empty one of 4, the flag byte and the 4-byte kind.
    ASSERT_GT(one.size(), 12u);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t entries;
    };
    // The count is the big-endian word at offset 8, after magic and version: 1000000 is stored as
    // 00 0F 42 40.
    auto withCount = [&](uint32_t count) {
        auto b = one;
        b[8] = count >> 24, b[9] = count >> 16, b[10] = count >> 8, b[11] = count;
        return b;
    };
    auto truncated = one;
    truncated.resize(truncated.size() - 3); // the network kind is cut short
    // The reader has to stop where the data ends, whatever the count says, and keep the entries
    // read so far. A count with the top bit set is taken as negative and gives none. An entry
    // whose strings are complete still counts when its kind is cut.
    Row rows[] = {
        {"empty input", {}, 0},
        {"wrong magic", {0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 0}, 0},
        {"count 2^31-1 with one entry", withCount(0x7fffffff), 1},
        {"count 1000000 with one entry", withCount(1000000), 1},
        {"negative count", withCount(0x80000000u), 0},
        {"kind cut short", truncated, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto list =
            VELNetworkInfoHelper::deserializeTrustedNetworks(row.bytes.data(), row.bytes.data() + row.bytes.size());
        EXPECT_EQ(list.size(), row.entries);
    }
}

TEST_F(TrustedNetworksFixture, KillswitchReevaluatesOnlyWhileConnectedWithKillswitchOn)
{
    known = {net("sigA", "en0", "Home", false)};
    startWithNetworks();
    struct Step {
        const char* name;
        bool connected;
        bool killswitchOn;
        size_t reevaluations;
    } steps[] = {
        {"off, kill switch on", false, true, 0},
        {"connected, kill switch off", true, false, 0},
        {"connected, kill switch on", true, true, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        settings->setBoolValue(Keys::kKillSwitchEnabled, step.killswitchOn);
        if (step.connected && !agent->isVpnConnected()) {
            agent->uiConnectVpn("de1");
            ASSERT_TRUE(udp().reportTunnelUp());
        }
        // Cleared after the connect, so that a re-evaluation caused by connecting is not counted.
        blocking->calls.clear();
        send("set_trusted_network", R"({"unique_id":"sigAen0","trusted":true})");
        // Builds a vector of `reevaluations` false values: 1 expects a single call with initial ==
        // false. In the third step sigA is already in the stored record, so the call must not
        // depend on the record changing.
        EXPECT_EQ(blocking->calls, std::vector<bool>(step.reevaluations, false));
    }
}

TEST_F(TrustedNetworksFixture, BypassAppsWhileOffQueueOneDriverTaskAndPushStatus)
{
    startWithNetworks();
    // Queues the task for 200 ms. The second request at 100 ms must not restart the delay: the
    // task would then be due at 300 ms and still be queued at the last check of this part.
    send("set_bypass_apps", R"({"bypass_apps":["com.example.a","com.example.b"]})");
    advance(100);
    send("set_bypass_apps", R"({"bypass_apps":[]})");
    EXPECT_TRUE(scheduler->hasTask("wfpcalloutdriverinstall"));
    EXPECT_EQ(eventCount("current_service_status"), 2u);
    advance(100);
    EXPECT_FALSE(scheduler->hasTask("wfpcalloutdriverinstall")) << "one task, run 200 ms after the first request";

    // The tunnel is not reported up, so the agent stays in the connecting state. Events are
    // cleared afterwards to leave out the status pushes of the connect itself.
    agent->uiConnectVpn("de1");
    events->sent.clear();
    send("set_bypass_apps", R"({"bypass_apps":["com.example.a"]})");
    EXPECT_FALSE(scheduler->hasTask("wfpcalloutdriverinstall")) << "connecting: no driver task";
    EXPECT_EQ(eventCount("current_service_status"), 1u);
}
