// Throughput of the crypto module's eight hashes against OpenSSL's EVP
// digests in the same binary, one message of 64 bytes or 1 MiB per
// iteration (the module's one-shot digest against EVP_Digest). The run
// repeats itself once with OpenSSL's SHA extensions masked through
// OPENSSL_ia32cap, beside the module's use of them. A measurement, not a
// test.
//
//   omclm_hash_bench [benchmark flags]
#include "omclm/omclm.h"

#include "bench/support/GoogleBenchRows.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// CPUID leaf 7 EBX bit 29: the SHA extensions.
constexpr const char* kMaskShaExtensions = ":~0x20000000";

// One row ties the module's id to two spellings: `name` goes into the benchmark names and the
// report labels, `openssl` is the string EVP_MD_fetch looks up.
struct Hash {
    OmclmHashID id;
    const char* name;
    const char* openssl;
};

const Hash kHashes[] = {
    {OMCLM_HASH_MD5, "MD5", "MD5"},
    {OMCLM_HASH_SHA1, "SHA-1", "SHA1"},
    {OMCLM_HASH_RMD160, "RIPEMD-160", "RIPEMD160"},
    {OMCLM_HASH_SHA256, "SHA-256", "SHA256"},
    {OMCLM_HASH_SHA384, "SHA-384", "SHA384"},
    {OMCLM_HASH_SHA512, "SHA-512", "SHA512"},
    {OMCLM_HASH_SHA512_224, "SHA-512/224", "SHA512-224"},
    {OMCLM_HASH_SHA512_256, "SHA-512/256", "SHA512-256"},
};

// Fills the message by index alone, so both sides hash identical bytes in every run. The cast
// keeps the low eight bits: i = 0, 1, 8 and 9 give 7, 38, 255 and 30.
std::vector<unsigned char> message(size_t size)
{
    std::vector<unsigned char> m(size);
    for (size_t i = 0; i < size; ++i)
        m[i] = static_cast<unsigned char>(i * 31 + 7);
    return m;
}

void ours(benchmark::State& state, OmclmHashID id)
{
    const auto data = message(static_cast<size_t>(state.range(0)));
    // 64 bytes hold the longest result in the table, SHA-512's.
    unsigned char digest[64];
    for (auto _ : state) {
        if (omclm_HashOfBuffer(id, data.data(), static_cast<unsigned>(data.size()), digest, nullptr) != 0) {
            state.SkipWithError("omclm_HashOfBuffer failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void theirs(benchmark::State& state, const char* name)
{
    const auto data = message(static_cast<size_t>(state.range(0)));
    // Fetched once before the loop so that the name lookup stays out of the timing. Null means no
    // loaded provider offers the digest, and only this benchmark is skipped. The reference is
    // owned here and released after the loop.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) {
        state.SkipWithError("digest not available");
        return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

int main(int argc, char** argv)
{
    // Copied before runAndReport receives argc and argv by pointer and can change them; the second
    // pass needs the same flags. execv requires the closing null.
    std::vector<char*> originalArgs(argv, argv + argc);
    originalArgs.push_back(nullptr);
    const char* mask = std::getenv("OPENSSL_ia32cap");
    benchmark::AddCustomContext("OPENSSL_ia32cap", mask ? mask : "(unset: SHA extensions available)");

    if (omclm_InitializeModule(1, 1) != 0)
        return 1;
    for (const Hash& hash : kHashes) {
        benchmark::RegisterBenchmark((std::string("omclm/") + hash.name).c_str(), ours, hash.id)
            ->Arg(64)
            ->Arg(1 << 20);
        benchmark::RegisterBenchmark((std::string("openssl/") + hash.name).c_str(), theirs, hash.openssl)
            ->Arg(64)
            ->Arg(1 << 20);
    }
    // A pair finds its results by name, so the strings must match what the library makes of the
    // registration: the registered name, a slash and the argument, as in "omclm/MD5/1048576" for 1
    // << 20. The first character of `size` is enough to choose the label.
    const std::string area = mask ? "crypto hashes / OpenSSL EVP without SHA extensions" : "crypto hashes / OpenSSL EVP";
    std::vector<ombench::Pair> pairs;
    for (const Hash& hash : kHashes)
        for (const char* size : {"64", "1048576"})
            pairs.push_back({area, std::string(hash.name) + (size[0] == '6' ? " 64 B" : " 1 MiB"),
                             std::string("omclm/") + hash.name + "/" + size,
                             std::string("openssl/") + hash.name + "/" + size});
    ombench::runAndReport(&argc, argv, pairs);
    omclm_CleanupAtExit();

    if (!mask) {
        // OpenSSL reads the capability mask once at start-up: run again.
        setenv("OPENSSL_ia32cap", kMaskShaExtensions, 1);
        // Replaces this process and returns only on failure, hence the 1 below. The new pass finds
        // the variable set and skips this block, so there is no third run.
        execv("/proc/self/exe", originalArgs.data());
        return 1;
    }
    return 0;
}
