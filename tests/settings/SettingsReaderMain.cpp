// omvpn-settings-reader: a second program with a read-only settings manager,
// so tests can see what another process reads from the shared store.
//
//   omvpn-settings-reader <domain> <query>...
//     query: string:<key>:<default> | int:<key>:<default> | bool:<key>:<0|1>
//            | int64:<key> | list:<key> | bytes:<key>
//
// Prints "<key>=<value>" per query (lists joined with ',', bytes in hex),
// then "warning <line>" for each warning the reads logged.
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool answer(SettingsManager& settings, const std::string& query, std::string& line)
{
    const size_t first = query.find(':');
    if (first == std::string::npos)
        return false;
    const std::string type = query.substr(0, first);
    std::string key = query.substr(first + 1);
    std::string fallback;
    const size_t second = key.find(':');
    if (second != std::string::npos) {
        fallback = key.substr(second + 1);
        key.resize(second);
    }
    std::string value;
    if (type == "string") {
        value = settings.getStringValue(key, fallback);
    } else if (type == "int") {
        value = std::to_string(settings.getIntValue(key, static_cast<int32_t>(std::atol(fallback.c_str()))));
    } else if (type == "bool") {
        value = settings.getBoolValue(key, fallback == "1") ? "1" : "0";
    } else if (type == "int64") {
        value = std::to_string(settings.getLongLongValue(key));
    } else if (type == "list") {
        for (const auto& item : settings.getStringListValue(key))
            value += (value.empty() ? "" : ",") + item;
    } else if (type == "bytes") {
        value = hex(settings.getByteArrayValue(key, {}));
    } else {
        return false;
    }
    line = key + "=" + value;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <domain> <query>...\n", argv[0]);
        return 2;
    }
    // Standard output carries the answers alone.
    OM::Log::setLineSink([](OM::LogLevel, const std::string&) {});
    installCustomizationMapForTesting({{"BundleId", argv[1]}});
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    if (!settings || !settings->hasStorage()) {
        std::fprintf(stderr, "no settings store\n");
        return 1;
    }
    // Only what the reads below log: initialization is not under test here.
    std::vector<std::string> warnings;
    OM::Log::setLineSink([&warnings](OM::LogLevel level, const std::string& line) {
        if (level == OM::LogWarning)
            warnings.push_back(line);
    });
    std::vector<std::string> lines;
    for (int i = 2; i < argc; ++i) {
        std::string line;
        if (!answer(*settings, argv[i], line)) {
            std::fprintf(stderr, "bad query: %s\n", argv[i]);
            return 2;
        }
        lines.push_back(line);
    }
    OM::Log::restoreConsoleSink();
    for (const auto& line : lines)
        std::printf("%s\n", line.c_str());
    for (const auto& line : warnings)
        std::printf("warning %s\n", line.c_str());
    return 0;
}
