// The provider backend's replies as the provisioning client reads them. The
// first byte picks the reply:
//  - even: a client configuration (its body read as the configuration
//    download reads it, checked for a failure with a message, its site and
//    group lists installed over a store that already holds a list);
//  - odd: a protection-log data reply, merged twice into a store, once
//    through the scan of its text and once as a document: where the scan
//    takes the text, both stores must end alike, as the scan promises.
//
// Links: omvpn_provisioning omvpn_testsupport
#include "engine/provisioning/ProtectionLog.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELClientConfiguration.h"
#include "engine/provisioning/VELSitesFromConfig.h"
#include "engine/provisioning/tests/MemorySettings.h"
#include "fuzz/support/FuzzInput.h"

#include <nlohmann/json.hpp>

namespace {

void clientConfiguration(const std::string& body)
{
    const std::vector<uint8_t> bytes(body.begin(), body.end());
    const auto json = ProvisioningManager::getConfigAsJson(bytes);
    OMVPN_FUZZ_CHECK(json != nullptr);
    if (!json->is_object() || json->empty())
        return;
    if (VELClientConfiguration::verifyIfServerResponseContainsFailWithMessage(*json, nullptr))
        return;
    auto settings = std::make_shared<provisioningtest::MemorySettings>();
    settings->setStringValue("DefaultSite", "site-1");
    VELSitesFromConfig sites(settings);
    const nlohmann::json first = {
        {"sites",
         {{{"id", "site-1"}, {"name", "One"}, {"rev-id", "1"}, {"dns", "gw1"}, {"continent", "EU"}, {"country", "AA"},
           {"latitude", 60.0}, {"longitude", 25.0}, {"group", "g"}, {"display-name-short", "1"},
           {"display-name-long", "One"}, {"display-name-line1", "O"}, {"display-name-line2", "ne"}}}},
        {"groups", {{{"group", "g"}, {"display-name", "G"}}}}};
    OMVPN_FUZZ_CHECK(sites.updateSitesFromConfig(first, true));
    const size_t before = sites.siteList().size();
    const bool hasSites = sites.updateSitesFromConfig(*json, (bytes.size() & 1) != 0);
    // A list is replaced whole or not at all.
    if (!sites.listsReplaced())
        OMVPN_FUZZ_CHECK(sites.siteList().size() == before);
    OMVPN_FUZZ_CHECK(hasSites == !sites.siteList().empty());
}

bool mergeDocument(ProtectionLog& log, const std::string& text)
{
    const auto reply = nlohmann::json::parse(text, nullptr, false);
    if (reply.is_discarded())
        return false;
    return log.updateData(reply, 1700000000);
}

void protectionLogReply(const std::string& text)
{
    ProtectionLog scanned;
    ProtectionLog parsed;
    for (int round = 0; round < 2; ++round) {
        const bool byScan = scanned.updateDataFromText(text.data(), text.size(), 1700000000);
        const bool byDocument = mergeDocument(parsed, text);
        if (byScan)
            OMVPN_FUZZ_CHECK(byDocument);
        if (!byScan && byDocument)
            return; // a shape the scan leaves to the document: nothing to compare
        if (!byScan)
            return;
        OMVPN_FUZZ_CHECK(scanned.data->dump() == parsed.data->dump());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const bool configuration = (input.byte() & 1) == 0;
    const std::string body = input.rest();
    if (configuration)
        clientConfiguration(body);
    else
        protectionLogReply(body);
    return 0;
}
