// The tracker graph's protection-log chunks, each line of the input one
// chunk text as the window hands it to the tracker view: merged into the
// protection log (parsed, checked, staged, committed) and, when accepted,
// its new entries read by the graph into tracker and unsafe-site reports.
//
// A refused chunk leaves the log as it was and counts nothing; an accepted
// one is handed to the graph as it came and leaves the log well formed
// (unique referers, every entry an integer event array with a count not
// below 0, under a referer the log knows). A document the graph's reader
// refuses gives no reports; every report it gives names a tracker or site
// of the document, with blocks or cookies, never both.
//
// Links: omvpn_common Qt5::Core nlohmann_json::nlohmann_json
// Sources: gui/features/VELTrackingData.cpp gui/features/VELTrackingMerge.cpp gui/views/VELTrackingDocument.cpp gui/views/VELPunycode.cpp gui/render3d/OM3DLog.cpp gui/render3d/OM3DUtilsStrings.cpp
#include "fuzz/support/FuzzInput.h"
#include "gui/features/VELTrackingData.h"
#include "gui/features/VELTrackingDataListener.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/views/VELTrackingDocument.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>

namespace {

using nlohmann::json;

// At most this many chunks an input: enough to merge into a log that holds
// something, few enough that a run stays quick.
const int kMaxChunks = 4;

// The graph's side: what it is handed on each accepted merge.
class Graph final : public VELTrackingDataListener {
public:
    bool trackingDataWillMerge(VELTrackingData&) override { return true; }
    void trackingDataMerged(VELTrackingData&, const json& newEntries, const TrackingMergeStats&) override
    {
        merged = newEntries;
        ++calls;
    }
    json merged;
    int calls = 0;
};

void checkWellFormed(const json& data)
{
    OMVPN_FUZZ_CHECK(data.at("next").is_number_unsigned());
    const json& referers = data.at("referers");
    OMVPN_FUZZ_CHECK(referers.is_array());
    std::set<std::string> seen;
    for (const json& referer : referers) {
        OMVPN_FUZZ_CHECK(referer.is_string());
        OMVPN_FUZZ_CHECK(seen.insert(referer.get<std::string>()).second);
    }
    for (const char* list : {"trackingCookies", "trackingBlocks", "unsafeBlocks"}) {
        OMVPN_FUZZ_CHECK(data.at(list).is_object());
        const bool unsafe = std::string(list) == "unsafeBlocks";
        for (const auto& tracker : data.at(list).items()) {
            OMVPN_FUZZ_CHECK(tracker.value().is_object());
            for (const auto& entry : tracker.value().items()) {
                OMVPN_FUZZ_CHECK(entry.value().is_array());
                for (const json& element : entry.value())
                    OMVPN_FUZZ_CHECK(element.is_number_integer());
                if (!entry.value().empty())
                    OMVPN_FUZZ_CHECK(entry.value().front().is_number_unsigned() ||
                                     entry.value().front().get<int64_t>() >= 0);
                if (unsafe || entry.key() == "-1") {
                    OMVPN_FUZZ_CHECK(!unsafe || entry.key() == "-1");
                    continue;
                }
                const std::string& key = entry.key();
                OMVPN_FUZZ_CHECK(!key.empty() && key.find_first_not_of("0123456789") == std::string::npos);
                OMVPN_FUZZ_CHECK(key.size() < 20 && std::stoull(key) < referers.size());
            }
        }
    }
}

// Reads a document as the graph does; what it reports comes from it.
void readAsGraph(const json& document)
{
    VELTrackingReports reports;
    std::string error;
    if (!readTrackingDocument(document, reports, error)) {
        OMVPN_FUZZ_CHECK(reports.size() == 0 && !error.empty());
        return;
    }
    for (const VELTrackerReport& report : reports.trackers) {
        const bool inBlocks = document.contains("trackingBlocks") && document["trackingBlocks"].is_object() &&
                              document["trackingBlocks"].contains(report.tracker);
        const bool inCookies = document.contains("trackingCookies") && document["trackingCookies"].is_object() &&
                               document["trackingCookies"].contains(report.tracker);
        OMVPN_FUZZ_CHECK(inBlocks || inCookies);
        OMVPN_FUZZ_CHECK(report.blocks == 0 || report.cookies == 0);
    }
    for (const VELUnsafeSiteReport& report : reports.unsafeSites)
        OMVPN_FUZZ_CHECK(document.at("unsafeBlocks").contains(report.site));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    om3dLogCallback = [](OM3DLogLevel, const char*, const char*) {};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto log = std::make_shared<VELTrackingData>();
    auto graph = std::make_shared<Graph>();
    log->setListener(graph);

    size_t start = 0;
    for (int chunk = 0; chunk < kMaxChunks && start <= input.size(); ++chunk) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string text = input.substr(start, end - start);
        start = end + 1;

        const json before = log->data();
        const int callsBefore = graph->calls;
        TrackingMergeStats stats;
        // As the view hands it over: the chunk as a JSON string, parsed by
        // the merge.
        const json accepted = log->mergeTrackingLog(json(text), stats);
        if (accepted.is_null()) {
            OMVPN_FUZZ_CHECK(log->data() == before);
            OMVPN_FUZZ_CHECK(stats.added == 0 && stats.updated == 0);
            OMVPN_FUZZ_CHECK(graph->calls == callsBefore);
            continue;
        }
        OMVPN_FUZZ_CHECK(graph->calls == callsBefore + 1 && graph->merged == accepted);
        checkWellFormed(log->data());
        readAsGraph(accepted);
        readAsGraph(log->data());
    }
    return 0;
}
