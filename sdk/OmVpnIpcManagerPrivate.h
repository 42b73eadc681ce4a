// The state of OmVpnIpcManager, behind its private pointer.
#pragma once

#include "helper/protocol/VELHelperToolCommandCompletion.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSerialQueue.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnServiceEventListener.h"
#include "sdk/OmVpnTelemetryListener.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// One registration attempt's outcome, shared with its reply and error
// handlers: a handler of an earlier, abandoned attempt never touches a
// later one's.
struct OmVpnRegistration {
    bool registered = false;
    bool failed = false;
};

// One request's outcome, shared with its handlers: a reply after the
// caller stopped waiting lands here and is dropped with it.
struct OmVpnRequestCall {
    bool replied = false;
    bool failed = false;
    int32_t returnCode = OmVpnIpcManager::kNoReply;
    std::vector<uint8_t> data;
};

class OmVpnIpcManagerPrivate {
public:
    // Guarded by mutex.
    std::shared_ptr<OM::Xpc::Connection> engineConnection;
    // A connection whose registration timed out: no request goes to it, it
    // only waits for its late answer, which ends it.
    std::shared_ptr<OM::Xpc::Connection> abandonedConnection;
    // Connections whose loss was reported: their handler may still be
    // running on the connection's own thread, so they are kept until a stop
    // (or the next initialisation) has waited for it. Nothing that handler
    // touches may go away before that.
    std::vector<std::shared_ptr<OM::Xpc::Connection>> lostConnections;
    // Set when the process exits: a loss then makes no event, since the
    // objects the event would reach are being destroyed.
    std::atomic<bool> exiting{false};
    // Advanced by every stop: a connection-lost event of a channel that has
    // stopped since is dropped, also while it waits for the API lock.
    std::atomic<unsigned long> generation{0};
    // Advanced by every stop only (guarded by mutex): a reconnection that
    // began before a stop opens nothing after it.
    unsigned long stops = 0;
    std::unique_ptr<OM::Xpc::Listener> eventListener;
    std::unique_ptr<OM::Xpc::Listener> telemetryListener;
    std::shared_ptr<OmVpnServiceEventListener> eventListenerObject;
    std::shared_ptr<OmVpnTelemetryListener> telemetryListenerObject;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool helperToolInitialized = false;
    bool reinstallationNeeded = false;
    std::atomic<bool> telemetryListenerStarted{false};
    OmVpnIpcManager::Timing timing;
    OmVpnIpcManager::HelperToolClient helperToolClient;

    // Serialises whole initialisations.
    std::mutex initMutex;
    // Delivers the connection-lost event of a channel that lost its engine:
    // never on the connection's own queue, whose invalidation waits for it
    // while stop()'s caller may hold the API lock the delivery needs. One
    // per registered channel, ended (its thread joined) by the stop.
    std::unique_ptr<OM::Xpc::SerialQueue> lossQueue;
    // What a stop could not join because it ran on its thread (a callback
    // that stopped the SDK from inside a delivery): released by the next
    // stop or initialisation, or at exit, from another thread.
    OmVpnAcceptedConnections::ConnectionList retired;
    std::unique_ptr<OM::Xpc::SerialQueue> retiredLossQueue;
};
