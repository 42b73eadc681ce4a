// Throughput of om_sha256 over one buffer (256 MiB unless given), against
// OpenSSL's EVP SHA-256 in the same binary, run once with the CPU's SHA
// extensions masked through OPENSSL_ia32cap and once as the CPU offers them,
// and against sha256sum reading the same bytes from a file. OpenSSL reads
// OPENSSL_ia32cap when it is loaded, so each EVP run is this program again
// with the variable set. A measurement, not a test: it never fails on time,
// only when the digests disagree.
//
//   clib_sha256_bench [MiB]
#include "bench/support/BenchRow.h"
#include "om/omsha256.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// OPENSSL_ia32cap's second word is CPUID leaf 7 (EBX in the low half); bit
// 29 of EBX is the SHA extensions.
const char* const kMaskShaExtensions = ":~0x20000000";

std::vector<unsigned char> makeData(size_t size)
{
    std::vector<unsigned char> data(size);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&data[i], &state, std::min<size_t>(8, size - i));
    }
    return data;
}

std::string hex(const unsigned char* bytes, size_t length)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string omDigest(const std::vector<unsigned char>& data, double* elapsed)
{
    const auto start = Clock::now();
    om_sha256* sha = om_sha256_create();
    // Pieces of 1 MiB, as a file would be fed.
    for (size_t at = 0; at < data.size(); at += 1 << 20)
        om_sha256_update(sha, data.data() + at, std::min<size_t>(1 << 20, data.size() - at));
    om_sha256_finalize(sha);
    unsigned char digest[OM_SHA256_DIGEST_LENGTH];
    om_sha256_digest(sha, digest);
    om_sha256_destroy(sha);
    *elapsed = seconds(start);
    return hex(digest, sizeof digest);
}

std::string evpDigest(const std::vector<unsigned char>& data, double* elapsed)
{
    const auto start = Clock::now();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (size_t at = 0; at < data.size(); at += 1 << 20)
        EVP_DigestUpdate(ctx, data.data() + at, std::min<size_t>(1 << 20, data.size() - at));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    *elapsed = seconds(start);
    return hex(digest, length);
}

// Runs argv with an optional extra environment entry; its standard output,
// and the wall time it took.
std::string runProgram(const std::vector<std::string>& argv, const char* extraEnv, double* elapsed)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "";
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        if (extraEnv)
            putenv(const_cast<char*>(extraEnv));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipefd[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(pipefd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    *elapsed = seconds(start);
    return out;
}

void report(const char* name, size_t bytes, double elapsed)
{
    std::printf("%-44s %8.3f s  %8.1f MiB/s\n", name, elapsed, static_cast<double>(bytes) / (1 << 20) / elapsed);
}

} // namespace

int main(int argc, char** argv)
{
    // The child form: one EVP pass, "<digest> <seconds>" on standard output.
    if (argc == 3 && std::strcmp(argv[1], "--evp") == 0) {
        const std::vector<unsigned char> data = makeData(std::strtoull(argv[2], nullptr, 10) << 20);
        double elapsed = 0;
        const std::string digest = evpDigest(data, &elapsed);
        std::printf("%s %.6f\n", digest.c_str(), elapsed);
        return 0;
    }
    const unsigned long mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    if (mib == 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    const std::vector<unsigned char> data = makeData(mib << 20);
    std::printf("SHA-256 over %lu MiB\n", mib);

    double elapsed = 0;
    const std::string expected = omDigest(data, &elapsed);
    report("om_sha256", data.size(), elapsed);
    bool agree = true;

    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0)
        return 1;
    self[selfLength] = '\0';
    static char masked[64];
    std::snprintf(masked, sizeof masked, "OPENSSL_ia32cap=%s", kMaskShaExtensions);
    const struct {
        const char* name;
        const char* env;
    } evpRuns[] = {{"OpenSSL EVP, SHA extensions masked", masked}, {"OpenSSL EVP, as the CPU offers", nullptr}};
    for (const auto& run : evpRuns) {
        double wall = 0;
        const std::string out = runProgram({self, "--evp", std::to_string(mib)}, run.env, &wall);
        char digest[65] = "";
        double evpSeconds = 0;
        if (std::sscanf(out.c_str(), "%64s %lf", digest, &evpSeconds) != 2) {
            std::printf("%-44s failed\n", run.name);
            agree = false;
            continue;
        }
        agree = agree && expected == digest;
        report(run.name, data.size(), evpSeconds);
        const std::string measurement = std::to_string(mib) + " MiB";
        ombench::reportRow(run.env ? "om_sha256 / OpenSSL EVP without SHA extensions" : "om_sha256 / OpenSSL EVP",
                           measurement.c_str(), elapsed, evpSeconds, "s");
    }

    char path[] = "/tmp/clib_sha256_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    bool written = true;
    for (size_t at = 0; at < data.size() && written;) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        written = n > 0;
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    close(fd);
    if (written) {
        double wall = 0;
        // Once to bring the file into the page cache, then measured.
        runProgram({"/usr/bin/sha256sum", path}, nullptr, &wall);
        const std::string out = runProgram({"/usr/bin/sha256sum", path}, nullptr, &wall);
        agree = agree && out.compare(0, 64, expected) == 0;
        report("sha256sum (whole program, cached file)", data.size(), wall);
    }
    unlink(path);
    std::printf("digests %s: %s\n", agree ? "agree" : "DISAGREE", expected.c_str());
    return agree ? 0 : 1;
}
