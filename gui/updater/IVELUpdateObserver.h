// What the update facade reports about its checks and downloads. The
// observer is never owned by the facade; its operations run on the facade's
// task threads with the facade's lock held, so they may call back into it.
#pragma once

#include <cstdint>

class IVELUpdateObserver {
public:
    // A check succeeded; the channel's downloaded version as the transport
    // reports it (0 before any download), not a proof of a newer version.
    virtual void onUpdateAvailable(int32_t version) = 0;
    // A download succeeded (also when the latest version was already there).
    virtual void onUpdateDownloaded() = 0;
    virtual void onUpdateCheckFailed() = 0;
    virtual void onUpdateDownloadFailed() = 0;

protected:
    ~IVELUpdateObserver() = default;
};
