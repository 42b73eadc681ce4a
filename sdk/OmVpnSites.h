// OmVpnSDK::Site and OmVpnSDK::SiteList: the VPN sites the engine offers, in
// the engine's order. A Site keeps a whole copy of the engine's site record;
// its texts are empty rather than null and stay valid while it lives
// unchanged. A list owns its sites; a site taken from a list belongs to it.
#pragma once

#include "OmVpnPrivatePtr.h"
#include "OmVpnSdkExport.h"

#include <cstddef>

namespace OmVpnSDK {

class SitePrivate;
class SiteListPrivate;

class OMVPN_SDK_EXPORT Site {
public:
    Site();
    Site(const Site& other);
    Site(Site&& other) noexcept;
    Site& operator=(const Site& other);
    Site& operator=(Site&& other) noexcept;
    virtual ~Site();

    const char* getId() const;
    const char* getGroupId() const;
    const char* getDisplayNameShort() const;
    const char* getDisplayNameLong() const;
    const char* getDisplayNameLine1() const;
    const char* getDisplayNameLine2() const;
    const char* getFlagId() const;
    // The position the GUI draws the site at: "ui-location" where it is not
    // 0, else the site's own coordinate (each axis on its own).
    double getLatitude() const;
    double getLongitude() const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<SitePrivate> d;
};

class OMVPN_SDK_EXPORT SiteList {
public:
    SiteList();
    // Copies are deep: every site is copied.
    SiteList(const SiteList& other);
    SiteList(SiteList&& other) noexcept;
    SiteList& operator=(const SiteList& other);
    SiteList& operator=(SiteList&& other) noexcept;
    virtual ~SiteList();

    size_t numSites() const;
    // Null when the index is out of range.
    const Site* getSiteAt(size_t index) const;
    // The first site with this id; null for a null id or none.
    const Site* getSite(const char* siteId) const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<SiteListPrivate> d;
};

} // namespace OmVpnSDK
