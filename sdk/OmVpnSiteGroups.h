// OmVpnSDK::SiteGroup and OmVpnSDK::SiteGroupList: the groups the sites are
// shown in (id and display name), in the engine's order.
#pragma once

#include "OmVpnPrivatePtr.h"
#include "OmVpnSdkExport.h"

#include <cstddef>

namespace OmVpnSDK {

// These stay incomplete for users of the header, so the data members can change without touching
// it. The special members are therefore only declared below and defined where the private classes
// are known.
class SiteGroupPrivate;
class SiteGroupListPrivate;

class OMVPN_SDK_EXPORT SiteGroup {
public:
    SiteGroup();
    SiteGroup(const SiteGroup& other);
    SiteGroup(SiteGroup&& other) noexcept;
    SiteGroup& operator=(const SiteGroup& other);
    SiteGroup& operator=(SiteGroup&& other) noexcept;
    virtual ~SiteGroup();

    const char* getId() const;
    const char* getDisplayName() const;

private:
    // There are no public setters; the id and the name are filled in through this friend.
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<SiteGroupPrivate> d;
};

class OMVPN_SDK_EXPORT SiteGroupList {
public:
    SiteGroupList();
    SiteGroupList(const SiteGroupList& other);
    SiteGroupList(SiteGroupList&& other) noexcept;
    SiteGroupList& operator=(const SiteGroupList& other);
    SiteGroupList& operator=(SiteGroupList&& other) noexcept;
    virtual ~SiteGroupList();

    size_t numGroups() const;
    // Null when the index is out of range; otherwise the list keeps ownership.
    const SiteGroup* getGroupAt(size_t index) const;
    // The first group whose id matches exactly, or null.
    const SiteGroup* getSiteGroup(const char* groupId) const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<SiteGroupListPrivate> d;
};

} // namespace OmVpnSDK
