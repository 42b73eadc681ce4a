// VELUpdateHandler: the front of the update client for one channel. Checks
// and downloads run on task threads of their own, serialised by one
// recursive lock, and report to an observer; the signed manifest of a
// downloaded update is verified on the caller's thread.
//
// Order of use: construct, initialize() once, checkUpdates(); from the
// observer's onUpdateAvailable, downloadUpdate(); from onUpdateDownloaded,
// clearOldUpdates(), getFullUpdatePath() and verifyKora2Signature();
// repairBrokenUpdatesInBackground() after a failed verification.
//
// Starting a task of a kind whose previous task still runs blocks the caller
// until that one ends. Destruction aborts the running transport operation,
// lets started tasks end without touching the transport or the observer,
// and waits for them.
#pragma once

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
    // The transport's last error code (0 when none).
    int getLastError();
    // Re-hashes the downloaded update and fetches broken files again.
    bool repairBrokenUpdates();
    // The same on a task thread of its own, since the repair may wait behind
    // a retrying task for a minute and then fetch files; `done` gets the
    // result on that thread (not when the facade went first).
    void repairBrokenUpdatesInBackground(std::function<void(bool repaired)> done);

private:
    std::unique_ptr<VELUpdateHandlerImpl> mImpl;
};
