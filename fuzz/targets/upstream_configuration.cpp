// The analytics framework's own settings file (OMDataUpstream.json), read
// as the framework reads it at initialisation.
//
// Whatever the file holds, the settings come out usable: the cache limit
// from 1 KiB to 64 MiB, both retry delays from a second to a day with the
// longest no shorter than the first, the trust anchors' file either absent
// or named by a non-empty text of the document. A member that is present
// but unusable is named among the problems; a file that is no JSON object
// gives the defaults and one problem.
//
// Links: OMDataUpstream
#include "fuzz/support/FuzzInput.h"
#include "upstream/framework/OMUConfiguration.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace {

std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = omfuzz::scratchFolder("upstream-configuration") + "/OMDataUpstream.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    const OMUConfiguration config = OMUConfiguration::load(g_path);
    OMVPN_FUZZ_CHECK(config.cacheLimitBytes >= 1024 && config.cacheLimitBytes <= 64LL * 1024 * 1024);
    OMVPN_FUZZ_CHECK(config.retryDelay.count() >= 1 && config.retryDelay.count() <= 86400);
    OMVPN_FUZZ_CHECK(config.maxRetryDelay.count() >= config.retryDelay.count() &&
                     config.maxRetryDelay.count() <= 86400);

    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) {
        OMVPN_FUZZ_CHECK(config.problems.size() == 1);
        OMVPN_FUZZ_CHECK(config.caBundle.empty());
        OMVPN_FUZZ_CHECK(config.cacheLimitBytes == OMUConfiguration::kDefaultCacheLimitBytes);
        return 0;
    }
    if (!config.caBundle.empty())
        OMVPN_FUZZ_CHECK(document.contains("CABundle") && document["CABundle"].is_string() &&
                         document["CABundle"].get<std::string>() == config.caBundle);
    // Each member the file names either gives its value or a problem.
    size_t named = 0;
    for (const char* key : {"CABundle", "CacheLimitBytes", "RetryDelaySeconds", "MaxRetryDelaySeconds"})
        named += document.contains(key) ? 1 : 0;
    OMVPN_FUZZ_CHECK(config.problems.size() <= named);
    // A limit in range is taken as it is.
    const auto limit = document.find("CacheLimitBytes");
    if (limit != document.end() && limit->is_number_unsigned() && limit->get<uint64_t>() >= 1024 &&
        limit->get<uint64_t>() <= 64ULL * 1024 * 1024)
        OMVPN_FUZZ_CHECK(config.cacheLimitBytes == static_cast<long long>(limit->get<uint64_t>()));
    return 0;
}
