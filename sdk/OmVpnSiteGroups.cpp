/*
 * Implements the read side of the group types on top of their private data. The special members
 * are defaulted here, where the private classes are complete, so copying and moving behave as
 * OmVpnPrivatePtr defines them.
 */
#include "sdk/OmVpnSiteGroups.h"

#include "sdk/OmVpnValuePrivate.h"

#include <cstring>

namespace OmVpnSDK {

SiteGroup::SiteGroup() = default;
SiteGroup::SiteGroup(const SiteGroup& other) = default;
SiteGroup::SiteGroup(SiteGroup&& other) noexcept = default;
SiteGroup& SiteGroup::operator=(const SiteGroup& other) = default;
SiteGroup& SiteGroup::operator=(SiteGroup&& other) noexcept = default;
SiteGroup::~SiteGroup() = default;

// The pointer leads into the group's own string, so it must not be used after the group is changed
// or destroyed.
const char* SiteGroup::getId() const { return d->id.c_str(); }
const char* SiteGroup::getDisplayName() const { return d->displayName.c_str(); }

SiteGroupList::SiteGroupList() = default;
SiteGroupList::SiteGroupList(const SiteGroupList& other) = default;
SiteGroupList::SiteGroupList(SiteGroupList&& other) noexcept = default;
SiteGroupList& SiteGroupList::operator=(const SiteGroupList& other) = default;
SiteGroupList& SiteGroupList::operator=(SiteGroupList&& other) noexcept = default;
SiteGroupList::~SiteGroupList() = default;

size_t SiteGroupList::numGroups() const { return d->groups.size(); }

const SiteGroup* SiteGroupList::getGroupAt(size_t index) const
{
    // The index is unsigned, so a negative value converted to it becomes huge and gives null as
    // well.
    return index < d->groups.size() ? d->groups[index].get() : nullptr;
}

const SiteGroup* SiteGroupList::getSiteGroup(const char* groupId) const
{
    // strcmp must not be given a null pointer.
    if (groupId == nullptr)
        return nullptr;
    for (const auto& group : d->groups)
        if (std::strcmp(group->getId(), groupId) == 0)
            return group.get();
    return nullptr;
}

} // namespace OmVpnSDK
