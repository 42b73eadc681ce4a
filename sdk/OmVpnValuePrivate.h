// The private records of the SDK's value classes, for their sources and for
// OmVpnValueAccess; never part of the exported API.
#pragma once

#include "ipc/VELSiteList.h"
#include "sdk/OmVpnBypassApps.h"
#include "sdk/OmVpnEventValues.h"
#include "sdk/OmVpnNetworks.h"
#include "sdk/OmVpnSiteGroups.h"
#include "sdk/OmVpnSites.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OmVpnSDK {

// Copies of a list's private record copy its elements, so two lists never
// share one.
template <class T>
std::vector<std::shared_ptr<T>> deepCopy(const std::vector<std::shared_ptr<T>>& items)
{
    // The result owns new objects but keeps the order and length of the source; an empty source
    // gives an empty vector.
    std::vector<std::shared_ptr<T>> copy;
    copy.reserve(items.size());
    // Every pointer is dereferenced without a check, so a list must not hold a null entry. How
    // deep the copy goes below the element is up to T's own copy constructor.
    for (const auto& item : items)
        copy.push_back(std::make_shared<T>(*item));
    return copy;
}

class SitePrivate {
public:
    VELSiteConfigPriv record;
};

class SiteListPrivate {
public:
    // Spelled out because declaring the copy constructor below suppresses the implicit default
    // one.
    SiteListPrivate() = default;
    // A member-wise copy would duplicate only the shared_ptrs, and a change to a Site through one
    // list would then show in the other.
    SiteListPrivate(const SiteListPrivate& other) : sites(deepCopy(other.sites)) {}
    std::vector<std::shared_ptr<Site>> sites;
};

class SiteGroupPrivate {
public:
    std::string id;
    std::string displayName;
};

class SiteGroupListPrivate {
public:
    SiteGroupListPrivate() = default;
    SiteGroupListPrivate(const SiteGroupListPrivate& other) : groups(deepCopy(other.groups)) {}
    std::vector<std::shared_ptr<SiteGroup>> groups;
};

class NetworkInfoPrivate {
public:
    std::string id;
    std::string displayName;
    std::string extraInfo;
    // The flags need initialisers: unlike the strings, a plain bool would be indeterminate in a
    // default-constructed record.
    bool trusted = false;
    bool wifi = false;
    bool connected = false;
};

class NetworkInfoListPrivate {
public:
    NetworkInfoListPrivate() = default;
    NetworkInfoListPrivate(const NetworkInfoListPrivate& other) : networks(deepCopy(other.networks)) {}
    std::vector<std::shared_ptr<NetworkInfo>> networks;
};

class VpnBypassAppInfoPrivate {
public:
    std::string path;
    std::string appId;
};

class VpnBypassAppsListPrivate {
public:
    VpnBypassAppsListPrivate() = default;
    VpnBypassAppsListPrivate(const VpnBypassAppsListPrivate& other) : apps(deepCopy(other.apps)) {}
    std::vector<std::shared_ptr<VpnBypassAppInfo>> apps;
};

class ProtectionFeatureStatisticsPrivate {
public:
    // Both counters start at zero, so a record that was not filled yet reads as no blocked
    // attempts instead of an indeterminate number.
    int64_t trackingAttempts = 0;
    int64_t harmfulSites = 0;
};

class ClientMessagePrivate {
public:
    std::string motdId;
    std::string title;
    std::string text;
    std::string linkText;
    std::string linkUrl;
    bool upgradeRequired = false;
};

class TelemetryEventDataPrivate {
public:
    std::string eventId;
    std::string contextData;
    std::string errorText;
    int32_t errorCategory = 0;
};

} // namespace OmVpnSDK
