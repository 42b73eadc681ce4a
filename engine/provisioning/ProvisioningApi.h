// The backend API as the provisioning client uses it: every path and the base
// address it goes to.
#pragma once

#include <string>

enum class ProvisioningApi {
    Config,
    ClientConfig,
    Credentials,
    Renew,
    IpsecIdentity,
    ClientStatus,
    Health,
    ProtectionLogConfig,
    ProtectionLog,
    Flag,
};

enum class ProvisioningApiBase {
    Api,                  // the backend's API address
    GatewayWhenConnected, // the in-tunnel gateway while the VPN is connected, else the API address
    Gateway,              // always the in-tunnel gateway
};

struct ProvisioningApiEntry {
    ProvisioningApi api;
    const char* path;
    ProvisioningApiBase base;
};

const ProvisioningApiEntry& provisioningApiEntry(ProvisioningApi api);
