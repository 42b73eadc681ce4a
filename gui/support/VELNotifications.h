// Desktop notifications through the session's freedesktop Notifications
// service (on the session bus as VELSessionBus reaches it). The service
// cannot list what an application delivered, so the ids of delivered
// notifications are remembered here; that lets the client close its
// connection-status notifications (their titles are the current
// translations of four texts) while leaving every other one in place.
//
// Notifications removed in one turn of the event loop are closed at its
// end, unless a notification delivered in that turn takes the place of the
// last of them first: it is sent with that one's id as the id it replaces,
// so the service swaps it in without a gap (a status change removes the old
// status's notification and shows the new one). One whose id has not come
// yet cannot be named so; it is closed as soon as its id comes.
//
// Every notification offers the service's "default" action: a click on one
// this process delivered reaches the click handler with its id (the
// service's ActionInvoked signal).
//
// All functions run on the client's main thread and never wait for the
// service: each call goes out as a message without introspection, and its
// answer (a notification's id) is taken when it comes, through the event
// loop. An answer is waited for as long as a busy or stopped service may
// take (minutes), so the id of a notification whose service was stopped and
// resumed still comes, and a notification superseded meanwhile is closed
// then.
#pragma once

#include <QString>

#include <functional>

// Asks the service to show a notification with that icon (a freedesktop
// icon name or a file:// URL; "" for none) for the given time (-1: the
// service decides). A service that does not take it is logged. Needs the
// application object.
void deliverNotification(const QString& title, const QString& body, const QString& iconName = QString(),
                         int expireTimeoutMs = -1);

// Closes the delivered notifications whose title is the translation of
// "desktop_connection_status_disconnected", "desktop_connection_status_connected",
// "connecting" or "desktop_error_message_title".
void removeConnectionNotifications();

// Closes every notification this process delivered.
void removeAllNotifications();

// Replaces the handler of clicks on this process's notifications (empty:
// clicks are ignored). Needs the application object for the first handler.
void setNotificationClickHandler(std::function<void(uint id)> handler);
