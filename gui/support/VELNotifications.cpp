#include "gui/support/VELNotifications.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace {

constexpr int kCallTimeoutMs = 5000;

struct Delivered {
    uint id;
    QString title;
};

std::vector<Delivered>& delivered()
{
    static std::vector<Delivered> notifications;
    return notifications;
}

QDBusInterface& service()
{
    static QDBusInterface notifications(QStringLiteral("org.freedesktop.Notifications"),
                                        QStringLiteral("/org/freedesktop/Notifications"),
                                        QStringLiteral("org.freedesktop.Notifications"), QDBusConnection::sessionBus());
    notifications.setTimeout(kCallTimeoutMs);
    return notifications;
}

void closeNotification(uint id)
{
    const QDBusMessage reply = service().call(QStringLiteral("CloseNotification"), id);
    if (reply.type() == QDBusMessage::ErrorMessage)
        OM::Log(OM::LogWarning, "closeNotification") << "Failed to close notification:" << reply.errorMessage().toStdString();
}

// Translated at each call, so a change of language is honoured.
QStringList connectionTitles()
{
    return {QObject::tr("desktop_connection_status_disconnected"), QObject::tr("desktop_connection_status_connected"),
            QObject::tr("connecting"), QObject::tr("desktop_error_message_title")};
}

} // namespace

uint deliverNotification(const QString& title, const QString& body)
{
    const QString application =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("client");
    const QDBusReply<uint> reply = service().call(QStringLiteral("Notify"), application, 0u, QString(), title, body,
                                                  QStringList(), QVariantMap(), -1);
    if (!reply.isValid()) {
        OMLOG(OM::LogWarning) << "Failed to deliver notification:" << reply.error().message().toStdString();
        return 0;
    }
    delivered().push_back({reply.value(), title});
    return reply.value();
}

void removeConnectionNotifications()
{
    const QStringList titles = connectionTitles();
    auto& list = delivered();
    for (auto it = list.begin(); it != list.end();) {
        const QByteArray title = it->title.toUtf8();
        bool match = false;
        for (const QString& candidate : titles)
            match = match || title == candidate.toUtf8();
        if (!match) {
            ++it;
            continue;
        }
        OMLOG(OM::LogDebug) << "removing" << title.toStdString();
        closeNotification(it->id);
        it = list.erase(it);
    }
}

void removeAllNotifications()
{
    for (const Delivered& notification : delivered())
        closeNotification(notification.id);
    delivered().clear();
}
