// SettingsManager: the settings facade of a program.
//
// A process has at most two instances: the read-write one (initialize()) and
// the read-only one (initializeReadOnly()). Both read the settings domain (the
// customization's BundleId, any-user scope) and share the process-wide
// VELSettingsCache, so a value this process set reads back at once.
//
// The read-write instance never writes the store itself: the engine runs as
// the service user, so every change is queued and handed to the privileged
// helper (writeSettings:andRemoveKeys:reply:), which writes it as root. A
// change the helper did not confirm (failure, time-out, no helper yet) stays
// queued and goes out again with the next write, so it is not lost while
// this process already shows the new value.
//
// The settings mutex (VELSettingsCache::mutex()) serialises the cache, the
// queued changes and the whole helper write, including its bounded wait.
#pragma once

#include "common/VELHelperSettingsWriter.h"
#include "common/VELSettingsCache.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// SHA-256 of the bytes of text followed by those of salt, as 64 lower-case
// hexadecimal digits.
std::string makeSaltedSha256Hex(const std::string& text, const std::string& salt);

// The process's real user id in decimal, computed once.
std::string getUserIdString();

class SettingsManagerPrivate;
class VELCertificate;

class SettingsManager {
public:
    using StringList = std::vector<std::string>;
    using Bytes = std::vector<uint8_t>;
    // getMachineGUID's shape: (allow a generated value, out: it was generated).
    using MachineGuidProvider = std::function<std::string(bool generateIfMissing, bool& generated)>;

    static SettingsManager* initialize();
    static SettingsManager* initializeReadOnly();
    // Said once at start-up by a program that only reads settings (the
    // desktop client): from then on the process has the read-only instance
    // alone. initializeReadOnly() no longer brings up the read-write one (so
    // nothing is queued for the helper and the cache stays empty, and every
    // value comes from the store as the engine left it), and initialize()
    // answers the read-only instance, whose writes are refused.
    static void setReadOnlyProcess();
    virtual ~SettingsManager();

    // Collaborators, installed by the program before or after initialization.
    static void setHelperTransport(std::shared_ptr<IVELHelperToolSettingsTransport> transport);
    static void setMachineGuidProvider(MachineGuidProvider provider);
    // The helper command's time-out; 10 seconds unless a test shortens it.
    static void setHelperTimeout(std::chrono::milliseconds timeout);

    bool isReadOnly() const;
    bool hasStorage() const;

    std::string getStringValue(const std::string& key, const std::string& defaultValue) const;
    bool getBoolValue(const std::string& key, bool defaultValue) const;
    int32_t getIntValue(const std::string& key, int32_t defaultValue) const;
    int64_t getLongLongValue(const std::string& key) const;
    StringList getStringListValue(const std::string& key) const;
    Bytes getByteArrayValue(const std::string& key, const Bytes& defaultValue) const;

    void setStringValue(const std::string& key, const std::string& value, bool deferWrite = false);
    void setBoolValue(const std::string& key, bool value, bool deferWrite = false);
    void setIntValue(const std::string& key, int32_t value, bool deferWrite = false);
    void setLongLongValue(const std::string& key, int64_t value, bool deferWrite = false);
    void setStringListValue(const std::string& key, const StringList& value, bool deferWrite = false);
    void setByteArrayValue(const std::string& key, const Bytes& value, bool deferWrite = false);
    void remove(const std::string& key, bool deferWrite = false);

    // True when the key is in this process's cache or the store has a value.
    bool isPresent(const std::string& key) const;
    // Whether changes still wait for the helper's confirmation.
    bool hasPendingChanges() const;

    // Derived values.
    std::string getApiAddress();
    bool storeBackendUrlFromClient(const std::string& address);
    bool storeBackendCasFromClient(const std::string& cas);
    // The backend's CA certificates (PEM): the read-write instance prefers
    // those a client stored when the customization allows it; the read-only
    // one always answers the build's.
    std::string getCas();
    std::string getClientCertificatePem();
    std::shared_ptr<VELCertificate> getClientCertificate();
    // The client private key as encrypted PKCS#8 PEM under the caller's pass
    // phrase (the caller makes one per use and keeps it to itself); empty
    // without a key or with an empty pass phrase.
    std::string getPrivateKeyAsEncryptedPem(const std::string& passPhrase);
    // True when the open engine keychain holds an identity whose certificate
    // and private key can both be read; false without an open keychain.
    bool identityExists();
    bool isIpSecSupported();
    bool useIpSecAsDefaultProtocol();
    bool isOpenVpnPeerIdEnabled();
    bool useKillSwitchByDefault();
    bool isVpnConnectivityReportingEnabled();
    bool getDnsLeakPreventionMode();
    // Result code and time of the update installation `id` ("inst_res_" +
    // id, "inst_time_" + id): false, with both untouched, without a result;
    // the time is set only when stored.
    bool getInstallationResult(const std::string& id, int32_t& result, int32_t& time) const;
    std::string getAcceptLanguage(bool refresh = false);
    std::string createUserAgent(const std::string& applicationUserAgent);
    void addRecentlyUsedSite(const std::string& siteId);
    void setProtectionLogConfig(const std::string& userId, const Bytes& config);
    void storeCurrentTime(const std::string& key);
    void storeSystemNotificationTime(const std::string& key);
    std::string getRundownFilePath();

    // The desktop client's accessors (SettingsManagerClientValues.cpp): typed
    // reads with the usual empty defaults, and the settings it reads by name
    // with their defaults.
    std::string getStringValueOrEmpty(const std::string& key) const;
    bool getBoolValueOrFalse(const std::string& key) const;
    int32_t getIntValueOrZero(const std::string& key) const;
    bool isRouteCheckNotificationEnabled() const;        // false
    bool isLaunchTaveloWhenSystemStartsEnabled() const;  // true
    bool isSystemProxyConfigUsageEnabled() const;        // true
    bool isCaptivePortalDialogEnabled() const;           // true
    bool isImproveServiceEnabled() const;                // false
    bool isLumo2HttpsDisabledOverride(bool defaultValue) const;
    // "UseQtWebEngineForIntel" (true) on Intel processors, otherwise
    // "UseWkWebEngineForAppleSilicon" (false).
    bool isQtWebEngineUsed() const;
    // The configuration the settings were written for ("config", "").
    std::string getConfigName() const;
    StringList getRecentlyUsedSites() const;
    // The stored locations, else the customization's.
    std::string getUpdateUrl() const;
    std::string getUpdateDownloadUrl() const;
    // "OverrideUpdateChannelName" when set (logged), else the customization's
    // "Lumo2UpdateChannelName".
    std::string getUpdateChannelName() const;
    // The customization's "Lumo2UpdateDownloadUrl" and "Version".
    std::string getLumo2UpdateDownloadUrl() const;
    std::string getVersion() const;
    // The customization's provisioning host without any "https://" in
    // front: the host the updater resolves to tell a missing network from a
    // failing server.
    std::string getProvisioningHost();
    // Default: the distribution's plain-HTTP connectivity test page.
    std::string getCaptivePortalLoginUrl() const;
    // The older product's configuration file and value name, looked at for a
    // conflicting VPN.
    std::string getConflictingAppIniFilePath() const;
    std::string getConflictingAppIniValueName() const;
    // Whether the system notification of backend message `messageId` was shown.
    bool isBackendMessageSystemNotificationShown(const std::string& messageId) const;
    // The client never installs a native event filter.
    bool isNativeEventFilterEnabled() const { return false; }
    // The application's Resources folder ("Resources" while the application
    // path is unknown) and the analytics queue file in the credentials folder.
    static std::string getResourcesPath();
    static std::string getDataPipelineCachePath();

    // SHA-256 of the machine GUID (never a generated one; "defaultid" without
    // one) and the device-id salt, as 64 lower-case hexadecimal digits.
    std::string getDeviceId() const;
    // SHA-256 of the RID (of "" while there is none), lower-case hexadecimal.
    static std::string getRidHash();

    // Process-wide values set during initialization.
    static std::string rid();
    static std::string applicationPath();
    static std::string credentialsPath();
    static std::string systemCredentialsPath();
    static std::string productName();

    // Drops both instances, the cache, the RID and the collaborators, as in a
    // fresh process; for tests.
    static void resetForTesting();

private:
    explicit SettingsManager(bool readOnly);
    void runInitialize();
    void createSettings();
    void setupAppAndCredentialsPath();
    void ensureInitialValuesInPermanentStorage();
    void setupRid();
    void writeSettings();
    void queueValue(const char* setterName, const std::string& key, const OM::PrefValue& value,
                    VELSettingsCache::ItemPtr item, bool deferWrite);
    std::string decipherOverride(const std::string& key, const char* logName);
    bool storeEnciphered(const std::string& key, const std::string& text);

    std::unique_ptr<SettingsManagerPrivate> d;
};
