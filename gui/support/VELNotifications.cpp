#include "gui/support/VELNotifications.h"

#include "common/Log.h"
#include "gui/support/VELNotificationClicks.h"
#include "gui/support/VELSessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QPointer>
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
    quint64 serial;  // ours, from the request on
    uint id = 0;     // the service's, 0 until its answer came
    QString title;
    bool closeOnceAnswered = false;
};

std::vector<Delivered>& delivered()
{
    static std::vector<Delivered> notifications;
    return notifications;
}

QDBusMessage serviceCall(const char* method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kInterface), QString::fromLatin1(method));
}

// Sends the call once the session bus is up and hands its answer to
// `answered` from the event loop (an error answer when there is no bus).
void sendCall(const QDBusMessage& call, std::function<void(const QDBusMessage& reply)> answered)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    VELSessionBus::instance().use(
        application,
        [call, answered, application](const QDBusConnection& bus) {
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), application);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                             [answered](QDBusPendingCallWatcher* finished) {
                                 answered(finished->reply());
                                 finished->deleteLater();
                             });
        },
        [call, answered] { answered(call.createErrorReply(QDBusError::Disconnected, QStringLiteral("no session bus"))); });
}

void closeNotification(uint id)
{
    QDBusMessage call = serviceCall("CloseNotification");
    call << id;
    sendCall(call, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            OM::Log(OM::LogWarning, "closeNotification")
                << "Failed to close notification:" << reply.errorMessage().toStdString();
    });
}

// Closes a delivered notification now, or once its id comes.
void close(Delivered& notification)
{
    if (notification.id)
        closeNotification(notification.id);
    else
        notification.closeOnceAnswered = true;
}

void notifyAnswered(quint64 serial, const QDBusMessage& reply)
{
    auto& list = delivered();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->serial != serial)
            continue;
        const QDBusPendingReply<uint> id = reply;
        if (reply.type() != QDBusMessage::ReplyMessage || !id.isValid()) {
            OMLOG(OM::LogWarning) << "Failed to deliver notification:" << reply.errorMessage().toStdString();
            list.erase(it);
            return;
        }
        it->id = id.value();
        if (it->closeOnceAnswered) {
            closeNotification(it->id);
            list.erase(it);
        }
        return;
    }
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
        if (id != 0 && notification.id == id)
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
    static QPointer<VELNotificationClicks> receiver;
    clickHandler() = std::move(handler);
    if (receiver || !clickHandler() || !QCoreApplication::instance())
        return;
    // Lives as long as the application.
    receiver = new VELNotificationClicks(QCoreApplication::instance());
    VELSessionBus::instance().use(receiver, [](const QDBusConnection& bus) {
        // Matched by path and interface, not by the service's name: naming
        // it would make Qt look its owner up, waiting for the bus.
        QDBusConnection connection = bus;
        if (!connection.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                QStringLiteral("ActionInvoked"), receiver, SLOT(actionInvoked(uint, QString))))
            OMLOG(OM::LogWarning) << "Cannot observe clicks on notifications";
    });
}

void deliverNotification(const QString& title, const QString& body, const QString& iconName, int expireTimeoutMs)
{
    static quint64 lastSerial = 0;
    const QString application =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("client");
    const QStringList actions{QString::fromLatin1(kDefaultAction), QString()};
    QDBusMessage call = serviceCall("Notify");
    call << application << 0u << iconName << title << body << actions << QVariantMap() << expireTimeoutMs;
    const quint64 serial = ++lastSerial;
    delivered().push_back({serial, 0, title, false});
    sendCall(call, [serial](const QDBusMessage& reply) { notifyAnswered(serial, reply); });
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
        close(*it);
        it = it->id ? list.erase(it) : it + 1;
    }
}

void removeAllNotifications()
{
    auto& list = delivered();
    for (auto it = list.begin(); it != list.end();) {
        close(*it);
        it = it->id ? list.erase(it) : it + 1;
    }
}
