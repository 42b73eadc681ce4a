// AnalyticsService: the one object the analytics agent exports. It turns the
// calls of VELAnalyticsProtocol into events of the upload framework and
// decides whether they may leave the machine.
//
// Consent gate: an interaction, action or crash event passes only while the
// "ImproveServiceEnabled" setting is on, except for the always-sent ids
// ("event:alive", "optin", "optout", "ErrorLogged"), which go with the
// framework's force flag and are flushed at once. Launch events do not pass
// the gate. Events held back are dropped, not queued.
//
// The tenant ("OperatorID"), language ("Language") and consent follow the
// settings: they are read again before every gated event, and a change is
// logged and handed to the framework before the event.
//
// Threads: calls arrive on the connections' queues and move to the main
// queue (the seam given at construction); every framework call after the
// set-up, and every use of the cached settings, happens there. The log lines
// of an event name its id and the sizes of what came with it, never the
// contents.
#pragma once

#include "platform/xpc/XpcExportedObject.h"
#include "upstream/framework/OMULogDelegate.h"

#include <functional>
#include <memory>
#include <string>

class VELSettingsDelegate;

class AnalyticsService : public OMULogDelegate {
public:
    using MainQueue = std::function<void(std::function<void()>)>;

    // The fixed application name given to the framework.
    static constexpr const char* kApplicationName = "Tavelo";
    static constexpr const char* kSource = "tavelo";
    static constexpr int kBatchSize = 5;
    static constexpr const char* kCacheFileName = "DataPipeline.cache";

    AnalyticsService(std::shared_ptr<VELSettingsDelegate> settings, MainQueue mainQueue);

    // On the main thread at start, before clients are admitted.
    bool setupUpstreamWithURL(const std::string& url, const std::string& cacheFolder);
    void refreshFromSettings();
    void refreshApplicationInformation();
    // Without consent the framework's app data is an empty dictionary,
    // whatever the client sent, from the moment the consent is found gone:
    // no snapshot taken while the user consented travels with the events
    // that leave without consent.
    void updateAppData(const std::string& version, const OM::Xpc::Value& appData);
    void send(const std::string& eventId, std::function<void(bool force)> handler);
    void log(const std::string& message) override;

    void trackLaunchEvent(bool flag, const std::string& appDataVersion, const OM::Xpc::Value& appData);
    void trackUserInteraction(const std::string& type, const std::string& viewId, const OM::Xpc::Value& context,
                              const std::string& appDataVersion, const OM::Xpc::Value& appData,
                              const OM::Xpc::Value& errorData);
    void trackApplicationAction(const std::string& actionId, const OM::Xpc::Value& context,
                                const std::string& appDataVersion, const OM::Xpc::Value& appData,
                                const OM::Xpc::Value& errorData);
    void trackCrash(const std::string& message, const std::string& stacktrace);

    // VELAnalyticsProtocol served by this object.
    OM::Xpc::ExportedObject exportedObject();

    // Always sent; and flushed at once.
    static bool isAlwaysSent(const std::string& eventId);
    static bool isFlushedAtOnce(const std::string& eventId);

private:
    std::string settingString(const char* key, const char* defaultValue) const;
    bool settingBool(const char* key, bool defaultValue) const;
    // The empty dictionary as app data, of the version last sent.
    void clearAppData();

    std::shared_ptr<VELSettingsDelegate> m_settings;
    MainQueue m_mainQueue;
    // Main thread only.
    std::string m_tenantId;
    std::string m_language;
    bool m_allowImproveService = false;
    // The version of the app data the clients sent last.
    std::string m_appDataVersion;
};
