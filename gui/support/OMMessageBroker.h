// OMMessageBroker: owns one OMMessenger and feeds received messages into it.
// The client's controller derives from it and overrides the two-argument
// handleReceivedMessage; the one-argument form reaches that override with
// the flag false. The message handler is the owner's own pointer, kept here
// and never used by the broker.
#pragma once

#include <QObject>
#include <QVariant>

#include <memory>

class OMMessenger;

class OMMessageBroker : public QObject {
    Q_OBJECT
public:
    explicit OMMessageBroker(QObject* parent = nullptr);
    ~OMMessageBroker() override;

    virtual void handleReceivedMessage(const QVariant& message);
    virtual void handleReceivedMessage(const QVariant& message, bool isMsgFromAdminProcess);

    OMMessenger* messenger() const;
    void setMessageHandler(void* handler);
    void* messageHandler() const;

private:
    struct Data;
    // Shared, so the messenger lives as long as the last holder of the data.
    std::shared_ptr<Data> d;
};
