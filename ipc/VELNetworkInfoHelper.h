// VELNetworkInfoHelper: the networks the engine knows and their JSON form,
// the "networkinfolist" array of the "networkinfo_list" event.
//
// A network's id is its signature followed directly by its adapter name; the
// id is what "set_trusted_network" names. Across the process boundary the
// whole id arrives in the first part and the type as 0 (Wi-Fi) or 1.
#pragma once

#include <nlohmann/json.hpp>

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

        std::string signature;   // first id part
        std::string adapter;     // second id part
        std::string displayName; // for Wi-Fi, the network name
        bool trusted = false;
        bool connected = false;
        int networkType = 2;     // 0 = Wi-Fi; any other value is not Wi-Fi
        std::string extraInfo;
    };
    using NetInfoList = std::vector<std::shared_ptr<NetInfo>>;

    // Sets `object`["networkinfolist"]; false (object unchanged) when the
    // array cannot be built.
    static bool toJson(const NetInfoList& list, nlohmann::json& object);
    // Appends one record per object element of `object`["networkinfolist"];
    // non-objects are skipped. False when the array is absent or an element
    // lacks a member or has one of the wrong type; the records read before that
    // element stay in `list`.
    static bool fromJson(const nlohmann::json& object, NetInfoList& list);
};
