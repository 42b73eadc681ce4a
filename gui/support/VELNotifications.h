// Desktop notifications through the session's freedesktop Notifications
// service. The service cannot list what an application delivered, so the
// ids of delivered notifications are remembered here; that lets the client
// close its connection-status notifications (their titles are the current
// translations of four texts) while leaving every other one in place.
//
// All functions run on the client's main thread; each service call is
// bounded by a five-second time-out.
#pragma once

#include <QString>

// Shows a notification; its id, or 0 when the service did not take it
// (logged).
uint deliverNotification(const QString& title, const QString& body);

// Closes the delivered notifications whose title is the translation of
// "desktop_connection_status_disconnected", "desktop_connection_status_connected",
// "connecting" or "desktop_error_message_title".
void removeConnectionNotifications();

// Closes every notification this process delivered.
void removeAllNotifications();
