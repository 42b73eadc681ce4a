// IpcClient's private part: builds and sends the requests, turns their
// outcomes into user-visible errors and re-emits the pushes. GUI thread.
#pragma once

#include "gui/controller/IPCResponse.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class IpcClient;
class PvpnGui;

class IpcClientPrivate : public QObject {
    Q_OBJECT
public:
    IpcClientPrivate(IpcClient* owner, PvpnGui* gui);

    bool init();
    // {key: key}.
    void sendSimpleRequest(const QString& key);
    // The map with "sentFromUserId", queued for the sending thread.
    void sendRequest(const QVariantMap& request);

    // The PvpnError the user sees for an SDK error code of a request; 0 for
    // none.
    static int userErrorForIpcError(int errorCode);

    IpcClient* q;
    PvpnGui* gui;

public slots:
    void processUIResponseMessage(QVariant value);
    void handleIPCMessageResult(QExplicitlySharedDataPointer<IPCResponse> response);
};
