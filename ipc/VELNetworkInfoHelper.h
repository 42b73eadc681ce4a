// VELNetworkInfoHelper: the networks the engine knows and their JSON form,
// the "networkinfolist" array of the "networkinfo_list" event.
//
// A network's id is its signature followed directly by its adapter name; the
// id is what "set_trusted_network" names. Across the process boundary the
// whole id arrives in the first part and the type as 0 (Wi-Fi) or 1.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VELNetworkInfoHelper {
public:
    class NetInfo {
    public:
        virtual ~NetInfo() = default;

        std::string getId() const { return signature + adapter; }
        const std::string& getDisplayName() const { return displayName; }
        const std::string& getExtraInfo() const { return extraInfo; }
        int getNetworkType() const { return networkType; }
        bool isTrusted() const { return trusted; }
        bool isConnected() const { return connected; }
        // The id a client sends back names exactly this network.
        bool matchesUniqueId(const std::string& id) const { return getId() == id; }

        std::string signature;   // first id part
        std::string adapter;     // second id part
        std::string displayName; // for Wi-Fi, the network name
        bool trusted = false;
        bool connected = false;
        int networkType = 2;     // 0 = Wi-Fi; any other value is not Wi-Fi
        std::string extraInfo;
    };
    using NetInfoList = std::vector<std::shared_ptr<NetInfo>>;

    // One address of one interface; family 0 is IPv4, 1 is IPv6.
    struct AddressInfo {
        std::string address;
        std::string interfaceName;
        int family = 0;
    };
    using AddressList = std::vector<AddressInfo>;

    // The trusted-network blob and the address list helpers are defined by
    // the engine's network information library (omvpn_netinfo), which reads
    // the host's networks; only the engine links them.
    static NetInfoList deserializeTrustedNetworks(const uint8_t* begin, const uint8_t* end);
    // The record of the given networks, each written as trusted; empty when
    // the list is too long for the record's signed count.
    static std::vector<uint8_t> serializeTrustedNetworks(const NetInfoList& list);
    static void addAddresses(AddressList& list, const nlohmann::json* addresses, int family,
                             const std::string& interfaceName);

    // Sets `object`["networkinfolist"]; false (object unchanged) when the
    // array cannot be built.
    static bool toJson(const NetInfoList& list, nlohmann::json& object);
    // Appends one record per object element of `object`["networkinfolist"];
    // non-objects are skipped. False when the array is absent or an element
    // lacks a member or has one of the wrong type; the records read before that
    // element stay in `list`.
    static bool fromJson(const nlohmann::json& object, NetInfoList& list);
};
