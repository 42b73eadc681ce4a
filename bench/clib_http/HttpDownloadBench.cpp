// Throughput of one large download (256 MiB unless given) through om_http,
// with a body callback that only counts, against the curl tool fetching the
// same URL into /dev/null, in the same run: from nginx on loopback over
// HTTP and over HTTPS (a PKI made with the openssl CLI). A measurement, not
// a test: it fails only when a transfer does not deliver every byte.
//
//   clib_http_bench [MiB]
#include "bench/support/BenchRow.h"
#include "clib/tests/HttpPeers.h"
#include "om/omhttp.h"
#include "om/omhttps.h"
#include "tests/support/Subprocess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes through om_http, or -1 on failure; *elapsed receives the time.
long long omDownload(const std::string& url, const std::string& cafile, double* elapsed)
{
    om_http* http = om_https_create();
    long long bytes = 0;
    om_http_set_ca_file(http, cafile.c_str());
    om_http_set_url(http, url.c_str());
    om_http_set_response_body_callback(
        http, [](const void*, size_t size, void* data) { *static_cast<long long*>(data) += size; return 0; }, &bytes);
    const auto start = Clock::now();
    const int result = om_http_perform(http);
    *elapsed = seconds(start);
    const int status = om_http_get_status_code(http);
    om_http_destroy(http);
    return result == 0 && status == 200 ? bytes : -1;
}

long long curlDownload(const std::string& url, const std::string& cafile, double* elapsed)
{
    const auto start = Clock::now();
    testsupport::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    const testsupport::RunResult run = testsupport::run(
        {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{size_download}", "--cacert", cafile, url}, options);
    *elapsed = seconds(start);
    return run.exitCode == 0 ? std::atoll(run.out.c_str()) : -1;
}

bool warmPageCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static char buffer[1 << 20];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    }
    ::close(fd);
    return got == 0;
}

void report(const char* who, const char* scheme, long long bytes, double elapsed)
{
    std::printf("%-8s %-6s %10.1f MiB/s  (%.3f s)\n", who, scheme, bytes / 1048576.0 / elapsed, elapsed);
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const long long size = mib << 20;
    clibtest::TestPki pki;
    if (!pki.made()) {
        std::fprintf(stderr, "could not make the test PKI\n");
        return 1;
    }
    clibtest::NginxPeer plain;
    clibtest::NginxPeer secure(pki.file("pki/server.pem"), pki.file("pki/server.key"));
    if (!plain.running() || !secure.running()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    // The same (sparse) file in both roots.
    for (const clibtest::NginxPeer* server : {&plain, &secure}) {
        const int fd = ::open((server->root() + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0) {
            std::fprintf(stderr, "could not make the file\n");
            return 1;
        }
        ::close(fd);
        // Read once before anything is timed: the first transfer would
        // otherwise pay for filling the page cache and the second not.
        if (!warmPageCache(server->root() + "/big.bin")) {
            std::fprintf(stderr, "could not read the file\n");
            return 1;
        }
    }
    std::printf("%lld MiB from nginx on loopback\n", mib);
    int failures = 0;
    const std::string ca = pki.file("pki/ca.pem");
    for (const clibtest::NginxPeer* server : {&plain, &secure}) {
        const std::string url = server->url("/big.bin");
        const char* scheme = server == &plain ? "http" : "https";
        double elapsed = 0, curlElapsed = 0;
        long long bytes = omDownload(url, ca, &elapsed);
        if (bytes != size)
            ++failures;
        report("om_http", scheme, bytes, elapsed);
        bytes = curlDownload(url, ca, &curlElapsed);
        if (bytes != size)
            ++failures;
        report("curl", scheme, bytes, curlElapsed);
        const std::string measurement = std::to_string(mib) + " MiB over " + (server == &plain ? "HTTP" : "HTTPS");
        ombench::reportRow("bulk download, nginx on loopback / curl", measurement.c_str(), elapsed, curlElapsed, "s");
    }
    return failures == 0 ? 0 : 1;
}
