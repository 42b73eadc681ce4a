// Merge and dump of 100 protection-log replies of 3,000 entries each over
// 20,000 sites, from the replies' texts as the engine receives them, timed
// against a /usr/bin/python3 reference merge of the same texts in the same
// run. Our earlier way, reading each reply as a document first, is timed
// beside them. All final documents must be byte-identical.
// Not a test: prints timings, fails only when the results differ.
#include "bench/support/BenchRow.h"
#include "common/Log.h"
#include "engine/provisioning/ProtectionLog.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <random>

#include <sys/resource.h>
#include <time.h>

namespace {

const char* const kReference = R"PY(
import json, resource, sys, time
texts = open(sys.argv[1]).read().splitlines()

def merge():
    data = {"next": 0, "referers": [], "trackingBlocks": {}, "trackingCookies": {}, "unsafeBlocks": {}}
    index = {}
    for text in texts:
        reply = json.loads(text)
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
    return json.dumps(data, sort_keys=True, separators=(",", ":"))

timings = []
text = None
for round in range(2):
    text = None
    start = time.perf_counter()
    cpuStart = time.process_time()
    faultStart = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    text = merge()
    timings += [time.perf_counter() - start, time.process_time() - cpuStart,
                resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faultStart]
open(sys.argv[2], "w").write(text)
print(" ".join("%.4f" % t for t in timings))
)PY";

// On a shared machine the wall time counts other processes' turns too; the
// processor time of each side is printed beside it.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Where the first write to a fresh page is slow (as in some virtual
// machines), fresh memory can dominate both sides: each side counts the
// page faults of its timed region.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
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
    std::vector<std::string> texts;
    std::string lines;
    for (const auto& reply : replies) {
        texts.push_back(reply.dump());
        lines += texts.back() + "\n";
    }
    replies.clear();
    testsupport::writeFile(dir.file("replies.jsonl"), lines);
    testsupport::writeFile(dir.file("reference.py"), kReference);

    // Like the reference, the timing covers reading the reply texts, the
    // merge and the dump. Each way runs twice in one process: the first run
    // meets fresh memory, the second reuses what the first freed, as a
    // long-running engine does.
    struct Round {
        double wall = 0, cpu = 0, mergeWall = 0;
        long faults = 0;
        size_t sites = 0;
        std::string text;
    };
    enum Way { FromText, AsDocument };
    auto run = [&](Way way, Round& round) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        const long faultStart = minorFaults();
        ProtectionLog log;
        for (const auto& text : texts) {
            const bool merged = way == FromText ? log.updateDataFromText(text.data(), text.size(), 777)
                                                : log.updateData(nlohmann::json::parse(text), 777);
            if (!merged)
                return false;
        }
        round.mergeWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        round.text = log.data->dump();
        round.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        round.cpu = processCpuSeconds() - cpuStart;
        round.faults = minorFaults() - faultStart;
        round.sites = log.data->referers().size();
        return true;
    };
    Round rounds[2][2]; // [way][run]
    for (Way way : {FromText, AsDocument}) {
        for (Round& round : rounds[way]) {
            if (!run(way, round)) {
                std::fprintf(stderr, "merge refused a reply\n");
                return 1;
            }
        }
    }
    const std::string& ours = rounds[FromText][1].text;

    const auto result = testsupport::run({"/usr/bin/python3", dir.file("reference.py"), dir.file("replies.jsonl"),
                                          dir.file("reference.json")},
                                         testsupport::RunOptions{{}, {}, {}, std::chrono::seconds(300)});
    if (result.exitCode != 0) {
        std::fprintf(stderr, "reference failed: %s\n", result.err.c_str());
        return 1;
    }
    const std::string reference = testsupport::readFile(dir.file("reference.json"));
    bool same = reference == ours;
    for (const auto& way : rounds)
        for (const Round& round : way)
            same = same && round.text == ours;
    double python[6] = {};
    if (std::sscanf(result.out.c_str(), "%lf %lf %lf %lf %lf %lf", &python[0], &python[1], &python[2], &python[3],
                    &python[4], &python[5])
        != 6) {
        std::fprintf(stderr, "reference printed no timing\n");
        return 1;
    }
    std::printf("protection-log merge+dump from reply texts, %d replies x %d entries, %zu sites, %zu bytes out\n",
                kReplies, kEntries, rounds[FromText][1].sites, ours.size());
    std::printf("                                         wall s   cpu s   page faults\n");
    for (int r = 0; r < 2; ++r) {
        std::printf("%s\n", r == 0 ? " first run (fresh memory)" : " second run (memory reused)");
        const double* py = python + 3 * r;
        const Round& text = rounds[FromText][r];
        const Round& document = rounds[AsDocument][r];
        std::printf("  ProtectionLog::updateDataFromText+dump: %6.3f  %6.3f  %6ld  (merge %.3f s wall)\n", text.wall,
                    text.cpu, text.faults, text.mergeWall);
        std::printf("  parse + ProtectionLog::updateData+dump: %6.3f  %6.3f  %6ld  (merge %.3f s wall)\n",
                    document.wall, document.cpu, document.faults, document.mergeWall);
        std::printf("  python3 reference loads+merge+dumps:    %6.3f  %6.3f  %6.0f\n", py[0], py[1], py[2]);
        std::printf("  python3 / text:                         %6.1fx %6.1fx\n", py[0] / text.wall, py[1] / text.cpu);
        std::printf("  python3 / document:                     %6.1fx %6.1fx\n", py[0] / document.wall,
                    py[1] / document.cpu);
    }
    std::printf("  results identical: %s\n", same ? "yes" : "NO");
    if (same)
        ombench::reportRow("protection log", "merge and dump of 100 replies (memory reused) / python3",
                           rounds[FromText][1].wall, python[3], "s");
    return same ? 0 : 1;
}
