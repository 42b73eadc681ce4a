// VELProtectionLogRequests: the provisioning manager's protection-log
// operations: switching the log on and off at the backend, restarting and
// deleting it, fetching its data into the store (ProtectionLog) and
// answering a client's status request from the store.
//
// - Configuration requests are numbered; only the reply to the latest one is
//   handled, so a slow reply can never undo a newer choice of the user.
// - Enabling a log the stored configuration shows as running is a restart:
//   "off" first, and "on" again once the backend confirmed "off".
// - Only one incremental data request is out at a time; full and forced
//   requests always go out.
// - The stored configuration survives engine restarts in the settings; the
//   first status request decides from its "logExp" and "logEnd" whether the
//   log still runs, has ended or has expired.
// - Browsing data (data replies) and configuration texts are never logged;
//   records give their sizes.
// Scheduler thread only: the caller's tasks and the requests' callbacks.
#pragma once

#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/ProtectionLog.h"
#include "engine/provisioning/PvpnError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IProtectionLogSettings;
class IVELServiceStateProvider;
class ProvisioningManager;

class VELProtectionLogRequests {
public:
    // Seconds since the epoch on the backend's clock, and the wall clock in
    // microseconds; seams for tests.
    using BackendClock = std::function<int64_t()>;
    using SystemClockMicros = std::function<int64_t()>;

    static constexpr int kMaxCount = 3000;

    // Defaults: the manager's backend clock and its scheduler's clock.
    VELProtectionLogRequests(ProvisioningManager& manager, IVELServiceStateProvider* state,
                             std::shared_ptr<IProtectionLogSettings> settings, BackendClock backendNow = {},
                             SystemClockMicros systemNowMicros = {});
    ~VELProtectionLogRequests();
    VELProtectionLogRequests(const VELProtectionLogRequests&) = delete;
    VELProtectionLogRequests& operator=(const VELProtectionLogRequests&) = delete;

    void createProtectionLogConfigRequest(ProtLogClientInfo info, bool enable, bool isRestart, bool isDeleting);
    void stopCurrentProtectionLog();
    void createProtectionLogRequest(ProtLogClientInfo info, bool forceUpdate);
    void clearProtectionLogData(ProtLogClientInfo info);
    void clearExpiredProtectionLogData();
    void handleVpnStateChange();
    void getProtectionLogStatus(ProtLogClientInfo info, bool forced);

    ProtectionLog& protectionLog() { return m_protectionLog; }
    // The stored configuration says "enabled" "on": the backend collects the
    // log now. (The store's `enabled` flag only says the backend permits it.)
    bool configEnabled() const;
    bool protectionLogDataRequestPending() const { return m_dataRequestPending; }
    uint64_t protectionLogConfigSequence() const { return m_configSequence; }

private:
    void receivedProtectionLogConfig(const std::vector<uint8_t>& bytes, bool enable, bool isRestart, bool isDeleting,
                                     uint64_t sequence);
    void errorProtectionLogConfig(PvpnError error, int httpStatus, const ProtLogClientInfo& asker, bool askedOn,
                                  uint64_t sequence);
    void receivedProtectionLogData(const std::vector<uint8_t>& bytes);
    void errorProtectionLogData(PvpnError error, int httpStatus);

    void removeStoredConfiguration();
    void sendConfigResponse(const ProtLogClientInfo& info, const nlohmann::json* document);
    void sendDataResponse(const ProtLogClientInfo& info, const ProtectionLogData* document);
    void sendCachedAnswer();
    void provisioningUpdate(PvpnError error, int requestType, int httpStatus);
    int64_t backendNow();
    int64_t systemNowMicros();

    ProvisioningManager& m_manager;
    IVELServiceStateProvider* const m_state;
    const std::shared_ptr<IProtectionLogSettings> m_settings;
    BackendClock m_backendNow;
    SystemClockMicros m_systemNowMicros;
    ProtectionLog m_protectionLog;
    bool m_dataRequestPending = false;
    ProtLogClientInfo m_pendingConfig;
    bool m_pendingEnable = false;
    uint64_t m_configSequence = 0;
    // Request callbacks hold a weak copy: they do nothing once this object
    // is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
