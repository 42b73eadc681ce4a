// OmVpnSDK::NetworkInfo and OmVpnSDK::NetworkInfoList: the networks the
// engine knows, as its "networkinfo_list" answer gives them.
#pragma once

#include "OmVpnPrivatePtr.h"
#include "OmVpnSdkExport.h"

#include <cstddef>

namespace OmVpnSDK {

class NetworkInfoPrivate;
class NetworkInfoListPrivate;

class OMVPN_SDK_EXPORT NetworkInfo {
public:
    NetworkInfo();
    NetworkInfo(const NetworkInfo& other);
    NetworkInfo(NetworkInfo&& other) noexcept;
    NetworkInfo& operator=(const NetworkInfo& other);
    NetworkInfo& operator=(NetworkInfo&& other) noexcept;
    virtual ~NetworkInfo();

    const char* getId() const;
    const char* getDisplayName() const;
    const char* getExtraInfo() const;
    bool isTrusted() const;
    bool isWifiNetwork() const;
    bool isConnected() const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<NetworkInfoPrivate> d;
};

class OMVPN_SDK_EXPORT NetworkInfoList {
public:
    NetworkInfoList();
    NetworkInfoList(const NetworkInfoList& other);
    NetworkInfoList(NetworkInfoList&& other) noexcept;
    NetworkInfoList& operator=(const NetworkInfoList& other);
    NetworkInfoList& operator=(NetworkInfoList&& other) noexcept;
    virtual ~NetworkInfoList();

    size_t numNetworks() const;
    const NetworkInfo* getNetworkAt(size_t index) const;
    // The first network with this id; null for a null id or none.
    const NetworkInfo* getNetwork(const char* networkId) const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<NetworkInfoListPrivate> d;
};

} // namespace OmVpnSDK
