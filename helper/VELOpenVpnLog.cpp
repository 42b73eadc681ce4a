/*
 * Picks the log-append files out of an openvpn configuration and rotates those at the size cap; a
 * text the reader refuses rotates nothing.
 */
#include "helper/VELOpenVpnLog.h"

#include "common/Log.h"
#include "helper/protocol/VELOpenVpnConfigReader.h"
#include "platform/oslog/LogFileRotation.h"
#include "platform/oslog/OsLog.h"

#include <vector>

void rotateOpenVpnLogs(const std::string& config)
{
    std::vector<VELOpenVpnConfigEntry> entries;
    std::string refused;
    if (!readOpenVpnConfig(config, entries, refused))
        return;
    for (const VELOpenVpnConfigEntry& entry : entries) {
        // Entries inside a block are passed over, as is a log-append without exactly one argument.
        if (!entry.block.empty() || entry.words.size() != 2 || entry.words[0] != "log-append")
            continue;
        const std::string& path = entry.words[1];
        if (OM::rotateLogFileAtCap(path, OM::OsLogLocations::kDefaultMaxFileBytes))
            OM::Log(OM::LogInfo, "rotateOpenVpnLogs") << "Rotated openvpn log " << path;
    }
}
