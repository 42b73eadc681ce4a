/*
 * Reads and changes the program's settings and derives values from them and from the
 * customization. initialize() and initializeReadOnly() each set up one shared instance: open the
 * store, work out the paths, fill in defaults (read-write only) and settle the RID. Getters ask
 * the shared cache, then the store, then use the default. Setters queue a change, cache it at once
 * and leave the writing to the helper through writeSettings(), which keeps the queue until the
 * helper reports success. Where locks nest, the order is initMutex, cache mutex, valuesMutex.
 */
#include "common/SettingsManager.h"

#include "common/Log.h"
#include "common/SettingsSecrets.h"
#include "common/VELCertificate.h"
#include "common/VELCrypto.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELPrivateKey.h"
#include "common/VELSettingsKeys.h"
#include "common/VELSettingsStorage.h"
#include "common/VELStringFormat.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"
#include "customization/OmVpnCustomization.h"
#include "customization/OmVpnCustomizationKeys.h"
#include "platform/bundle/MainBundle.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/ProcFs.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Keys = VELSettingsKeys;
namespace Defaults = VELSettingsDefaults;

class SettingsManagerPrivate {
public:
    // Null when the store could not be opened; getters then return defaults and setters refuse.
    std::shared_ptr<VELSettingsStorage> storage;
    // Set before the set-up work starts, so it does not tell whether that succeeded; initialize()
    // checks storage as well.
    bool initialized = false;
    bool readOnly = false;
    // Changes waiting for the helper, in the order that makes the last one
    // win: a set takes the key out of the removals and a removal out of the
    // values, because the helper removes after it sets.
    OM::Preferences::ValueMap pendingValues;
    // Holds a key at most once, and never one that is also in pendingValues. Both are guarded by
    // the cache mutex, not by a lock of their own.
    std::vector<std::string> pendingRemovals;
};

namespace {

// What both instances share. The initialisation lock is recursive, so set-up code may call
// initialize() again on the same thread; valuesMutex is not, so code holding it must not call the
// getters such as rid().
struct ProcessState {
    std::recursive_mutex initMutex;
    std::unique_ptr<SettingsManager> readWrite;
    std::unique_ptr<SettingsManager> readOnly;
    // Atomic because initialize() reads it before taking any lock.
    std::atomic<bool> readOnlyProcess{false};

    std::mutex valuesMutex; // guards everything below
    std::string applicationPath;
    std::string credentialsPath;
    std::string systemCredentialsPath;
    std::string productName;
    bool versionLogged = false;
    std::string rid;
    std::string acceptLanguage;
    std::shared_ptr<IVELHelperToolSettingsTransport> transport;
    SettingsManager::MachineGuidProvider guidProvider;
    std::chrono::milliseconds helperTimeout = VELHelperSettingsWriter::kCommandTimeout;
    int osMajor = -1; // -1: not asked yet
};

ProcessState& state()
{
    static ProcessState s;
    return s;
}

// The match is exact and case-sensitive: "Enabled" and "Disabled" are recognised, while "enabled",
// an empty text or any other word leaves the choice to the server default.
int32_t httpsModeFromCustomization(const std::string& text)
{
    if (text == "Enabled")
        return Defaults::kHttpsModeEnabled;
    if (text == "Disabled")
        return Defaults::kHttpsModeDisabled;
    return Defaults::kHttpsModeServerDefault;
}

// Lexical normalisation: "." and empty components dropped, ".." removes one.
std::string normalizePath(const std::string& path)
{
    // Works on the text alone and does not look at the file system, so symbolic links are not
    // resolved. "/a/./b//../c" collects a and b, drops b at "..", adds c and gives "/a/c". A ".."
    // with nothing left to remove is ignored, so "/../x" gives "/x".
    std::vector<std::string> parts;
    size_t pos = 0;
    // The comparison includes path.size() so that an empty path makes one harmless round; after
    // the last component pos becomes size + 1 and the loop ends.
    while (pos <= path.size()) {
        const size_t next = std::min(path.find('/', pos), path.size());
        const std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    // The result always starts with "/", even for a relative path, and has no trailing slash
    // except when it is the root itself.
    return out.empty() ? "/" : out;
}

// The main bundle's Contents folder. A program outside any bundle (the
// engine, a test) counts its own folder as its bundle, as the platform's main
// bundle does; empty when the executable's path cannot be read.
std::string applicationContentsFolder()
{
    std::string path;
    if (OM::ProcFs::readOwnExecutablePath(path) != 0)
        return std::string();
    std::string bundle;
    if (!OM::MainBundle::bundleOfExecutable(path, bundle)) {
        // For an executable at "/opt/tool/engine" outside a bundle, the folder "/opt/tool" stands
        // in for the bundle and the result is "/opt/tool/Contents". Nothing here checks that this
        // folder exists.
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        bundle = path.substr(0, slash);
    }
    return bundle + "/Contents";
}

} // namespace

// ---- instances -------------------------------------------------------------

SettingsManager::SettingsManager(bool readOnly) : d(std::make_unique<SettingsManagerPrivate>())
{
    d->readOnly = readOnly;
}

SettingsManager::~SettingsManager() = default;

// Call this before the first initialize(). From then on initialize() returns the read-only
// instance, but a read-write instance made earlier stays in existence.
void SettingsManager::setReadOnlyProcess()
{
    state().readOnlyProcess = true;
}

// Returns the process's shared instance, which ProcessState owns; callers must not delete it. The
// object is returned even when the store could not be opened, so hasStorage() is the way to tell.
SettingsManager* SettingsManager::initialize()
{
    auto& s = state();
    if (s.readOnlyProcess)
        return initializeReadOnly();
    std::lock_guard<std::recursive_mutex> lock(s.initMutex);
    if (!s.readWrite)
        s.readWrite.reset(new SettingsManager(false));
    // A missing store counts as not initialised, so each later call tries to open it again instead
    // of staying with the first failure.
    if (!s.readWrite->d->initialized || !s.readWrite->d->storage)
        s.readWrite->runInitialize();
    return s.readWrite.get();
}

SettingsManager* SettingsManager::initializeReadOnly()
{
    auto& s = state();
    // Outside a read-only process the read-write instance goes first, so missing defaults are
    // already set and the RID is settled before this instance reads anything.
    if (!s.readOnlyProcess)
        initialize();
    std::lock_guard<std::recursive_mutex> lock(s.initMutex);
    if (!s.readOnly)
        s.readOnly.reset(new SettingsManager(true));
    SettingsManager* instance = s.readOnly.get();
    if (!instance->d->initialized || !instance->d->storage) {
        OM::Log(OM::LogDebug, "initializeReadOnly") << "initializeReadOnly";
        instance->d->initialized = true;
        instance->createSettings();
        instance->setupAppAndCredentialsPath();
        instance->setupRid();
    }
    return instance;
}

void SettingsManager::runInitialize()
{
    OM::Log(OM::LogDebug, "initialize") << "initialize";
    // Set first so that, once the store is open, a nested initialize() from the steps below
    // returns this instance instead of starting over.
    d->initialized = true;
    // The order matters: the paths step reads version and product name from the store, and the
    // defaults and the RID need the store as well.
    createSettings();
    setupAppAndCredentialsPath();
    if (d->storage && !d->readOnly)
        ensureInitialValuesInPermanentStorage();
    setupRid();
}

void SettingsManager::createSettings()
{
    // An invalid customization is logged but does not stop the set-up; the domain check below
    // decides whether a store is opened.
    if (!loadCustomization())
        OM::Log(OM::LogFatal, "createSettings") << "Invalid configuration";
    std::string domain;
    try {
        domain = getBundleId();
    } catch (const std::out_of_range&) {
        // The customization reader reports the missing key; without a domain
        // there is no store to open.
    }
    // An empty domain skips create() and leaves storage null, the state every getter and setter
    // tests for.
    d->storage = domain.empty() ? nullptr : VELSettingsStorage::create(domain, d->readOnly ? 3 : 2);
    if (!d->storage)
        OM::Log(OM::LogFatal, "createSettings") << "Failed to open settings store";
}

// Fills the process-wide paths and the product name. Application and credentials paths are kept
// once found, so the second instance does not work them out again; the system path and product
// name are set afresh by each instance.
void SettingsManager::setupAppAndCredentialsPath()
{
    auto& s = state();
    std::string version;
    std::string product;
    // Read before valuesMutex is taken, so that lock is not held during store access.
    if (d->storage) {
        version = d->storage->getString(Keys::kVersion, Defaults::kVersion);
        product = d->storage->getString(Keys::kProductName, Defaults::kProductName);
    } else {
        version = Defaults::kVersion;
        product = Defaults::kProductName;
    }
    // Held to the end of the method, including the folder and version lookups and the logging.
    // None of these may call rid(), applicationPath() or the like, which would lock the same
    // non-recursive mutex again.
    std::lock_guard<std::mutex> lock(s.valuesMutex);
    if (s.applicationPath.empty()) {
        s.applicationPath = applicationContentsFolder();
        if (s.applicationPath.empty())
            OM::Log(OM::LogError, "setupAppAndCredentialsPath") << "Could not resolve APPLICATION_PATH";
    }
    const std::string maker = OmPaths::makerSupportFolder() + "/";
    const std::string systemPath = normalizePath(maker + getSupportFolder());
    // The support folder must lie strictly inside the maker folder. With maker "/lib/Maker/", a
    // folder "App" gives "/lib/Maker/App" and passes, "../Other" gives "/lib/Other" and fails, and
    // an empty one gives "/lib/Maker", which lacks the final slash and fails too. The maker folder
    // itself must therefore already be in normal form.
    if (systemPath.compare(0, maker.size(), maker) != 0) {
        OM::Log(OM::LogError, "setupAppAndCredentialsPath") << "Invalid system credentials path:" << systemPath;
        s.systemCredentialsPath.clear();
    } else {
        s.systemCredentialsPath = systemPath;
    }
    if (s.credentialsPath.empty())
        s.credentialsPath = getUserSupportFolder();
    s.productName = product;
    // Once per process, although both instances come through here.
    if (!s.versionLogged) {
        s.versionLogged = true;
        const std::string binaryVersion = getVersion();
        if (version != binaryVersion)
            OM::Log(OM::LogDebug, "setupAppAndCredentialsPath")
                << "Version mismatch. " << "Settings: " << version << "Binary: " << binaryVersion;
        OM::Log(OM::LogDebug, "setupAppAndCredentialsPath") << "APPLICATION_PATH " << s.applicationPath
                                                            << ", CREDENTIALS_PATH " << s.credentialsPath;
    }
}

// Writes the customization's choice for each protection setting the store lacks. The test is for
// presence, not for the value, so a stored false is kept. The setters need a helper transport to
// reach the store; without one the defaults are cached and stay pending, so install the transport
// before initialize().
void SettingsManager::ensureInitialValuesInPermanentStorage()
{
    const char* name = "ensureInitialValuesInPermanentStorage";
    if (!d->storage->hasValue(Keys::kBrowsingProtection)) {
        const bool enabled = getCustomizationBool(CustomizationKey::BrowsingProtectionEnabledByDefault, true);
        OM::Log(OM::LogDebug, name) << "Setting default browsing protection setting, is enabled:" << (enabled ? "yes" : "no");
        setBoolValue(Keys::kBrowsingProtection, enabled);
    }
    if (!d->storage->hasValue(Keys::kTrackingProtection)) {
        const bool enabled = getCustomizationBool(CustomizationKey::TrackingProtectionEnabledByDefault, true);
        OM::Log(OM::LogDebug, name) << "Setting default tracking protection setting, is enabled:" << (enabled ? "yes" : "no");
        setBoolValue(Keys::kTrackingProtection, enabled);
    }
    if (!d->storage->hasValue(Keys::kBrowsingProtectionHttpsMode)) {
        const int32_t mode = httpsModeFromCustomization(
            getCustomizationValue(CustomizationKey::BrowsingProtectionHTTPSModeDefault, "ServerDefault"));
        OM::Log(OM::LogDebug, name) << "Setting default browsing protection HTTPS mode:" << mode;
        setIntValue(Keys::kBrowsingProtectionHttpsMode, mode);
    }
    if (!d->storage->hasValue(Keys::kTrackingProtectionHttpsMode)) {
        const int32_t mode = httpsModeFromCustomization(
            getCustomizationValue(CustomizationKey::TrackingProtectionHTTPSModeDefault, "ServerDefault"));
        OM::Log(OM::LogDebug, name) << "Setting default tracking protection HTTPS mode:" << mode;
        setIntValue(Keys::kTrackingProtectionHttpsMode, mode);
    }
}

// The salt goes after the text and the two are hashed as one string. Changing the order or a salt
// would change every device id and make stored RIDs look mismatched.
std::string makeSaltedSha256Hex(const std::string& text, const std::string& salt)
{
    return VELCrypto::makeSha256HashStr(text + salt);
}

std::string SettingsManager::getDeviceId() const
{
    MachineGuidProvider provider;
    {
        // Only the copy is made under the lock. The provider runs outside it, so a slow one does
        // not hold up other threads and one that uses the getters does not deadlock.
        std::lock_guard<std::mutex> lock(state().valuesMutex);
        provider = state().guidProvider;
    }
    // Never a generated GUID: the id must stay the same across starts.
    bool generated = false;
    std::string guid = provider ? provider(false, generated) : std::string();
    // A fixed text keeps the result constant across starts when there is no provider or it has no
    // GUID to give.
    if (guid.empty())
        guid = "defaultid";
    return makeSaltedSha256Hex(guid, SettingsSecrets::kDeviceIdSalt);
}

// Hashes the RID as it is now, with no further salt. It is meaningful only after setupRid() has
// settled a RID; before that the hash is of an empty text.
std::string SettingsManager::getRidHash()
{
    return VELCrypto::makeSha256HashStr(rid());
}

// Settles the RID once per process. A stored RID wins over one computed from the GUID, so the
// identity stays the same even if the GUID changes. With no GUID at all the RID stays empty, even
// if one is stored. The provider must be set before initialisation, since this runs only as part
// of it.
void SettingsManager::setupRid()
{
    auto& s = state();
    MachineGuidProvider provider;
    {
        std::lock_guard<std::mutex> lock(s.valuesMutex);
        // Whichever instance comes first settles the RID; the other finds it here and leaves it
        // alone.
        if (!s.rid.empty())
            return;
        provider = s.guidProvider;
    }
    bool generated = false;
    // Passes true where getDeviceId() passes false: here a freshly generated GUID is acceptable,
    // because the RID made from it is then stored.
    const std::string guid = provider ? provider(true, generated) : std::string();
    const std::string stored = d->storage ? d->storage->getString(Keys::kRID, std::string()) : std::string();
    std::string rid;
    if (guid.empty()) {
        OM::Log(OM::LogError, "setupRid") << "unable to resolve device guid";
    } else if (!stored.empty()) {
        rid = stored;
        // A GUID generated just now cannot be expected to match an older RID, so the comparison is
        // skipped for it. A mismatch is only logged and the stored RID stays in use.
        if (!generated && makeSaltedSha256Hex(guid, SettingsSecrets::kRidSalt) != stored)
            OM::Log(OM::LogDebug, "setupRid") << "RID mismatch detected";
    } else {
        rid = makeSaltedSha256Hex(guid, SettingsSecrets::kRidSalt);
        // Must run without valuesMutex, since the setter can go on to writeSettings(), which takes
        // that mutex. A read-only instance uses the computed RID without storing it.
        if (d->storage && !d->readOnly)
            setStringValue(Keys::kRID, rid);
    }
    std::lock_guard<std::mutex> lock(s.valuesMutex);
    s.rid = rid;
}

// ---- collaborators and process-wide values ---------------------------------

void SettingsManager::setHelperTransport(std::shared_ptr<IVELHelperToolSettingsTransport> transport)
{
    // Initialisation already writes through the transport, so set it first. A write under way
    // holds its own shared pointer and finishes with the old transport.
    std::lock_guard<std::mutex> lock(state().valuesMutex);
    state().transport = std::move(transport);
}

void SettingsManager::setMachineGuidProvider(MachineGuidProvider provider)
{
    std::lock_guard<std::mutex> lock(state().valuesMutex);
    state().guidProvider = std::move(provider);
}

void SettingsManager::setHelperTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(state().valuesMutex);
    state().helperTimeout = timeout;
}

// Each getter returns a copy made under the lock, so the caller's string stays valid when another
// thread changes the value.
#define OMVPN_STATE_GETTER(name, field)                                                                            \
    std::string SettingsManager::name()                                                                            \
    {                                                                                                              \
        std::lock_guard<std::mutex> lock(state().valuesMutex);                                                     \
        return state().field;                                                                                      \
    }
OMVPN_STATE_GETTER(rid, rid)
OMVPN_STATE_GETTER(applicationPath, applicationPath)
OMVPN_STATE_GETTER(credentialsPath, credentialsPath)
OMVPN_STATE_GETTER(systemCredentialsPath, systemCredentialsPath)
OMVPN_STATE_GETTER(productName, productName)
#undef OMVPN_STATE_GETTER

void SettingsManager::resetForTesting()
{
    // Deletes both instances, so pointers from earlier initialize() calls become invalid. All
    // three locks are taken in the file's order, and the cache is cleared with them, because
    // cached values would otherwise show through in the next test.
    auto& s = state();
    std::lock_guard<std::recursive_mutex> initLock(s.initMutex);
    std::lock_guard<std::recursive_mutex> settingsLock(VELSettingsCache::mutex());
    s.readWrite.reset();
    s.readOnly.reset();
    s.readOnlyProcess = false;
    VELSettingsCache::instance().clear();
    std::lock_guard<std::mutex> lock(s.valuesMutex);
    s.applicationPath.clear();
    s.credentialsPath.clear();
    s.systemCredentialsPath.clear();
    s.productName.clear();
    s.versionLogged = false;
    s.rid.clear();
    s.acceptLanguage.clear();
    s.transport.reset();
    s.guidProvider = nullptr;
    s.helperTimeout = VELHelperSettingsWriter::kCommandTimeout;
    s.osMajor = -1;
}

bool SettingsManager::isReadOnly() const
{
    return d->readOnly;
}

bool SettingsManager::hasStorage() const
{
    return d->storage != nullptr;
}

// ---- typed getters ---------------------------------------------------------

std::string SettingsManager::getStringValue(const std::string& key, const std::string& defaultValue) const
{
    // Without a store the default is returned before the cache is even asked. The other typed
    // getters follow the same steps.
    if (!d->storage)
        return defaultValue;
    // The cache comes first because it holds what this process has set, including changes the
    // helper has not written yet. It is shared by both instances, so the read-only one sees them
    // too.
    if (auto item = VELSettingsCache::instance().find(key))
        return item->getString(defaultValue);
    return d->storage->getString(key, defaultValue);
}

bool SettingsManager::getBoolValue(const std::string& key, bool defaultValue) const
{
    if (!d->storage)
        return defaultValue;
    if (auto item = VELSettingsCache::instance().find(key))
        return item->getBool(defaultValue);
    return d->storage->getBool(key, defaultValue);
}

int32_t SettingsManager::getIntValue(const std::string& key, int32_t defaultValue) const
{
    if (!d->storage)
        return defaultValue;
    if (auto item = VELSettingsCache::instance().find(key))
        return item->getInt(defaultValue);
    auto value = d->storage->getValue(key, OM::PrefType::Integer);
    // A null result means the store has no usable value for the key; a value that is there still
    // gets the default for its conversion.
    return value ? value->toInt32(defaultValue) : defaultValue;
}

int64_t SettingsManager::getLongLongValue(const std::string& key) const
{
    // There is no caller-supplied default: a missing key and a stored 0 look alike, so use
    // isPresent() where the difference matters.
    if (!d->storage)
        return 0;
    if (auto item = VELSettingsCache::instance().find(key))
        return item->getInt64(0);
    auto value = d->storage->getValue(key, OM::PrefType::Integer64);
    return value ? value->toInt64(0) : 0;
}

SettingsManager::StringList SettingsManager::getStringListValue(const std::string& key) const
{
    // An empty list stands for a missing key as well as for a stored empty list.
    if (!d->storage)
        return {};
    if (auto item = VELSettingsCache::instance().find(key))
        return item->getStringList({});
    auto value = d->storage->getValue(key, OM::PrefType::StringList);
    return value ? value->toStringList() : StringList();
}

SettingsManager::Bytes SettingsManager::getByteArrayValue(const std::string& key, const Bytes& defaultValue) const
{
    if (!d->storage)
        return defaultValue;
    if (auto item = VELSettingsCache::instance().find(key))
        return item->getByteArray(defaultValue);
    auto value = d->storage->getValue(key, OM::PrefType::Bytes);
    return value ? value->toBytes(defaultValue) : defaultValue;
}

bool SettingsManager::isPresent(const std::string& key) const
{
    if (!d->storage)
        return false;
    // A value that was set but not yet written counts as present, in line with what the getters
    // return.
    if (VELSettingsCache::instance().find(key))
        return true;
    return d->storage->hasValue(key);
}

// ---- typed setters and the helper write ------------------------------------

void SettingsManager::queueValue(const char* setterName, const std::string& key, const OM::PrefValue& value,
                                 VELSettingsCache::ItemPtr item, bool deferWrite)
{
    // The common path of all typed setters. A refused change touches neither the queue nor the
    // cache, so getters go on showing the old value; setterName only makes the log line point to
    // the setter that was called.
    if (!d->storage || d->readOnly) {
        OM::Log(OM::LogError, setterName) << "Failure! Attempt to write settings in readonly mode: " << key;
        return;
    }
    {
        // One lock covers queue and cache, so no thread can see a new cached value without its
        // pending write. It is the same lock writeSettings() holds, so a set waits while a write
        // is running.
        std::lock_guard<std::recursive_mutex> lock(VELSettingsCache::mutex());
        // Setting a key twice before a write leaves one entry with the later value, so the helper
        // gets only the last one.
        d->pendingValues[key] = value;
        auto& removals = d->pendingRemovals;
        removals.erase(std::remove(removals.begin(), removals.end(), key), removals.end());
        VELSettingsCache::instance().store(key, std::move(item));
    }
    // A deferred change waits for the next writeSettings(), which sends everything queued,
    // whichever call triggers it. Several related settings can thus go out in one write.
    if (!deferWrite)
        writeSettings();
}

void SettingsManager::setStringValue(const std::string& key, const std::string& value, bool deferWrite)
{
    queueValue("setStringValue", key, OM::PrefValue::string(value),
               std::make_shared<VELSettingsCache::CacheItemString>(value), deferWrite);
}

void SettingsManager::setBoolValue(const std::string& key, bool value, bool deferWrite)
{
    queueValue("setBoolValue", key, OM::PrefValue::boolean(value),
               std::make_shared<VELSettingsCache::CacheItemBool>(value), deferWrite);
}

void SettingsManager::setIntValue(const std::string& key, int32_t value, bool deferWrite)
{
    queueValue("setIntValue", key, OM::PrefValue::integer(value),
               std::make_shared<VELSettingsCache::CacheItemInt>(value), deferWrite);
}

void SettingsManager::setLongLongValue(const std::string& key, int64_t value, bool deferWrite)
{
    queueValue("setLongLongValue", key, OM::PrefValue::integer64(value),
               std::make_shared<VELSettingsCache::CacheItemInt64>(value), deferWrite);
}

void SettingsManager::setStringListValue(const std::string& key, const StringList& value, bool deferWrite)
{
    queueValue("setStringListValue", key, OM::PrefValue::stringList(value),
               std::make_shared<VELSettingsCache::CacheItemStringList>(value), deferWrite);
}

void SettingsManager::setByteArrayValue(const std::string& key, const Bytes& value, bool deferWrite)
{
    queueValue("setByteArrayValue", key, OM::PrefValue::bytes(value),
               std::make_shared<VELSettingsCache::CacheItemByteArray>(value), deferWrite);
}

void SettingsManager::remove(const std::string& key, bool deferWrite)
{
    // Unlike a set, a removal without a store or in read-only mode is ignored without a log line.
    if (!d->storage || d->readOnly)
        return;
    OM::Log(OM::LogDebug, "remove") << "remove " << key;
    {
        std::lock_guard<std::recursive_mutex> lock(VELSettingsCache::mutex());
        VELSettingsCache::instance().erase(key);
        // A value still waiting is withdrawn, so the helper is not asked to set a key it must then
        // remove.
        d->pendingValues.erase(key);
        auto& removals = d->pendingRemovals;
        if (std::find(removals.begin(), removals.end(), key) == removals.end())
            removals.push_back(key);
    }
    if (!deferWrite)
        writeSettings();
    // The RID also lives in the process state, outside the cache; without this rid() would still
    // return the removed one.
    if (key == Keys::kRID) {
        std::lock_guard<std::mutex> lock(state().valuesMutex);
        state().rid.clear();
    }
}

bool SettingsManager::hasPendingChanges() const
{
    // Waits while a write is running, so the answer reflects that write's outcome.
    std::lock_guard<std::recursive_mutex> lock(VELSettingsCache::mutex());
    return !d->pendingValues.empty() || !d->pendingRemovals.empty();
}

void SettingsManager::writeSettings()
{
    // Held for the whole write, including the wait for the helper, so other
    // threads' sets queue behind it instead of racing its outcome.
    std::lock_guard<std::recursive_mutex> lock(VELSettingsCache::mutex());
    // Nothing queued means no call to the helper, so calling this without changes costs little.
    if (d->readOnly || (d->pendingValues.empty() && d->pendingRemovals.empty()))
        return;
    std::shared_ptr<IVELHelperToolSettingsTransport> transport;
    std::chrono::milliseconds timeout;
    {
        // Copies the two values and lets go of valuesMutex before the helper call, so rid() and
        // the path getters are not blocked for the length of the wait.
        std::lock_guard<std::mutex> valuesLock(state().valuesMutex);
        transport = state().transport;
        timeout = state().helperTimeout;
    }
    // Stays Unreachable when no transport is set, so that case takes the same path as a failed
    // write and the changes remain queued.
    VELHelperWriteResult result = VELHelperWriteResult::Unreachable;
    if (transport)
        result = VELHelperSettingsWriter::write(*transport, d->pendingValues, d->pendingRemovals, timeout);
    if (result == VELHelperWriteResult::TimedOut)
        OM::Log(OM::LogWarning, "writeSettings") << "wait timeout.";
    if (result != VELHelperWriteResult::Success) {
        // Kept, not dropped: the next write sends them again, so the store
        // catches up with what this process already shows.
        OM::Log(OM::LogWarning, "sync") << "Failed to sync, changes kept pending: "
                                        << static_cast<unsigned long>(d->pendingValues.size() + d->pendingRemovals.size());
        return;
    }
    // All or nothing: the queues are emptied only after the helper confirmed the whole batch. The
    // lock held since the top ensures that no change from another thread was added in between and
    // is lost here.
    d->pendingValues.clear();
    d->pendingRemovals.clear();
}

// ---- derived values --------------------------------------------------------

std::string SettingsManager::decipherOverride(const std::string& key, const char* logName)
{
    // Reverses storeEnciphered(). An absent value, a failed decryption and an empty plain text all
    // give "", which callers take as no override.
    Bytes data = getByteArrayValue(key, {});
    if (data.empty())
        return std::string();
    data.pop_back(); // the zero byte the writer appends
    const Bytes plain = VELCrypto::decrypt(data, SettingsSecrets::kClientOverrideKey, SettingsSecrets::kClientOverrideIv);
    if (plain.empty()) {
        OM::Log(OM::LogDebug, logName) << "Could not extract data";
        return std::string();
    }
    return std::string(plain.begin(), plain.end());
}

// The counterpart of decipherOverride(); both must use the same key, IV and trailing zero byte.
// True means the text was encrypted and passed to the setter, not that the helper has written it.
bool SettingsManager::storeEnciphered(const std::string& key, const std::string& text)
{
    Bytes cipher = VELCrypto::encrypt(Bytes(text.begin(), text.end()), SettingsSecrets::kClientOverrideKey,
                                      SettingsSecrets::kClientOverrideIv);
    // An empty cipher is treated as a failure and nothing is stored, so an earlier override stays
    // in place.
    if (cipher.empty()) {
        OM::Log(OM::LogDebug, "storeEnciphered") << "Could not store data";
        return false;
    }
    // decipherOverride() removes the last byte unconditionally, so leaving this one out would cut
    // into the cipher text.
    cipher.push_back(0);
    setByteArrayValue(key, cipher);
    return true;
}

// Prefers the address a client stored, if the customization allows overrides, and otherwise uses
// the built-in host. A stored override is ignored when overrides are not allowed.
std::string SettingsManager::getApiAddress()
{
    const bool overrideAllowed = getCustomizationBool(CustomizationKey::AllowProvisioningUrlOverride, false);
    if (overrideAllowed) {
        std::string address = decipherOverride(Keys::kServiceInitData1, "getBackendUrlOverride");
        if (!address.empty()) {
            if (!startsWith(address, "https://"))
                address = "https://" + address;
            OM::Log(OM::LogDebug, "getApiAddress") << "Using backend API address from client:" << address;
            return address;
        }
    }
    const std::string host = getCustomizationValue(CustomizationKey::ProvisionHost, "");
    // With overrides allowed, a build may come without a host; "" then tells the caller that no
    // address is known yet.
    if (host.empty() && overrideAllowed)
        return std::string();
    return "https://" + host;
}

bool SettingsManager::storeBackendUrlFromClient(const std::string& address)
{
    // Kept under its own key, apart from the authorities stored by storeBackendCasFromClient(), so
    // either can be overridden without the other.
    return storeEnciphered(Keys::kServiceInitData1, address);
}

bool SettingsManager::storeBackendCasFromClient(const std::string& cas)
{
    return storeEnciphered(Keys::kServiceInitData2, cas);
}

std::string SettingsManager::getCas()
{
    // Authorities a client handed the engine serve the engine's own backend
    // alone. A reader of the settings (the desktop client's downloads) pins
    // the build's authorities: whoever can reach the engine must not choose
    // whom the desktop client trusts.
    if (!d->readOnly && getCustomizationBool(CustomizationKey::AllowProvisioningUrlOverride, false)) {
        const std::string cas = decipherOverride(Keys::kServiceInitData2, "getBackendCasOverride");
        if (!cas.empty()) {
            OM::Log(OM::LogDebug, "getCas") << "Using CAs from client";
            return cas;
        }
    }
    // Reached when no override applies. The built-in authorities are kept encrypted; an absent
    // blob or a failed decryption is logged as fatal and gives "", so callers must be ready for an
    // empty result.
    size_t size = 0;
    const uint8_t* data = OmVpnCustomization::instance(false)->getCaData(size);
    std::vector<uint8_t> plain;
    if (data && size > 0
        && decryptCustomizationBlob(std::vector<uint8_t>(data, data + size), plain, OmVpnCustomizationKeys::kCaKey,
                                    OmVpnCustomizationKeys::kCaIv))
        return std::string(plain.begin(), plain.end());
    OM::Log(OM::LogFatal, "getCas") << "Invalid configuration";
    return std::string();
}

std::string SettingsManager::getClientCertificatePem()
{
    VELCertificate certificate = VELKeyChain::instance().clientCertificate();
    return certificate.exportPem();
}

std::shared_ptr<VELCertificate> SettingsManager::getClientCertificate()
{
    // Never returns null: with no PEM text, or with text that init() rejects, the caller gets a
    // certificate object that was not successfully initialised and has to check it.
    auto certificate = std::make_shared<VELCertificate>();
    const std::string pem = getClientCertificatePem();
    if (!pem.empty() && !certificate->init(pem))
        OM::Log(OM::LogWarning, "getClientCertificate") << "Failed to init client cert with pem data";
    return certificate;
}

std::string SettingsManager::getPrivateKeyAsEncryptedPem(const std::string& passPhrase)
{
    // The pass phrase is not derived from the RID: the RID lies in a file
    // every local user can read, so a key encrypted under it would be open
    // to all of them wherever the PEM text ends up.
    const std::string pem = VELKeyChain::instance().privateKey().exportPem(passPhrase);
    // An empty text is passed on to the caller after logging, so callers must check for it.
    if (pem.empty())
        OM::Log(OM::LogError, "getPrivateKeyAsEncryptedPem") << "error with private key. abort.";
    return pem;
}

// True only if the keychain holds an identity whose certificate can be copied and a private key
// can be fetched as well. A missing or locked keychain gives false, the same answer as no
// identity.
bool SettingsManager::identityExists()
{
    VELKeyChain& engineKeychain = VELKeyChain::instance();
    const std::shared_ptr<OM::Keychain> keychain = engineKeychain.keychain();
    if (!keychain) {
        OM::Log(OM::LogDebug, "identityExists") << "keychain not initialized";
        return false;
    }
    // Both early returns come before a successful unlock; every path after it reaches the lock()
    // call below. A new return added in between would have to lock first.
    if (!engineKeychain.unlock()) {
        OM::Log(OM::LogWarning, "identityExists") << "Failed to unlock";
        return false;
    }
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Identity;
    // One match is enough, as the question is only whether an identity exists.
    query.matchLimit = 1;
    std::vector<OM::KeychainItem> identities;
    bool exists = keychain->copyMatching(query, identities) == OM::errSecSuccess && !identities.empty();
    if (exists) {
        OM::KeychainItem certificate;
        // Finding the identity is not taken as proof: its certificate must be readable, and the
        // key is looked up only if that worked.
        exists = keychain->copyCertificate(identities.front(), certificate) == OM::errSecSuccess
            && VELKeyChain::getPrivateKey(*keychain).has_value();
    }
    // Locked again at once: the keychain is open only while it is read.
    keychain->lock();
    return exists;
}

// Decides in three steps: the system version, then a stored override, then the customization. The
// version comes first, so an override cannot turn IPsec on where the system is too old.
bool SettingsManager::isIpSecSupported()
{
    {
        std::lock_guard<std::mutex> lock(state().valuesMutex);
        if (state().osMajor < 0) {
            int major = 0, minor = 0, patch = 0;
            // Asked once per process. A failed query is remembered as 0, which the test below
            // treats as unsupported; it is not -1, so it is not asked again.
            state().osMajor = getOSVersion(major, minor, patch) ? major : 0;
        }
        // Major version 10 and below are refused, 11 and above go on to the override and the
        // customization.
        if (state().osMajor <= 10)
            return false;
    }
    if (isPresent(Keys::kOverrideIsIpSecSupported)) {
        const bool value = getBoolValue(Keys::kOverrideIsIpSecSupported, false);
        OM::Log(OM::LogInfo, "isIpSecSupported") << "Using ipsec supported override:" << (value ? "yes" : "no");
        return value;
    }
    return getCustomizationBool(CustomizationKey::IpSecSupported, false);
}

bool SettingsManager::useIpSecAsDefaultProtocol()
{
    // Presence is tested apart from the value, so an override of false also wins over a
    // customization of true. This method does not ask isIpSecSupported(); a caller that needs both
    // must check both.
    if (isPresent(Keys::kOverrideUseIpSecAsDefault)) {
        const bool value = getBoolValue(Keys::kOverrideUseIpSecAsDefault, false);
        OM::Log(OM::LogInfo, "useIpSecAsDefaultProtocol") << "Using ipsec protocol by default override:"
                                                          << (value ? "yes" : "no");
        return value;
    }
    return getCustomizationBool(CustomizationKey::UseIpSecByDefault, false);
}

bool SettingsManager::isOpenVpnPeerIdEnabled()
{
    // The same order as the other overrides: a stored value, true or false, comes before the
    // customization.
    if (isPresent(Keys::kOverrideIsOpenVpnPeerIdEnabled))
        return getBoolValue(Keys::kOverrideIsOpenVpnPeerIdEnabled, false);
    return getCustomizationBool(CustomizationKey::IsOpenVpnPeerIdEnabled, false);
}

bool SettingsManager::useKillSwitchByDefault()
{
    // The customization is passed as the default, so it counts only while the key has no value;
    // once the user's choice is stored, that is returned.
    return getBoolValue(Keys::kKillSwitchEnabled, getCustomizationBool(CustomizationKey::UseKillSwitchByDefault, false));
}

bool SettingsManager::isVpnConnectivityReportingEnabled()
{
    if (isPresent(Keys::kVpnConnectivityReportingEnabled))
        return getBoolValue(Keys::kVpnConnectivityReportingEnabled, false);
    // Defaults to true, unlike the switches above: reporting is on unless the stored setting or
    // the customization turns it off.
    return getCustomizationBool(CustomizationKey::ReportVpnConnectivityIssues, true);
}

bool SettingsManager::getDnsLeakPreventionMode()
{
    // An override that is present but empty does not fall back to the customization; it becomes
    // "0" below and so means off.
    std::string mode = isPresent(Keys::kOverrideDnsLeakPreventionMode)
        ? getStringValue(Keys::kOverrideDnsLeakPreventionMode, "")
        : getCustomizationValue(CustomizationKey::DnsLeakPreventionMode, "");
    if (mode.empty())
        mode = "0";
    // Reduces the mode to yes or no: "3" and "4" give true and any other text gives false. The
    // comparison is on text, so "03" is false.
    return mode == "3" || mode == "4";
}

// For the id "abc" this reads "inst_res_abc" and "inst_time_abc". The result key alone decides
// whether there is an answer; on false neither output is written.
bool SettingsManager::getInstallationResult(const std::string& id, int32_t& result, int32_t& time) const
{
    const std::string resultKey = "inst_res_" + id;
    const std::string timeKey = "inst_time_" + id;
    if (!isPresent(resultKey))
        return false;
    result = getIntValue(resultKey, 0);
    // The time may be missing even when true is returned, and is then left as the caller had it,
    // so initialise it before the call.
    if (isPresent(timeKey))
        time = getIntValue(timeKey, 0);
    return true;
}

std::string SettingsManager::getAcceptLanguage(bool refresh)
{
    {
        // The finished header text is reused until a caller asks for a refresh; a language changed
        // in the settings does not show before that. The lock ends with this block because
        // initializeReadOnly() below may take valuesMutex itself.
        std::lock_guard<std::mutex> lock(state().valuesMutex);
        if (!state().acceptLanguage.empty() && !refresh)
            return state().acceptLanguage;
    }
    std::string language = initializeReadOnly()->getStringValue(Keys::kLanguage, Defaults::kAcceptLanguage);
    // Clients set the language through the engine, so the stored text is
    // outside input that ends up in a request header: anything but a plain
    // locale name (letters, digits, "_") falls back to the default rather
    // than carry a line break or separator into the header.
    const bool plain = !language.empty() && std::all_of(language.begin(), language.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    // "en_US" passes the check, while "en-US", an empty text or one with a blank is replaced by
    // the default.
    if (!plain)
        language = Defaults::kAcceptLanguage;
    // "de_DE" becomes "de-DE;q=1.0, en;q=0.5": the chosen language first, English as second
    // choice.
    const std::string text = replaceAll(language, "_", "-") + ";q=1.0, en;q=0.5";
    OM::Log(OM::LogDebug, "getAcceptLanguage") << text;
    std::lock_guard<std::mutex> lock(state().valuesMutex);
    state().acceptLanguage = text;
    return text;
}

std::string SettingsManager::createUserAgent(const std::string& applicationUserAgent)
{
    std::string agent = applicationUserAgent + " ";
    const std::string prefix = getCustomizationValue(CustomizationKey::UserAgentPrefix, "");
    if (!prefix.empty())
        agent += VELStringFormat("%1/%2").arg(prefix).arg(getVersion()).str();
    int major = 0, minor = 0, patch = 0;
    // The system part is left out when the version cannot be read, so nobody receives a made-up
    // 0.0.0.
    if (getOSVersion(major, minor, patch))
        agent += " OS-Version/" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch)
            + ".0";
    return agent;
}

// Newest first. A site already in the list keeps its place and nothing is written, so the order is
// that of first use, not of last use.
void SettingsManager::addRecentlyUsedSite(const std::string& siteId)
{
    StringList list = getStringListValue(Keys::kRecentlyUsedSites);
    if (std::find(list.begin(), list.end(), siteId) != list.end())
        return;
    // Makes room for one entry before the insert. If the maximum were 5, a full list would be cut
    // to 4 by dropping the entry at the end, the oldest, and be back at 5 after the insert.
    if (list.size() >= Defaults::kRecentlyUsedSitesMax)
        list.resize(Defaults::kRecentlyUsedSitesMax - 1);
    list.insert(list.begin(), siteId);
    setStringListValue(Keys::kRecentlyUsedSites, list);
}

void SettingsManager::setProtectionLogConfig(const std::string& userId, const Bytes& config)
{
    if (d->readOnly)
        return;
    // Deferred, so the user id waits in the queue and can go out in the same write as the config
    // that belongs to it.
    setStringValue(Keys::kProtLogUserId, userId, true);
    setStringValue(Keys::kProtLogConfig, std::string(config.begin(), config.end()));
}

void SettingsManager::storeCurrentTime(const std::string& key)
{
    // Stored as text, not as a number, so it has to be read back with getStringValue().
    setStringValue(key, formatTime(std::chrono::system_clock::now(), true));
}

void SettingsManager::storeSystemNotificationTime(const std::string& key)
{
    // The suffix gives notification times keys of their own, so they do not overwrite a time
    // stored under the plain key.
    storeCurrentTime(key + Keys::kSystemNotificationSuffix);
}

std::string SettingsManager::getRundownFilePath()
{
    // Built afresh from the folder functions rather than from systemCredentialsPath, so it works
    // before initialize() has run.
    return OmPaths::makerSupportFolder() + "/" + getSupportFolder() + "/admin/OmVpnRundown.txt";
}
