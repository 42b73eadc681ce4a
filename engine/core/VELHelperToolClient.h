// VELHelperToolClient: the engine's client of the privileged helper, as far
// as the service's initialisation needs it.
//
// connectToHelperTool makes a privileged connection to the helper's service
// (the listening process must run as root and meet the plugin's signature
// requirement before a byte is sent), checks the helper answers its version,
// and asks it for the engine keychain's secret and the helper's endpoint.
// It tries three times; every call waits at most the helper command time-out
// (10 s), so the whole connection is bounded. The engine never installs the
// helper: a helper that is not there is an empty response.
#pragma once

#include "helper/protocol/VELHelperToolConnection.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct VELHelperToolInitResponse {
    bool connected = false;
    bool versionChecked = false;
    std::string keychainSecret;
    OM::Xpc::Endpoint endpoint;
    int helperStatus = 0;
};

class VELHelperToolClient {
public:
    using InitCompletion = std::function<void(const VELHelperToolInitResponse&)>;

    static VELHelperToolClient& instance();

    // The engine calls it with an empty text, no bytes and installing off;
    // the completion runs exactly once, before init returns.
    void init(const std::string& appPath, const std::vector<uint8_t>& signatureData, bool installAllowed,
              const InitCompletion& completion);
    bool isHelperToolInstalled() const;
    bool installHelperTool();
    void connectToHelperTool(const InitCompletion& completion, int attempts = 3);

    // Hands the telemetry listener to the helper; false on failure or time-out.
    bool setTelemetryListenerEndpoint(const OM::Xpc::Endpoint& endpoint);
    // The running tunnel's interface name, which the helper knows because it
    // runs the tunnel; empty when none runs, the helper cannot be reached or
    // does not answer within the time limit ("wait timeout.").
    std::string getVpnInterfaceName();

    // The helper's service name: the shared helper's when one is set.
    static std::string helperServiceName();

    // Tests: the signature requirement the helper must meet ("" = the plugin's).
    void setPeerRequirementForTesting(std::string requirement);

private:
    // The helper's connection, made on first use (and again when the service
    // name or the requirement changed) with the signature requirement of
    // that moment.
    std::shared_ptr<VELHelperToolConnection> helper();
    bool tryConnect(VELHelperToolInitResponse& response);

    mutable std::recursive_mutex m_mutex;
    bool m_initialised = false;
    bool m_installAllowed = false;
    std::string m_appPath;
    std::vector<uint8_t> m_signatureData;
    std::string m_requirementOverride;
    std::shared_ptr<VELHelperToolConnection> m_helper;
};
