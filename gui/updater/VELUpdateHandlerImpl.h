// The state behind VELUpdateHandler (private to the facade): its copy of
// the configuration, the observer, the transport wrapper and the tasks.
//
// Every wrapper call runs under one recursive lock (recursive because the
// observer, called with it held, calls back into the facade on the same
// thread). A task takes the lock for its whole run and first looks at the
// closing flag: once closing began, it ends without touching the wrapper or
// calling the observer. close() raises the flag, aborts the wrapper and
// waits for every started task; the destructor closes and only then deletes
// the wrapper.
#pragma once

#include "gui/updater/UpdateRepair.h"
#include "gui/updater/VELUpdateHandlerConfig.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

class IVELUpdateObserver;
class VELLumo2Wrapper;

class VELUpdateHandlerImpl {
public:
    VELUpdateHandlerImpl(const VELUpdateHandlerConfig& config, IVELUpdateObserver* observer);
    virtual ~VELUpdateHandlerImpl();

    bool initialize();
    void setStopCondition(std::function<bool()> stop);
    void setProgressReport(std::function<void()> progressed);
    void close();
    bool startCheck();
    bool startDownload();
    bool startRepair(std::function<void(UpdateRepair)> done);
    std::string getFullUpdatePath();
    bool verifyKora2Signature(const std::string& updateDirectory);
    bool clearOldUpdates();
    bool dropDownloadedUpdate();
    int getLastError();
    UpdateRepair repairBrokenUpdates();

private:
    void doUpdateCheck();
    void doUpdateDownload();
    // Launches `body` on a thread of its own into `slot`; waits (outside
    // every lock) for the task the slot held before.
    bool startTask(std::future<void>& slot, std::function<void()> body);

    const VELUpdateHandlerConfig m_config;
    IVELUpdateObserver* const m_observer;
    std::recursive_mutex m_lock;
    std::unique_ptr<VELLumo2Wrapper> m_wrapper;
    std::atomic<bool> m_closing{false};
    std::mutex m_tasksMutex; // guards the three futures
    std::future<void> m_checkTask;
    std::future<void> m_downloadTask;
    std::future<void> m_repairTask;
};
