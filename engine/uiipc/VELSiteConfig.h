// Looking up the engine's site records. The records themselves
// (VELSiteConfigPriv with its VELSiteOpenVpnPort entries, VELSiteGroupPriv)
// are the catalogue's, shared with the clients' reader.
#pragma once

#include "ipc/VELSiteList.h"

#include <string>
#include <vector>

// A copy of the first record whose id equals `id` byte for byte, or a
// default record (empty id) when there is none. Callers test the id.
VELSiteConfigPriv getSiteConfigById(const std::vector<VELSiteConfigPriv>& sites, const std::string& id);
