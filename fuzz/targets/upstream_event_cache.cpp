// The analytics agent's event cache as an earlier run left it on disk (one
// JSON object a line, torn or tampered with), opened as the framework opens
// it at start, then used: an event appended, the oldest sent and removed,
// and the file opened again as the next start would.
//
// The input: byte 0 picks the cache's byte limit, the rest is the file.
//
// After every step the cache holds no more bytes than its limit, its byte
// count is that of its lines, and its sequence numbers rise strictly from
// the oldest entry to the newest, so that an upload removes exactly what it
// sent and a flush up to the newest number covers everything. An appended
// event that fits is kept with a number above all others. What one start
// reads, the next start reads alike.
//
// Links: OMDataUpstream
#include "fuzz/support/FuzzInput.h"
#include "upstream/framework/OMUEventCache.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

const long long kLimits[] = {1024, 4096, 65536, 512 * 1024};

std::string g_folder;

void checkCache(const OMUEventCache& cache, long long limit)
{
    const std::vector<OMUEventCache::Entry> entries = cache.front(cache.count());
    OMVPN_FUZZ_CHECK(entries.size() == cache.count());
    long long bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        bytes += static_cast<long long>(entries[i].line.size()) + 1;
        OMVPN_FUZZ_CHECK(entries[i].seq != 0);
        if (i > 0)
            OMVPN_FUZZ_CHECK(entries[i - 1].seq < entries[i].seq);
        const nlohmann::json record = nlohmann::json::parse(entries[i].line, nullptr, false);
        OMVPN_FUZZ_CHECK(record.is_object());
        OMVPN_FUZZ_CHECK(record.contains("seq") && record["seq"].is_number_unsigned() &&
                         record["seq"].get<uint64_t>() == entries[i].seq);
    }
    OMVPN_FUZZ_CHECK(bytes == cache.bytes());
    OMVPN_FUZZ_CHECK(bytes <= limit);
    OMVPN_FUZZ_CHECK(cache.firstSeq() == (entries.empty() ? 0 : entries.front().seq));
    OMVPN_FUZZ_CHECK(cache.lastSeq() == (entries.empty() ? 0 : entries.back().seq));
}

bool sameEntries(const OMUEventCache& a, const OMUEventCache& b)
{
    const auto left = a.front(a.count());
    const auto right = b.front(b.count());
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i].seq != right[i].seq || left[i].line != right[i].line)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = omfuzz::scratchFolder("event-cache");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const long long limit = kLimits[input.byte() % 4];
    const std::string file = input.rest();
    const std::string path = g_folder + "/events.jsonl";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file;
    }

    OMUEventCache cache(path, limit, nullptr);
    OMVPN_FUZZ_CHECK(cache.open());
    checkCache(cache, limit);

    // What the start read (and wrote back) the next start reads alike.
    {
        OMUEventCache again(path, limit, nullptr);
        OMVPN_FUZZ_CHECK(again.open());
        OMVPN_FUZZ_CHECK(sameEntries(cache, again));
    }

    const uint64_t newest = cache.lastSeq();
    if (cache.append(nlohmann::json{{"event", "fuzz"}, {"value", 1}})) {
        OMVPN_FUZZ_CHECK(cache.count() > 0);
        OMVPN_FUZZ_CHECK(cache.lastSeq() > newest);
    }
    checkCache(cache, limit);

    // An upload of the two oldest removes exactly them.
    const std::vector<OMUEventCache::Entry> batch = cache.front(2);
    const size_t before = cache.count();
    std::vector<uint64_t> seqs;
    for (const auto& entry : batch)
        seqs.push_back(entry.seq);
    cache.remove(seqs);
    OMVPN_FUZZ_CHECK(cache.count() == before - batch.size());
    checkCache(cache, limit);

    OMUEventCache reopened(path, limit, nullptr);
    OMVPN_FUZZ_CHECK(reopened.open());
    OMVPN_FUZZ_CHECK(sameEntries(cache, reopened));
    return 0;
}
