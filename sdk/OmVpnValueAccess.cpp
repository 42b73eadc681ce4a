/*
 * Fills, compares and copies the SDK's public value objects through their private data, which
 * their own interfaces do not let callers write. The list updates compare first, replace the
 * content only on a difference and return whether they did, so a caller can tell a real change
 * from a repeat. The remaining setters overwrite without comparing. Bypass apps are translated
 * both ways between list entries and the engine's text identifiers.
 */
#include "sdk/OmVpnValueAccess.h"

#include "cruntime/sdk/VELBypassAppInfo.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnValuePrivate.h"

namespace OmVpnSDK {

namespace {

const char* const kValueAccessComponent = "VpnBypassAppsList";

// The site-list rule: the lists agree when ids and revision ids agree at
// every index and so does the first long display name. The other display
// names change only together with a revision.
bool sameSites(const std::vector<std::shared_ptr<Site>>& sites, const std::vector<const VELSiteConfigPriv*>& records)
{
    // Equal sizes are what make the indexing in the loop and the front() calls below valid.
    if (sites.size() != records.size())
        return false;
    for (size_t i = 0; i < records.size(); ++i) {
        const VELSiteConfigPriv& current = OmVpnValueAccess::siteRecord(*sites[i]);
        if (current.id != records[i]->id || current.revId != records[i]->revId)
            return false;
    }
    // Two empty lists are the same; testing that first keeps front() from being called on an empty
    // vector.
    return records.empty()
        || OmVpnValueAccess::siteRecord(*sites.front()).displayNameLong == records.front()->displayNameLong;
}

// Returns true only when the content was replaced. New Site objects are then made for every
// record, even unchanged ones, so pointers taken from the list earlier must not be kept across an
// update.
bool replaceSites(std::vector<std::shared_ptr<Site>>& sites, const std::vector<const VELSiteConfigPriv*>& records)
{
    if (sameSites(sites, records))
        return false;
    // Built aside and swapped in at the end, so an exception on the way leaves the old list whole.
    std::vector<std::shared_ptr<Site>> replaced;
    replaced.reserve(records.size());
    for (const VELSiteConfigPriv* record : records) {
        auto site = std::make_shared<Site>();
        OmVpnValueAccess::setSiteRecord(*site, *record);
        replaced.push_back(std::move(site));
    }
    sites.swap(replaced);
    return true;
}

} // namespace

// The reference leads into the site itself and lasts no longer than the site does.
const VELSiteConfigPriv& OmVpnValueAccess::siteRecord(const Site& site)
{
    return site.d->record;
}

void OmVpnValueAccess::setSiteRecord(Site& site, const VELSiteConfigPriv& record)
{
    site.d->record = record;
}

bool OmVpnValueAccess::updateSiteList(SiteList& list, const std::vector<VELSiteConfigPriv>& records)
{
    // Pointers let this function and copySiteList share replaceSites without copying records just
    // to compare them. They are used only during the call, and a replaced site gets its own copy
    // of the record.
    std::vector<const VELSiteConfigPriv*> pointers;
    pointers.reserve(records.size());
    for (const auto& record : records)
        pointers.push_back(&record);
    return replaceSites(list.d->sites, pointers);
}

bool OmVpnValueAccess::copySiteList(SiteList& to, const SiteList& from)
{
    // Copying a list onto itself changes nothing, so it reports false.
    if (&to == &from)
        return false;
    std::vector<const VELSiteConfigPriv*> pointers;
    pointers.reserve(from.d->sites.size());
    for (const auto& site : from.d->sites)
        pointers.push_back(&site->d->record);
    return replaceSites(to.d->sites, pointers);
}

bool OmVpnValueAccess::updateSiteGroupList(SiteGroupList& list,
                                           const std::vector<std::pair<std::string, std::string>>& groups)
{
    auto& current = list.d->groups;
    bool same = current.size() == groups.size();
    // The loop stops at the first difference and does not start when the sizes differ, which keeps
    // current[i] in range. With 2 current and 3 new groups, same is false from the start and the
    // list is rebuilt. The same groups in another order also count as a change.
    for (size_t i = 0; same && i < groups.size(); ++i)
        same = current[i]->d->id == groups[i].first && current[i]->d->displayName == groups[i].second;
    if (same)
        return false;
    std::vector<std::shared_ptr<SiteGroup>> replaced;
    replaced.reserve(groups.size());
    for (const auto& [id, displayName] : groups) {
        auto group = std::make_shared<SiteGroup>();
        group->d->id = id;
        group->d->displayName = displayName;
        replaced.push_back(std::move(group));
    }
    current.swap(replaced);
    return true;
}

bool OmVpnValueAccess::copySiteGroupList(SiteGroupList& to, const SiteGroupList& from)
{
    if (&to == &from)
        return false;
    // The groups are first copied out as pairs, so the comparison and replacement rules stay in
    // updateSiteGroupList alone.
    std::vector<std::pair<std::string, std::string>> groups;
    groups.reserve(from.d->groups.size());
    for (const auto& group : from.d->groups)
        groups.emplace_back(group->d->id, group->d->displayName);
    return updateSiteGroupList(to, groups);
}

// Adds to the end without looking for an entry with the same id; a caller that refreshes a list
// has to start from an empty one.
void OmVpnValueAccess::appendNetwork(NetworkInfoList& list, const std::string& id, const std::string& displayName,
                                     const std::string& extraInfo, bool trusted, bool wifi, bool connected)
{
    auto network = std::make_shared<NetworkInfo>();
    network->d->id = id;
    network->d->displayName = displayName;
    network->d->extraInfo = extraInfo;
    network->d->trusted = trusted;
    network->d->wifi = wifi;
    network->d->connected = connected;
    list.d->networks.push_back(std::move(network));
}

std::shared_ptr<VpnBypassAppInfo> OmVpnValueAccess::makeBypassApp(const std::string& path, const std::string& appId)
{
    auto app = std::make_shared<VpnBypassAppInfo>();
    app->d->path = path;
    app->d->appId = appId;
    return app;
}

// Compares the value only, by application id for a container app and by path for others. It does
// not look at the identifier's kind, so a caller that may hold either kind has to compare that as
// well.
bool OmVpnValueAccess::matchesIdentifier(const VpnBypassAppInfo& app, const VELBypassAppInfo& identifier)
{
    if (app.isContainerApp())
        return app.d->appId == identifier.getValue();
    // An app without a path matches nothing, not even an empty identifier value.
    return !app.d->path.empty() && app.d->path == identifier.getValue();
}

bool OmVpnValueAccess::updateBypassAppsList(VpnBypassAppsList& list, const std::vector<std::string>& identifiers)
{
    // Identifiers that cannot be parsed or are not valid are dropped before the comparison. Three
    // texts with one bad one leave two entries, and a list already holding those two in that order
    // counts as unchanged.
    std::vector<std::shared_ptr<VELBypassAppInfo>> parsed;
    for (const auto& text : identifiers) {
        auto info = VELBypassAppInfo::createFromIpcFormattedIdentifier(text);
        if (info && info->isValid())
            parsed.push_back(std::move(info));
    }
    const auto& apps = list.d->apps;
    bool same = apps.size() == parsed.size();
    for (size_t i = 0; same && i < parsed.size(); ++i) {
        const bool container = parsed[i]->getKind() == VELBypassAppInfo::KindApplicationId;
        // The kinds are compared first because matchesIdentifier ignores them; otherwise a path
        // equal to an application id would pass as the same app.
        same = apps[i]->isContainerApp() == container && matchesIdentifier(*apps[i], *parsed[i]);
    }
    if (same)
        return false;
    // The entries are rebuilt through the list's own add methods, in the order of the identifiers.
    // Unlike the site lists, this one is emptied in place before it is refilled.
    list.d->apps.clear();
    for (const auto& info : parsed) {
        if (info->getKind() == VELBypassAppInfo::KindApplicationId)
            list.addVpnBypassAppWithContainerAppId(info->getValue().c_str());
        else
            list.addVpnBypassAppWithPath(info->getValue().c_str());
    }
    return true;
}

// The reverse of updateBypassAppsList: each app becomes one identifier text, with its kind taken
// from isContainerApp and the list's order kept.
std::vector<std::string> OmVpnValueAccess::bypassIdentifiers(const VpnBypassAppsList& list)
{
    std::vector<std::string> identifiers;
    for (const auto& app : list.d->apps) {
        std::shared_ptr<VELBypassAppInfo> info;
        if (app->isContainerApp()) {
            OmVpnLog::info(kValueAccessComponent, "vpn bypass app with id:%s", app->getAppId());
            info = VELBypassAppInfo::create(VELBypassAppInfo::KindApplicationId, app->d->appId);
        } else {
            OmVpnLog::info(kValueAccessComponent, "vpn bypass app with path:%s", app->getAppPath());
            info = VELBypassAppInfo::create(VELBypassAppInfo::KindApplicationPath, app->d->path);
        }
        identifiers.push_back(info->getIpcIdentifier());
    }
    return identifiers;
}

void OmVpnValueAccess::setStatistics(ProtectionFeatureStatistics& statistics, int64_t trackingAttempts,
                                     int64_t harmfulSites)
{
    statistics.d->trackingAttempts = trackingAttempts;
    statistics.d->harmfulSites = harmfulSites;
}

// Overwrites all six fields, so nothing of an earlier message remains when the object is used
// again.
void OmVpnValueAccess::setClientMessage(ClientMessage& message, const std::string& motdId, const std::string& title,
                                        const std::string& text, const std::string& linkText,
                                        const std::string& linkUrl, bool upgradeRequired)
{
    message.d->motdId = motdId;
    message.d->title = title;
    message.d->text = text;
    message.d->linkText = linkText;
    message.d->linkUrl = linkUrl;
    message.d->upgradeRequired = upgradeRequired;
}

// Returns a reference into the message, valid only while the message exists.
const std::string& OmVpnValueAccess::motdId(const ClientMessage& message)
{
    return message.d->motdId;
}

// Sets all four fields together; an event without an error still needs values for the error text
// and category, or it would keep old ones.
void OmVpnValueAccess::setTelemetryEvent(TelemetryEventData& event, const std::string& eventId,
                                         const std::string& contextData, const std::string& errorText,
                                         int32_t errorCategory)
{
    event.d->eventId = eventId;
    event.d->contextData = contextData;
    event.d->errorText = errorText;
    event.d->errorCategory = errorCategory;
}

} // namespace OmVpnSDK
