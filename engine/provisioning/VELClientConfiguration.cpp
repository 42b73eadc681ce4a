/*
 * Exchanges the client configuration with the backend and applies what comes back. Downloads and
 * uploads both need available credentials, go through the manager's queue and meet again in
 * handleConfigReply, which sorts out empty replies, failures with a message for the user, upload
 * results and new configurations. loadConfig reads all plain values before it applies any, then
 * passes the site lists to the manager. A configuration accepted this way is stored as raw bytes,
 * and loadStoredConfiguration later feeds those bytes through loadConfig again.
 */
#include "engine/provisioning/VELClientConfiguration.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/VELSettingsKeys.h"
#include "common/VELSystemUtil.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/ProvisioningApi.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "ipc/VELJsonValue.h"

#include <nlohmann/json.hpp>

#include <regex>

using json = nlohmann::json;

namespace {

const char kSiteList[] = "SiteList";
const char kUploadedConfigRevision[] = "UploadedConfigRevision";
const char kUploadedConfigTime[] = "UploadedConfigTime";
const char kSurveysEnabled[] = "SurveysEnabled";

// A string member, empty when absent; another type raises the library's
// type error, which refuses the whole reply.
std::string stringMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? std::string() : it->get<std::string>();
}

// An integer member, 0 when absent. A number beyond 64 bits raises the
// library's out-of-range error instead of reaching a conversion that cannot
// hold it; that refuses the whole reply.
int64_t integerMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? 0 : VELJsonValue::toInt64(*it);
}

// A failure member, empty when absent or not a string: a failure reply is
// shown to the user even when one of its texts is unusable.
std::string failureText(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Everything a configuration sets besides the site lists, read before any of
// it is applied.
struct ConfigValues {
    bool hasMotd = false;
    std::string motdId, title, message, reason, reasonUrl, reasonUrlText;
    bool hasConfig = false;
    bool surveys = false;
    int64_t protLogMode = 0;
    bool hasDuration = false;
    bool ipsecDisabled = false;
    bool tcpOnlyDisabled = false;
};

// Throws the JSON library's exception when a member has an unusable type, so the caller has to
// catch it. A configuration that is not an object gives the defaults, with neither section marked
// as present.
ConfigValues readConfigValues(const json& config)
{
    ConfigValues values;
    if (!config.is_object())
        return values;
    const auto motd = config.find("motd");
    // An empty motd object counts as no message.
    if (motd != config.end() && motd->is_object() && !motd->empty()) {
        values.hasMotd = true;
        values.motdId = stringMember(*motd, "motd-id");
        values.title = stringMember(*motd, "title");
        values.message = stringMember(*motd, "message");
        values.reason = stringMember(*motd, "reason");
        values.reasonUrl = stringMember(*motd, "reason-url");
        values.reasonUrlText = stringMember(*motd, "reason-url-text");
    }
    const auto features = config.find("config");
    if (features != config.end() && features->is_object()) {
        values.hasConfig = true;
        // Only the value 1 switches a feature here, so a survey value of 2 leaves surveys off, as
        // does an absent member.
        values.surveys = integerMember(*features, "survey") == 1;
        // The numeric member wins when both forms are present. The text form maps "enabled" to 1,
        // "beta" to 2 and other strings to 0; loadConfig only distinguishes 0 from the rest.
        if (features->contains("prot-log")) {
            values.protLogMode = integerMember(*features, "prot-log");
        } else if (features->contains("protection-log-mode")) {
            const std::string mode = features->at("protection-log-mode").get<std::string>();
            values.protLogMode = mode == "enabled" ? 1 : mode == "beta" ? 2 : 0;
        }
        // A duration of 0 counts the same as a missing one, and loadConfig then keeps the
        // protection log off.
        values.hasDuration = integerMember(*features, "prot-log-duration") != 0;
        values.ipsecDisabled = integerMember(*features, "ipsec-disable") == 1;
        values.tcpOnlyDisabled = integerMember(*features, "openvpn-tcp-only-disable") == 1;
    }
    return values;
}

} // namespace

VELClientConfiguration::VELClientConfiguration(ProvisioningManager& manager) : m_manager(manager) {}

VELClientConfiguration::~VELClientConfiguration() = default;

VELSitesFromConfig& VELClientConfiguration::sites() { return m_manager.sites(); }

const VELSitesFromConfig& VELClientConfiguration::sites() const { return m_manager.sites(); }

// The scheduler clock counts microseconds; the stored times are in seconds.
int64_t VELClientConfiguration::nowSeconds() const
{
    return m_manager.scheduler()->now() / 1000000;
}

// Uploads are reported with the same request type as downloads, so the observer cannot tell them
// apart by it. Without an observer the result is dropped.
void VELClientConfiguration::report(PvpnError error, int httpStatus)
{
    if (auto* observer = m_manager.observer())
        observer->provisioningUpdate(error, IProvisioningManagerObserver::RequestConfiguration, httpStatus, std::string(),
                                     std::string(), std::string());
}

// False means that nothing was queued, and missing credentials are not reported to the observer.
// Otherwise the outcome arrives through receivedConfig or errorReceivingConfig.
bool VELClientConfiguration::downloadConfig(bool force)
{
    OMLOG(OM::LogInfo) << "download config, force:" << (force ? "yes" : "no");
    if (m_manager.credentialsState() != ProvisioningManager::CredentialsAvailable) {
        OMLOG(OM::LogWarning) << "credentials not yet available, cannot download config";
        return false;
    }
    // A fresh salt makes a forced download a request of its own in the queue.
    const std::string salt = force ? createUuid() : std::string();
    const std::string url = m_manager.currentApiAddress() + provisioningApiEntry(ProvisioningApi::Config).path;
    auto request = std::make_shared<ProvisioningRequest>(m_manager.scheduler(), m_manager.httpSession(), url,
                                                         m_manager.userAgent(), m_manager.settings()->acceptLanguage(force),
                                                         std::string(), salt, std::string());
    // The callbacks hold a plain `this`, so each one checks the m_alive token before touching the
    // object.
    std::weak_ptr<bool> alive = m_alive;
    return m_manager.enqueueRequest(
        request,
        [this, alive](const std::vector<uint8_t>& bytes) {
            if (alive.lock())
                receivedConfig(bytes);
        },
        [this, alive](PvpnError error, int status) {
            if (alive.lock())
                errorReceivingConfig(error, status);
        },
        false);
}

bool VELClientConfiguration::uploadConfig(const std::string& config, const std::string& revision)
{
    OMLOG(OM::LogInfo) << "upload, config rev:" << revision;
    if (m_manager.credentialsState() != ProvisioningManager::CredentialsAvailable) {
        OMLOG(OM::LogWarning) << "credentials not yet available, cannot upload config";
        return false;
    }
    // While the VPN is connected the upload goes to the gateway's backend address, otherwise to
    // the current API address. A missing state provider counts as not connected.
    const bool connected = m_manager.stateProvider() && m_manager.stateProvider()->isVpnConnected();
    const std::string url = (connected ? m_manager.gatewayBackendUrl() : m_manager.currentApiAddress()) +
                            provisioningApiEntry(ProvisioningApi::ClientConfig).path;
    // The revision stands for the body in the hash: two uploads of one
    // revision are the same request to the queue.
    auto request = m_manager.createRequest(url, config, std::string(), revision);
    std::weak_ptr<bool> alive = m_alive;
    return m_manager.enqueueRequest(
        request,
        [this, alive](const std::vector<uint8_t>& bytes) {
            if (alive.lock())
                configUploadCompleted(bytes);
        },
        [this, alive](PvpnError error, int status) {
            if (alive.lock())
                errorReceivingConfig(error, status);
        },
        false);
}

void VELClientConfiguration::receivedConfig(const std::vector<uint8_t>& bytes)
{
    OMLOG(OM::LogInfo) << "size:" << bytes.size();
    handleConfigReply(bytes, false);
}

void VELClientConfiguration::configUploadCompleted(const std::vector<uint8_t>& bytes)
{
    OMLOG(OM::LogInfo) << "size:" << bytes.size();
    handleConfigReply(bytes, true);
}

// Serves downloads and uploads alike. A request rejected as a duplicate is logged but not
// reported, so the observer sees no failure for it.
void VELClientConfiguration::errorReceivingConfig(PvpnError error, int httpStatus)
{
    OMLOG(OM::LogWarning) << "config download failed, err:" << static_cast<int>(error) << ", http resp:" << httpStatus;
    if (error != PvpnErrorDuplicateRequest)
        report(error, httpStatus);
}

// The order of the checks matters: a failure reply also carries "result", so it has to be
// recognised before the upload branch reads that member as an ordinary result.
void VELClientConfiguration::handleConfigReply(const std::vector<uint8_t>& bytes, bool isUpload)
{
    OMLOG(OM::LogInfo);
    // This local hides the `json` alias, yet `json::exception` below still names the type, because
    // name lookup before `::` ignores variables.
    const auto json = ProvisioningManager::getConfigAsJson(bytes);
    if (!json->is_object() || json->empty()) {
        OMLOG(OM::LogDebug) << "empty response, ignore";
        report(PvpnErrorHttpStatus, 0);
        return;
    }
    // The observer has already received the explanation, so no second report follows and nothing
    // is stored.
    if (verifyIfServerResponseContainsFailWithMessage(*json))
        return;

    if (isUpload) {
        if (!json->contains("result"))
            return;
        std::string result;
        std::string revision;
        try {
            // The result is only logged, so a type other than string is accepted and written as
            // JSON text: a numeric 0 becomes "0". A configRevision that is not a string, however,
            // throws and refuses the reply.
            result = (*json)["result"].is_string() ? (*json)["result"].get<std::string>() : (*json)["result"].dump();
            revision = stringMember(*json, "configRevision");
        } catch (const json::exception&) {
            OMLOG(OM::LogWarning) << "Unusable upload reply, size:" << bytes.size();
            report(PvpnErrorHttpStatus, 0);
            return;
        }
        OMLOG(OM::LogDebug) << "result " << result << ", rev:" << revision;
        OM::Log(OM::LogDebug, "handleConfigUploadCompleted") << "Completed upload of config revision:" << revision;
        // A completed upload leaves its revision and time in the settings; success is not reported
        // to the observer.
        m_manager.settings()->setStringValue(kUploadedConfigRevision, revision);
        m_manager.settings()->setInt64Value(kUploadedConfigTime, nowSeconds());
        return;
    }

    // The nearest site may be chosen anew only while no VPN connection is up or being set up.
    const bool updateNearest = !(m_manager.stateProvider() && m_manager.stateProvider()->isVpnConnectingOrConnected());
    if (!loadConfig(*json, updateNearest)) {
        report(PvpnErrorHttpStatus, 0);
        return;
    }
    OMLOG(OM::LogDebug) << "handleConfigDownloadCompleted";
    m_manager.settings()->setInt64Value(VELSettingsKeys::kClusterConfigDownloaded, nowSeconds());
    // The bytes are saved only after loadConfig has accepted them, so a refused reply does not
    // replace the last usable configuration.
    m_manager.settings()->setByteArrayValue(kSiteList, bytes);
    report(PvpnErrorNone, 0);
}

// Passes false so that loading from the settings leaves the nearest site alone. Nothing is
// reported and the download time stays as it was.
void VELClientConfiguration::loadStoredConfiguration()
{
    const std::vector<uint8_t> stored = m_manager.settings()->byteArrayValue(kSiteList);
    OMLOG(OM::LogDebug) << "stored config size:" << stored.size();
    loadConfig(*ProvisioningManager::getConfigAsJson(stored), false);
}

bool VELClientConfiguration::verifyIfServerResponseContainsFailWithMessage(const json& reply) const
{
    return verifyIfServerResponseContainsFailWithMessage(reply, m_manager.observer());
}

// True means the reply was a failure with one of the two known reasons and needs no more handling,
// even if there was no observer to tell. A failure with another reason returns false, and the
// caller goes on with it as an ordinary reply.
bool VELClientConfiguration::verifyIfServerResponseContainsFailWithMessage(const json& reply,
                                                                           IProvisioningManagerObserver* observer)
{
    if (!reply.is_object())
        return false;
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_string() || result->get<std::string>() != "fail")
        return false;
    const std::string reason = failureText(reply, "reason");
    if (reason == "upgrade-required" || reason == "arbitrary-error") {
        // The first argument is empty here, whereas a message of the day passes its settings key
        // in that place.
        if (observer)
            observer->onMOTDOrBackendAPIFailWithTextExplanation(
                std::string(), reason, failureText(reply, "reason-title"), failureText(reply, "reason-string"),
                failureText(reply, "reason-url"), failureText(reply, "reason-url-text"));
        return true;
    }
    if (!reason.empty())
        OMLOG(OM::LogInfo) << "Unknown reason: " << reason;
    return false;
}

// True only when the configuration held sites and the lists were replaced. The message and feature
// flags are applied before that is known, so they take effect even when the result is false.
bool VELClientConfiguration::loadConfig(const json& config, bool updateNearestSite)
{
    OMLOG(OM::LogDebug);
    ConfigValues values;
    try {
        values = readConfigValues(config);
    } catch (const json::exception& error) {
        // A member of the wrong type: nothing of this configuration is applied.
        OMLOG(OM::LogWarning) << "Unusable config:" << error.id;
        return false;
    }

    if (values.hasMotd) {
        // The id becomes part of a settings key, so other characters are dropped: "spring sale!1"
        // gives MOTD_springsale1. The expression is static because building a regex is costly.
        static const std::regex notAllowed("[^a-zA-Z0-9_\\-]");
        const std::string key = "MOTD_" + std::regex_replace(values.motdId, notAllowed, "");
        // A non-empty value under the key marks the message as shown. This code only reads it and
        // hands the key to the observer along with the message.
        if (!m_manager.settings()->stringValue(key, std::string()).empty()) {
            OM::Log(OM::LogDebug, "showMessageOfTheDayIfNeeded") << "motd id:" << key << " already shown";
        } else if (auto* observer = m_manager.observer()) {
            // The changed reason lets the observer tell a message that recommends an upgrade from
            // a failed request that demands one, which arrives as "upgrade-required".
            const std::string reason = values.reason == "upgrade-required" ? "motd-upgrade-required" : values.reason;
            observer->onMOTDOrBackendAPIFailWithTextExplanation(key, reason, values.title, values.message,
                                                                values.reasonUrl, values.reasonUrlText);
        }
    }

    // Without a config section the flags keep their earlier values and the sink is not called.
    if (values.hasConfig) {
        OMLOG(OM::LogDebug) << (values.surveys ? "surveys enabled" : "surveys disabled");
        m_manager.settings()->setBoolValue(kSurveysEnabled, values.surveys);
        m_protectionLogEnabled = values.protLogMode != 0;
        // The log needs both a mode and a duration: prot-log 1 without prot-log-duration ends up
        // disabled.
        if (!values.hasDuration) {
            OMLOG(OM::LogWarning) << "pro-log-duration not defined";
            m_protectionLogEnabled = false;
        }
        m_ipsecDisabledByBackend = values.ipsecDisabled;
        if (values.ipsecDisabled)
            OMLOG(OM::LogInfo) << "IPsec disabled by backend";
        m_openVpnTcpOnlyDisabled = values.tcpOnlyDisabled;
        if (values.tcpOnlyDisabled)
            OMLOG(OM::LogInfo) << "OpenVPN-TCP-only disabled by backend";
        // Called after the duration check, so the sink receives the final value; it is called even
        // when that value has not changed.
        if (m_protectionLogSink)
            m_protectionLogSink(m_protectionLogEnabled);
    }
    if (!m_protectionLogEnabled)
        OMLOG(OM::LogInfo) << "protection log is disabled";

    // The site lists come last, after the values above have been read without error, so a member
    // of the wrong type there leaves the current lists in place.
    const bool hasSites = m_manager.updateSitesFromConfig(config, updateNearestSite);
    return hasSites && m_manager.sites().listsReplaced();
}
