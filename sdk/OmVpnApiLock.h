// The SDK's API lock and its event hand-off.
//
// One process-wide recursive mutex serialises every SDK call and the whole
// delivery of every engine event, so a callback runs with it held and may
// call the SDK again on its thread. Both objects live until the process
// has ended: channel threads may still deliver while it exits.
#pragma once

#include "sdk/OmVpnIpcData.h"

#include <functional>
#include <mutex>

std::recursive_mutex& sdkApiMutex();

// What the SDK's event dispatch does with a received buffer; the buffer
// belongs to the caller. Until one is installed, buffers are dropped. Once
// setSdkEventDispatcher returns, no buffer reaches the dispatcher it replaced
// (it waits for a delivery in progress on another thread).
using OmVpnSdkEventDispatcher = std::function<void(const OmVpnSDK::OmVpnIpcData& buffer)>;
void setSdkEventDispatcher(OmVpnSdkEventDispatcher dispatcher);

// Hands a received buffer (an engine event, a telemetry event or the
// channel's own connection-lost error) to the dispatch, under the API lock.
void dispatchSdkEvent(const OmVpnSDK::OmVpnIpcData& buffer);
