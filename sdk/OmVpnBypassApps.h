// OmVpnSDK::VpnBypassAppInfo and OmVpnSDK::VpnBypassAppsList: applications
// whose traffic bypasses the VPN, each given by its path or, for a container
// application, by its id. The list is edited by the GUI and sent to the
// engine whole.
#pragma once

#include "OmVpnPrivatePtr.h"
#include "OmVpnSdkExport.h"

#include <cstddef>

namespace OmVpnSDK {

class VpnBypassAppInfoPrivate;
class VpnBypassAppsListPrivate;

class OMVPN_SDK_EXPORT VpnBypassAppInfo {
public:
    VpnBypassAppInfo();
    VpnBypassAppInfo(const VpnBypassAppInfo& other);
    VpnBypassAppInfo(VpnBypassAppInfo&& other) noexcept;
    VpnBypassAppInfo& operator=(const VpnBypassAppInfo& other);
    VpnBypassAppInfo& operator=(VpnBypassAppInfo&& other) noexcept;
    virtual ~VpnBypassAppInfo();

    // True when the entry names a container application (its id is set).
    bool isContainerApp() const;
    const char* getAppPath() const;
    const char* getAppId() const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<VpnBypassAppInfoPrivate> d;
};

class OMVPN_SDK_EXPORT VpnBypassAppsList {
public:
    VpnBypassAppsList();
    VpnBypassAppsList(const VpnBypassAppsList& other);
    VpnBypassAppsList(VpnBypassAppsList&& other) noexcept;
    VpnBypassAppsList& operator=(const VpnBypassAppsList& other);
    VpnBypassAppsList& operator=(VpnBypassAppsList&& other) noexcept;
    virtual ~VpnBypassAppsList();

    size_t numBypassApps() const;
    const VpnBypassAppInfo* getBypassAppAt(size_t index) const;
    // False for null and for a path (id) already in the list.
    bool addVpnBypassAppWithPath(const char* path);
    bool addVpnBypassAppWithContainerAppId(const char* appId);
    // Removes the entry that is this very object; false when it is not one
    // of this list's entries (an equal entry of another list is not).
    bool removeVpnBypassApp(const VpnBypassAppInfo* app);
    // Remove the first entry with this path (id).
    bool removeVpnBypassAppWithPath(const char* path);
    bool removeVpnBypassAppWithContainerAppId(const char* appId);
    // Sends the whole list to the engine; true when the engine took it.
    bool applyBypassAppChanges();

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<VpnBypassAppsListPrivate> d;
};

} // namespace OmVpnSDK
