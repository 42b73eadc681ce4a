// The channel's private part: the sending thread with its sender, and the
// broker whose messenger carries pushes to the GUI thread.
#pragma once

#include "gui/controller/IPCResponse.h"

#include <QByteArray>
#include <QObject>

class IPCManagerGui;
class IPCSenderGui;
class OMMessageBroker;
class QThread;

class IPCManagerGuiPrivate : public QObject {
    Q_OBJECT
public:
    explicit IPCManagerGuiPrivate(IPCManagerGui* owner);
    ~IPCManagerGuiPrivate() override;

    // The sending thread runs from the start and again after a stop, once a
    // request or an initialisation comes.
    void startSending();
    // Ends the sending thread: requests still queued are dropped unsent, one
    // in flight is waited for (within the SDK's bound). False when it did
    // not end in time.
    bool stopSending();

    OMMessageBroker* responseBroker = nullptr;
    QThread* senderThread = nullptr;
    IPCSenderGui* sender = nullptr;
    IPCManagerGui* q;

signals:
    void newMessage(QByteArray data, int msgType, QExplicitlySharedDataPointer<IPCResponse> response);
};
