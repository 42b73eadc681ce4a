/*
 * Runs checks, downloads and repairs as asynchronous tasks around one transport wrapper. m_lock
 * serialises use of the wrapper, apart from abort(), and stays held through a check or download
 * and the observer call after it; it is recursive because the observer may call back into this
 * object on the task's thread. m_tasksMutex guards only the task slots and is held briefly. Once
 * m_closing is set, startTask() refuses and tasks return without starting a new report.
 */
#include "gui/updater/VELUpdateHandlerImpl.h"

#include "common/Log.h"
#include "gui/updater/IVELUpdateObserver.h"
#include "gui/updater/Kora2ManifestCheck.h"
#include "gui/updater/VELLumo2Wrapper.h"

#include <system_error>
#include <utility>
#include <vector>

VELUpdateHandlerImpl::VELUpdateHandlerImpl(const VELUpdateHandlerConfig& config, IVELUpdateObserver* observer)
    : m_config(config),
      m_observer(observer),
      m_wrapper(std::make_unique<VELLumo2Wrapper>(config.getUpdateDownloadPath(), config.getCaCertPath(),
                                                  config.getUpdateServerUrl(), config.getUpdateChannelName(),
                                                  config.getUserAgent()))
{
}

VELUpdateHandlerImpl::~VELUpdateHandlerImpl()
{
    // Closed before m_lock is taken: the tasks need that lock to finish, so waiting for them while
    // holding it would never end.
    close();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_wrapper.reset();
}

// Only the first call aborts, but each call waits until the slots are empty. It must not be called
// from a task or with m_lock held, as it would then wait for a task that cannot end.
void VELUpdateHandlerImpl::close()
{
    // Ends a retry wait within one step and the transport's running
    // requests; abort takes no lock, as a task may hold it for a minute.
    if (!m_closing.exchange(true))
        m_wrapper->abort();
    // A check task may still start the download task: collect until none is
    // left. No new task starts once the flag is up.
    for (;;) {
        std::vector<std::future<void>> started;
        {
            std::lock_guard<std::mutex> guard(m_tasksMutex);
            for (std::future<void>* slot : {&m_checkTask, &m_downloadTask, &m_repairTask})
                if (slot->valid())
                    started.push_back(std::move(*slot));
        }
        if (started.empty())
            break;
        // Waited for without m_tasksMutex, which a running task still needs when it calls
        // startTask().
        for (std::future<void>& task : started)
            task.wait();
    }
}

bool VELUpdateHandlerImpl::initialize()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_wrapper->initialize();
}

void VELUpdateHandlerImpl::setStopCondition(std::function<bool()> stop)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_wrapper->setStopCondition(std::move(stop));
}

void VELUpdateHandlerImpl::setProgressReport(std::function<void()> progressed)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_wrapper->setProgressReport(std::move(progressed));
}

bool VELUpdateHandlerImpl::startTask(std::future<void>& slot, std::function<void()> body)
{
    // Declared outside the locked block so that the wait for the earlier task happens with
    // m_tasksMutex free.
    std::future<void> previous;
    {
        std::lock_guard<std::mutex> guard(m_tasksMutex);
        // Tested under the mutex close() collects with: a task is either in its slot before
        // close() last looks there, or not started at all.
        if (m_closing)
            return false;
        try {
            // std::async runs before the exchange, so when it throws the slot keeps its earlier
            // task.
            previous = std::exchange(slot, std::async(std::launch::async, std::move(body)));
        } catch (const std::system_error& error) {
            OM::Log(OM::LogError, "startTask") << "Cannot start a task thread:" << error.what();
            return false;
        }
    }
    // Releasing the earlier task of the same kind waits for it to end.
    previous = std::future<void>();
    return true;
}

bool VELUpdateHandlerImpl::startCheck()
{
    return startTask(m_checkTask, [this] { doUpdateCheck(); });
}

bool VELUpdateHandlerImpl::startDownload()
{
    return startTask(m_downloadTask, [this] { doUpdateDownload(); });
}

bool VELUpdateHandlerImpl::startRepair(std::function<void(UpdateRepair)> done)
{
    return startTask(m_repairTask, [this, done = std::move(done)] {
        UpdateRepair outcome = UpdateRepair::Failed;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            if (m_closing)
                return;
            outcome = m_wrapper->repair();
        }
        // `done` runs with m_lock released, unlike the observer calls, so a slow one does not hold
        // up other users of the wrapper.
        if (done && !m_closing)
            done(outcome);
    });
}

void VELUpdateHandlerImpl::doUpdateCheck()
{
    OM::Log(OM::LogInfo, "doUpdateCheck") << "Checking updates";
    // Held until the observer returns: a download started from onUpdateAvailable() gets its own
    // thread but waits for this lock until the check is over.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_closing)
        return;
    bool newer = false;
    const bool checked = m_wrapper->checkForUpdates(newer);
    if (m_closing)
        return;
    if (checked) {
        const int32_t version = m_wrapper->getVersion();
        OM::Log(OM::LogDebug, "doUpdateCheck") << "Updates available, version:" << version;
        if (m_observer)
            m_observer->onUpdateAvailable(version);
    } else {
        OM::Log(OM::LogDebug, "doUpdateCheck") << "Update check failed";
        if (m_observer)
            m_observer->onUpdateCheckFailed();
    }
}

void VELUpdateHandlerImpl::doUpdateDownload()
{
    OM::Log(OM::LogInfo, "doUpdateDownload") << "Downloading updates";
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_closing)
        return;
    // True also when the latest version was already there, so onUpdateDownloaded() does not imply
    // a new version.
    const bool downloaded = m_wrapper->downloadUpdate();
    if (m_closing)
        return;
    if (downloaded) {
        OM::Log(OM::LogDebug, "doUpdateDownload") << "Update downloaded";
        if (m_observer)
            m_observer->onUpdateDownloaded();
    } else {
        OM::Log(OM::LogDebug, "doUpdateDownload") << "Download failed";
        if (m_observer)
            m_observer->onUpdateDownloadFailed();
    }
}

std::string VELUpdateHandlerImpl::getFullUpdatePath()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string path = m_wrapper->getFullUpdatePath();
    OM::Log(OM::LogDebug, "getFullUpdatePath") << "Full update path is:" << path;
    return path;
}

// Takes no lock: it reads the settings and not the wrapper, so it does not wait behind a running
// task.
bool VELUpdateHandlerImpl::verifyKora2Signature(const std::string& updateDirectory)
{
    return verifyKora2Manifest(
        Kora2ManifestCheck{m_config.getKora2ManifestFileName(), m_config.getKora2AuthTag(), m_config.getKora2AclDir()},
        updateDirectory);
}

bool VELUpdateHandlerImpl::clearOldUpdates()
{
    OM::Log(OM::LogInfo, "clearOldUpdates");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_wrapper->clearOldUpdates();
}

bool VELUpdateHandlerImpl::dropDownloadedUpdate()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_wrapper->dropDownloadedUpdate();
}

// From inside an observer call the answer comes at once, and no other task can have replaced the
// code, since the calling task still holds the lock.
int VELUpdateHandlerImpl::getLastError()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_wrapper->getLastError();
}

// Runs on the caller's thread and first waits for m_lock, which a retrying task may hold through
// all its waits.
UpdateRepair VELUpdateHandlerImpl::repairBrokenUpdates()
{
    OM::Log(OM::LogInfo, "repairBrokenUpdates");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_wrapper->repair();
}
