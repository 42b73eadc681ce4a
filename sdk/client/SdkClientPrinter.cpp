/*
 * Turns the SDK's callbacks into JSON lines on stdout and lets the command runner wait for their
 * effects. Each handler packs its arguments into a JSON object and passes it to callback(), which
 * adds the callback's name, prints the line, counts it and wakes waiters. Command results come in
 * through print(), which takes the same mutex, so lines from different threads do not mix.
 * waitFor() and count() are the runner's side: it polls a condition between callbacks and compares
 * counts by callback name.
 */
#include "sdk/client/SdkClientPrinter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

using nlohmann::json;

namespace {

// Texts from the engine may hold anything: invalid UTF-8 is replaced, never
// thrown on.
std::string jsonText(const json& value)
{
    // The indent of -1 keeps the output compact, and line breaks inside strings are escaped, so a
    // value takes exactly one line.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json textValue(const char* value)
{
    // Building a JSON string from a null char pointer is undefined behaviour, so null has to be
    // caught here; it prints as null, distinct from an empty string.
    return value ? json(value) : json(nullptr);
}

} // namespace

// Does not touch the counters or wake anyone: command results are no callbacks and must not end a
// wait.
void SdkClientPrinter::print(const std::string& jsonLine)
{
    // One write per line, flushed at once: a reader sees whole lines as they
    // happen.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fputs((jsonLine + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool SdkClientPrinter::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // The condition may ask the SDK, whose dispatch holds the API lock while
    // it calls back into this object: it is checked without this object's
    // lock, and again after every callback or a short interval (the mirror
    // can change without a callback).
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so even a zero limit gets one check, and the condition gets
        // a last one after the final sleep. With a limit of 250 ms and no callbacks the checks
        // fall at about 0, 100, 200 and 250 ms.
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Taken after done() ran, so a callback landing between that check and this lock is
        // already part of the snapshot and does not end the wait. The 100 ms cap bounds that
        // delay.
        const uint64_t seen = m_callbacks;
        m_changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)),
                             [&] { return m_callbacks != seen; });
    }
}

// Counts from the printer's creation and is never reset; to detect a new callback, take the count
// before the request and wait for a larger one. A name not seen yet gives 0 without adding an
// entry.
size_t SdkClientPrinter::count(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_counts.find(name);
    return it == m_counts.end() ? 0 : it->second;
}

void SdkClientPrinter::callback(const std::string& name, const std::string& valuesJson)
{
    // With exceptions turned off, unparsable text yields a discarded value, which is no object and
    // so falls back to an empty one; the callback is still printed and counted.
    json line = json::parse(valuesJson, nullptr, false);
    if (!line.is_object())
        line = json::object();
    // Set last, so it would win over a value of the same key. For example {"status":2} becomes
    // {"callback":"onVpnConnectionStatusChange","status":2}.
    line["callback"] = name;
    const std::string printed = jsonText(line);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fputs((printed + "\n").c_str(), stdout);
        std::fflush(stdout);
        // Counted under the same lock as the output, so whoever sees the new count knows the line
        // was already written.
        ++m_counts[name];
        ++m_callbacks;
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex
    // this thread still holds.
    m_changed.notify_all();
}

// Variadic because the preprocessor splits arguments at commas inside braces; __VA_ARGS__ joins
// the initialiser list again.
#define SDKCLIENT_VALUES(...) jsonText(json(__VA_ARGS__))

void SdkClientPrinter::onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics* s)
{
    // A null record prints both counts as 0, which looks the same as real zero counts.
    callback("onProtectionFeatureStatisticsChange",
             SDKCLIENT_VALUES({{"tracking_blocked", s ? s->getTrackingProtectionBlockedCount() : 0},
                               {"browsing_blocked", s ? s->getBrowsingProtectionBlockedCount() : 0}}));
}
void SdkClientPrinter::onProtocolStatusChange(const OmVpnSDK::ProtocolStatus* s)
{
    callback("onProtocolStatusChange",
             SDKCLIENT_VALUES({{"protocol", s ? s->protocol : 0},
                               {"requires_user_interaction", s ? s->requiresUserInteractionToSaveConfig : false}}));
}
void SdkClientPrinter::onProtocolConfigurationSaveSucceeded(int protocol)
{
    callback("onProtocolConfigurationSaveSucceeded", SDKCLIENT_VALUES({{"protocol", protocol}}));
}
void SdkClientPrinter::onProtocolConfigurationSaveFailed(int protocol, bool denied)
{
    callback("onProtocolConfigurationSaveFailed", SDKCLIENT_VALUES({{"protocol", protocol}, {"denied_by_user", denied}}));
}
void SdkClientPrinter::onVpnByteCountChange(uint64_t bytes)
{
    // The count stays an unsigned 64-bit integer through the dump and the parse in callback(), so
    // large values lose no digits.
    callback("onVpnByteCountChange", SDKCLIENT_VALUES({{"bytes", bytes}}));
}
void SdkClientPrinter::onVpnConnectionStatusChange(int status)
{
    callback("onVpnConnectionStatusChange", SDKCLIENT_VALUES({{"status", status}}));
}
void SdkClientPrinter::onVpnEnabledStatusChange(bool enabled)
{
    callback("onVpnEnabledStatusChange", SDKCLIENT_VALUES({{"enabled", enabled}}));
}
void SdkClientPrinter::onTrackingProtectionChange(bool enabled)
{
    callback("onTrackingProtectionChange", SDKCLIENT_VALUES({{"enabled", enabled}}));
}
void SdkClientPrinter::onBrowsingProtectionChange(bool enabled)
{
    callback("onBrowsingProtectionChange", SDKCLIENT_VALUES({{"enabled", enabled}}));
}
void SdkClientPrinter::onCurrentSiteChange(const OmVpnSDK::Site* site)
{
    // A missing site and a site with a null id both print as null.
    callback("onCurrentSiteChange", SDKCLIENT_VALUES({{"site", site ? textValue(site->getId()) : json(nullptr)}}));
}
// Callbacks without values pass an empty object, so their line holds just the name.
void SdkClientPrinter::onSiteConfigChange() { callback("onSiteConfigChange", "{}"); }
void SdkClientPrinter::onSupportedVpnProtocolsChange() { callback("onSupportedVpnProtocolsChange", "{}"); }
void SdkClientPrinter::onVpnProtocolChange(int protocol)
{
    callback("onVpnProtocolChange", SDKCLIENT_VALUES({{"protocol", protocol}}));
}
void SdkClientPrinter::onKillswitchEnabledChange(bool enabled)
{
    callback("onKillswitchEnabledChange", SDKCLIENT_VALUES({{"enabled", enabled}}));
}
void SdkClientPrinter::onTrackingProtectionHttpsModeChange(int mode)
{
    callback("onTrackingProtectionHttpsModeChange", SDKCLIENT_VALUES({{"mode", mode}}));
}
void SdkClientPrinter::onBrowsingProtectionHttpsModeChange(int mode)
{
    callback("onBrowsingProtectionHttpsModeChange", SDKCLIENT_VALUES({{"mode", mode}}));
}
void SdkClientPrinter::onSiteFlagChange(const char* flagId, const char* filePath)
{
    callback("onSiteFlagChange", SDKCLIENT_VALUES({{"flag", textValue(flagId)}, {"path", textValue(filePath)}}));
}
void SdkClientPrinter::onSiteFlagDownloadFailed(const char* flagId, const char* filePath)
{
    callback("onSiteFlagDownloadFailed", SDKCLIENT_VALUES({{"flag", textValue(flagId)}, {"path", textValue(filePath)}}));
}
void SdkClientPrinter::onVpnBypassApplicationsChange() { callback("onVpnBypassApplicationsChange", "{}"); }
void SdkClientPrinter::onTemporarilyLoweredProtectionEnabledChange(bool enabled)
{
    callback("onTemporarilyLoweredProtectionEnabledChange", SDKCLIENT_VALUES({{"enabled", enabled}}));
}
void SdkClientPrinter::onAutomaticSiteSelectionChange(bool enabled)
{
    callback("onAutomaticSiteSelectionChange", SDKCLIENT_VALUES({{"enabled", enabled}}));
}
void SdkClientPrinter::onConnectAtStartupChange(bool enabled)
{
    callback("onConnectAtStartupChange", SDKCLIENT_VALUES({{"enabled", enabled}}));
}
// The retry provider is left unused: the failure is only reported, and no retry is started from
// here.
void SdkClientPrinter::onInitializationFailed(OmVpnSDK::IRetryProvider*)
{
    callback("onInitializationFailed", "{}");
}
void SdkClientPrinter::onError(int error, int detail)
{
    callback("onError", SDKCLIENT_VALUES({{"error", error}, {"detail", detail}}));
}
void SdkClientPrinter::onDeviceRestartRequired() { callback("onDeviceRestartRequired", "{}"); }
// Only reads the title and text; the message is neither acknowledged nor deleted here.
void SdkClientPrinter::onBackendErrorMessageReceived(OmVpnSDK::ClientMessage* m)
{
    callback("onBackendErrorMessageReceived",
             SDKCLIENT_VALUES({{"title", m ? textValue(m->getTitle()) : json(nullptr)}, {"text", m ? textValue(m->getText()) : json(nullptr)}}));
}
void SdkClientPrinter::onBackendInfoMessageReceived(OmVpnSDK::ClientMessage* m)
{
    callback("onBackendInfoMessageReceived",
             SDKCLIENT_VALUES({{"title", m ? textValue(m->getTitle()) : json(nullptr)}, {"text", m ? textValue(m->getText()) : json(nullptr)}}));
}
void SdkClientPrinter::onTelemetryEvent(const OmVpnSDK::TelemetryEventData* e)
{
    // The context data is not printed; a null event still gives a line, with category 0.
    callback("onTelemetryEvent", SDKCLIENT_VALUES({{"event", e ? textValue(e->eventId()) : json(nullptr)},
                                                   {"error", e ? textValue(e->errorText()) : json(nullptr)},
                                                   {"category", e ? e->errorCategory() : 0}}));
}
void SdkClientPrinter::onCaptivePortalDetected() { callback("onCaptivePortalDetected", "{}"); }
void SdkClientPrinter::onRequestSucceeded(OmVpnSDK::NetworkRequestCallback*)
{
    // The runner's status-request command looks this count up by the exact string, as it does for
    // onRequestFailed; renaming either here alone would leave that command waiting until its
    // limit.
    callback("onRequestSucceeded", "{}");
}
void SdkClientPrinter::onRequestFailed(OmVpnSDK::NetworkRequestCallback*, int error, int httpCode)
{
    callback("onRequestFailed", SDKCLIENT_VALUES({{"error", error}, {"http_code", httpCode}}));
}

#undef SDKCLIENT_VALUES
