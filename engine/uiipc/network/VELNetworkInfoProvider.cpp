/*
 * Builds the list of networks, connected and stored, and the list of current interface addresses.
 * Both public queries open a store reader, take the service order from it and look up each
 * service's interface and state. fillNetworks() then refines one entry with the Wi-Fi name and
 * merges in the stored trusted networks, in that order, because the merge compares ids of the
 * finished entries. Store, Wi-Fi and settings are reached only through the three replaceable
 * functions in m_seams.
 */
#include "engine/uiipc/network/VELNetworkInfoProvider.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELStringUtil.h"
#include "common/VELSettingsKeys.h"
#include "engine/uiipc/network/VELNetworkInfoHelperEngine.h"
#include "platform/sysconfig/DynamicStore.h"
#include "platform/wifi/WifiClient.h"

#include <nlohmann/json.hpp>

#include <memory>

using json = nlohmann::json;

namespace {

// A missing member or one of another type gives an empty string instead of an exception, so
// incomplete store data does not end a query.
std::string textMember(const json& object, const char* name)
{
    if (!object.is_object())
        return {};
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json* arrayMember(const json& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

// The order of the ids carries over to the order of networks and addresses. Without a
// "ServiceOrder" array the result is empty and no service is looked at.
std::vector<std::string> serviceOrder(const VELNetworkInfoProvider::StoreReader& store)
{
    std::vector<std::string> order;
    const json global = store(DynamicStore::kGlobalIPv4Key);
    const json* ids = arrayMember(global, "ServiceOrder");
    if (ids)
        for (const auto& id : *ids)
            if (id.is_string())
                order.push_back(id.get<std::string>());
    return order;
}

// A Wi-Fi network's name is bytes; only one that is text (UTF-8, no NUL)
// names a network in the list and in its id.
bool isWifiNameText(const std::string& ssid)
{
    // NUL is tested separately because it is itself valid UTF-8.
    return ssid.find('\0') == std::string::npos && isWellFormedUtf8(ssid);
}

} // namespace

VELNetworkInfoProvider::Seams VELNetworkInfoProvider::defaultSeams()
{
    Seams seams;
    // The lambda shares ownership of the store, so it stays open as long as a copy of the reader
    // exists.
    seams.openStore = [](const std::string& name) -> StoreReader {
        auto store = std::make_shared<DynamicStore>(name);
        return [store](const std::string& key) { return store->copyValue(key); };
    };
    // NetworkManager's view of the current Wi-Fi network, over the system bus.
    seams.wifi = [] {
        const WifiStatus status = WifiClient::current();
        WifiState state;
        state.haveClient = status.haveClient;
        state.haveInterface = status.haveInterface;
        state.haveSsid = status.haveSsid;
        state.interfaceName = status.interfaceName;
        state.ssid = status.ssid;
        return state;
    };
    seams.trustedBlob = [] {
        SettingsManager* settings = SettingsManager::initializeReadOnly();
        // Without settings the blob is empty, which later reads as no trusted networks.
        return settings ? settings->getByteArrayValue(VELSettingsKeys::kTrustedNetworks, {}) : std::vector<uint8_t>();
    };
    return seams;
}

VELNetworkInfoProvider::VELNetworkInfoProvider() : VELNetworkInfoProvider(defaultSeams()) {}

VELNetworkInfoProvider::VELNetworkInfoProvider(Seams seams) : m_seams(std::move(seams))
{
    // Each function is checked on its own, so a caller can replace just one and keep the defaults
    // for the others.
    Seams fallback = defaultSeams();
    if (!m_seams.openStore)
        m_seams.openStore = fallback.openStore;
    if (!m_seams.wifi)
        m_seams.wifi = fallback.wifi;
    if (!m_seams.trustedBlob)
        m_seams.trustedBlob = fallback.trustedBlob;
}

VELNetworkInfoProvider::~VELNetworkInfoProvider()
{
    OMLOG(OM::LogDebug) << "~VELNetworkInfoProvider";
}

VELNetworkInfoHelper::NetInfoList VELNetworkInfoProvider::fillNetworks()
{
    VELNetworkInfoHelper::NetInfoList present;
    {
        StoreReader store = m_seams.openStore("TaveloGui");
        for (const std::string& serviceId : serviceOrder(store)) {
            json interface = store(DynamicStore::serviceInterfaceKey(serviceId));
            if (!interface.is_object())
                continue;
            const std::string adapter = textMember(interface, "DeviceName");
            const std::string displayName = textMember(interface, "UserDefinedName");
            // The false picks the same state that getCurrentIpAddresses() reads as family 0.
            json state = store(DynamicStore::serviceStateKey(serviceId, false));
            if (!state.is_object())
                continue;
            // A service without a text signature is left out of the list altogether, not added
            // with an empty one.
            if (!state.contains("NetworkSignature") || !state["NetworkSignature"].is_string()) {
                OMLOG(OM::LogDebug) << "No net signature for connected interface:" << adapter << ", service:" << displayName;
                continue;
            }
            auto info = std::make_shared<VELNetworkInfoHelper::NetInfo>();
            info->signature = state["NetworkSignature"].get<std::string>();
            info->adapter = adapter;
            info->displayName = displayName;
            // Hardware address H and router R give "H (R)"; R alone gives "(R)", and H alone gives
            // "H".
            std::string extra;
            if (state.contains("ARPResolvedHardwareAddress")) {
                extra = textMember(state, "ARPResolvedHardwareAddress");
                OMLOG(OM::LogTrace) << "HW address:" << extra;
            }
            if (state.contains("Router")) {
                const std::string router = textMember(state, "Router");
                OMLOG(OM::LogTrace) << "Router IP address:" << router;
                if (!router.empty()) {
                    if (!extra.empty())
                        extra += " ";
                    extra += "(" + router + ")";
                }
            }
            if (!extra.empty())
                info->extraInfo = extra;
            // Each entry starts as type 1; the Wi-Fi step below changes the matching one to 0.
            info->networkType = 1;
            info->connected = true;
            OMLOG(OM::LogDebug) << "Current connected interface:" << adapter << ", service:" << displayName
                                << ", sig:" << info->signature;
            present.push_back(std::move(info));
        }

        WifiState wifi = m_seams.wifi();
        if (!wifi.haveClient) {
            OMLOG(OM::LogDebug) << "Could not get wifi client";
        } else if (!wifi.haveInterface) {
            OMLOG(OM::LogDebug) << "No default wifi interface";
        } else if (!wifi.haveSsid || !isWifiNameText(wifi.ssid)) {
            OMLOG(OM::LogDebug) << "Could not get ssid from current network";
        } else {
            // Matched by interface name, and only the first hit is changed. The name is appended
            // to the signature, so "sig" and "Home" give "sigHome". This must stay ahead of the
            // getId() calls below, so that stored networks are compared with the finished entry.
            for (auto& info : present) {
                if (info->adapter != wifi.interfaceName)
                    continue;
                OMLOG(OM::LogDebug) << "Updating wifi info for ssid:" << wifi.ssid << ", interface:" << wifi.interfaceName;
                info->displayName = wifi.ssid;
                info->networkType = 0;
                info->signature += wifi.ssid;
                break;
            }
        }
    } // the store handle is released here, before the settings are read

    std::vector<uint8_t> blob = m_seams.trustedBlob();
    VELNetworkInfoHelper::NetInfoList trusted =
        VELNetworkInfoHelper::deserializeTrustedNetworks(blob.data(), blob.data() + blob.size());
    // Copies the pointers, not the entries, so setting trusted through present below also shows in
    // result.
    VELNetworkInfoHelper::NetInfoList result = present;
    for (const auto& stored : trusted) {
        bool matched = false;
        // There is no break, so one stored network can mark several present entries as trusted.
        for (auto& info : present) {
            if (stored->matchesUniqueId(info->getId())) {
                info->trusted = true;
                matched = true;
            }
        }
        // Stored networks that are not present now follow the connected ones, in blob order, and
        // keep the trusted flag they were read with.
        if (!matched) {
            stored->connected = false;
            result.push_back(stored);
        }
    }
    return result;
}

VELNetworkInfoHelper::AddressList VELNetworkInfoProvider::getCurrentIpAddresses(const std::string& tunnelInterfaceName)
{
    OMLOG(OM::LogDebug) << "get current IP addresses";
    VELNetworkInfoHelper::AddressList list;
    StoreReader store = m_seams.openStore("TaveloService");
    for (const std::string& serviceId : serviceOrder(store)) {
        json interface = store(DynamicStore::serviceInterfaceKey(serviceId));
        if (!interface.is_object())
            continue;
        const std::string device = textMember(interface, "DeviceName");
        // An empty tunnel name switches the filter off. Otherwise the tunnel's own addresses are
        // left out, by exact, case-sensitive comparison.
        if (!tunnelInterfaceName.empty() && tunnelInterfaceName == device) {
            OM::Log(OM::LogDebug, "fillAddresses") << "Ignoring addresses of interface:" << device;
            continue;
        }
        // Family 0 comes before family 1 within each service. A missing state or address array
        // gives a null pointer, which addAddresses() ignores.
        for (int family : {0, 1}) {
            json state = store(DynamicStore::serviceStateKey(serviceId, family == 1));
            VELNetworkInfoHelper::addAddresses(list, arrayMember(state, "Addresses"), family, device);
        }
    }
    return list;
}
