// VELBackendMessageQueue: the one backend message kept for a client that is
// not there yet.
//
// A backend message (message of the day, or a backend failure with text)
// goes out at once when a client is registered. Otherwise it waits in a
// single slot, a later message replacing an earlier one, until a client says
// it is ready for "backend_message"; it then goes through the same steps
// again. A message that arrives before the agent has finished starting is
// dropped. Scheduler thread only.
#pragma once

#include "engine/uiipc/VELIpcEventSender.h"

#include <optional>
#include <string>

class VELBackendMessageQueue {
public:
    explicit VELBackendMessageQueue(VELIpcEventSender& sender);

    void onBackendMessage(const VELBackendMessage& message, bool agentReady);
    // A client's "client_ready_for_event" with its event name.
    void onClientReadyForEvent(const std::string& eventName, bool agentReady);

    bool hasQueued() const { return m_queued.has_value(); }

private:
    VELIpcEventSender& m_sender;
    std::optional<VELBackendMessage> m_queued;
};
