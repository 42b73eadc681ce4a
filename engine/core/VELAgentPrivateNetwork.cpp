// VELAgentPrivate: the sleep state, the last known address list and the
// release of a running captive-portal check.
#include "engine/core/VELAgentPrivate.h"

#include "common/Log.h"

#include <algorithm>
#include <chrono>

void VELAgentPrivate::stopCaptivePortalCheck()
{
    if (!mCaptivePortalDetection)
        return;
    OMLOG(OM::LogInfo) << "Cancel captive portal detection";
    // Drops only this reference; the object lives on while another shared_ptr holds it.
    mCaptivePortalDetection.reset();
}

void VELAgentPrivate::setIsSleepState(bool sleeping)
{
    // A repeated report of the same state must not move the recorded wake time.
    if (mSleepState.load() == sleeping)
        return;
    OMLOG(OM::LogInfo) << "is sleep state:" << (sleeping ? "yes" : "no");
    mSleepState.store(sleeping);
    if (sleeping) {
        // Waking does not clear this mark, so it is still set for the connect that follows.
        mCheckHealthAfterConnect.store(true);
    } else {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        mResumeTime.store(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    }
}

bool VELAgentPrivate::hasUsableAddress(const std::vector<VELIpAddressInfo>& addresses)
{
    // An empty list gives false, as does one with only link-local entries.
    return std::any_of(addresses.begin(), addresses.end(), [](const VELIpAddressInfo& a) { return !a.isLinkLocal(); });
}

void VELAgentPrivate::updateAddressList(const std::vector<VELIpAddressInfo>& addresses, bool logEntries)
{
    // Stored before the hooks run, so code they reach already sees the new list.
    mAddresses = addresses;
    if (logEntries) {
        for (const auto& entry : mAddresses)
            OM::Log(OM::LogDebug, "updateAddressList") << "IP:" << entry.address << ", if:" << entry.interfaceName;
    }
    // Runs on every update, even with an unchanged list. Hooks are empty in an object built
    // without an agent, hence the checks.
    if (hasUsableAddress(mAddresses)) {
        if (mHandleHasIpAddresses)
            mHandleHasIpAddresses();
    } else if (mHandleNoIpAddresses) {
        mHandleNoIpAddresses();
    }
}
