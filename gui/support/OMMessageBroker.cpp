/*
 * Turns a call with a received message into the messenger's message signal, emitted in the
 * caller's thread, so receivers connect to messenger() and not to the broker.
 */
#include "gui/support/OMMessageBroker.h"

#include "common/Log.h"
#include "gui/support/OMMessenger.h"

struct OMMessageBroker::Data {
    // Made together with the data and never replaced, so messenger() gives a non-null pointer; the
    // data owns it and callers must not delete it.
    std::unique_ptr<OMMessenger> messenger = std::make_unique<OMMessenger>();
    void* handler = nullptr;
};

OMMessageBroker::OMMessageBroker(QObject* parent) : QObject(parent), d(std::make_shared<Data>()) {}

OMMessageBroker::~OMMessageBroker() = default;

void OMMessageBroker::handleReceivedMessage(const QVariant& message)
{
    OMLOG(OM::LogDebug);
    handleReceivedMessage(message, false);
}

void OMMessageBroker::handleReceivedMessage(const QVariant& message, bool isMsgFromAdminProcess)
{
    OMLOG(OM::LogDebug);
    emit d->messenger->message(QVariant(message), isMsgFromAdminProcess);
}

OMMessenger* OMMessageBroker::messenger() const { return d->messenger.get(); }

void OMMessageBroker::setMessageHandler(void* handler) { d->handler = handler; }

void* OMMessageBroker::messageHandler() const { return d->handler; }
