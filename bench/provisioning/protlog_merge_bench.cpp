// Merge and dump of 100 protection-log replies of 3,000 entries each over
// 20,000 sites, timed against a /usr/bin/python3 reference merge of the same
// replies in the same run. Both final documents must be byte-identical.
// Not a test: prints timings, fails only when the results differ.
#include "common/Log.h"
#include "engine/provisioning/ProtectionLog.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <random>

#include <time.h>

namespace {

const char* const kReference = R"PY(
import json, sys, time
replies = [json.loads(l) for l in open(sys.argv[1])]
start = time.perf_counter()
cpuStart = time.process_time()
data = {"next": 0, "referers": [], "trackingBlocks": {}, "trackingCookies": {}, "unsafeBlocks": {}}
index = {}
for reply in replies:
    data["next"] = reply["next"]; data["now"] = 777
    ids = []
    for site in reply["referers"]:
        if site not in index:
            index[site] = len(data["referers"]); data["referers"].append(site)
        ids.append(str(index[site]))
    for cat in ("trackingCookies", "trackingBlocks", "unsafeBlocks"):
        store = data[cat]
        for name, entry in reply.get(cat, {}).items():
            target = store.setdefault(name, {})
            for key, t in entry.items():
                i = int(key)
                sid = ids[i] if 0 <= i < len(ids) else "-1"
                old = target.get(sid)
                if old:
                    target[sid] = [old[0] + t[0], min(old[1], t[1]), max(old[2], t[2])]
                else:
                    target[sid] = t
text = json.dumps(data, sort_keys=True, separators=(",", ":"))
elapsed = time.perf_counter() - start
cpu = time.process_time() - cpuStart
open(sys.argv[2], "w").write(text)
print("%.3f %.3f" % (elapsed, cpu))
)PY";

// On a shared machine the wall time counts other processes' turns too; the
// processor time of each side is printed beside it.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    OM::Log::setLevel(OM::LogWarning);
    constexpr int kReplies = 100, kEntries = 3000, kSites = 20000, kSitesPerReply = 1000;
    std::mt19937 random(42);
    std::vector<nlohmann::json> replies;
    for (int r = 0; r < kReplies; ++r) {
        nlohmann::json referers = nlohmann::json::array();
        for (int s = 0; s < kSitesPerReply; ++s)
            referers.push_back("site-" + std::to_string(random() % kSites) + ".example");
        nlohmann::json blocks = nlohmann::json::object();
        for (int e = 0; e < kEntries; ++e) {
            const int64_t first = 1'700'000'000 + static_cast<int64_t>(random() % 100000);
            blocks["tracker-" + std::to_string(random() % 500)][std::to_string(random() % kSitesPerReply)] =
                nlohmann::json::array({static_cast<int64_t>(random() % 50 + 1), first, first + static_cast<int64_t>(random() % 1000)});
        }
        replies.push_back({{"next", r + 1}, {"referers", referers}, {"trackingBlocks", blocks}});
    }
    testsupport::TempDir dir;
    std::string lines;
    for (const auto& reply : replies)
        lines += reply.dump() + "\n";
    testsupport::writeFile(dir.file("replies.jsonl"), lines);
    testsupport::writeFile(dir.file("reference.py"), kReference);

    // Like the reference, the timing covers the merge and the dump of
    // replies parsed beforehand; they are freed after it on both sides.
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    ProtectionLog log;
    for (const auto& reply : replies) {
        if (!log.updateData(reply, 777)) {
            std::fprintf(stderr, "merge refused a reply\n");
            return 1;
        }
    }
    const double mergeSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string ours = log.data->dump();
    const double oursSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double oursCpu = processCpuSeconds() - cpuStart;

    const auto result = testsupport::run({"/usr/bin/python3", dir.file("reference.py"), dir.file("replies.jsonl"),
                                          dir.file("reference.json")},
                                         testsupport::RunOptions{{}, {}, {}, std::chrono::seconds(300)});
    if (result.exitCode != 0) {
        std::fprintf(stderr, "reference failed: %s\n", result.err.c_str());
        return 1;
    }
    const bool same = testsupport::readFile(dir.file("reference.json")) == ours;
    std::printf("protection-log merge+dump, %d replies x %d entries, %zu sites\n", kReplies, kEntries,
                log.data->referers().size());
    double pythonSecs = 0, pythonCpu = 0;
    if (std::sscanf(result.out.c_str(), "%lf %lf", &pythonSecs, &pythonCpu) != 2) {
        std::fprintf(stderr, "reference printed no timing\n");
        return 1;
    }
    std::printf("                                    wall s   cpu s\n");
    std::printf("  ProtectionLog::updateData + dump: %6.3f  %6.3f  (merge %.3f s wall)\n", oursSecs, oursCpu, mergeSecs);
    std::printf("  python3 reference merge + dump:   %6.3f  %6.3f\n", pythonSecs, pythonCpu);
    std::printf("  python3 / ours:                   %6.1fx %6.1fx\n", pythonSecs / oursSecs, pythonCpu / oursCpu);
    std::printf("  results identical: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
