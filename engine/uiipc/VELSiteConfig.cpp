/*
 * Searches linearly and returns a copy, so the result stays valid when the vector later changes.
 */
#include "engine/uiipc/VELSiteConfig.h"

#include <algorithm>

VELSiteConfigPriv getSiteConfigById(const std::vector<VELSiteConfigPriv>& sites, const std::string& id)
{
    const auto it = std::find_if(sites.begin(), sites.end(), [&](const VELSiteConfigPriv& s) { return s.id == id; });
    return it == sites.end() ? VELSiteConfigPriv() : *it;
}
