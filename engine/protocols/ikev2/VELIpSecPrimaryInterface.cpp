#include "engine/protocols/ikev2/VELIpSecPrimaryInterface.h"

#include "common/Log.h"
#include "platform/sysconfig/DynamicStore.h"

#include <nlohmann/json.hpp>

namespace {

// The dynamic store's status for a key it does not hold.
constexpr int kStoreNoKey = 1004;
constexpr const char* kStoreNoKeyText = "No such key";

} // namespace

namespace VELIpSecInterface {

bool getPrimaryInterfaceName(std::string& name)
{
    static const char* const kName = "getPrimaryInterfaceName";
    // A fresh store per call: its snapshot is taken at the first read, and
    // the default route may have moved since the last call.
    DynamicStore store("TaveloService");
    const nlohmann::json global = store.copyValue(DynamicStore::kGlobalIPv4StateKey);
    if (!global.is_object()) {
        // No IPv4 default route at all: the store holds no global entity.
        OM::Log(OM::LogWarning, kName) << "SCDynamicStoreCopyValue. errno:" << kStoreNoKey << ". Error String:"
                                       << kStoreNoKeyText;
        return false;
    }
    const auto primary = global.find("PrimaryInterface");
    if (primary == global.end() || !primary->is_string() || primary->get<std::string>().empty()) {
        OM::Log(OM::LogWarning, kName) << "Primary Interface is not available";
        return false;
    }
    name = primary->get<std::string>();
    OM::Log(OM::LogDebug, kName) << "Primary Interface is:" << name;
    return true;
}

bool isTunnelName(const std::string& name)
{
    return name.rfind(kTunnelPrefix, 0) == 0;
}

} // namespace VELIpSecInterface
