/*
 * Implements the read side of the site types. A site answers from the engine record it holds, and
 * a list answers from its vector of shared sites, giving out plain pointers that the caller does
 * not own.
 */
#include "sdk/OmVpnSites.h"

#include "sdk/OmVpnValuePrivate.h"

#include <cstring>

namespace OmVpnSDK {

Site::Site() = default;
Site::Site(const Site& other) = default;
Site::Site(Site&& other) noexcept = default;
Site& Site::operator=(const Site& other) = default;
Site& Site::operator=(Site&& other) noexcept = default;
Site::~Site() = default;

// This and the text getters below return pointers into the record's strings, so replacing the
// record ends their validity.
const char* Site::getId() const { return d->record.id.c_str(); }
const char* Site::getGroupId() const { return d->record.groupId.c_str(); }
const char* Site::getDisplayNameShort() const { return d->record.displayNameShort.c_str(); }
const char* Site::getDisplayNameLong() const { return d->record.displayNameLong.c_str(); }
const char* Site::getDisplayNameLine1() const { return d->record.displayNameLine1.c_str(); }
const char* Site::getDisplayNameLine2() const { return d->record.displayNameLine2.c_str(); }
const char* Site::getFlagId() const { return d->record.flagId.c_str(); }
// Worked out from the record on each call rather than stored, so it follows a replaced record at
// once.
double Site::getLatitude() const { return getDisplayLatitude(d->record); }
double Site::getLongitude() const { return getDisplayLongitude(d->record); }

SiteList::SiteList() = default;
SiteList::SiteList(const SiteList& other) = default;
SiteList::SiteList(SiteList&& other) noexcept = default;
SiteList& SiteList::operator=(const SiteList& other) = default;
SiteList& SiteList::operator=(SiteList&& other) noexcept = default;
SiteList::~SiteList() = default;

size_t SiteList::numSites() const { return d->sites.size(); }

const Site* SiteList::getSiteAt(size_t index) const
{
    // With 3 sites, index 2 gives the last one and index 3 gives null.
    return index < d->sites.size() ? d->sites[index].get() : nullptr;
}

const Site* SiteList::getSite(const char* siteId) const
{
    if (siteId == nullptr)
        return nullptr;
    // A linear search with an exact, case-sensitive comparison, in list order.
    for (const auto& site : d->sites)
        if (std::strcmp(site->getId(), siteId) == 0)
            return site.get();
    return nullptr;
}

} // namespace OmVpnSDK
