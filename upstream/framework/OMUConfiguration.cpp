/*
 * Loading starts from the defaults and overwrites them member by member with valid values from the
 * JSON file, so a bad member costs only itself and adds a reason to problems.
 */
#include "upstream/framework/OMUConfiguration.h"

#include "platform/paths/OmPaths.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

// A whole number of at least `minimum`, or the old value with a problem noted.
template <typename T>
void readNumber(const nlohmann::json& doc, const char* key, long long minimum, long long maximum, T& out,
                std::vector<std::string>& problems)
{
    if (!doc.contains(key))
        return;
    const nlohmann::json& value = doc[key];
    // The kind is tested first because get would throw on a text. Both bounds are allowed: for
    // CacheLimitBytes 1024 passes and 1023 is refused.
    if (!value.is_number_integer() || value.get<long long>() < minimum || value.get<long long>() > maximum) {
        problems.push_back(std::string(key) + " is not a whole number from " + std::to_string(minimum) + " to "
                           + std::to_string(maximum));
        return;
    }
    // The explicit conversion is needed for std::chrono::seconds, which does not convert from a
    // plain number.
    out = T(value.get<long long>());
}

} // namespace

std::string OMUConfiguration::defaultPath()
{
    return OmPaths::appFrameworks() + "/OMDataUpstream.framework/Resources/OMDataUpstream.json";
}

OMUConfiguration OMUConfiguration::load(const std::string& path)
{
    OMUConfiguration config;
    std::ifstream in(path);
    if (!in)
        return config;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, malformed text gives a discarded value, which is no object and ends in
    // the branch below.
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) {
        config.problems.push_back("configuration " + path + " is not a JSON object");
        return config;
    }
    if (doc.contains("CABundle")) {
        if (doc["CABundle"].is_string() && !doc["CABundle"].get<std::string>().empty())
            config.caBundle = doc["CABundle"].get<std::string>();
        else
            config.problems.push_back("CABundle is not a file name");
    }
    readNumber(doc, "CacheLimitBytes", 1024, 64LL * 1024 * 1024, config.cacheLimitBytes, config.problems);
    readNumber(doc, "RetryDelaySeconds", 1, 86400, config.retryDelay, config.problems);
    readNumber(doc, "MaxRetryDelaySeconds", 1, 86400, config.maxRetryDelay, config.problems);
    // A RetryDelaySeconds of 600 without a maximum would exceed the default of 300, so the maximum
    // rises to 600.
    if (config.maxRetryDelay < config.retryDelay)
        config.maxRetryDelay = config.retryDelay;
    return config;
}
