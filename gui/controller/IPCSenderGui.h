// IPCSenderGui: lives on the channel's sending thread and hands each request
// to the engine through the SDK's private request call, one at a time, in
// the order they were queued. The call blocks that thread (never the GUI
// thread) until the engine answers or the SDK's own bound runs out.
#pragma once

#include "gui/controller/IPCResponse.h"

#include <QByteArray>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace OmVpnSDK {
class OmVpnIpcData;
}

class IPCSenderGui : public QObject {
    Q_OBJECT
public:
    // Sends bytes as one UI request and returns the SDK's reply object (the
    // caller deletes it), or null when none could be made.
    using Transport = std::function<OmVpnSDK::OmVpnIpcData*(const uint8_t* data, size_t size)>;

    explicit IPCSenderGui(QObject* parent = nullptr);

    // Replaces how requests reach the SDK; empty: OmVpnPrivate::sendRequest.
    // Any thread; a request already being sent keeps the one it took.
    void setTransport(Transport replacement);

public slots:
    // Fills the response from the reply and emits its received signal, on
    // this thread. The message type is not looked at.
    void handleSendMessage(QByteArray bytes, int msgType, QExplicitlySharedDataPointer<IPCResponse> response);

private:
    Transport currentTransport() const;

    mutable std::mutex transportMutex;
    Transport transport;
};
