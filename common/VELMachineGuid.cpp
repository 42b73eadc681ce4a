#include "common/VELMachineGuid.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "platform/machine/OmMachine.h"

#include <atomic>
#include <optional>

namespace {
std::atomic<bool> guidGenerated{false};
}

std::string getMachineGUID(bool generateIfMissing, bool& generated)
{
    generated = false;
    // A UUID that is there but empty is returned as it is, not replaced.
    if (const std::optional<std::string> platformUuid = OmMachine::platformUuidProperty())
        return *platformUuid;
    if (!generateIfMissing)
        return std::string();
    guidGenerated = true;
    OMLOG(OM::LogWarning) << "RID not generated, use unique";
    std::string uuid = createUuid();
    // Same form as the platform UUID: no braces.
    if (uuid.size() == 38 && uuid.front() == '{' && uuid.back() == '}')
        uuid = uuid.substr(1, 36);
    generated = !uuid.empty();
    return uuid;
}

bool isMachineGuidGenerated()
{
    return guidGenerated;
}
