// OMMessenger: the signal that carries a message from the code that receives
// it from the engine to the Qt objects that show it, with whether it came
// from an administrator's process.
#pragma once

#include <QObject>
#include <QVariant>

class OMMessenger : public QObject {
    Q_OBJECT
public:
    explicit OMMessenger(QObject* parent = nullptr);
    ~OMMessenger() override;

    // Emits message(msg, isMsgFromAdminProcess).
    Q_INVOKABLE void send(const QVariant& msg, bool isMsgFromAdminProcess = false);

signals:
    void message(const QVariant& msg, bool isMsgFromAdminProcess = false);
};
