// UiIpcServerPrivate: the state and behaviour behind UiIpcServer, and the
// object the front door knows in its two slots.
#pragma once

#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/VELUiRequestTable.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class UiIpcServerPrivate : public IDirectIpcResponseProvider, public IClientIpcRequestObserver {
public:
    UiIpcServerPrivate(UiIpcServer* owner, VEL::TaskScheduler* scheduler, IVELIpcClientRegistry& registry,
                       UiIpcServer::Options options);
    ~UiIpcServerPrivate() override;

    bool doRequestReceivedExpectingResponse(const std::vector<uint8_t>& request,
                                            std::vector<uint8_t>& response) override;
    void clientRequestReceived(const std::vector<uint8_t>& request, bool expectsResponse,
                               const std::string& userId) override;
    void clientFailedToReceiveResponse(std::shared_ptr<ServiceIpcResponse> response,
                                       const std::string& userId) override;

    // The request task's body, on the scheduler thread.
    void doProcessUIRequestChannel(const std::vector<uint8_t>& request, const std::string& userId);

    UiIpcServer* const m_owner;
    VEL::TaskScheduler* const m_scheduler;
    IVELIpcClientRegistry& m_registry;
    const UiIpcServer::Options m_options;
    const VELUiRequestTable m_table;
    // Written only by addObserver before requests are delivered.
    std::vector<IVELIpcServerObserver*> m_observers;
    bool m_registered = false;

    // Shutdown guard: no task is posted once m_closing is set, and the
    // destructor waits until no direct request is in flight.
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_closing = false;
    int m_directInFlight = 0;

private:
    bool answerNetworks(std::vector<uint8_t>& response);
    bool answerProtocolStatus(const nlohmann::json& value, std::vector<uint8_t>& response);
};
