/*
 * Builds two tables of message entries on first use and answers lookups over them. Each message
 * class supplies its own id and key through kTypeId and kKey, and an event's entry also carries a
 * function that constructs it from a document. Events are listed once, in search order; entries()
 * copies them behind the requests and sorts the result by id, so a new event belongs in
 * eventSearchOrder() and a new request in entries(). The find functions return pointers into a
 * static vector that is not changed once built, so callers may keep them.
 */
#include "ipc/VELIpcMessageCatalogue.h"

#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELIpcRequestMessages.h"

#include <algorithm>
#include <cstring>

namespace VELIpcMessageCatalogue {
namespace {

template <class M>
Entry request()
{
    return {M::kTypeId, M::kKey, Direction::Request, nullptr};
}

template <class M>
Entry event()
{
    // The lambda captures nothing, which lets it convert to the plain function pointer in Entry. M
    // needs a constructor taking the whole document.
    return {M::kTypeId, M::kKey, Direction::Event,
            [](const nlohmann::json& document) -> std::shared_ptr<VELIpcMessageBase> {
                return std::make_shared<M>(document);
            }};
}

} // namespace

const std::vector<Entry>& eventSearchOrder()
{
    // A document holding several event keys is read as the first one here.
    static const std::vector<Entry> order{
        event<VELIpcMessageTrafficUpdate>(),
        event<VELIpcMessageCurrentServiceStatus>(),
        event<VELIpcMessageStatisticsUpdate>(),
        event<VELIpcMessageVpnStatusChanged>(),
        event<VELIpcMessageErrorInfo>(),
        event<VELIpcMessageBackendErrorWithText>(),
        event<VELIpcMessageSiteListChange>(),
        event<VELIpcMessageNetworkInfoList>(),
        event<VELIpcServerRequestCompletionInfo>(),
        event<VELIpcMessageSiteFlagUpdated>(),
        event<VELIpcMessageProtocolStatus>(),
        event<VELIpcMessageProtocolConfigurationSavingResult>(),
        event<VELIpcMessageTelemetryEvent>(),
    };
    return order;
}

const std::vector<Entry>& entries()
{
    // Runs once, on the first call; the language makes this initialization thread-safe.
    static const std::vector<Entry> all = [] {
        std::vector<Entry> list{
            request<VELIpcSetVpnOn>(),
            request<VELIpcSetVpnOff>(),
            request<VELIpcMessageInit>(),
            request<VELIpcMessageReadyForEvent>(),
            request<VELIpcMessageUpdateTrackingProtection>(),
            request<VELIpcMessageUpdateBrowsingProtection>(),
            request<VELIpcMessageGetStatus>(),
            request<VELIpcMessageBringOtherGuiInstanceToForeground>(),
            request<VELIpcSetCurrentSite>(),
            request<VELIpcSetAutomaticSiteSelection>(),
            request<VELIpcSetVpnProtocol>(),
            request<VELIpcSetKillswitch>(),
            request<VELIpcSetTrustedNetwork>(),
            request<VELIpcGetNetworks>(),
            request<VELIpcMessageUpdateHttpsBlockingMode>(),
            request<VELIpcMessageAcknowledgeBackendMessage>(),
            request<VELIpcMessageSetLanguage>(),
            request<VELIpcGetSiteFlag>(),
            request<VELIpcMessageGetProtocolStatus>(),
            request<VELIpcSetVpnBypassApps>(),
            request<VELIpcMessageSaveProtocolConfiguration>(),
            request<VELIpcMessageSetServerConfiguration>(),
            request<VELIpcSetLoweredProtection>(),
            request<VELIpcSetConnectAtStartup>(),
        };
        const auto& events = eventSearchOrder();
        list.insert(list.end(), events.begin(), events.end());
        // std::sort does not keep the order of equal elements, so ids must be distinct for the
        // table to have one fixed order.
        std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.typeId < b.typeId; });
        return list;
    }();
    return all;
}

const Entry* findByTypeId(int typeId)
{
    // An id cannot serve as an index: the table holds 37 entries, yet the ids reach at least 44.
    for (const auto& entry : entries())
        if (entry.typeId == typeId)
            return &entry;
    return nullptr;
}

const Entry* findByKey(const char* key)
{
    // strcmp needs a valid, null-terminated string, so a null key is answered as unknown.
    if (!key)
        return nullptr;
    for (const auto& entry : entries())
        if (std::strcmp(entry.key, key) == 0)
            return &entry;
    return nullptr;
}

} // namespace VELIpcMessageCatalogue
