// OMUUpstream: the upload framework's entry point, one shared instance per
// process.
//
// Tracked events become records (the event, the application information,
// the application data and the consent in force when it was tracked) in the
// event cache. A worker thread uploads them in batches of the configured
// size, oldest first, as {"source", "batch": [records]}; forceFlush also
// sends a batch that is not full. A batch that fails stays in the cache and
// is tried again after a delay that doubles with each failure (bounded by
// the configuration); events tracked meanwhile wait with it. Nothing is
// uploaded while no endpoint is set.
//
// Consent: an interaction, action or crash event is kept only while the
// application has the user's consent or when the caller forces it; launch
// events are always kept.
//
// All operations may be called from any thread; the network is only used on
// the worker thread.
#pragma once

#include <memory>
#include <string>

class OMUApplicationData;
class OMUApplicationInformation;
class OMUApplicationActionEvent;
class OMUSimplePackageAttachableEvent;
class OMUUserInteractionEvent;
struct OMUConfiguration;

class OMUUpstream {
public:
    // initialize:withApplicationInfo:withDbPath:. The first call creates the
    // shared instance (with the configuration from OMUConfiguration's default
    // path) and answers true; later calls change nothing and answer false.
    static bool initialize(int options, const OMUApplicationInformation& info, const std::string& dbPath);
    // The same with a given configuration (tests).
    static bool initialize(int options, const OMUApplicationInformation& info, const std::string& dbPath,
                           const OMUConfiguration& configuration);
    // Null before initialize.
    static OMUUpstream* sharedInstance();

    void setApplicationGivenConsent(bool consent);
    void setUserConsentsForTipsAndOffers(bool consent);
    void changeUpstreamURL(const std::string& url);
    void changeTenantId(const std::string& tenantId);
    void setApplicationLanguage(const std::string& language);
    void changeApplicationData(std::shared_ptr<const OMUApplicationData> data);

    void trackLaunchEvent(bool flag);
    void trackUserInteractionEvent(const OMUUserInteractionEvent& event, bool forceSendWithoutConsent);
    void trackApplicationActionEvent(const OMUApplicationActionEvent& event, bool forceSendWithoutConsent);
    void trackCrashEvent(const OMUSimplePackageAttachableEvent& event, bool forceSendWithoutConsent);
    // Uploads everything cached now, also a batch that is not full.
    void forceFlush();

    OMUUpstream(const OMUUpstream&) = delete;
    OMUUpstream& operator=(const OMUUpstream&) = delete;

private:
    class Private;
    explicit OMUUpstream(std::unique_ptr<Private> d);
    ~OMUUpstream();
    std::unique_ptr<Private> d;
};
