// The receiver of the Notifications service's ActionInvoked signal (private
// to VELNotifications; a header of its own only for the meta-object code).
#pragma once

#include <QObject>
#include <QString>

class VELNotificationClicks : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void actionInvoked(uint id, const QString& actionKey);
};

// Hands a click on a delivered notification to the handler
// (VELNotifications.cpp).
void notifyNotificationClicked(uint id);
