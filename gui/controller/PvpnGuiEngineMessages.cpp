// The engine's pushes for the GUI, and the queue of errors the user is to
// see. Each push is handled by the first key it has, in a fixed order,
// once it passed the user-account filter.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/IpcClient.h"
#include "gui/controller/IpcKeys.h"
#include "gui/shell/WindowHelpers.h"
#include "gui/support/VELQtStreams.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace {

QString key(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

bool PvpnGui::isMessageForThisUserAccount(const QVariantMap& message) const
{
    if (!message.contains(key(IpcKeys::kOnlyForUserId)))
        return true;
    const QString id = message.value(key(IpcKeys::kOnlyForUserId)).toString();
    if (id.isEmpty())
        return true;
    OM::Log(OM::LogDebug, "isMessageForThisUserAccount") << "Message is for userAccountId:" << id;
    if (ipcClient && !IpcClient::isCurrentUserAccountId(id)) {
        OM::Log(OM::LogDebug, "isMessageForThisUserAccount") << "Message not for this user, for user:" << id;
        return false;
    }
    return true;
}

void PvpnGui::ipcMessage(const QVariantMap& message)
{
    if (!isMessageForThisUserAccount(message))
        return;
    if (message.contains(key(IpcKeys::kSettings))) {
        updateSettings();
    } else if (message.contains(key(IpcKeys::kError))) {
        const QVariant value = message.value(key(IpcKeys::kError));
        OM::Log(OM::LogWarning, "ipcMessage") << "error: " << value;
        queueError(value.toMap().value(key(IpcKeys::kError)).toInt());
    } else if (message.contains(key(IpcKeys::kProtectionLogResponse))) {
        invokeRoot("setProtectionLogData", {message.value(key(IpcKeys::kProtectionLogResponse)).toMap()});
    } else if (message.contains(key(IpcKeys::kProtectionLogConfigResponse))) {
        const QVariantMap config = message.value(key(IpcKeys::kProtectionLogConfigResponse)).toMap();
        // The answer ends the switch's wait: refused or not, the window says
        // which together with the log's state.
        const bool waited = protectionLogSwitch.phase() == ProtectionLogSwitch::Phase::Starting;
        protectionLogSwitch.answered(config);
        if (waited && protectionLogSwitch.phase() == ProtectionLogSwitch::Phase::Refused)
            OM::Log(OM::LogWarning, "ipcMessage")
                << "Protection log switch-on refused, reason:" << protectionLogSwitch.refusalReason();
        publishProtectionLogSwitch();
        invokeRoot("setProtectionLogConfig", {config});
    } else if (message.contains(key(IpcKeys::kForeground))) {
        const QString userId = message.value(key(IpcKeys::kForeground)).toMap().value(key(IpcKeys::kUserId)).toString();
        OM::Log(OM::LogDebug, "ipcMessage") << "UI to foreground requested by userId:" << userId;
        // The instance that asked is not brought forward by its own request.
        if (ipcClient && !IpcClient::isIpcMessageUserId(userId) && foregroundFlag)
            toForeground(foregroundFlag, window);
    } else if (message.contains(key(IpcKeys::kTerminate))) {
        OM::Log(OM::LogInfo, "ipcMessage") << "terminating as requested by service";
        QCoreApplication::quit();
    } else if (message.contains(key(IpcKeys::kConnectionRestored))) {
        ipcClient->getSiteList();
        updateStatus();
    }
}

void PvpnGui::queueError(PvpnError error)
{
    OM::Log(OM::LogInfo, "queueError") << error;
    if (errorQueue.contains(error))
        return;
    errorQueue.append(error);
    if (errorQueue.size() == 1)
        notifyError(error);
}
