#include "engine/uiipc/UiIpcServer.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "engine/uiipc/UiIpcServerPrivate.h"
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
    delete d;
    d = nullptr;
}

bool UiIpcServer::addObserver(IVELIpcServerObserver* observer)
{
    auto& list = d->m_observers;
    if (observer && std::find(list.begin(), list.end(), observer) == list.end())
        list.push_back(observer);
    d->m_registry.setDirectResponseProvider(d);
    d->m_registry.setRequestObserver(d);
    d->m_registered = true;
    return true;
}

void UiIpcServer::sendToClients(VELIpcMessageBase& message)
{
    size_t length = 0;
    const char* data = message.serializeAsEvent(length);
    if (!data || length == 0)
        return;
    d->m_registry.sendEventToClients(std::vector<uint8_t>(data, data + length), VELIpcMessageKindCatalogue);
}

size_t UiIpcServer::clientCount() const { return d->m_registry.clientCount(); }

void UiIpcServer::sendProtectionLogResponse(const std::string& userAccountId, const std::string& key,
                                            const std::string& replyBytes)
{
    static const char* const kFunction = "getProtectionLogResponseForUser";
    if (userAccountId.empty()) {
        OM::Log(OM::LogInfo, kFunction) << "Ignored due missing userAccountId";
        return;
    }
    nlohmann::json answer = nlohmann::json::object();
    if (!replyBytes.empty()) {
        try {
            answer = nlohmann::json::parse(replyBytes, nullptr, true, false);
        } catch (const nlohmann::json::parse_error& e) {
            OM::Log(OM::LogWarning, kFunction) << "protlog response json parse error:" << e.what();
            answer = nlohmann::json::object();
        }
    }
    const nlohmann::json document = {{"onlyForUserId", userAccountId}, {key, std::move(answer)}};
    std::string text;
    try {
        text = document.dump();
    } catch (const nlohmann::json::type_error& e) {
        OM::Log(OM::LogWarning, kFunction) << "Protection log answer not sent:" << e.what();
        return;
    }
    OM::Log(OM::LogDebug, kFunction) << "To user:" << userAccountId;
    d->m_registry.sendEventToUser(userAccountId, std::vector<uint8_t>(text.begin(), text.end()),
                                  VELIpcMessageKindRawJson);
}

std::string ipcUserIdFromPeer(const OM::Xpc::PeerCredentials& peer)
{
    if (!peer.isValid())
        return std::string();
    return std::to_string(static_cast<unsigned long>(peer.uid()));
}
