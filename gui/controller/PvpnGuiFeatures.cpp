// The members the feature models fill (sites and recent sites, protocols,
// trusted networks, bypass applications, the protection log). Those not
// built yet log that they were asked; the ones with a plain answer from the
// engine's state give it.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/features/SiteFlags.h"
#include "gui/features/SiteSortComparator.h"
#include "gui/shell/CustomizationManager.h"
#include "gui/shell/SiteInfo.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <memory>

using controllerlog::notBuilt;
using controllerlog::yesNo;

namespace {

// Both keys go through translated(), and the resulting text is also what rows carry as their
// group. Code that sorts or hides a group must therefore use the same translation the rows were
// built with.
const char kAutomaticHeading[] = "desktop_automatic_location_group_heading";
const char kRecentHeading[] = "desktop_recent_locations_group_heading";
// The page of the window that shows the recent group inside the main list.
const int kRecentSitesPage = 9;

// The deleter is a plain function pointer, so each handle has to be given the SDK free function
// that matches its object. An empty handle calls no deleter, which lets a null result from the SDK
// be wrapped without a test first.
template <typename T> using SdkHandle = std::unique_ptr<T, void (*)(T*)>;

// Copies the text, so the result stays valid after the SDK object it came from is freed. A null
// pointer becomes an empty string.
QString fromSdk(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Compares whole ids as UTF-8 bytes. The size test comes first, so a prefix does not count: "us"
// does not match an entry "us1", since 2 differs from 3.
bool containsId(const std::vector<std::string>& list, const QString& id)
{
    const QByteArray bytes = id.toUtf8();
    return std::any_of(list.cbegin(), list.cend(), [&bytes](const std::string& entry) {
        return entry.size() == static_cast<size_t>(bytes.size()) && entry.compare(0, entry.size(), bytes.constData(), entry.size()) == 0;
    });
}

} // namespace

// True only while the SDK picks sites itself and the given id is its default site. The same site
// chosen by hand with automatic selection off gives false, so the id alone does not tell the two
// cases apart.
bool PvpnGui::isSiteAutomaticallySelected(const QString& siteId)
{
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    if (siteId.isEmpty() || !sdk->isAutomaticSiteSelectionEnabled())
        return false;
    const SdkHandle<OmVpnSDK::Site> site(sdk->getDefaultSite(), &OmVpnSDK::OmVpn::freeSite);
    return site && site->getId() && siteId == QString::fromUtf8(site->getId());
}

namespace {

// The backend's per-installation flags of the stored site list: the
// protection-log mode and duration the window shows.
void readSiteListConfig(const QJsonObject& config, int& logMode, qint64& logDuration)
{
    logMode = config.value(QStringLiteral("prot-log")).toInt(0);
    bool converted = false;
    // Going through QVariant accepts the duration as a JSON number or as numeric text, so 3600 and
    // "3600" give the same value. A missing entry leaves converted false.
    logDuration = config.value(QStringLiteral("prot-log-duration")).toVariant().toLongLong(&converted);
    // Mode and duration are only valid as a pair. With "prot-log" at 2 and no usable duration,
    // both come out as 0 and the mode that was read is dropped.
    if (!converted || logDuration == 0) {
        OM::Log(OM::LogWarning, "updateSiteList") << "pro-log-duration not defined";
        logMode = 0;
        logDuration = 0;
    }
}

} // namespace

// Rebuilds the site models from the SDK's list. The stored bytes only supply the config flags and,
// with the recent ids, the test for changes. The order matters: rows are made, the current site is
// settled, the old model is read for the row kind, and only then are the models refilled and the
// index published. With force the change test is skipped.
void PvpnGui::updateSiteList(bool force)
{
    static const char* const tag = "updateSiteList";
    if (!mainWindow()) {
        OM::Log(OM::LogDebug, tag) << "Ignored as window is not set";
        return;
    }
    const SettingsManager::Bytes stored =
        settings ? settings->getByteArrayValue(VELSettingsKeys::kSiteList, {}) : SettingsManager::Bytes();
    const QByteArray siteListBytes(reinterpret_cast<const char*>(stored.data()), static_cast<int>(stored.size()));
    const std::vector<std::string> recentSites =
        settings ? settings->getRecentlyUsedSites() : std::vector<std::string>();

    // Static, so the bytes of the last rebuild outlive the call. The recent ids are compared with
    // the copy updateRecentSiteList() took during that rebuild. An empty stored list never counts
    // as unchanged, so the rows are built anew each time until something is stored.
    static QByteArray lastSiteListBytes;
    if (!force && recentSites == cachedRecentSites && !lastSiteListBytes.isEmpty() &&
        siteListBytes == lastSiteListBytes) {
        OM::Log(OM::LogDebug, tag) << "No changes in sitelists";
        return;
    }
    lastSiteListBytes = siteListBytes;

    // Empty or unreadable bytes parse to an empty object. The config block is then skipped, the
    // window keeps its earlier protection-log values, and the rows are still built from the SDK.
    const QJsonObject document = QJsonDocument::fromJson(siteListBytes).object();
    if (document.value(QStringLiteral("config")).isObject()) {
        int logMode = 0;
        qint64 logDuration = 0;
        const QJsonObject config = document.value(QStringLiteral("config")).toObject();
        readSiteListConfig(config, logMode, logDuration);
        applyUpdateMechanismConfig(config);
        setRootProperty("pProtectionLogMode", logMode);
        setRootProperty("pProtectionLogDuration", logDuration);
        // The menu's protection-log row follows the mode, also when the
        // list comes after the menu was built.
        if (menuListModel.rowCount() > 0)
            createSideMenu(false);
    }

    const QString automaticHeading = translated(kAutomaticHeading);
    const QString recentHeading = translated(kRecentHeading);
    QMap<QString, QString> groupNames;
    groupNames.insert(QStringLiteral("Unknown"), QStringLiteral("Unknown"));
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    {
        // The names are copied into the map, so nothing points into the group list once the handle
        // frees it at the end of the block.
        const SdkHandle<OmVpnSDK::SiteGroupList> groups(sdk->getSiteGroups(), &OmVpnSDK::OmVpn::freeSiteGroupList);
        for (size_t i = 0; groups && i < groups->numGroups(); ++i) {
            const OmVpnSDK::SiteGroup* group = groups->getGroupAt(i);
            if (group)
                groupNames.insert(fromSdk(group->getId()), fromSdk(group->getDisplayName()));
        }
    }
    // Inserted after the SDK's groups because insert() replaces an existing key: for these two ids
    // the window's own headings win.
    groupNames.insert(QStringLiteral("autogroup_desktop_internal"), automaticHeading);
    groupNames.insert(QStringLiteral("recentgroup_desktop_internal"), recentHeading);

    QString defaultId;
    QString currentId;
    {
        const SdkHandle<OmVpnSDK::Site> defaultSite(sdk->getDefaultSite(), &OmVpnSDK::OmVpn::freeSite);
        const SdkHandle<OmVpnSDK::Site> currentSite(sdk->getCurrentSite(), &OmVpnSDK::OmVpn::freeSite);
        if (defaultSite)
            defaultId = fromSdk(defaultSite->getId());
        if (currentSite)
            currentId = fromSdk(currentSite->getId());
    }
    OM::Log(OM::LogDebug, tag) << "selectedSite " << currentId << ", suggested:" << defaultId;

    std::vector<std::unique_ptr<SiteInfo>> rows;
    bool automaticRowMade = false;
    {
        // Kept across calls: the first site with an unknown group is logged as an error and later
        // ones as warnings, so repeated rebuilds do not fill the log with errors.
        static bool missingGroupLogged = false;
        const SdkHandle<OmVpnSDK::SiteList> sites(sdk->getAllSites(), &OmVpnSDK::OmVpn::freeSiteList);
        for (size_t i = 0; sites && i < sites->numSites(); ++i) {
            const OmVpnSDK::Site* site = sites->getSiteAt(i);
            if (!site)
                continue;
            const QString id = fromSdk(site->getId());
            const QString groupId = fromSdk(site->getGroupId());
            QString group = groupNames.value(groupId);
            // contains() is asked because value() gives an empty string both for a missing group
            // and for one whose display name is empty. Only the missing one is moved to "Unknown".
            if (!groupNames.contains(groupId)) {
                OM::Log(missingGroupLogged ? OM::LogWarning : OM::LogError, tag)
                    << "Not localized group: " + groupId + " for site with id " + id;
                missingGroupLogged = true;
                group = QStringLiteral("Unknown");
            }
            const QString shortName = fromSdk(site->getDisplayNameShort());
            const QString longName = fromSdk(site->getDisplayNameLong());
            const QString line1 = fromSdk(site->getDisplayNameLine1());
            const QString line2 = fromSdk(site->getDisplayNameLine2());
            const auto latitude = static_cast<float>(site->getLatitude());
            const auto longitude = static_cast<float>(site->getLongitude());
            const QString flagId = fromSdk(site->getFlagId());
            // Each call makes a separate SiteInfo, since the models take ownership row by row. The
            // lambda refers to this iteration's variables and must not be kept beyond it.
            auto addRow = [&](const QString& rowGroup, bool automatic, bool recent) {
                auto row = std::make_unique<SiteInfo>(id, flagId, rowGroup, shortName, longName, latitude, longitude,
                                                      line1, line2, automatic, recent);
                updateSiteFlagImage(*row, flagId);
                rows.push_back(std::move(row));
            };
            // One site can give several rows. A default site that was also used recently gets
            // three: under the automatic heading (automatic), in its own group, and under the
            // recent heading (recent). Clearing isDefault after the first keeps the other two from
            // being marked automatic.
            bool isDefault = id == defaultId;
            if (isDefault && !automaticRowMade) {
                addRow(automaticHeading, true, false);
                automaticRowMade = true;
                isDefault = false;
            }
            addRow(group, isDefault, false);
            if (containsId(recentSites, id))
                addRow(recentHeading, isDefault, true);
        }
    }

    // The SDK learns the engine's current site only after the engine has
    // taken a choice: while the user's own choice is on its way the SDK's
    // site is the one before it, and selecting that would send it back to
    // the engine. The choice stays while it is still listed and the engine
    // does not pick sites itself.
    if (!siteChoiceInFlight.isEmpty()) {
        // Looks through the new rows, not the model, which still holds the previous list at this
        // point.
        const bool listed = std::any_of(rows.cbegin(), rows.cend(),
                                        [this](const std::unique_ptr<SiteInfo>& row) { return row->id() == siteChoiceInFlight; });
        // Example: the user chose B, the SDK still reports A, B is listed and automatic selection
        // is off, so currentId becomes B below. Once the SDK reports B, the mark is cleared and
        // its site counts again.
        if (siteChoiceInFlight == currentId || !listed || sdk->isAutomaticSiteSelectionEnabled()) {
            siteChoiceInFlight.clear();
        } else {
            OM::Log(OM::LogInfo, tag) << "Keeping the chosen site:" + siteChoiceInFlight
                                             + " until the engine takes it, engine site:" + currentId;
            currentId = siteChoiceInFlight;
        }
    }

    // Read before the models are cleared, because the index belongs to the old rows. If the same
    // site stays selected, the rebuild keeps the kind of row the user had, recent or grouped. In
    // other cases the recent row is preferred.
    const QString selectedId = rootStringProperty("pSelectedSiteId", QString());
    const int selectedIndex = rootIntProperty("pCurrentSiteIndex", -1);
    bool preferRecent = true;
    if (!currentId.isEmpty() && currentId == selectedId && selectedIndex != -1) {
        const std::unique_ptr<SiteInfo> row(siteListModel.getItem(selectedIndex));
        if (row)
            preferRecent = row->recent();
    }
    bool preferAutomatic = false;
    // Three cases follow. With no current site, the default one is taken if it has an automatic
    // row. With automatic selection on, a differing default wins: current A and default B give B.
    // Otherwise the current site stays and counts as automatic only if the SDK picked it.
    if (currentId.isEmpty() && automaticRowMade) {
        OM::Log(OM::LogDebug, tag) << "Selected site is empty, use automatic:" + defaultId;
        currentId = defaultId;
        preferAutomatic = true;
    } else if (sdk->isAutomaticSiteSelectionEnabled() && defaultId != currentId) {
        OM::Log(OM::LogInfo, tag) << "Automatic site change from:" + currentId + ", to:" + defaultId;
        currentId = defaultId;
        preferAutomatic = true;
    } else {
        preferAutomatic = isSiteAutomaticallySelected(currentId);
    }
    OM::Log(OM::LogDebug, tag) << "Prefer recent:" << yesNo(preferRecent) << ", prefer automatic:"
                               << yesNo(preferAutomatic) << ", for siteId:" + currentId;

    // Nothing below may rely on indexes taken from the old rows. The new rows live in their own
    // vector and are not touched by the clearing.
    siteListModel.clear();
    recentSiteListModel.clear();
    sortSites(rows, currentId, preferAutomatic, recentSites);
    // release() hands each row to the model, which leaves null pointers in the vector. It must not
    // be read after this loop.
    for (auto& row : rows)
        siteListModel.addSite(row.release());
    // The group is found by its translated heading, the same text the rows were given above.
    if (rootIntProperty("pCurrentPage", 0) != kRecentSitesPage)
        siteListModel.setGroupVisible(recentHeading, false);

    // Looked up only after sorting and filling, since the index is a position in the finished
    // model.
    int index = siteListModel.getItemIndexBySiteId(currentId, isSiteAutomaticallySelected(currentId), preferRecent);
    if (siteListModel.rowCount() == 0) {
        OM::Log(OM::LogInfo, tag) << "empty site list";
        index = -1;
    }
    setRootProperty("pSiteList", QVariant::fromValue(static_cast<QObject*>(&siteListModel)));
    // Has to follow the filling of siteListModel, because the recent rows are fetched from it. It
    // also refreshes cachedRecentSites, which the next call's change test relies on.
    updateRecentSiteList();

    OM::Log(OM::LogDebug, tag) << "pCurrentSiteIndex " << index;
    // A property set to the value it already has reports no change. If the index was 4 and is 4
    // again, going through -1 makes the window take up the rebuilt row.
    if (force)
        setRootProperty("pCurrentSiteIndex", -1);
    setRootProperty("pCurrentSiteIndex", index);

    // siteChanged() refreshes the window's properties for the selected site, and contacts the
    // engine only if the id or the automatic flag differs from what was last set.
    if (siteListModel.rowCount() > 0) {
        const std::unique_ptr<SiteInfo> row(siteListModel.getItem(index));
        siteChanged(currentId, false, row && row->automatic());
    }
}

// Takes a site change reported by the SDK. The mark is cleared before the early return because a
// user's choice has already set currentSiteId: the engine's confirmation usually carries that same
// id and would otherwise leave the mark standing.
void PvpnGui::handleSdkSiteChange(const QString& siteId)
{
    if (siteId == siteChoiceInFlight)
        siteChoiceInFlight.clear();
    if (siteId == currentSiteId)
        return;
    OM::Log(OM::LogDebug, "handleSdkSiteChange") << "Site changed from " + currentSiteId + " to " + siteId;
    siteChanged(siteId, false, isSiteAutomaticallySelected(siteId));
}

// Forced, because the change test in updateSiteList() looks only at the stored bytes and the
// recent ids and could miss a change in the SDK's own site data.
void PvpnGui::handleSdkSiteConfigChange()
{
    OM::Log(OM::LogInfo, "handleSdkSiteConfigChange");
    updateSiteList(true);
}

// Does two separate things: it tells the engine when the choice differs from the last one, and it
// copies the row's data to the window even when nothing differs. An empty id is ignored.
void PvpnGui::siteChanged(const QString& siteId, bool fromRecent, bool automatic)
{
    OM::Log(OM::LogDebug, "siteChanged") << "siteid:" + siteId << ", from recent sites list:" << yesNo(fromRecent)
                                         << ", automatic:" << yesNo(automatic);
    if (siteId.isEmpty())
        return;
    // The row may be null if the id is not in the model. The engine is still told of the choice
    // then, but the window keeps its earlier properties.
    const std::unique_ptr<SiteInfo> row(
        siteListModel.getItem(siteListModel.getItemIndexBySiteId(siteId, automatic, fromRecent)));
    // The flag is compared as well as the id: picking by hand the site that was chosen
    // automatically keeps the id, yet the engine must learn that the choice is now fixed.
    if (siteId != currentSiteId || automatic != currentSiteAutomatic) {
        OM::Log(OM::LogInfo, "siteChanged") << siteId;
        currentSiteId = siteId;
        currentSiteAutomatic = automatic;
        // The checked site of the status item's menu follows.
        scheduleTrayMenuRebuild();
        const bool sent = ipcClient->setCurrentSiteID(siteId, automatic);
        // Only a manual choice that was really sent is held for updateSiteList() to protect. An
        // automatic or unsent one also wipes an older mark, so a superseded choice cannot come
        // back.
        siteChoiceInFlight = sent && !automatic ? siteId : QString();
        // The engine moves a running connection to the new site.
        if (sent && (connectionStatus == 3 || connectionStatus == 4))
            connectionAskedFor = true;
    }
    if (mainWindow() && row) {
        setRootProperty("pSelectedSiteLatitude", static_cast<double>(row->latitude()));
        setRootProperty("pSelectedSiteLongitude", static_cast<double>(row->longitude()));
        setRootProperty("pSelectedSiteFlagId", row->flagId());
        setRootProperty("pSelectedSiteFlagImage", row->flagImage());
        // updateSiteList() reads this id back on its next run to tell whether the selection is
        // still the same site.
        setRootProperty("pSelectedSiteId", siteId);
    }
}

// Sorts in place. The headings are translated here again so that the comparator gets the same text
// the rows carry as their group.
void PvpnGui::sortSites(std::vector<std::unique_ptr<SiteInfo>>& sites, const QString& siteId, bool preferAutomatic,
                        const std::vector<std::string>& recentSites)
{
    SiteSortComparator::sortRows(sites, siteId, preferAutomatic, recentSites, translated(kAutomaticHeading),
                                 translated(kRecentHeading));
}

// Uses the flag file on disk if there is one and otherwise asks for a download. In that case the
// row is left without an image, and a later call picks the file up once it is there.
void PvpnGui::updateSiteFlagImage(SiteInfo& site, const QString& flagId)
{
    if (site.hasFlagImage())
        return;
    // The id has to yield a usable file name before any path or address is built from it. An empty
    // result ends the call with a warning.
    const QString fileName = siteflags::flagFileName(flagId);
    if (fileName.isEmpty()) {
        OM::Log(OM::LogWarning, "updateSiteFlagImage") << "Flag id not usable as a file name:" << flagId;
        return;
    }
    const QString localPath = CustomizationManager::getLocalFileName(fileName);
    if (QFileInfo::exists(localPath)) {
        site.setFlagImage(QStringLiteral("file:///") + localPath);
        return;
    }
    // From the build's backend, as every other file the window downloads:
    // a backend address a client handed the engine serves the engine alone.
    const QString url = siteflags::flagDownloadUrl(QString::fromStdString(getProvisioningUrl()), flagId);
    if (customizationManager && !url.isEmpty())
        customizationManager->downloadFile(fileName, url);
}

void PvpnGui::updateRecentSiteList()
{
    OM::Log(OM::LogDebug, "updateRecentSiteList") << "updating recent sites list";
    recentSiteListModel.clear();
    // Read afresh and kept as the reference for later change tests, so it must stay in step with
    // the rows built here.
    cachedRecentSites = settings ? settings->getRecentlyUsedSites() : std::vector<std::string>();
    std::vector<std::unique_ptr<SiteInfo>> rows;
    for (const std::string& id : cachedRecentSites) {
        // Asks for the row of the recent group, not the automatic one. An id that is no longer
        // listed yields null and is left out, so the model can be shorter than the stored list.
        std::unique_ptr<SiteInfo> row(
            siteListModel.getItem(siteListModel.getItemIndexBySiteId(QString::fromStdString(id), false, true)));
        if (!row)
            continue;
        updateSiteFlagImage(*row, row->flagId());
        rows.push_back(std::move(row));
    }
    // Needed only for compareRecent(), so the selected site and the headings stay empty. The
    // stable sort keeps rows that compare equal in the order of the stored ids.
    const SiteSortComparator order(QString(), QString(), cachedRecentSites, QString(), QString());
    std::stable_sort(rows.begin(), rows.end(), [&order](const std::unique_ptr<SiteInfo>& a,
                                                        const std::unique_ptr<SiteInfo>& b) {
        return order.compareRecent(*a, *b);
    });
    for (auto& row : rows)
        recentSiteListModel.addSite(row.release());
    invokeRoot("setRecentSiteList", {QVariant::fromValue(static_cast<QObject*>(&recentSiteListModel))});
}

// The rebuild refreshes the cached ids, so a second call with the same list returns early. Without
// a window updateSiteList() stops before that, and the difference is found again on a later call.
void PvpnGui::updateRecentSiteListIfNeeded()
{
    const std::vector<std::string> recentSites =
        settings ? settings->getRecentlyUsedSites() : std::vector<std::string>();
    if (recentSites == cachedRecentSites)
        return;
    OM::Log(OM::LogDebug, "updateRecentSiteListIfNeeded") << "Update site list list due change in recent list";
    updateSiteList(true);
}

// Must run before the protocol list is built, since protocols without a name are left out there.
// After a change of language the list also needs a forced update, because its ids alone show no
// difference.
void PvpnGui::initProtocolLocalizations()
{
    OM::Log(OM::LogDebug, "initProtocolLocalizations") << "Protocol texts in the current language";
    protocolLocalizations.clear();
    protocolLocalizations.insert(
        OmVpnSDK::VpnProtocolOpenVpnUdp,
        {QStringLiteral("OpenVPN"), translated("desktop_settings_protocol_openvpn_description_long"), QString()});
    protocolLocalizations.insert(OmVpnSDK::VpnProtocolIkev2,
                                 {QStringLiteral("IKEv2"), translated("desktop_settings_protocol_ikev2_description"),
                                  translated("desktop_settings_protocol_ikev2_remarks")});
    protocolLocalizations.insert(OmVpnSDK::VpnProtocolOpenVpnTcp,
                                 {QStringLiteral("OpenVPN (TCP)"),
                                  translated("desktop_settings_protocol_openvpn_tcp_only_description"), QString()});
}

// An unknown id gives an entry with an empty name, which updateSupportedProtocolsList() uses as
// its sign to skip the protocol.
ProtocolLocalization PvpnGui::getLocalizedProtocolInfo(int protocol) const
{
    const auto found = protocolLocalizations.constFind(protocol);
    if (found == protocolLocalizations.cend()) {
        OM::Log(OM::LogWarning, "getLocalizedProtocolInfo") << "Didn't find localization for protocol:" << protocol;
        return ProtocolLocalization();
    }
    return found.value();
}

// Returns true only if the model was rebuilt and handed to the window; a failed read and an
// unchanged list both give false and leave the old model in place.
bool PvpnGui::updateSupportedProtocolsList(bool force)
{
    static const char* const tag = "updateSupportedProtocolsList";
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    const int n = sdk->getNumberOfSupportedVpnProtocols();
    OM::Log(OM::LogDebug, tag) << "Number of protocols:" << n;
    if (n < 0)
        return false;
    std::vector<OmVpnSDK::VpnProtocol> ids(static_cast<size_t>(n), OmVpnSDK::VpnProtocolNone);
    // Passed in as the room in the buffer and used afterwards as the number read, to which the
    // vector is then resized.
    int count = n;
    if (!sdk->getSupportedVpnProtocols(ids.data(), count)) {
        OM::Log(OM::LogWarning, tag) << "Failed to get supported protocols";
        return false;
    }
    OM::Log(OM::LogDebug, tag) << "Num supported protocols read:" << count;
    ids.resize(static_cast<size_t>(count));
    QList<int> list;
    for (const OmVpnSDK::VpnProtocol id : ids)
        list.append(static_cast<int>(id));
    // The order counts too: the same protocols in another order are a change and rebuild the
    // model.
    if (!force && list == supportedProtocols)
        return false;

    OM::Log(OM::LogInfo, tag) << "Supported protocols changed";
    supportedProtocols = list;
    vpnProtocolsListModel.clear();
    for (const int id : list) {
        const ProtocolLocalization texts = getLocalizedProtocolInfo(id);
        if (texts.name.isEmpty()) {
            OM::Log(OM::LogWarning, tag) << "Invalid protocol localization";
            continue;
        }
        OmVpnSDK::ProtocolStatus status;
        const bool known = sdk->getProtocolStatus(static_cast<OmVpnSDK::VpnProtocol>(id), status);
        OM::Log(OM::LogInfo, tag) << "Protocol status:" << yesNo(status.requiresUserInteractionToSaveConfig)
                                  << " for:" << status.protocol;
        vpnProtocolsListModel.addOrReplaceProtocol(
            makeVpnProtocolItem(id, texts, known && status.requiresUserInteractionToSaveConfig));
    }
    invokeRoot("setSupportedVpnProtocolsList", {QVariant::fromValue(static_cast<QObject*>(&vpnProtocolsListModel))});
    return true;
}

// Only updates the stored value and the window, never the SDK, so both the user's choice and the
// SDK's own notice can go through it without setting off one another. Returns whether the value
// changed.
bool PvpnGui::setCurrentProtocol(int protocol)
{
    if (protocol == currentProtocol)
        return false;
    OM::Log(OM::LogInfo, "setCurrentProtocol") << "Current protocol changed to:" << protocol;
    currentProtocol = protocol;
    invokeRoot("setCurrentVpnProtocol", {protocol});
    return true;
}

void PvpnGui::handleSupportedVpnProtocolsChange()
{
    OM::Log(OM::LogInfo, "handleSupportedVpnProtocolsChange");
    updateSupportedProtocolsList(false);
}

void PvpnGui::handleVpnProtocolChange()
{
    OM::Log(OM::LogInfo, "handleVpnProtocolChange");
    setCurrentProtocol(static_cast<int>(OmVpnSDK::OmVpn::instance()->getVpnProtocol()));
}

// The protocol id decides; the model index is only logged. Ids not in the list are dropped before
// anything changes.
void PvpnGui::vpnProtocolSelected(int modelIndex, int protocolId)
{
    OM::Log(OM::LogInfo, "vpnProtocolSelected") << "model index:" << modelIndex << ", protocol id:" << protocolId;
    if (vpnProtocolsListModel.getItemIndexByProtocolId(protocolId) < 0)
        return;
    // Set before the SDK is asked, so a change notice for this same protocol finds nothing left to
    // do in setCurrentProtocol().
    setCurrentProtocol(protocolId);
    if (!OmVpnSDK::OmVpn::instance()->setVpnProtocol(static_cast<OmVpnSDK::VpnProtocol>(protocolId))) {
        OM::Log(OM::LogError, "vpnProtocolSelected") << "Failed to set VPN protocol to:" << protocolId;
        return;
    }
    OM::Log(OM::LogInfo, "vpnProtocolSelected") << "VPN protocol changed";
    // The engine reconnects a running connection with the new protocol.
    if (connectionStatus == 3 || connectionStatus == 4)
        connectionAskedFor = true;
    // Fixed names, apart from the texts shown to the user, so the reported value does not depend
    // on the language. Id 4 is sent as "OpenVPN_TCP"; an id outside the map is sent as an empty
    // string.
    static const QMap<int, QString> analyticsNames{{1, QStringLiteral("OpenVPN")},
                                                   {2, QStringLiteral("IKEv1")},
                                                   {3, QStringLiteral("IKEv2")},
                                                   {4, QStringLiteral("OpenVPN_TCP")}};
    analyticsSender->trackApplicationActionWithParam(QStringLiteral("settings_protocolswitch"),
                                                     QStringLiteral("protocol"), analyticsNames.value(protocolId));
}

// Passes the request on only for a protocol in the current list; for others it does nothing beyond
// the log entry.
void PvpnGui::saveProtocolConfiguration(int protocolId)
{
    OM::Log(OM::LogInfo, "saveProtocolConfiguration") << "protocol id:" << protocolId;
    if (vpnProtocolsListModel.getItemIndexByProtocolId(protocolId) >= 0)
        OmVpnSDK::OmVpn::instance()->saveProtocolConfiguration(static_cast<OmVpnSDK::VpnProtocol>(protocolId));
}
