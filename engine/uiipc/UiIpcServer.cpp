/*
 * Forwards the server's public calls to a private object that holds the observers and handles the
 * requests. Construction fills in missing options and builds that object; addObserver then puts it
 * in the registry's two slots, which opens the way for requests. Events take the opposite path,
 * through a short-lived VELIpcEventSender on the same registry.
 */
#include "engine/uiipc/UiIpcServer.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "engine/uiipc/UiIpcServerPrivate.h"
#include "engine/uiipc/VELIpcEventSender.h"
#include "ipc/VELIpcMessageBase.h"
#include "platform/xpc/XpcPeerCredentials.h"

#include <algorithm>
#include <utility>

namespace {

UiIpcServer::Options withDefaults(UiIpcServer::Options options)
{
    if (!options.backendOverrideAllowed)
        options.backendOverrideAllowed = [] { return isProvisioningUrlOverrideAllowed(); };
    return options;
}

} // namespace

UiIpcServer::UiIpcServer(VEL::TaskScheduler* scheduler, IVELIpcClientRegistry& registry)
    : UiIpcServer(scheduler, registry, Options())
{
}

UiIpcServer::UiIpcServer(VEL::TaskScheduler* scheduler, IVELIpcClientRegistry& registry, Options options)
    : d(new UiIpcServerPrivate(this, scheduler, registry, withDefaults(std::move(options))))
{
    OM::Log(OM::LogInfo, "UiIpcServer");
}

UiIpcServer::~UiIpcServer()
{
    OM::Log(OM::LogInfo, "~UiIpcServer");
    // Unregisters and cancels queued tasks, so the registry and the scheduler must still exist
    // here.
    delete d;
    d = nullptr;
}

bool UiIpcServer::addObserver(IVELIpcServerObserver* observer)
{
    auto& list = d->m_observers;
    // A null or already listed observer is skipped, yet registration below still takes place.
    if (observer && std::find(list.begin(), list.end(), observer) == list.end())
        list.push_back(observer);
    d->m_registry.setDirectResponseProvider(d);
    d->m_registry.setRequestObserver(d);
    // Tells the private object's destructor to clear both slots.
    d->m_registered = true;
    return true;
}

void UiIpcServer::sendToClients(VELIpcMessageBase& message) { VELIpcEventSender(eventChannel()).sendToClients(message); }

size_t UiIpcServer::clientCount() const { return d->m_registry.clientCount(); }

IVELIpcEventChannel& UiIpcServer::eventChannel() { return d->m_registry; }

void UiIpcServer::sendProtectionLogResponse(const std::string& userAccountId, const std::string& key,
                                            const std::string& replyBytes)
{
    VELIpcEventSender(eventChannel()).sendProtectionLogResponse(userAccountId, key, replyBytes);
}

std::string ipcUserIdFromPeer(const OM::Xpc::PeerCredentials& peer)
{
    // The empty string makes the server drop the request.
    if (!peer.isValid())
        return std::string();
    return std::to_string(static_cast<unsigned long>(peer.uid()));
}
