// VELHelperToolClient: the process-wide client of the privileged helper.
//
// The GUI (through the SDK) runs it as a user connection, which may install
// the helper; the engine service runs it as a service connection, which
// talks the helper's service table and never installs. init() prepares the
// client and connects; every command then reaches the helper through the
// current connection, or through a new one when there is none.
//
// Connecting ("the handshake"): the helper's listener must run as root and
// its signature must meet the plugin's requirement before a single byte is
// sent; it then answers its version and endpoint, and the migration request
// with the product keychain's secret. A helper that is not root, of another
// version or badly signed is re-installed once per attempt (user connection
// only). Each handshake message waits at most the handshake limit (10 s). A
// failed attempt is retried on the retry queue: four tries, the retry
// interval (2 s) apart, then "Unable to connect to helper tool" and an empty
// response. Every attempt, retry and re-installation runs on that one
// serial queue, so attempts never overlap.
//
// Commands: the asynchronous ones call their callback exactly once with a
// record (on the connection's queue, the retry queue or the caller's thread;
// gatherDiagnostics on the main queue); the synchronous ones wait at most the
// command limit (10 s) and give their default when no reply came in time,
// dropping a later reply ("wait timeout. ignore callback").
//
// The helper's events reach the termination and update callbacks on the
// main queue (setMainQueue); the callbacks stay set across reconnections.
//
// The program loads its customization (the version the helper must have)
// and its plugin (the helper's names and signature requirement) first.
#pragma once

#include "platform/prefs/Preferences.h"
#include "platform/xpc/XpcEndpoint.h"
#include "sdk/helpertool/VELHelperToolInstaller.h"
#include "sdk/helpertool/VELHelperToolResponses.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OM::Xpc {
class Connection;
}

class VELHelperToolMainQueue;
class VELHelperToolClientPrivate;

class VELHelperToolClient {
public:
    using InitCallback = std::function<void(VELHelperToolInitResponse&)>;
    using EventCallback = std::function<void(VELHelperToolClientEventArgs&)>;
    using LaunchOpenVpnCallback = std::function<void(VELHelperToolLaunchOpenVpnResponse&)>;
    using DiagnosticsCallback = std::function<void(VELHelperToolDiagnosticsResponse&)>;
    using TerminationCallback = std::function<void(int32_t pid, int32_t exitCode)>;
    using AboutToInstallUpdateCallback = std::function<void()>;

    // What the product never changes and tests shorten or redirect.
    struct Options {
        std::chrono::milliseconds commandTimeLimit{10000};
        std::chrono::milliseconds handshakeTimeLimit{10000};
        std::chrono::milliseconds retryInterval{2000};
        int connectRetries = 3;
        VELHelperToolInstallTools installTools;
        // Empty: the plugin's requirement with its minimum version.
        std::string peerRequirement;
    };

    static VELHelperToolClient& instance();

    VELHelperToolClient();
    explicit VELHelperToolClient(Options options);
    ~VELHelperToolClient();
    VELHelperToolClient(const VELHelperToolClient&) = delete;
    VELHelperToolClient& operator=(const VELHelperToolClient&) = delete;

    // Set before init; later connections use the new values.
    void setOptions(const Options& options);
    // Where the helper's events and diagnostics results run (the program's
    // main thread). Without one they run on the thread that delivers them.
    void setMainQueue(std::shared_ptr<VELHelperToolMainQueue> queue);

    // The outcome reaches `callback` exactly once: at the end of the attempt
    // and its retries, or empty at uninit when it is still pending.
    void init(const std::string& appPath, const std::vector<uint8_t>& migrationCertificate, bool isUserConnection,
              InitCallback callback);
    void uninit();
    // The current connection; null when there is none.
    std::shared_ptr<OM::Xpc::Connection> connection() const;

    // Asynchronous commands.
    void launchOpenVpn(LaunchOpenVpnCallback callback);
    void setOpenVpnConfig(const std::string& configuration, EventCallback callback);
    void stopOpenVpn(EventCallback callback);
    void setupApp(EventCallback callback);
    void storeClientCertificate(const std::string& certificatePem, EventCallback callback);
    void storeIpsecData(const char* identityData, const char* passphrase, const char* localIdentifier,
                        EventCallback callback);
    void createIkeAgentPlist(EventCallback callback);
    // Hands the package at `packagePath` over to be installed; the helper
    // opens it with the rights of the user `requester` on the engine's
    // connection (the user who named it to the engine), and with the
    // client's own on a user's connection, where `requester` is not sent.
    void startUpgrade(const std::string& packagePath, uint32_t requester, EventCallback callback);
    void writeSettingsAsync(const OM::Preferences::ValueMap& values, const std::vector<std::string>& keysToRemove,
                            EventCallback callback);
    void gatherDiagnostics(DiagnosticsCallback callback);

    // Synchronous commands.
    bool writeSettings(const OM::Preferences::ValueMap& values, const std::vector<std::string>& keysToRemove);
    bool isKillSwitchEnabled();
    void enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses, bool dnsBypassAllowed,
                          bool isInitial, bool isLoweredProtection, bool isIkev2InUse);
    std::string getVpnInterfaceName();
    std::string createTemporaryPrivateKey();
    bool startUsingTemporaryPrivateKey(const std::string& certificate);
    bool startVpnService();
    bool setupNetwork(bool forVpn);
    bool setTelemetryListenerEndpoint(const OM::Xpc::Endpoint& endpoint);

    // The helper's events.
    void setOpenVpnTerminatedCallback(TerminationCallback callback);
    void setAboutToInstallUpdateCallback(AboutToInstallUpdateCallback callback);

private:
    std::unique_ptr<VELHelperToolClientPrivate> d;
};
