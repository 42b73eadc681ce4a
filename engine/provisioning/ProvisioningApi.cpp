/*
 * Finds, in a fixed table, the path of a backend call and the kind of base address it goes to,
 * leaving the caller to put the address in front.
 */
#include "engine/provisioning/ProvisioningApi.h"

#include <iterator>

namespace {

// Requests made while connected that concern the tunnel's own service go
// through the gateway; everything needed to get a tunnel goes to the API.
const ProvisioningApiEntry kApiTable[] = {
    {ProvisioningApi::Config, "/vel-prov/0/a/config", ProvisioningApiBase::Api},
    {ProvisioningApi::ClientConfig, "/vel-prov/0/a/client-config", ProvisioningApiBase::GatewayWhenConnected},
    {ProvisioningApi::Credentials, "/vel-prov/0/id2", ProvisioningApiBase::Api},
    {ProvisioningApi::Renew, "/vel-prov/0/a/renew", ProvisioningApiBase::Api},
    {ProvisioningApi::IpsecIdentity, "/vel-prov/0/a/ios-id", ProvisioningApiBase::Api},
    {ProvisioningApi::ClientStatus, "/vel-prov/0/a/client-status", ProvisioningApiBase::GatewayWhenConnected},
    {ProvisioningApi::Health, "/vel-data/health", ProvisioningApiBase::Gateway},
    {ProvisioningApi::ProtectionLogConfig, "/vel-prov/0/a/protection-log-config", ProvisioningApiBase::GatewayWhenConnected},
    {ProvisioningApi::ProtectionLog, "/vel-prov/0/a/protection-log", ProvisioningApiBase::GatewayWhenConnected},
    {ProvisioningApi::Flag, "/vel-data/0/flags/globe/0/128x128/", ProvisioningApiBase::Api},
};

} // namespace

const ProvisioningApiEntry& provisioningApiEntry(ProvisioningApi api)
{
    // Rows are matched by their `api` value, not by position, so their order is free.
    for (const auto& entry : kApiTable) {
        if (entry.api == api)
            return entry;
    }
    // A value without a row gets the first row, Config, so a new enumerator needs its own row or
    // its requests go to the config path.
    return kApiTable[0];
}
