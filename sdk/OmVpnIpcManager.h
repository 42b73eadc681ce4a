// OmVpnIpcManager: the SDK's one channel to the engine service.
//
// It holds the connection to the engine's service (requests travel on it)
// and an anonymous listener on which the engine calls back with events,
// and it starts and stops the telemetry listener. The channel counts as
// open only while a registration succeeded: a refused, wrong-user or
// timed-out registration leaves nothing behind, so the next initialisation
// connects afresh. The engine's user is checked before the first byte goes
// out; every wait is bounded.
//
// When the engine's connection is interrupted or invalidated, the SDK's
// event dispatch receives an engine "error" event with code 104, once; the
// channel does not reconnect by itself (its owner reconnects through
// reconnectUIResponseChannel). stop() ends every connection,
// listener and thread of the channel and joins them (what arrives meanwhile
// is dropped), and then, when it ended a registered channel, hands the
// dispatch that event itself, on the calling thread. At process exit the
// manager is stopped without that event.
#pragma once

#include "sdk/OmVpnIpcData.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class OmVpnIpcManagerPrivate;

class OmVpnIpcManager {
public:
    // Return codes of sendRequest besides the engine's own integers.
    static constexpr int32_t kNoReply = 1000000;
    static constexpr int32_t kNoResponseData = -1;

    // How long the channel waits. The defaults are the product's; tests
    // shorten them.
    struct Timing {
        std::chrono::milliseconds registration{120000};
        std::chrono::milliseconds request{30000};
        std::chrono::milliseconds telemetryRegistration{10000};
        std::chrono::milliseconds helperToolInit{60000};
    };

    // The outcome of the helper-tool client's initialisation.
    struct HelperToolInitResult {
        bool success = false;              // a keychain secret and a helper endpoint arrived
        bool reinstallationNeeded = false;
    };
    using HelperToolInitCallback = std::function<void(const HelperToolInitResult&)>;
    // The helper-tool client, which an in-house build initialises before it
    // connects to the engine: `init` is given the application bundle's path
    // and calls back once; `uninit` ends it. The manager starts with the
    // real client (OmVpnHelperToolSetup); tests may put a stand-in there.
    struct HelperToolClient {
        std::function<void(const std::string& appPath, HelperToolInitCallback callback)> init;
        std::function<void()> uninit;
    };

    static OmVpnIpcManager& instance();

    // Connects and registers; true at once while registered.
    bool initUIResponseChannel();
    // The same for a channel that lost its engine, with the registration's
    // wait bounded by `registrationLimit` too; false without a try once the
    // channel was stopped after `stopsSeen` was read (stopCount), or when
    // the helper-tool client it needs has ended.
    bool reconnectUIResponseChannel(std::chrono::milliseconds registrationLimit, unsigned long stopsSeen);
    // A quiet look (nothing logged, nothing sent) whether the engine's
    // socket accepts a connection now.
    static bool engineAccepts();
    // How many times the channel was stopped so far.
    unsigned long stopCount() const;
    bool isReinstallationNeeded() const;
    // The response (the caller deletes it) with the return code: 0 answered
    // (a type 4 request with its response bytes), -1 a type 4 request
    // answered without data, 1000000 no connection, a failed call or no
    // answer in time, else the engine's integer.
    OmVpnSDK::OmVpnIpcData* sendRequest(const OmVpnSDK::OmVpnIpcData& request);
    void stop();
    // Ends the channel as the process exits: as stop(), but without the
    // connection-lost event, so that nothing reaches objects that go next.
    void stopAtExit();
    bool startTelemetryListener();
    // Always true: later telemetry calls are ignored.
    bool stopTelemetryListener();

    // What the telemetry listener's calls become: the telemetry event to
    // hand to the dispatch; null (and a log line) once the listener was
    // stopped.
    std::unique_ptr<OmVpnSDK::OmVpnIpcData> receivedTelemetryEvent(const std::string& eventId,
                                                                    const std::string& eventData);
    std::unique_ptr<OmVpnSDK::OmVpnIpcData> receivedTelemetryError(const std::string& eventId,
                                                                    const std::string& errorText, bool fatal);

    void setHelperToolClient(HelperToolClient client);
    void setTiming(const Timing& timing);
    // True while registered with the engine.
    bool isConnected() const;
    // The endpoints the engine was handed (hex), for tests that play a
    // peer; empty while there is none.
    std::string eventEndpointForTesting() const;
    std::string telemetryEndpointForTesting() const;

    OmVpnIpcManager(const OmVpnIpcManager&) = delete;
    OmVpnIpcManager& operator=(const OmVpnIpcManager&) = delete;

private:
    OmVpnIpcManager();
    ~OmVpnIpcManager();
    void end(bool atExit);
    bool open(const std::chrono::milliseconds* reconnectLimit, unsigned long stopsSeen);
    static void exitHandler();
    static void registerExitHandler();

    std::unique_ptr<OmVpnIpcManagerPrivate> d;
};
