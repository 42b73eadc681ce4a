/*
 * Keeps an editable list of applications and sends it to the engine on request. Adding and
 * removing change only this object and take no lock; nothing reaches the engine until the changes
 * are applied, which turns the entries into identifiers, builds one request and waits for the
 * answer under the API lock. Path entries and container entries share the one list, and each
 * search looks at its own kind only.
 */
#include "sdk/OmVpnBypassApps.h"

#include "cruntime/sdk/VELBypassAppInfo.h"
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnRequestBuilders.h"
#include "sdk/OmVpnValueAccess.h"
#include "sdk/OmVpnValuePrivate.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace OmVpnSDK {

namespace {

const char* const kBypassComponent = "VpnBypassAppsList";

} // namespace

// Defaulted here because the header only declares the private types that the members hold.
VpnBypassAppInfo::VpnBypassAppInfo() = default;
VpnBypassAppInfo::VpnBypassAppInfo(const VpnBypassAppInfo& other) = default;
VpnBypassAppInfo::VpnBypassAppInfo(VpnBypassAppInfo&& other) noexcept = default;
VpnBypassAppInfo& VpnBypassAppInfo::operator=(const VpnBypassAppInfo& other) = default;
VpnBypassAppInfo& VpnBypassAppInfo::operator=(VpnBypassAppInfo&& other) noexcept = default;
VpnBypassAppInfo::~VpnBypassAppInfo() = default;

// The id alone decides the kind; an entry with an empty id counts as a path entry.
bool VpnBypassAppInfo::isContainerApp() const { return !d->appId.empty(); }
// Points into the entry's own string, so the caller must copy the text if it is to outlive the
// entry.
const char* VpnBypassAppInfo::getAppPath() const { return d->path.c_str(); }
const char* VpnBypassAppInfo::getAppId() const { return d->appId.c_str(); }

VpnBypassAppsList::VpnBypassAppsList() = default;
VpnBypassAppsList::VpnBypassAppsList(const VpnBypassAppsList& other) = default;
VpnBypassAppsList::VpnBypassAppsList(VpnBypassAppsList&& other) noexcept = default;
VpnBypassAppsList& VpnBypassAppsList::operator=(const VpnBypassAppsList& other) = default;
VpnBypassAppsList& VpnBypassAppsList::operator=(VpnBypassAppsList&& other) noexcept = default;
VpnBypassAppsList::~VpnBypassAppsList() = default;

size_t VpnBypassAppsList::numBypassApps() const { return d->apps.size(); }

// The entry stays the list's own. Removing one shifts those after it: with three entries, removing
// index 1 makes the former index 2 the new index 1, so a loop that removes by index should run
// from the end.
const VpnBypassAppInfo* VpnBypassAppsList::getBypassAppAt(size_t index) const
{
    return index < d->apps.size() ? d->apps[index].get() : nullptr;
}

bool VpnBypassAppsList::addVpnBypassAppWithPath(const char* path)
{
    if (path == nullptr)
        return false;
    OmVpnLog::info(kBypassComponent, "add vpn bypass app with path:%s", path);
    for (const auto& app : d->apps) {
        // Paths are compared byte for byte, without normalising: "/Apps/A" and "/Apps/A/" are two
        // entries.
        if (!app->isContainerApp() && std::string(app->getAppPath()) == path) {
            OmVpnLog::info(kBypassComponent, "app already exists in the list");
            return false;
        }
    }
    // Exactly one of the two texts is given; the empty id is what marks this as a path entry.
    d->apps.push_back(OmVpnValueAccess::makeBypassApp(path, std::string()));
    return true;
}

bool VpnBypassAppsList::addVpnBypassAppWithContainerAppId(const char* appId)
{
    if (appId == nullptr)
        return false;
    OmVpnLog::info(kBypassComponent, "add vpn bypass app with id:%s", appId);
    for (const auto& app : d->apps) {
        if (app->isContainerApp() && std::string(app->getAppId()) == appId) {
            OmVpnLog::info(kBypassComponent, "app already exists in the list");
            return false;
        }
    }
    d->apps.push_back(OmVpnValueAccess::makeBypassApp(std::string(), appId));
    return true;
}

// Compares addresses, so the pointer should come from this list's getBypassAppAt. It is read for
// the log before the search and must therefore point to a living entry; after true it must not be
// used again.
bool VpnBypassAppsList::removeVpnBypassApp(const VpnBypassAppInfo* app)
{
    if (app == nullptr)
        return false;
    if (app->isContainerApp())
        OmVpnLog::info(kBypassComponent, "removing vpn bypass app with id:%s", app->getAppId());
    else
        OmVpnLog::info(kBypassComponent, "removing vpn bypass app with path:%s", app->getAppPath());
    const auto found =
        std::find_if(d->apps.begin(), d->apps.end(), [app](const auto& entry) { return entry.get() == app; });
    if (found == d->apps.end())
        return false;
    OmVpnLog::info(kBypassComponent, "Found match, remove");
    d->apps.erase(found);
    return true;
}

// Adding refuses duplicates, so one erase is enough for a list built that way: removing the same
// path a second time returns false.
bool VpnBypassAppsList::removeVpnBypassAppWithPath(const char* path)
{
    if (path == nullptr)
        return false;
    OmVpnLog::info(kBypassComponent, "remove vpn bypass app with path:%s", path);
    const auto found = std::find_if(d->apps.begin(), d->apps.end(), [path](const auto& entry) {
        return !entry->isContainerApp() && std::string(entry->getAppPath()) == path;
    });
    if (found == d->apps.end())
        return false;
    d->apps.erase(found);
    return true;
}

bool VpnBypassAppsList::removeVpnBypassAppWithContainerAppId(const char* appId)
{
    if (appId == nullptr)
        return false;
    OmVpnLog::info(kBypassComponent, "remove vpn bypass app with id:%s", appId);
    const auto found = std::find_if(d->apps.begin(), d->apps.end(), [appId](const auto& entry) {
        return entry->isContainerApp() && std::string(entry->getAppId()) == appId;
    });
    if (found == d->apps.end())
        return false;
    d->apps.erase(found);
    return true;
}

bool VpnBypassAppsList::applyBypassAppChanges()
{
    // Held until the answer is in, so other SDK calls and event deliveries wait meanwhile. Being
    // recursive, it also lets a callback apply a list.
    OmVpnApiGuard api(sdkApiMutex());
    OmVpnLog::info(kBypassComponent, "applyBypassAppChanges");
    const std::vector<std::string> identifiers = OmVpnValueAccess::bypassIdentifiers(*this);
    std::unique_ptr<OmVpnIpcData> request(OmVpnIpcData::createUiRequest());
    if (!buildSetBypassAppsRequest(*request, identifiers))
        return false;
    std::unique_ptr<OmVpnIpcData> response(OmVpnIpcManager::instance().sendRequest(*request));
    // No answer and a refusal both give false. The list itself is left as it was, so the same
    // changes can be applied again.
    return response && response->isSuccess();
}

} // namespace OmVpnSDK
