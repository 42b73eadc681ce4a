// A client's request to the engine as the engine's client IPC server takes
// it from the front door: the bytes of an ordinary request, parsed and
// routed through the request table on the scheduler thread, or of a direct
// request answered through the caller's reply. The first input byte picks
// which, the requester (root, a user, or none known) and whether the build
// lets clients move the backend; the rest are the request's bytes.
//
// Whatever the bytes, the server keeps its trust decisions: protection-log
// operations act on the requester's own account, an event readiness is the
// requester's, the backend moves only for root where the build allows it, a
// flag id is plain, a relayed "foreground" has the one shape the server
// builds, only the requester's uid is registered, and a direct request that
// is answered has an answer.
//
// Links: omvpn_uiipc nlohmann_json::nlohmann_json
#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/VELUiRequestTable.h"
#include "engine/uiipc/tests/UiIpcTestSupport.h"
#include "fuzz/support/FuzzInput.h"
#include "ipc/VELIpcEventMessages.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace {

using uiipctest::RecordingObserver;
using uiipctest::RecordingRegistry;
using uiipctest::SchedulerThread;

// What the current input is, for the checks on the scheduler thread.
struct Requester {
    std::string userId;
    bool overrideAllowed = false;
};
Requester g_requester;

// The recording observer, checking what reaches it.
class CheckingObserver : public RecordingObserver {
public:
    void uiInit(const UiInitInfo& info) override
    {
        if (!mayMoveBackend())
            OMVPN_FUZZ_CHECK(info.backendUrlFromClient.empty() && info.backendCaPemFromClient.empty());
        RecordingObserver::uiInit(info);
    }
    void setServerConfiguration(const std::string& url, const std::string& ca) override
    {
        OMVPN_FUZZ_CHECK(mayMoveBackend());
        RecordingObserver::setServerConfiguration(url, ca);
    }
    void uiReadyForEvent(const std::string& user, const std::string& event) override
    {
        OMVPN_FUZZ_CHECK(user == g_requester.userId);
        RecordingObserver::uiReadyForEvent(user, event);
    }
    void getProtectionLogStatus(const std::string& account, bool forced) override
    {
        OMVPN_FUZZ_CHECK(account == g_requester.userId);
        RecordingObserver::getProtectionLogStatus(account, forced);
    }
    void updateProtectionLogConfig(const std::string& account, bool enabled) override
    {
        OMVPN_FUZZ_CHECK(account == g_requester.userId);
        RecordingObserver::updateProtectionLogConfig(account, enabled);
    }
    void clearProtectionLog(const std::string& account) override
    {
        OMVPN_FUZZ_CHECK(account == g_requester.userId);
        RecordingObserver::clearProtectionLog(account);
    }
    void requestProtectionLog(const std::string& account) override
    {
        OMVPN_FUZZ_CHECK(account == g_requester.userId);
        RecordingObserver::requestProtectionLog(account);
    }
    void getSiteFlag(const std::string& flagId, const std::string& path, bool force) override
    {
        OMVPN_FUZZ_CHECK(VELUiRequestTable::isValidFlagId(flagId));
        RecordingObserver::getSiteFlag(flagId, path, force);
    }

private:
    static bool mayMoveBackend() { return g_requester.userId == "0" && g_requester.overrideAllowed; }
};

struct Server {
    RecordingRegistry registry;
    SchedulerThread scheduler;
    CheckingObserver observer;
    std::atomic<bool> overrideAllowed{false};
    std::unique_ptr<UiIpcServer> server;

    Server()
    {
        UiIpcServer::Options options;
        options.backendOverrideAllowed = [this] { return overrideAllowed.load(); };
        options.networks = [] {
            auto network = std::make_shared<VELNetworkInfoHelper::NetInfo>();
            network->signature = "fuzz";
            network->displayName = "a network";
            return VELNetworkInfoHelper::NetInfoList{network};
        };
        observer.protocolFlags = {{1, true}, {2, false}};
        server = std::make_unique<UiIpcServer>(&scheduler.scheduler, registry, options);
        server->addObserver(&observer);
        OMVPN_FUZZ_CHECK(registry.provider && registry.observer);
    }
};

Server& server()
{
    // Kept for the whole run: its scheduler thread lives as long as the process.
    static Server* made = new Server;
    return *made;
}

// A relayed "foreground" is exactly {"foreground": {"userId": <text>}}.
void checkRelayed(const std::vector<uiipctest::SentEvent>& sent)
{
    for (const auto& event : sent) {
        if (event.type != VELIpcMessageKindRawJson)
            continue;
        const auto document = nlohmann::json::parse(event.bytes, nullptr, false);
        OMVPN_FUZZ_CHECK(document.is_object() && document.size() == 1 && document.contains("foreground"));
        const auto& body = document["foreground"];
        OMVPN_FUZZ_CHECK(body.is_object() && body.size() == 1 && body.contains("userId") && body["userId"].is_string());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Server& s = server();
    omfuzz::FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const std::string bytes = input.rest();
    const std::vector<uint8_t> request(bytes.begin(), bytes.end());
    static const char* const kRequesters[] = {"501", "0", "", "501"};
    g_requester.userId = kRequesters[(choice >> 1) & 3];
    g_requester.overrideAllowed = (choice & 8) != 0;
    s.overrideAllowed = g_requester.overrideAllowed;

    if (choice & 1) {
        std::vector<uint8_t> response;
        if (s.registry.provider->doRequestReceivedExpectingResponse(request, response))
            OMVPN_FUZZ_CHECK(!response.empty());
    } else {
        s.registry.observer->clientRequestReceived(request, false, g_requester.userId);
        OMVPN_FUZZ_CHECK(s.scheduler.drain());
    }
    checkRelayed(s.registry.takeSent());
    for (const std::string& entry : s.registry.takeUserIdLog())
        OMVPN_FUZZ_CHECK(entry == "+" + g_requester.userId);
    s.observer.clear();
    return 0;
}
