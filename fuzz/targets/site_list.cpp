// The site list as the engine reads the backend's (every member required)
// and as a client reads the "site_list" event's (every member optional).
// Failures are only the documented exceptions; what the engine accepts it
// writes for its clients in a form a client reads back.
//
// Links: omvpn_ipc
#include "fuzz/support/FuzzInput.h"
#include "ipc/VELJsonException.h"
#include "ipc/VELSiteListJson.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data, data + size);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    for (const bool required : {true, false}) {
        VELSiteConfigList sites;
        VELSiteGroupList groups;
        try {
            sites = parseSitesFromJson(document, required);
            groups = parseSiteGroupsFromJson(document, required);
        } catch (const VELJsonException&) {
            continue;
        } catch (const nlohmann::json::exception&) {
            // A member of the wrong type, or a number that does not fit its
            // field: the engine's and the client's readers refuse both.
            continue;
        }
        if (!required || !sites || !groups)
            continue;
        nlohmann::json event;
        writeSiteListJson(event, *sites, *groups);
        const std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const nlohmann::json received = nlohmann::json::parse(text);
        const VELSiteConfigList shown = parseSitesFromJson(received, false);
        const VELSiteGroupList shownGroups = parseSiteGroupsFromJson(received, false);
        OMVPN_FUZZ_CHECK(shown && shown->size() == sites->size());
        OMVPN_FUZZ_CHECK(shownGroups && shownGroups->size() == groups->size());
    }
    return 0;
}
