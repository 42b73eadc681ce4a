// IPCManagerGui: the GUI process's one channel object for JSON requests to
// the engine and for the pushes the engine sends the GUI alone.
//
// Requests: sendMessage turns a map into compact JSON and queues it for the
// sending thread (IPCSenderGui); it returns at once with the request's
// IPCResponse, whose received signal reports the outcome later.
// Pushes: the SDK hands each push it does not consume itself to
// onPrivateSdkMessage on its event thread; it is parsed there and handed to
// the GUI thread through the response broker's messenger.
//
// One instance per process (instance()), made on first use on the GUI
// thread and destroyed at process exit, among the exit handlers: its user
// (the controller) ends its SDK use with close() before then, so nothing
// calls into the SDK while the SDK's own objects go.
#pragma once

#include "gui/controller/IPCResponse.h"
#include "gui/controller/IPCSenderGui.h"
#include "sdk/OmVpnCallbacks.h"

#include <QByteArray>
#include <QObject>
#include <QVariantMap>

#include <functional>

class IPCManagerGuiPrivate;
class OMMessageBroker;

class IPCManagerGui : public QObject, public OmVpnSDK::IOmVpnPrivateCallbacks {
    Q_OBJECT
public:
    static IPCManagerGui& instance();

    // Initializes the private SDK and registers this object for its pushes.
    // The registration is made once: a second call registers nothing more,
    // so no push is delivered twice.
    bool initUIResponseChannel();
    // Ends this process's use of the SDK, as the controller does when it
    // goes: the push registration is dropped, the SDK uninitialized (its
    // connection to the engine closed) and the sending thread ended, its
    // queued requests dropped unsent. A later initUIResponseChannel or
    // request starts it again.
    void close();

    // Runs before the request is queued, so a receiver connected to the
    // response's received signal there cannot miss it.
    using Prepare = std::function<void(const IPCResponsePtr& response)>;

    IPCResponsePtr sendMessage(const QVariantMap& message, const Prepare& prepare = Prepare());
    virtual IPCResponsePtr sendMessage(const QByteArray& data, int msgType, const Prepare& prepare = Prepare());

    OMMessageBroker* responseBroker() const;

    // SDK event thread: parses the push and forwards it to the GUI thread.
    virtual void onUiResponse(const OmVpnSDK::OmVpnIpcData* message);
    void onPrivateSdkMessage(const OmVpnSDK::OmVpnIpcData* message) override { onUiResponse(message); }

    // Replaces how the sending thread hands requests to the SDK (a test
    // captures them there); an empty transport restores the SDK's call.
    // Requests queued before the change may take either.
    void setTransportForTesting(IPCSenderGui::Transport transport);

private:
    IPCManagerGui();
    ~IPCManagerGui() override;

    IPCManagerGuiPrivate* d;
    bool registered = false;
};
