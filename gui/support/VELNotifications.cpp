#include "gui/support/VELNotifications.h"

#include "common/Log.h"
#include "gui/support/VELNotificationClicks.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace {

constexpr int kCallTimeoutMs = 5000;
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// The action a click on the notification itself invokes.
const char* const kDefaultAction = "default";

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
    static QDBusInterface notifications(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                        QString::fromLatin1(kInterface), QDBusConnection::sessionBus());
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

std::function<void(uint)>& clickHandler()
{
    static std::function<void(uint)> handler;
    return handler;
}

bool isDelivered(uint id)
{
    for (const Delivered& notification : delivered())
        if (notification.id == id)
            return true;
    return false;
}

} // namespace

void VELNotificationClicks::actionInvoked(uint id, const QString& actionKey)
{
    if (actionKey == QLatin1String(kDefaultAction))
        notifyNotificationClicked(id);
}

void notifyNotificationClicked(uint id)
{
    // Only this process's own notifications: the signal reaches every client.
    if (!isDelivered(id) || !clickHandler())
        return;
    const std::function<void(uint)> handler = clickHandler();
    handler(id);
}

void setNotificationClickHandler(std::function<void(uint)> handler)
{
    static VELNotificationClicks* receiver = nullptr;
    clickHandler() = std::move(handler);
    if (receiver || !clickHandler() || !QCoreApplication::instance())
        return;
    // Lives as long as the application.
    receiver = new VELNotificationClicks(QCoreApplication::instance());
    if (!QDBusConnection::sessionBus().connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                               QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"),
                                               receiver, SLOT(actionInvoked(uint, QString))))
        OMLOG(OM::LogWarning) << "Cannot observe clicks on notifications";
}

uint deliverNotification(const QString& title, const QString& body, const QString& iconName, int expireTimeoutMs)
{
    const QString application =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("client");
    const QStringList actions{QString::fromLatin1(kDefaultAction), QString()};
    const QDBusReply<uint> reply = service().call(QStringLiteral("Notify"), application, 0u, iconName, title, body,
                                                  actions, QVariantMap(), expireTimeoutMs);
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
