/*
 * Forwards the calls to the implementation object, which holds the state, the locks and the tasks,
 * so users of the header need none of its types. Without an implementation the calls do nothing
 * and answer false, 0 or an empty string.
 */
#include "gui/updater/VELUpdateHandler.h"

#include "gui/updater/VELUpdateHandlerImpl.h"

VELUpdateHandler::VELUpdateHandler(const VELUpdateHandlerConfig& config, IVELUpdateObserver* observer)
    : mImpl(std::make_unique<VELUpdateHandlerImpl>(config, observer))
{
}

// Defaulted here because unique_ptr can delete VELUpdateHandlerImpl only where that type is
// complete.
VELUpdateHandler::~VELUpdateHandler() = default;

bool VELUpdateHandler::initialize()
{
    return mImpl && mImpl->initialize();
}

void VELUpdateHandler::setStopCondition(std::function<bool()> stop)
{
    if (mImpl)
        mImpl->setStopCondition(std::move(stop));
}

void VELUpdateHandler::setProgressReport(std::function<void()> progressed)
{
    if (mImpl)
        mImpl->setProgressReport(std::move(progressed));
}

void VELUpdateHandler::close()
{
    if (mImpl)
        mImpl->close();
}

void VELUpdateHandler::setLogHandler(const std::function<void(OM::LogLevel, const std::string&)>&)
{
}

bool VELUpdateHandler::checkUpdates()
{
    return mImpl && mImpl->startCheck();
}

bool VELUpdateHandler::downloadUpdate()
{
    return mImpl && mImpl->startDownload();
}

std::string VELUpdateHandler::getFullUpdatePath()
{
    return mImpl ? mImpl->getFullUpdatePath() : std::string();
}

bool VELUpdateHandler::verifyKora2Signature(const std::string& updateDirectory)
{
    return mImpl && mImpl->verifyKora2Signature(updateDirectory);
}

bool VELUpdateHandler::clearOldUpdates()
{
    return mImpl && mImpl->clearOldUpdates();
}

bool VELUpdateHandler::dropDownloadedUpdate()
{
    return mImpl && mImpl->dropDownloadedUpdate();
}

int VELUpdateHandler::getLastError()
{
    return mImpl ? mImpl->getLastError() : 0;
}

// Runs on the caller's thread. NothingBroken and Failed both give false;
// repairBrokenUpdatesInBackground() passes on the difference.
bool VELUpdateHandler::repairBrokenUpdates()
{
    return mImpl && mImpl->repairBrokenUpdates() == UpdateRepair::Repaired;
}

bool VELUpdateHandler::repairBrokenUpdatesInBackground(std::function<void(UpdateRepair)> done)
{
    return mImpl && mImpl->startRepair(std::move(done));
}
