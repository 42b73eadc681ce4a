// OmVpnValueAccess: what the SDK itself does with its value classes beyond
// their public accessors: filling them from the engine's messages, keeping
// its cached lists and handing out copies. Not exported.
#pragma once

#include "sdk/OmVpnBypassApps.h"
#include "sdk/OmVpnEventValues.h"
#include "sdk/OmVpnNetworks.h"
#include "sdk/OmVpnSiteGroups.h"
#include "sdk/OmVpnSites.h"

#include "ipc/VELSiteList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class VELBypassAppInfo;

namespace OmVpnSDK {

class OmVpnValueAccess {
public:
    // The site list from the engine's records. Unchanged (false) when the
    // counts match, every record has the id and revision id of the site at
    // its index and the first long display names agree; otherwise every
    // site is replaced in record order (true).
    static bool updateSiteList(SiteList& list, const std::vector<VELSiteConfigPriv>& records);
    // The same rule, with `from`'s sites as the records.
    static bool copySiteList(SiteList& to, const SiteList& from);
    static const VELSiteConfigPriv& siteRecord(const Site& site);
    static void setSiteRecord(Site& site, const VELSiteConfigPriv& record);

    // (id, display name) pairs; unchanged when every pair equals the group
    // at its index, else all groups are replaced.
    static bool updateSiteGroupList(SiteGroupList& list,
                                    const std::vector<std::pair<std::string, std::string>>& groups);
    static bool copySiteGroupList(SiteGroupList& to, const SiteGroupList& from);

    static void appendNetwork(NetworkInfoList& list, const std::string& id, const std::string& displayName,
                              const std::string& extraInfo, bool trusted, bool wifi, bool connected);

    // A container application with an id matches by id, any other entry by
    // path; an entry with neither matches nothing.
    static std::shared_ptr<VpnBypassAppInfo> makeBypassApp(const std::string& path, const std::string& appId);
    static bool matchesIdentifier(const VpnBypassAppInfo& app, const VELBypassAppInfo& identifier);
    // The list from the engine's identifiers ("t1_<path>", "t2_<id>");
    // unparsable ones are skipped. False (unchanged) when the list already
    // holds exactly those entries in that order.
    static bool updateBypassAppsList(VpnBypassAppsList& list, const std::vector<std::string>& identifiers);
    // The identifiers of the list's entries, in order.
    static std::vector<std::string> bypassIdentifiers(const VpnBypassAppsList& list);

    static void setStatistics(ProtectionFeatureStatistics& statistics, int64_t trackingAttempts,
                              int64_t harmfulSites);

    static void setClientMessage(ClientMessage& message, const std::string& motdId, const std::string& title,
                                 const std::string& text, const std::string& linkText, const std::string& linkUrl,
                                 bool upgradeRequired);
    static const std::string& motdId(const ClientMessage& message);

    static void setTelemetryEvent(TelemetryEventData& event, const std::string& eventId,
                                  const std::string& contextData, const std::string& errorText,
                                  int32_t errorCategory);
};

// What ClientMessage::acknowledgeMessage hands the message to once the
// engine was told: the SDK implementation removes it from its pending
// messages (which deletes it). Until one is installed the message stays
// where it is.
using ClientMessageReleaser = std::function<void(ClientMessage* message)>;
void setClientMessageReleaser(ClientMessageReleaser releaser);

} // namespace OmVpnSDK
