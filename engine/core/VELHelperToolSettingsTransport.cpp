#include "engine/core/VELHelperToolSettingsTransport.h"

#include "sdk/helpertool/VELHelperToolClient.h"

bool VELHelperToolSettingsTransport::writeSettings(const OM::Preferences::ValueMap& values,
                                                   const std::vector<std::string>& removeKeys, Reply reply)
{
    // The client calls back exactly once, whatever happens to the helper.
    m_client.writeSettingsAsync(values, removeKeys,
                                [reply](VELHelperToolClientEventArgs& answer) { reply(answer.isSuccess()); });
    return true;
}
