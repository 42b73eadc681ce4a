// VELUpdateHandler: the front of the update client for one channel. Checks
// and downloads run on task threads of their own, serialised by one
// recursive lock, and report to an observer; the signed manifest of a
// downloaded update is verified on the caller's thread.
//
// Order of use: construct, initialize() once, checkUpdates(); from the
// observer's onUpdateAvailable, downloadUpdate(); from onUpdateDownloaded,
// clearOldUpdates(), getFullUpdatePath() and verifyKora2Signature();
// dropDownloadedUpdate(), else repairBrokenUpdatesInBackground(), after a
// failed verification.
//
// Starting a task of a kind whose previous task still runs blocks the caller
// until that one ends. close() aborts the running transport operation, lets
// started tasks end without touching the transport or calling the observer
// (a task inside an observer call finishes it, and may still call the
// facade) and waits for them; destruction closes first. An owner whose
// observer calls use its own members closes the facade before any of them
// goes.
#pragma once

#include "gui/updater/UpdateRepair.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace OM {
enum LogLevel : int32_t;
}

class IVELUpdateObserver;
class VELUpdateHandlerConfig;
class VELUpdateHandlerImpl;

class VELUpdateHandler {
public:
    VELUpdateHandler(const VELUpdateHandlerConfig& config, IVELUpdateObserver* observer);
    virtual ~VELUpdateHandler();
    VELUpdateHandler(const VELUpdateHandler&) = delete;
    VELUpdateHandler& operator=(const VELUpdateHandler&) = delete;

    // Creates the transport context; true also when already done.
    bool initialize();
    // The owner's reason to stop a transport operation early (see
    // VELLumo2Wrapper::setStopCondition); set before initialize(), asked on
    // the task threads.
    void setStopCondition(std::function<bool()> stop);
    // Told when a transport operation's work moved on (see
    // VELLumo2Wrapper::setProgressReport); set before initialize(), called
    // on the task threads.
    void setProgressReport(std::function<void()> progressed);
    // Stops and joins every task; afterwards no task starts and the observer
    // is not called again. The other operations still answer.
    void close();
    // Accepted and ignored: the facade logs through OM::Log only.
    void setLogHandler(const std::function<void(OM::LogLevel, const std::string&)>& handler);
    // Each starts one task on a thread of its own; always true.
    bool checkUpdates();
    bool downloadUpdate();
    // The folder of the channel's downloaded update, or empty.
    std::string getFullUpdatePath();
    // Whether the signed manifest in `updateDirectory` verifies now.
    bool verifyKora2Signature(const std::string& updateDirectory);
    bool clearOldUpdates();
    // When the last download made a new version the downloaded update and
    // that version failed its checks: drops it, and the version before it
    // is the downloaded update again (none when there was none). True when
    // a version was dropped; false when the last download found its
    // version already there (then a repair may mend it).
    bool dropDownloadedUpdate();
    // The transport's last error code (0 when none).
    int getLastError();
    // Re-hashes the downloaded update and fetches broken files again; true
    // when broken files were fetched again.
    bool repairBrokenUpdates();
    // The same on a task thread of its own, since the repair may wait behind
    // a retrying task for a minute and then fetch files; `done` gets the
    // outcome on that thread (not once the facade is closed). False when no
    // task started (`done` is then never called).
    bool repairBrokenUpdatesInBackground(std::function<void(UpdateRepair)> done);

private:
    std::unique_ptr<VELUpdateHandlerImpl> mImpl;
};
