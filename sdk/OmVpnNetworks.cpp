/*
 * Gives read access to the networks held in the private records behind d, whose complete types the
 * defaulted special members need here. The getters return raw strings and the list returns raw
 * pointers; both are views into a record that the caller does not own, so it must not free them or
 * rely on them once the object has been assigned to or destroyed.
 */
#include "sdk/OmVpnNetworks.h"

#include "sdk/OmVpnValuePrivate.h"

#include <cstring>

namespace OmVpnSDK {

NetworkInfo::NetworkInfo() = default;
NetworkInfo::NetworkInfo(const NetworkInfo& other) = default;
NetworkInfo::NetworkInfo(NetworkInfo&& other) noexcept = default;
NetworkInfo& NetworkInfo::operator=(const NetworkInfo& other) = default;
NetworkInfo& NetworkInfo::operator=(NetworkInfo&& other) noexcept = default;
NetworkInfo::~NetworkInfo() = default;

const char* NetworkInfo::getId() const { return d->id.c_str(); }
const char* NetworkInfo::getDisplayName() const { return d->displayName.c_str(); }
const char* NetworkInfo::getExtraInfo() const { return d->extraInfo.c_str(); }
bool NetworkInfo::isTrusted() const { return d->trusted; }
bool NetworkInfo::isWifiNetwork() const { return d->wifi; }
bool NetworkInfo::isConnected() const { return d->connected; }

NetworkInfoList::NetworkInfoList() = default;
NetworkInfoList::NetworkInfoList(const NetworkInfoList& other) = default;
NetworkInfoList::NetworkInfoList(NetworkInfoList&& other) noexcept = default;
NetworkInfoList& NetworkInfoList::operator=(const NetworkInfoList& other) = default;
NetworkInfoList& NetworkInfoList::operator=(NetworkInfoList&& other) noexcept = default;
NetworkInfoList::~NetworkInfoList() = default;

size_t NetworkInfoList::numNetworks() const { return d->networks.size(); }

const NetworkInfo* NetworkInfoList::getNetworkAt(size_t index) const
{
    // Valid indexes run from 0 to the size minus 1: with two networks, index 2 gives null instead
    // of reading past the end.
    return index < d->networks.size() ? d->networks[index].get() : nullptr;
}

const NetworkInfo* NetworkInfoList::getNetwork(const char* networkId) const
{
    // strcmp needs two real strings, so a null id is answered here. The match below is exact, case
    // included.
    if (networkId == nullptr)
        return nullptr;
    for (const auto& network : d->networks)
        if (std::strcmp(network->getId(), networkId) == 0)
            return network.get();
    return nullptr;
}

} // namespace OmVpnSDK
