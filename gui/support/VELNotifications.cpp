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
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// How long the answer to Notify is waited for (never blocking): longer than
// any pause of a service that comes back. A slower answer is logged once
// after kSlowAnswerMs.
constexpr int kNotifyAnswerMs = 10 * 60 * 1000;
constexpr int kSlowAnswerMs = 5000;
constexpr int kCloseAnswerMs = 5000;
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// The action a click on the notification itself invokes.
const char* const kDefaultAction = "default";

struct Delivered {
    quint64 serial;   // ours, from the request on
    uint id = 0;      // the service's, 0 until its answer came
    QString title;
    bool closing = false; // to be closed once its id is known (and the turn has ended)
};

std::vector<Delivered>& delivered()
{
    static std::vector<Delivered> notifications;
    return notifications;
}

std::vector<Delivered>::iterator findSerial(quint64 serial)
{
    auto& list = delivered();
    return std::find_if(list.begin(), list.end(), [serial](const Delivered& d) { return d.serial == serial; });
}

QDBusMessage serviceCall(const char* method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kInterface), QString::fromLatin1(method));
}

// Sends the call once the session bus is up and hands its answer to
// `answered` from the event loop (an error answer when there is no bus).
void sendCall(const QDBusMessage& call, int limitMs, std::function<void(const QDBusMessage& reply)> answered)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    VELSessionBus::instance().use(
        application,
        [call, limitMs, answered, application](const QDBusConnection& bus) {
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, limitMs), application);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                             [answered](QDBusPendingCallWatcher* finished) {
                                 answered(finished->reply());
                                 finished->deleteLater();
                             });
            if (limitMs > kSlowAnswerMs)
                QTimer::singleShot(kSlowAnswerMs, watcher, [] {
                    OM::Log(OM::LogWarning, "deliverNotification")
                        << "Notification service has not answered for 5 s, its answer is still taken when it comes";
                });
        },
        [call, answered] { answered(call.createErrorReply(QDBusError::Disconnected, QStringLiteral("no session bus"))); });
}

void closeNotification(uint id)
{
    QDBusMessage call = serviceCall("CloseNotification");
    call << id;
    sendCall(call, kCloseAnswerMs, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            OM::Log(OM::LogWarning, "closeNotification")
                << "Failed to close notification:" << reply.errorMessage().toStdString();
    });
}

// Closes what was removed and has its id; the rest is closed as its id comes.
void closeRemoved()
{
    auto& list = delivered();
    for (auto it = list.begin(); it != list.end();) {
        if (!it->closing || !it->id) {
            ++it;
            continue;
        }
        closeNotification(it->id);
        it = list.erase(it);
    }
}

// Closing waits for the end of the turn: a notification delivered in the
// same turn takes the place of the last one instead.
void closeAtTheEndOfTheTurn(Delivered& notification)
{
    notification.closing = true;
    static QPointer<QTimer> endOfTurn;
    if (!endOfTurn && QCoreApplication::instance()) {
        endOfTurn = new QTimer(QCoreApplication::instance());
        endOfTurn->setSingleShot(true);
        QObject::connect(endOfTurn, &QTimer::timeout, &closeRemoved);
    }
    if (endOfTurn)
        endOfTurn->start(0);
}

void notifyAnswered(quint64 serial, const QDBusMessage& reply)
{
    auto it = findSerial(serial);
    if (it == delivered().end())
        return;
    const QDBusPendingReply<uint> id = reply;
    if (reply.type() != QDBusMessage::ReplyMessage || !id.isValid()) {
        OMLOG(OM::LogWarning) << "Failed to deliver notification:" << reply.errorMessage().toStdString();
        delivered().erase(it);
        return;
    }
    it->id = id.value();
    OMLOG(OM::LogDebug) << "Notification shown:" << it->id;
    // Removed, or its place taken, while its answer was on the way.
    if (it->closing) {
        closeNotification(it->id);
        delivered().erase(it);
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
    // The place of the last one removed in this turn whose id is known (one
    // removed earlier is closed already): it is replaced instead of closed.
    // One whose id has not come yet is closed when it comes.
    uint replaces = 0;
    auto& list = delivered();
    const auto removed = std::find_if(list.rbegin(), list.rend(),
                                      [](const Delivered& d) { return d.closing && d.id != 0; });
    if (removed != list.rend()) {
        replaces = removed->id;
        list.erase(std::next(removed).base());
    }
    QDBusMessage call = serviceCall("Notify");
    call << application << replaces << iconName << title << body << actions << QVariantMap() << expireTimeoutMs;
    const quint64 serial = ++lastSerial;
    list.push_back({serial, 0, title, false});
    sendCall(call, kNotifyAnswerMs, [serial](const QDBusMessage& reply) { notifyAnswered(serial, reply); });
}

void removeConnectionNotifications()
{
    const QStringList titles = connectionTitles();
    for (Delivered& notification : delivered()) {
        const QByteArray title = notification.title.toUtf8();
        bool match = false;
        for (const QString& candidate : titles)
            match = match || title == candidate.toUtf8();
        if (!match)
            continue;
        OMLOG(OM::LogDebug) << "removing" << title.toStdString();
        closeAtTheEndOfTheTurn(notification);
    }
}

void removeAllNotifications()
{
    for (Delivered& notification : delivered())
        closeAtTheEndOfTheTurn(notification);
}
