#include "gui/controller/IpcJson.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpnPrivate.h"

#include <QJsonDocument>

QVariant jsonToVariantMap(const char* data, int size)
{
    // The round trip through QString replaces what is not UTF-8, so the
    // parser never sees a malformed sequence.
    const QByteArray text = QString::fromUtf8(data, size).toUtf8();
    return QVariant(QJsonDocument::fromJson(text).toVariant().toMap());
}

QString getIpcMessageUserId()
{
    // Asked of the SDK once: the id never changes, and every SDK call waits
    // for the SDK's lock, which a request to an engine that does not answer
    // holds for as long as the SDK waits; a request must not wait for it on
    // the GUI thread.
    static const QString cached = [] {
        const char* id = OmVpnSDK::OmVpnPrivate::instance()->getClientIpcId();
        return QString::fromUtf8(id ? id : "");
    }();
    const QString& text = cached;
    if (text.isEmpty())
        OM::Log(OM::LogFatal, "getIpcMessageUserId") << "Unable to resolve ipcUserId";
    else
        OM::Log(OM::LogDebug, "getIpcMessageUserId") << "ipcUserId " << text;
    return text;
}

QString getCurrentUserAccountId()
{
    const QString text = QString::fromStdString(getUserIdString());
    if (text.isEmpty())
        OM::Log(OM::LogFatal, "getCurrentUserAccountId") << "Unable to resolve userAccountId";
    else
        OM::Log(OM::LogDebug, "getCurrentUserAccountId") << "userAccountId " << text;
    return text;
}
