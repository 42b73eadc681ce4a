// The bypass-apps screen: three application lists for QML (the SDK's
// bypass apps, the files the user picked, the applications found on the
// machine), a short-lived thread that lists the installed applications,
// the user's edits in the lists only, and on completion the SDK's list and
// the remembered link paths and publishers brought in line with them.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"

#include <QMetaType>

#include <algorithm>

using controllerlog::yesNo;

namespace {

using BypassList = std::unique_ptr<OmVpnSDK::VpnBypassAppsList, void (*)(OmVpnSDK::VpnBypassAppsList*)>;

// Fetches the SDK's list and ties it to the SDK's own release function, so that each return path
// of the callers frees it. A null list means that the feature is not supported; the release
// function is not called for it.
BypassList sdkBypassList()
{
    return BypassList(OmVpnSDK::OmVpn::instance()->getVpnBypassApps(), &OmVpnSDK::OmVpn::freeVpnBypassAppsList);
}

// The variant holds a bare pointer, so the model stays owned by the controller and must outlive
// its use in QML. The static makes the type registration run once, before the first variant is
// built.
QVariant modelValue(ApplicationsListModel& model)
{
    static const int registered = qRegisterMetaType<ApplicationsListModel*>("ApplicationsListModel*");
    (void)registered;
    return QVariant::fromValue(&model);
}

} // namespace

// Brings the bypass list in line with the SDK by mark and sweep: marks are cleared, the SDK's apps
// are added or updated, and rows still unmarked are removed. Edits the SDK was not told about are
// lost here, which is what cancelling relies on.
void PvpnGui::updateBypassAppsList()
{
    const BypassList list = sdkBypassList();
    if (!list) {
        OM::Log(OM::LogDebug, "updateBypassAppsList") << "VPN bypass not supported";
        setRootProperty("pVpnBypassFeatureSupported", false);
        return;
    }
    OM::Log(OM::LogInfo, "updateBypassAppsList");
    // Runs once per controller. A second connect would make the completion run twice for one
    // signal, and appList doubles as the sign for other methods that the feature is supported.
    if (!bypassDataInitialized) {
        OM::Log(OM::LogDebug, "updateBypassAppsList") << "initialize VPN bypass QML data";
        bypassDataInitialized = true;
        setRootProperty("pVpnBypassFeatureSupported", true);
        appList = std::make_shared<VELAppList>();
        setRootProperty("pOnlyBypassAppsList", modelValue(onlyBypassAppsModel));
        setRootProperty("pKnownAppsList", modelValue(knownAppsModel));
        setRootProperty("pFileBrowserBypassAppsList", modelValue(fileBrowserAppsModel));
        // The signal is emitted on the resolver thread, while the slot changes models that QML
        // displays. The queued connection moves the work to the controller's thread.
        connect(this, &PvpnGui::vpnBypassAppsManagementStartPhaseCompleted, this,
                &PvpnGui::completeStartVpnBypassAppsManagement, Qt::QueuedConnection);
    }
    onlyBypassAppsModel.clearMarks();
    for (size_t i = 0; i < list->numBypassApps(); ++i) {
        const OmVpnSDK::VpnBypassAppInfo* info = list->getBypassAppAt(i);
        if (!info)
            continue;
        auto item = std::make_shared<VELAppList::AppItem>(info);
        // Being in the SDK's list is what makes an app bypassed, so the flag is set here and not
        // read from the record.
        item->isBypassEnabled = true;
        item->checkIfAppIsInstalled();
        appList->fillMissingAppInfoFromPersistentSettings(item);
        onlyBypassAppsModel.addOrUpdateApp(*item);
    }
    // What is left unmarked was not reported by the SDK in this pass, for example an app that was
    // added in the list and then cancelled.
    for (const VELAppList::AppItem& gone : onlyBypassAppsModel.unmarkedApps())
        onlyBypassAppsModel.removeApp(gone);
}

// Starts one cycle of the screen: refresh from the SDK, list the installed applications on a
// thread, then merge in completeStartVpnBypassAppsManagement. The thread pointer is also the busy
// flag; a second call during a cycle returns without doing anything.
void PvpnGui::startVpnBypassAppsManagement()
{
    OM::Log(OM::LogInfo, "startVpnBypassAppsManagement");
    if (appListResolverThread) {
        OM::Log(OM::LogDebug, "startVpnBypassAppsManagement") << "Already resolving apps list";
        return;
    }
    // Must come before the thread starts: it makes the connection that receives the thread's
    // signal, and it fills the rows the completion merges.
    updateBypassAppsList();
    // Without the feature nothing would take the thread's result and join
    // it, and every later cycle would be refused as already resolving.
    if (!bypassDataInitialized)
        return;
    appListResolverThread = std::make_unique<std::thread>([this] {
        OM::Log(OM::LogInfo, "operator()") << "app list resolver thread start";
        // The thread uses a VELAppList of its own, so it does not touch the controller's appList.
        // The result list is what the two threads share.
        VELAppList::AppItemList installed = VELAppList().getInstalledApps();
        // Plain string order puts capitals first: "Zoom" comes before "app". Sorting happens
        // before the lock is taken, which keeps the locked part to one assignment.
        std::sort(installed.begin(), installed.end(),
                  [](const VELAppList::AppItemPtr& a, const VELAppList::AppItemPtr& b) { return a->name < b->name; });
        {
            std::lock_guard<std::recursive_mutex> lock(resolvedAppsMutex);
            resolvedApps = installed;
        }
        // Emitted after the result is stored and the lock released, so the slot finds the full
        // list.
        emit vpnBypassAppsManagementStartPhaseCompleted();
        OM::Log(OM::LogInfo, "operator()") << "applist resolver thread end";
    });
}

// Second half of the cycle. Each row of the bypass list is looked up among the installed
// applications; a match shares its state and details, and a row without a match is added to the
// known list or to the file browser list by its kind.
void PvpnGui::completeStartVpnBypassAppsManagement()
{
    OM::Log(OM::LogInfo, "completeStartVpnBypassAppsManagement");
    {
        std::lock_guard<std::recursive_mutex> lock(resolvedAppsMutex);
        knownAppsModel.addApps(resolvedApps);
    }
    // This list is built anew from the bypass rows, so picked files that are no longer bypassed
    // drop out.
    fileBrowserAppsModel.clearApps();
    for (const VELAppList::AppItem& entry : onlyBypassAppsModel.apps()) {
        const QString id = entry.uniqueId();
        const bool enabled = entry.isBypassEnabled;
        int row = -1;
        if (VELAppList::AppItem* known = knownAppsModel.findApp(row, id)) {
            OM::Log(OM::LogDebug, "completeStartVpnBypassAppsManagement")
                << "Found existing bypass app item:" << id << ", is enabled:" << yesNo(enabled);
            // The known row gets the flag first, so what the bypass row then takes over from it
            // agrees with the user's state.
            knownAppsModel.setIsVpnBypassEnabled(row, id, enabled);
            onlyBypassAppsModel.updateApp(*known);
            continue;
        }
        OM::Log(OM::LogDebug, "completeStartVpnBypassAppsManagement")
            << "Adding new bypass app item:" << id << ", is enabled:" << yesNo(enabled);
        auto copy = std::make_shared<VELAppList::AppItem>(entry);
        copy->isBypassEnabled = enabled;
        copy->checkIfAppIsInstalled();
        appList->fillMissingAppInfoFromPersistentSettings(copy);
        // Containers and links are shown with the installed applications even when the search did
        // not find them; other kinds are treated as files the user picked.
        if (copy->kind == VELAppList::AppItem::Container || copy->kind == VELAppList::AppItem::Link)
            knownAppsModel.addOrUpdateApp(*copy);
        else
            fileBrowserAppsModel.addOrUpdateApp(*copy);
    }
    // Ends the cycle. As long as the thread pointer is set, startVpnBypassAppsManagement refuses
    // to begin another one.
    deleteAppListResolver();
    OM::Log(OM::LogDebug, "completeStartVpnBypassAppsManagement") << "Updated bypass apps data model";
}

// The caller passes the state before the click, and the new state is its opposite. The change
// stays in the models; the SDK learns of it in handleVpnBypassAppsManagementCompleted.
void PvpnGui::toggleIsVpnBypassApp(int listTypeId, int modelIndex, const QString& uniqueId, bool wasBypassEnabled)
{
    OM::Log(OM::LogDebug, "toggleIsVpnBypassApp") << "app:" << uniqueId << ", was bypass enabled:"
                                                  << yesNo(wasBypassEnabled) << ", list type id:" << listTypeId;
    const bool enable = !wasBypassEnabled;
    ApplicationsListModel* source = nullptr;
    switch (listTypeId) {
    // In the bypass list itself the row stays when it is switched off, so the user can switch it
    // on again. The completion later removes it from the SDK.
    case 0:
        onlyBypassAppsModel.setIsVpnBypassEnabled(modelIndex, uniqueId, enable);
        return;
    case 1:
        source = &fileBrowserAppsModel;
        if (!source->setIsVpnBypassEnabled(modelIndex, uniqueId, enable)) {
            OM::Log(OM::LogWarning, "toggleIsVpnBypassApp") << "Didn't find app info from filebrowser apps list";
            return;
        }
        break;
    case 2:
        source = &knownAppsModel;
        if (!source->setIsVpnBypassEnabled(modelIndex, uniqueId, enable)) {
            OM::Log(OM::LogWarning, "toggleIsVpnBypassApp") << "Didn't find app info from known apps list";
            return;
        }
        break;
    default:
        OM::Log(OM::LogWarning, "toggleIsVpnBypassApp") << "Unknown list";
        return;
    }

    int sourceRow = modelIndex;
    // Looked up after the flag was changed, so a copy made from this item already carries the new
    // state.
    const VELAppList::AppItem* item = source->findApp(sourceRow, uniqueId);
    int bypassRow = -1;
    // Mirrors the change into the bypass list. Switching on adds the app, or sets the flag of a
    // row that was switched off there; switching off removes the row. Switching off an app that
    // has no row changes nothing more.
    if (!onlyBypassAppsModel.findApp(bypassRow, uniqueId)) {
        if (item && !wasBypassEnabled) {
            OM::Log(OM::LogDebug, "toggleIsVpnBypassApp") << "Add new item to only bypass apps list";
            VELAppList::AppItem copy = *item;
            copy.checkIfAppIsInstalled();
            onlyBypassAppsModel.addOrUpdateApp(copy);
        }
    } else if (!wasBypassEnabled) {
        OM::Log(OM::LogDebug, "toggleIsVpnBypassApp") << "Enable in only bypass apps list";
        onlyBypassAppsModel.setIsVpnBypassEnabled(bypassRow, uniqueId, true);
    } else if (item) {
        OM::Log(OM::LogDebug, "toggleIsVpnBypassApp")
            << "Remove item from only bypass apps list as it is not enabled anymore";
        onlyBypassAppsModel.removeApp(*item);
    }
}

// Carries the edited list over to the SDK in two passes, enabled rows first and removals second,
// and applies both together at the end. The stored links and publishers are changed in step.
void PvpnGui::handleVpnBypassAppsManagementCompleted()
{
    OM::Log(OM::LogInfo, "handleVpnBypassAppsManagementCompleted") << "handleVpnBypassAppsManagementCompleted begin";
    const BypassList list = sdkBypassList();
    if (!list || !appList) {
        OM::Log(OM::LogWarning, "handleVpnBypassAppsManagementCompleted") << "VPN bypass not supported";
        return;
    }
    for (const VELAppList::AppItem& entry : onlyBypassAppsModel.apps()) {
        const QString id = entry.uniqueId();
        const bool enabled = entry.isBypassEnabled;
        if (enabled) {
            OM::Log(OM::LogInfo, "handleVpnBypassAppsManagementCompleted") << "Update/add bypass app:" << id;
            // Named so that the bytes behind constData live until the SDK call is over.
            const QByteArray utf8 = id.toUtf8();
            // A container app is known to the SDK by its container id, other kinds by their path;
            // uniqueId supplies either.
            if (entry.kind == VELAppList::AppItem::Container)
                list->addVpnBypassAppWithContainerAppId(utf8.constData());
            else
                list->addVpnBypassAppWithPath(utf8.constData());
            appList->storeToPersistentSettings(entry);
        }
        // The other two lists follow, for disabled rows too. The -1 stands for an unknown row, so
        // the id has to find it.
        knownAppsModel.setIsVpnBypassEnabled(-1, id, enabled);
        fileBrowserAppsModel.setIsVpnBypassEnabled(-1, id, enabled);
    }
    // Runs from the end so that a removal does not shift entries still to be visited: of three, 2
    // goes first and 0 and 1 keep their places. The comparison comes before the decrement, so an
    // empty list gives no pass.
    for (size_t i = list->numBypassApps(); i-- > 0;) {
        const OmVpnSDK::VpnBypassAppInfo* info = list->getBypassAppAt(i);
        if (!info)
            continue;
        // Built before the removal, because the record belongs to the list and is not used after
        // it.
        const VELAppList::AppItem entry(info);
        int row = -1;
        const VELAppList::AppItem* shown = onlyBypassAppsModel.findApp(row, entry.uniqueId());
        if (shown && shown->isBypassEnabled)
            continue;
        OM::Log(OM::LogInfo, "handleVpnBypassAppsManagementCompleted") << "Removing bypass app:" << entry.uniqueId();
        // The shown row knows the remembered link or publisher; the SDK's
        // record alone does not.
        const VELAppList::AppItem forget = shown ? *shown : entry;
        list->removeVpnBypassApp(info);
        appList->removeFromPersistentSettings(forget);
    }
    list->applyBypassAppChanges();
    OM::Log(OM::LogInfo, "handleVpnBypassAppsManagementCompleted") << "handleVpnBypassAppsManagementCompleted end";
}

// The edits live in the models until completion, so reading the SDK's list again is enough to drop
// them from the bypass list.
void PvpnGui::handleVpnBypassAppsManagementCanceled()
{
    OM::Log(OM::LogInfo, "handleVpnBypassAppsManagementCanceled") << "canceled bypass apps management";
    updateBypassAppsList();
}

// A picked file is enabled at once in the file browser list and the bypass list. Like other edits
// it reaches the SDK on completion.
void PvpnGui::handleBypassAppAddedViaFileBrowser(const QUrl& appUrl)
{
    OM::Log(OM::LogInfo, "handleBypassAppAddedViaFileBrowser") << "app url:" << appUrl.toString();
    if (!appUrl.isLocalFile()) {
        OM::Log(OM::LogWarning, "handleBypassAppAddedViaFileBrowser") << "Not local file, ignore";
        return;
    }
    if (!appList) {
        OM::Log(OM::LogWarning, "handleBypassAppAddedViaFileBrowser") << "VPN bypass not supported";
        return;
    }
    const QString path = VELAppList::pathOfPickedFile(appUrl);
    const VELAppList::AppItemPtr item = appList->getAppItemFromPath(path);
    if (!item) {
        OM::Log(OM::LogWarning, "handleBypassAppAddedViaFileBrowser") << "Could not get app item from path:" << path;
        return;
    }
    item->isBypassEnabled = true;
    fileBrowserAppsModel.addOrUpdateApp(*item);
    // A false result means there is no such row yet. Picking the same file twice therefore
    // switches the existing row on instead of adding a second one.
    if (!onlyBypassAppsModel.setIsVpnBypassEnabled(-1, item->uniqueId(), true)) {
        OM::Log(OM::LogDebug, "handleBypassAppAddedViaFileBrowser") << "Add new item to only bypass apps list";
        onlyBypassAppsModel.addOrUpdateApp(*item);
    }
}
