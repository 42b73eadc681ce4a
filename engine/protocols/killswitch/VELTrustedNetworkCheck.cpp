#include "engine/protocols/killswitch/VELTrustedNetworkCheck.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "engine/uiipc/network/VELNetworkInfoProvider.h"

VELTrustedNetworkCheck::VELTrustedNetworkCheck(KnownNetworks knownNetworks) : m_knownNetworks(std::move(knownNetworks))
{
    if (!m_knownNetworks) {
        m_knownNetworks = [](const std::vector<uint8_t>& record) {
            VELNetworkInfoProvider::Seams seams;
            seams.trustedBlob = [record] { return record; };
            return VELNetworkInfoProvider(std::move(seams)).fillNetworks();
        };
    }
}

bool VELTrustedNetworkCheck::isConnectedToTrustedNetwork(const SettingsManager& settings) const
{
    static const char* const kFunction = "isConnectedToTrustedNetwork";
    if (settings.getBoolValue(VELSettingsKeys::kIsTrustedNetworkAlways, false)) {
        OM::Log(OM::LogDebug, kFunction) << "Every network treated as trusted due settings";
        return true;
    }
    const std::vector<uint8_t> record = settings.getByteArrayValue(VELSettingsKeys::kTrustedNetworks, {});
    if (VELNetworkInfoHelper::deserializeTrustedNetworks(record.data(), record.data() + record.size()).empty())
        return false;
    for (const auto& network : m_knownNetworks(record)) {
        if (network && network->isConnected() && network->isTrusted()) {
            OM::Log(OM::LogDebug, kFunction) << "Connected currently to trusted network:" << network->getDisplayName();
            return true;
        }
    }
    return false;
}
