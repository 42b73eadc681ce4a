/*
 * A message enters through onBackendMessage, which drops, sends or stores it.
 * onClientReadyForEvent feeds a stored one back through that same method, so agent readiness and
 * client presence are checked anew.
 */
#include "engine/uiipc/VELBackendMessageQueue.h"

#include "common/Log.h"

#include <utility>

VELBackendMessageQueue::VELBackendMessageQueue(VELIpcEventSender& sender) : m_sender(sender) {}

void VELBackendMessageQueue::onBackendMessage(const VELBackendMessage& message, bool agentReady)
{
    static const char* const kFunction = "onMOTDOrBackendAPIFailWithTextExplanation";
    OM::Log(OM::LogInfo, kFunction) << "id:" << message.motdId << ", reason:" << message.reason;
    if (!agentReady) {
        OM::Log(OM::LogWarning, kFunction) << "Not yet ready for provisioning updates";
        return;
    }
    if (m_sender.hasClients()) {
        m_sender.sendBackendMessage(message);
        return;
    }
    OM::Log(OM::LogInfo, kFunction) << "Queue MOTD as client not connected";
    m_queued = message;
}

void VELBackendMessageQueue::onClientReadyForEvent(const std::string& eventName, bool agentReady)
{
    if (eventName != "backend_message" || !m_queued)
        return;
    OM::Log(OM::LogInfo, "uiReadyForEvent") << "Notify queued MOTD";
    // The slot is emptied before the resend because onBackendMessage may fill it again when no
    // client is registered; a reset afterwards would erase that message.
    const VELBackendMessage message = std::move(*m_queued);
    m_queued.reset();
    onBackendMessage(message, agentReady);
}
