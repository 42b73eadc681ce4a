/*
 * Converts network records to a JSON array and back. Both directions catch standard exceptions,
 * log them and answer false, so a caller has to test the result. They treat a failure differently:
 * writing collects the whole array aside and touches the target last, while reading appends to the
 * caller's list as it goes and can leave part of the input there.
 */
#include "ipc/VELNetworkInfoHelper.h"

#include "common/Log.h"

#include <nlohmann/json.hpp>

#include <exception>

using json = nlohmann::json;

bool VELNetworkInfoHelper::toJson(const NetInfoList& list, json& object)
{
    try {
        json array = json::array();
        for (const auto& info : list) {
            if (!info) {
                // A hole in the list is a caller's fault; sending a made-up
                // record in its place would let the user trust a network that
                // does not exist.
                OMLOG(OM::LogError) << "empty network record in list";
                return false;
            }
            array.push_back({
                {"id", info->getId()},
                {"displayname", info->getDisplayName()},
                {"extrainfo", info->getExtraInfo()},
                {"is_wifi", info->getNetworkType() == 0},
                {"is_trusted", info->isTrusted()},
                {"is_connected", info->isConnected()},
            });
        }
        // Assigned after the loop, so an empty record found halfway leaves the target as it was. A
        // null target becomes an object here; an array or a string makes operator[] throw, which
        // the handler turns into false.
        object["networkinfolist"] = std::move(array);
        return true;
    } catch (const std::exception& e) {
        OMLOG(OM::LogError) << "network list not built: " << e.what();
        return false;
    }
}

bool VELNetworkInfoHelper::fromJson(const json& object, NetInfoList& list)
{
    const auto array = object.is_object() ? object.find("networkinfolist") : object.end();
    if (!object.is_object() || array == object.end() || !array->is_array()) {
        OMLOG(OM::LogDebug) << "no network list";
        return false;
    }
    try {
        for (const auto& element : *array) {
            if (!element.is_object())
                continue;
            auto info = std::make_shared<NetInfo>();
            // The whole id goes into the signature and the adapter stays empty, so getId() still
            // gives the same text: "abc" + "en0" travels as "abcen0" and is read as "abcen0" + "".
            info->signature = element.at("id").get<std::string>();
            info->displayName = element.at("displayname").get<std::string>();
            info->extraInfo = element.at("extrainfo").get<std::string>();
            info->networkType = element.at("is_wifi").get<bool>() ? 0 : 1;
            info->trusted = element.at("is_trusted").get<bool>();
            info->connected = element.at("is_connected").get<bool>();
            // Reached after all six members were read, so a throw discards the half-filled record.
            list.push_back(std::move(info));
        }
    } catch (const std::exception& e) {
        OMLOG(OM::LogWarning) << "network list read partly: " << e.what();
        return false;
    }
    return true;
}
