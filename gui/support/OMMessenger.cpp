/*
 * Relays send() as the message signal; directly connected receivers run before it returns.
 */
#include "gui/support/OMMessenger.h"

OMMessenger::OMMessenger(QObject* parent) : QObject(parent) {}

OMMessenger::~OMMessenger() = default;

void OMMessenger::send(const QVariant& msg, bool isMsgFromAdminProcess)
{
    emit message(msg, isMsgFromAdminProcess);
}
