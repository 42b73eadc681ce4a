// The SDK's API lock and its event hand-off.
//
// One process-wide recursive mutex serialises every SDK call and the whole
// delivery of every engine event, so a callback runs with it held and may
// call the SDK again on its thread. Both objects live until the process
// has ended: channel threads may still deliver while it exits.
//
// A delivery waits for the lock only while its channel is open: a stop
// that holds the lock (uninitialize, from the client's thread or from a
// callback) closes the channel and wakes the deliveries waiting for it,
// which then drop their events, so the stop can end the threads they run
// on instead of waiting for a lock it holds itself.
#pragma once

#include "sdk/OmVpnIpcData.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class OmVpnApiMutex {
public:
    void lock();
    void unlock();
    // Takes the lock as lock() does, unless `abandon` holds first; it is
    // asked again whenever the lock is let go and whenever wake() is
    // called. False, without the lock, when it was abandoned.
    bool lockUnless(const std::function<bool()>& abandon);
    // Makes the waiting lockUnless calls ask their condition again (after
    // something they read changed).
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned long m_depth = 0;
};

OmVpnApiMutex& sdkApiMutex();
using OmVpnApiGuard = std::lock_guard<OmVpnApiMutex>;

// What the SDK's event dispatch does with a received buffer; the buffer
// belongs to the caller. Until one is installed, buffers are dropped. Once
// setSdkEventDispatcher returns, no buffer reaches the dispatcher it replaced
// (it waits for a delivery in progress on another thread).
using OmVpnSdkEventDispatcher = std::function<void(const OmVpnSDK::OmVpnIpcData& buffer)>;
void setSdkEventDispatcher(OmVpnSdkEventDispatcher dispatcher);

// Hands a received buffer (an engine event, a telemetry event or the
// channel's own connection-lost error) to the dispatch, under the API lock.
void dispatchSdkEvent(const OmVpnSDK::OmVpnIpcData& buffer);
// The same for a buffer of a channel that may close meanwhile: dropped,
// and false, when `closed` holds before the API lock is free.
bool dispatchSdkEventUnless(const OmVpnSDK::OmVpnIpcData& buffer, const std::function<bool()>& closed);
