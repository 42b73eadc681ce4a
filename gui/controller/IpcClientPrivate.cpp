/*
 * Wraps requests for the sending thread and handles what comes back on two separate paths.
 * sendRequest ties each response to handleIPCMessageResult, which logs failures and maps some of
 * them to an error for the user. init ties the broker's messenger to processUIResponseMessage,
 * which passes each push on through q's signal.
 */
#include "gui/controller/IpcClientPrivate.h"

#include "common/Log.h"
#include "gui/controller/IPCManagerGui.h"
#include "gui/controller/IpcClient.h"
#include "gui/controller/IpcJson.h"
#include "gui/controller/IpcKeys.h"
#include "gui/support/OMMessageBroker.h"
#include "gui/support/OMMessenger.h"

IpcClientPrivate::IpcClientPrivate(IpcClient* owner, PvpnGui* gui) : QObject(owner), q(owner), gui(gui) {}

bool IpcClientPrivate::init()
{
    IPCManagerGui& manager = IPCManagerGui::instance();
    if (!manager.initUIResponseChannel()) {
        OM::Log(OM::LogError, "init") << "Failed to init UI request response channel";
        return false;
    }
    // UniqueConnection keeps a repeated init from delivering each push twice.
    connect(manager.responseBroker()->messenger(), &OMMessenger::message, this,
            &IpcClientPrivate::processUIResponseMessage, Qt::UniqueConnection);
    return true;
}

void IpcClientPrivate::sendSimpleRequest(const QString& key)
{
    sendRequest({{key, key}});
}

void IpcClientPrivate::sendRequest(const QVariantMap& request)
{
    QVariantMap message(request);
    // insert replaces an entry of the same name, so a caller cannot set the sender id itself.
    message.insert(QString::fromLatin1(IpcKeys::kSentFromUserId), getIpcMessageUserId());
    // Connected before the request is queued: the sending thread may finish
    // it at once.
    IPCManagerGui::instance().sendMessage(message, [this](const IPCResponsePtr& response) {
        // The signal is emitted on the sending thread while this object lives on the GUI thread,
        // so the automatic connection queues the slot.
        connect(response.data(), &IPCResponse::received, this, &IpcClientPrivate::handleIPCMessageResult);
    });
}

// For example, 3 gives 100 and 6 gives 104. A missing reply, kNoReply (1000000), falls to the
// default and gives 0, so it is logged but not shown.
int IpcClientPrivate::userErrorForIpcError(int errorCode)
{
    switch (errorCode) {
    case 1:
    case 3:
    case 7:
    case 8:
        return 100;
    case 5:
    case 6:
        return 104;
    default:
        return 0;
    }
}

void IpcClientPrivate::processUIResponseMessage(QVariant value)
{
    if (!value.isValid() || !value.canConvert<QVariantMap>()) {
        OM::Log(OM::LogError, "processUIResponseMessage") << "Invalid request";
        return;
    }
    emit q->agentMessage(value.toMap());
}

void IpcClientPrivate::handleIPCMessageResult(QExplicitlySharedDataPointer<IPCResponse> response)
{
    if (!response)
        return;
    // The engine's own refusal (a non-zero return code) is a failure too,
    // even when the SDK reports no error; the user is told only of the SDK
    // errors below.
    if (response->errorCode == 0 && response->returnCode == 0)
        return;
    OM::Log(OM::LogWarning, "handleIPCMessageResult")
        << "returnCode: " << response->returnCode << ", errorCode: " << response->errorCode;
    const int error = userErrorForIpcError(response->errorCode);
    if (error != 0)
        emit q->notifyError(error);
}
