// Recording stand-ins for the agent's neighbours. They write what happened
// into one shared journal, so a test sees the order of events, settings
// writes and protocol calls as the agent made them.
#pragma once

#include "common/VELHelperSettingsWriter.h"
#include "engine/core/PvpnAgent.h"
#include "engine/core/PvpnAgentCollaborators.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/Journal.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace agenttest {

using testsupport::Journal;

// Writes like the privileged helper (set and remove, then synchronise) and
// answers at once; journals every string value it writes.
class FakeSettingsHelper : public IVELHelperToolSettingsTransport {
public:
    // The domain must be the one the test reads from, because the writes go to the real
    // preferences code and only the transport is replaced.
    FakeSettingsHelper(std::string domain, std::shared_ptr<Journal> journal)
        : m_domain(std::move(domain)), m_journal(std::move(journal))
    {
    }
    // String values are journalled before the write, for example "setting:RID=abc"; other types
    // and removed keys leave no entry. The reply runs inside this call, before it returns, so a
    // caller must not hold a lock that its reply handler takes. The outcome of the synchronisation
    // reaches the caller through the reply alone, as the return value is true in either case.
    bool writeSettings(const OM::Preferences::ValueMap& values, const std::vector<std::string>& removeKeys,
                       Reply reply) override
    {
        for (const auto& [key, value] : values)
            if (value.type() == OM::PrefType::String)
                m_journal->add("setting:" + key + "=" + value.toString());
        OM::Preferences::setMultiple(values, removeKeys, m_domain, OM::PrefScope::AnyUser);
        reply(OM::Preferences::synchronize(m_domain, OM::PrefScope::AnyUser));
        return true;
    }

private:
    const std::string m_domain;
    std::shared_ptr<Journal> m_journal;
};

// The client side: journals "event:<json>" for catalogue events and
// "raw:<json>" for the engine's own JSON.
class FakeEventSink : public IVELAgentEventSink {
public:
    explicit FakeEventSink(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    bool start() override { return startResult; }
    size_t clientCount() const override { return clients; }
    void sendEventToClients(const std::vector<uint8_t>& bytes, int64_t messageType) override
    {
        // Any type other than the catalogue type is journalled as "raw:". The parse throws on
        // malformed JSON, so a broken message surfaces at the point of sending, after its text has
        // reached the journal.
        const std::string text(bytes.begin(), bytes.end());
        m_journal->add((messageType == kMessageTypeCatalogue ? "event:" : "raw:") + text);
        sent.push_back(nlohmann::json::parse(text));
    }
    // The payloads of the catalogue events with that key, in order.
    std::vector<nlohmann::json> events(const std::string& key) const
    {
        // Looks through raw documents as well, since both kinds end up in sent. The contains check
        // is required: indexing a const JSON object with an absent key is undefined.
        std::vector<nlohmann::json> out;
        for (const auto& doc : sent)
            if (doc.contains(key))
                out.push_back(doc[key]);
        return out;
    }

    // Client requests: answers for one user, journalled as "user:<id>:<json>".
    void sendEventToUser(const std::string& userId, const std::vector<uint8_t>& bytes, int64_t) override
    {
        // Goes to the journal only, so events() does not find answers meant for a single user.
        m_journal->add("user:" + userId + ":" + std::string(bytes.begin(), bytes.end()));
    }

    bool startResult = true;
    // One client is connected by default; set it to 0 to play an agent that nobody listens to.
    size_t clients = 1;
    std::vector<nlohmann::json> sent;

private:
    std::shared_ptr<Journal> m_journal;
};

// Answers from public fields that the test sets beforehand, and records requests in its own lists.
// It has no journal, so the order of its calls relative to journalled events cannot be read from
// here. The containers have no lock, so the test must not read them while another thread may still
// call in.
class FakeProvisioning : public IVELAgentProvisioning {
public:
    bool beginSetup() override { return beginSetupResult; }
    void vpnStateChanged() override { ++stateHookCalls; }
    int credentialsState() const override { return credentials; }
    bool isSetupFinished() const override { return setupFinished; }
    bool createStatusRequest(const std::string& requestId, bool force) override
    {
        // Kept as a pair instead of a text line, so a test can check the id and the force flag
        // separately.
        statusRequests.push_back({requestId, force});
        return true;
    }
    void sendConnectionHealthCheckRequest() override { ++healthChecks; }
    // Provisioning results, post-start set-up and certificate renewal.
    bool isReady() const override { return ready; }
    // Shares setupError with finalizeSetup, so a nonzero value makes both steps fail; setupCalls
    // shows which ones were tried and in what order.
    int updateSetup(const VELClientInitializationParams&) override
    {
        setupCalls.push_back("update");
        return setupError;
    }
    int finalizeSetup(const VELClientInitializationParams&) override
    {
        setupCalls.push_back("finalize");
        return setupError;
    }
    // Derived from sites, so the first addSite call turns it true without a separate flag.
    bool hasSiteList() const override { return !sites.empty(); }
    void doCertRenewal() override { calls.push_back("cert:renewal"); }
    bool createCredentialsRequest() override
    {
        calls.push_back("credentials:request");
        return true;
    }
    void updateServerConfig(const std::string& text, int flags) override
    {
        // The text and the flags are joined by spaces, so updateServerConfig("abc", 2) gives
        // "config:upload abc 2".
        calls.push_back("config:upload " + text + " " + std::to_string(flags));
    }
    void downloadConfigIfNeeded(bool force) override
    {
        calls.push_back(std::string("config:downloadIfNeeded ") + (force ? "1" : "0"));
    }
    bool ready = false;
    int setupError = 0;
    std::vector<std::string> setupCalls;
    std::string protectionLogEnabledSetting() const override { return protectionLogSetting; }
    void stopCurrentProtectionLog() override { ++protectionLogStops; }
    std::string protectionLogSetting = "off";
    int protectionLogStops = 0;
    std::string ipsecLocalIdentifier() const override { return "local-id"; }
    bool isIpSecDisabledByBackend() const override { return ipsecDisabled; }
    bool isOpenVpnTcpOnlyDisabledByBackend() const override { return tcpDisabled; }
    VELSiteConfigPriv getSiteConfigById(const std::string& siteId) const override
    {
        auto it = sites.find(siteId);
        // An unknown id yields a default-constructed site instead of an error, so the caller has
        // to recognise an empty result.
        return it == sites.end() ? VELSiteConfigPriv() : it->second;
    }
    // addSite("de") creates a site named "Site de"; adding the same id again replaces the earlier
    // entry.
    void addSite(const std::string& id)
    {
        VELSiteConfigPriv site;
        site.id = id;
        site.name = "Site " + id;
        sites[id] = site;
    }

    bool beginSetupResult = true;
    int credentials = 0;
    bool setupFinished = false;
    bool ipsecDisabled = false;
    bool tcpDisabled = false;
    int stateHookCalls = 0;
    int healthChecks = 0;
    std::vector<std::pair<std::string, bool>> statusRequests;
    std::map<std::string, VELSiteConfigPriv> sites;

    // Client requests, protection log, sites and flags: each call journalled
    // in `calls` as one line.
    std::vector<VELSiteConfigPriv> siteList() const override
    {
        // The map is sorted by id, so the list comes out in that order whatever the order of the
        // addSite calls.
        std::vector<VELSiteConfigPriv> list;
        for (const auto& entry : sites)
            list.push_back(entry.second);
        return list;
    }
    std::vector<VELSiteGroupPriv> siteGroups() const override { return groups; }
    std::string ipsecCertificateCommonName() const override { return "ipsec-cn"; }
    std::string userAgent() override { return "TestAgent/1.0"; }
    void getProtectionLogStatus(const ProtLogClientInfo& c, bool forced) override
    {
        // The suffix appears only for a forced call, so an exact comparison with the shorter line
        // also proves that force was off.
        calls.push_back("protlog:status " + c.userAccountId + " " + c.hashedUserId + (forced ? " forced" : ""));
    }
    void createProtectionLogConfigRequest(const ProtLogClientInfo& c, bool enabled, bool f2, bool f3) override
    {
        // The last two flags share one " extra" suffix: a test can see that at least one was set,
        // but not which.
        calls.push_back("protlog:config " + c.userAccountId + " " + c.hashedUserId + " enabled=" +
                        (enabled ? "1" : "0") + (f2 || f3 ? " extra" : ""));
    }
    void clearProtectionLogData(const ProtLogClientInfo& c) override
    {
        calls.push_back("protlog:clear " + c.userAccountId + " " + c.hashedUserId);
    }
    void createProtectionLogRequest(const ProtLogClientInfo& c, bool force) override
    {
        calls.push_back("protlog:request " + c.userAccountId + " " + c.hashedUserId + (force ? " force" : ""));
    }
    void clearExpiredProtectionLogData() override { calls.push_back("protlog:clearExpired"); }
    void userInitiatedSettingsToggle() override { calls.push_back("config:toggle"); }
    void languageChanged() override { calls.push_back("config:language"); }
    void updateServerConfigIfNeeded() override { calls.push_back("config:uploadIfNeeded"); }
    bool downloadSiteFlag(const std::string& flagId, const std::string& url, const std::string& agent,
                          const std::string& target, bool force) override
    {
        // Recorded before the answer, so a download refused through acceptDownloads still counts
        // as an attempt.
        calls.push_back("flag:" + flagId + " " + url + " " + agent + " " + target + (force ? " force" : ""));
        return acceptDownloads;
    }
    // Counts the lines that begin with the prefix; rfind from position 0 can match only at the
    // start. Choose the prefix with care: "config:upload" also counts "config:uploadIfNeeded",
    // while "config:upload " with the trailing space does not.
    size_t countCalls(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& c : calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    bool acceptDownloads = true;
    std::vector<VELSiteGroupPriv> groups;
    std::vector<std::string> calls;
};

// Journals requests to start, remove or preset blocking, but does not act on them: blocking and
// allowedAddresses change only when the test sets them.
class FakeKillswitch : public IVELKillswitchHandler {
public:
    explicit FakeKillswitch(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    void startBlockingIfNeeded(bool ikev2) override
    {
        // Counted apart from the journal, so the number remains available when a test clears or
        // filters its entries.
        ++starts;
        m_journal->add(std::string("ks:start ikev2=") + (ikev2 ? "1" : "0"));
    }
    void removeBlockIfNotNeeded() override { m_journal->add("ks:remove"); }
    void handleConnectedStateBlocking(bool) override {}
    bool setLoweredProtectionEnabled(bool enabled) override
    {
        // Reports whether the value changed, not whether it is on. From the default, enabling
        // gives true and enabling again gives false.
        const bool changed = lowered != enabled;
        lowered = enabled;
        return changed;
    }
    bool isLoweredProtectionEnabled() const override { return lowered; }
    void setInitialBlocking(bool initial) override { m_journal->add(std::string("ks:initial=") + (initial ? "1" : "0")); }
    bool hasAllowedAddresses() const override { return allowedAddresses; }
    bool isBlocking() const override { return blocking; }

    bool lowered = false;
    bool allowedAddresses = true;
    bool blocking = false;
    int starts = 0; // startBlockingIfNeeded calls, whatever the journal kept

private:
    std::shared_ptr<Journal> m_journal;
};

class FakeDnsHelper : public IVELDnsHelper {
public:
    explicit FakeDnsHelper(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    bool restoreDnsSettings() override
    {
        // The counterpart of "dns:setup", which the helper tool fake writes; with one shared
        // journal a test can check that restoring follows the set-up.
        m_journal->add("dns:restore");
        return true;
    }

private:
    std::shared_ptr<Journal> m_journal;
};

// Stands for the privileged helper: network set-up succeeds at once, while an upgrade stays open
// until the test invokes the stored completion.
class FakeHelperTool : public IVELAgentHelperToolClient {
public:
    explicit FakeHelperTool(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    bool setupNetwork(bool) override
    {
        m_journal->add("dns:setup");
        return true;
    }
    // Update hand-over: journals the package and keeps the completion so the
    // test plays the helper's answer (or its silence).
    void startUpgrade(const std::string& installerPath, uint32_t requester,
                      std::function<void(bool)> completion) override
    {
        m_journal->add("helper:upgrade " + installerPath + " for " + std::to_string(requester));
        // Nothing is called here. The test must invoke the completion itself, and only after an
        // upgrade has been started, because calling an empty std::function throws. A second
        // upgrade replaces the first completion.
        upgradeCompletion = std::move(completion);
    }
    void setAboutToInstallUpdateCallback(std::function<void()> callback) override
    {
        m_journal->add("helper:aboutToInstallCallback");
        // Kept so the test can announce an imminent installation at a moment of its choosing.
        aboutToInstall = std::move(callback);
    }
    std::string getVpnInterfaceName() override { return vpnInterfaceName; }
    // Empty until a test gives the tunnel interface a name.
    std::string vpnInterfaceName;
    std::function<void(bool)> upgradeCompletion;
    std::function<void()> aboutToInstall;

private:
    std::shared_ptr<Journal> m_journal;
};

class FakeStatusMonitor : public IVELVpnStatusMonitor {
public:
    explicit FakeStatusMonitor(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    void startMonitoring() override { m_journal->add("monitor:start"); }
    void stopMonitoring() override { m_journal->add("monitor:stop"); }
    // Route checks: answered from `routingCorrect`, counted.
    bool isVpnRoutingCorrect() override
    {
        ++routingChecks;
        return routingCorrect;
    }
    // Atomic, as is the counter, so the test can change the answer and read the count while the
    // agent checks routes on another thread.
    std::atomic<bool> routingCorrect{true};
    std::atomic<int> routingChecks{0};

private:
    std::shared_ptr<Journal> m_journal;
};

class FakeAddresses : public IVELNetworkAddressSource {
public:
    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override { return addresses; }
    bool startWatching(std::function<void()> onChange) override
    {
        ++watchStarts;
        // The parameter hides the member of the same name, so this-> is required; without it the
        // callback would be moved onto itself and never stored.
        this->onChange = std::move(onChange);
        return true;
    }
    void stopWatching() override
    {
        ++watchStops;
        // After this the test can no longer play an address change: calling the emptied function
        // would throw.
        onChange = nullptr;
    }
    int watchStarts = 0;
    int watchStops = 0;
    std::function<void()> onChange;
    // A single private IPv4 address on eth0, so the agent sees a working network unless a test
    // empties or replaces the list before playing a change.
    std::vector<VELIpAddressInfo> addresses{{"192.168.1.20", "eth0", VELIpAddressInfo::kFamilyIpv4}};
};

// A protocol object that records its calls and lets the test play the
// tunnel: report it up, or fail the connect call.
class FakeProtocol : public IVELVpnProtocolBase {
public:
    // Keeps references to the state provider and control, not copies, so both must outlive each
    // use of this object, including a late reportTunnelUp.
    FakeProtocol(int type, IVELServiceStateProvider& state, IVELServiceStateControl& control,
                 std::shared_ptr<Journal> journal)
        : m_type(type), m_state(state), m_control(control), m_journal(std::move(journal))
    {
    }
    bool initialize() override
    {
        // Remembered along with the releasing thread, so a test can check that both steps ran on
        // the thread it expects.
        initThread = std::this_thread::get_id();
        return initResult;
    }
    // UDP gives 300 and TCP 200; any other type falls through to 100.
    int getProtocolId() const override { return m_type == kTypeOpenVpnUdp ? 300 : m_type == kTypeOpenVpnTcp ? 200 : 100; }
    int getProtocolType() const override { return m_type; }
    bool connectVpn(const VELSiteConfigPriv& site, const std::string&) override
    {
        // Counted and journalled before the result is returned, so failed attempts are included. A
        // true result means only that the attempt began; the tunnel is not up until the test calls
        // reportTunnelUp.
        ++connects;
        m_journal->add("proto" + std::to_string(m_type) + ":connect " + site.id);
        return connectResult;
    }
    bool disconnectVpn() override
    {
        m_journal->add("proto" + std::to_string(m_type) + ":disconnect");
        return true;
    }
    bool restartVpn() override { return true; }
    bool canStartVpn() override { return canStart; }
    void handleIpAddressChanged() override {}
    bool handleRouteLost() override { return false; }
    std::string getInterfaceIdentifier() override { return std::string(); }
    void releaseAllResources() override
    {
        releaseThread = std::this_thread::get_id();
        m_journal->add("proto" + std::to_string(m_type) + ":release");
    }
    bool removeConfiguration() override { return true; }
    void ensureFullyDisconnected() override { m_journal->add("proto" + std::to_string(m_type) + ":ensureDisconnected"); }
    bool isDriverInstallationNeeded() override { return false; }
    void handleAddedGateway(unsigned long) override {}
    void handleRemovedGateway() override {}
    int routingProblemDetectionDelayInMsecs() override { return 25000; }
    // The exact opposite of isDnsRestoreNeeded: IKEv2 allows the bypass and needs no restore, and
    // for other types it is the reverse.
    bool isDnsBypassAllowed() override { return m_type == kTypeIkev2; }
    bool isDnsRestoreNeeded() override { return m_type != kTypeIkev2; }
    int getMaxAutoRetries() override { return budget; }
    void handleSleepStateChange(bool) override {}
    void handleConnectedStatePeriodicOperations() override {}
    bool getVpnAddressDetails(std::string&, std::string&) override { return false; }
    int getProtocolStatus(VELProtocolStatus& status) override
    {
        // Only the type is filled in; the other fields keep whatever the caller put there.
        status.protocolType = m_type;
        return 0;
    }
    int saveProtocolConfiguration(const VELSiteConfigPriv&, const std::string&) override { return 0; }
    void handleTelemetryListenerUpdated() override {}

    // The tunnel came up: as the real protocols do, only while current.
    bool reportTunnelUp()
    {
        // The provider is asked about this very object, so a protocol the agent has already
        // replaced gets false and leaves the VPN state untouched. That lets a test play a late
        // report from an old connection.
        if (!m_state.isVpnOperationsAllowed(*this))
            return false;
        m_control.setVpnState(PvpnAgent::kVpnStateConnected);
        return true;
    }

    bool initResult = true;
    bool connectResult = true;
    bool canStart = true;
    // The retry limit handed to the agent; lower it to reach the end of the retries in a few
    // steps.
    int budget = 50;
    int connects = 0;
    // Equal to a default-constructed id until initialize has run, which also shows that it was
    // never called.
    std::thread::id initThread;
    std::thread::id releaseThread;

private:
    const int m_type;
    IVELServiceStateProvider& m_state;
    IVELServiceStateControl& m_control;
    std::shared_ptr<Journal> m_journal;
};

// Creates the protocol fakes on the agent's request and keeps hold of them, so a test can reach
// the object the agent is using.
class FakeProtocolFactory : public IVELVpnProtocolFactory {
public:
    explicit FakeProtocolFactory(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    std::shared_ptr<IVELVpnProtocolBase> createProtocol(int type, IVELServiceStateProvider& state,
                                                        IVELServiceStateControl& control) override
    {
        // Tells two failures apart: a type listed here yields no object and no entry in made,
        // while one in failInit yields an object whose initialize returns false.
        if (cannotMake.count(type))
            return nullptr;
        auto protocol = std::make_shared<FakeProtocol>(type, state, control, m_journal);
        // The presence of the key decides; the mapped bool is not read.
        if (failInit.count(type))
            protocol->initResult = false;
        // Holds the newest object of each type. Shared ownership keeps it alive after the agent
        // lets go, so its release thread and counters can still be read; a test that needs an
        // older object must copy its pointer before the next one is made.
        made[type] = protocol;
        return protocol;
    }
    std::map<int, std::shared_ptr<FakeProtocol>> made;
    std::map<int, bool> failInit;
    // Types the build has no protocol for: no object is made.
    std::set<int> cannotMake;

private:
    std::shared_ptr<Journal> m_journal;
};

} // namespace agenttest
