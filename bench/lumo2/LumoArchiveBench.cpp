// The update transport's decoders against Debian's tools, in the same run
// (not run by ctest; a measurement, not a test: it fails only when a result
// is wrong):
//  - ombspatch against bspatch on old/new pairs made by bsdiff (5 and 50 MB
//    unless given), wall time and peak memory, each tool in its own process
//    measured by /usr/bin/time;
//  - ombzip2 (push decoding into a sink that drops the bytes) against
//    `bzip2 -dc > /dev/null`, likewise;
//  - an archive of PLAIN entries from nginx on loopback through the archive
//    reader (written to disk, hashed, verified) against `curl | sha256sum`.
//
//   lumo2_bench [MB ...]            patch pair sizes, default 5 50
//   lumo2_bench --apply OLD NEW PATCH
//   lumo2_bench --bunzip2 FILE
#include "bench/support/BenchRow.h"
#include "clib/lumo2/ombspatch.h"
#include "clib/lumo2/ombzip2.h"
#include "clib/lumo2/omlumo2_internal.h"
#include "clib/tests/HttpPeers.h"
#include "om/omlumo2.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The path this program was started with. main sets it before the benchmarks run, because they
// start the program again in its --apply and --bunzip2 modes.
std::string self;

// The same size and seed give the same bytes in each run, so the inputs need not be stored.
std::string randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    // Whole groups of four are filled, and a remainder stays zero: for n = 10, bytes 0 to 7 are
    // random and 8 and 9 are zero.
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t value = random();
        bytes[i] = static_cast<char>(value);
        bytes[i + 1] = static_cast<char>(value >> 8);
        bytes[i + 2] = static_cast<char>(value >> 16);
        bytes[i + 3] = static_cast<char>(value >> 24);
    }
    return bytes;
}

// A new version: runs changed, inserted and removed every so often, the way
// a rebuilt program differs from its predecessor.
std::string edited(const std::string& old, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(old.size() + old.size() / 50);
    for (size_t at = 0; at < old.size();) {
        // Between 20000 and 59999 bytes are copied unchanged before each edit, or fewer at the end
        // of the old data.
        const size_t run = std::min<size_t>(old.size() - at, 20000 + random() % 40000);
        bytes.append(old, at, run);
        at += run;
        switch (random() % 3) {
        case 0:
            // Flips one bit in each of the last 32 bytes written, or in all of them if there are
            // fewer, so the length stays the same.
            for (size_t i = bytes.size() - std::min<size_t>(bytes.size(), 32); i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
            break;
        case 1:
            // Inserts 64 to 319 new bytes. The position in the old data does not move, so what
            // follows is shifted in the new version.
            bytes += randomBytes(64 + random() % 256, random());
            break;
        default:
            // Drops up to 255 old bytes. The bound keeps at from passing old.size(), where the
            // unsigned subtraction would wrap round.
            at += std::min<size_t>(old.size() - at, random() % 256);
            break;
        }
    }
    return bytes;
}

bool write(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty string, so a tool that wrote no output fails the
// comparison in benchPatches.
std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs argv under /usr/bin/time: wall seconds and peak resident KiB, or a
// negative time when the program failed.
struct Measure {
    // Stays negative unless the program exits with 0 and its figures are parsed; callers test the
    // sign.
    double seconds = -1;
    long kib = 0;
};
Measure timed(const std::vector<std::string>& argv, const std::string& shell = std::string())
{
    // %e is the elapsed time in seconds and %M the peak resident size in KiB. The @@ mark sets
    // them apart from what the tool itself writes to stderr.
    std::vector<std::string> full = {"/usr/bin/time", "-f", "@@ %e %M"};
    // A shell text takes precedence over argv and is meant for commands that need a pipe or a
    // redirection.
    if (!shell.empty())
        full.insert(full.end(), {"/bin/sh", "-c", shell});
    else
        full.insert(full.end(), argv.begin(), argv.end());
    testsupport::RunOptions options;
    options.timeout = std::chrono::minutes(20);
    const testsupport::RunResult run = testsupport::run(full, options);
    Measure measure;
    // time writes its line after the program has ended, so the last mark is the right one even if
    // the tool printed the same characters.
    const size_t at = run.err.rfind("@@ ");
    if (run.exitCode == 0 && at != std::string::npos)
        std::sscanf(run.err.c_str() + at, "@@ %lf %ld", &measure.seconds, &measure.kib);
    return measure;
}

void report(const char* what, const char* who, const Measure& m)
{
    // A peak of 51200 KiB prints as 50.0 MiB; a failed run shows as -1.000 s.
    std::printf("  %-22s %-18s %8.3f s  %8.1f MiB peak\n", what, who, m.seconds, m.kib / 1024.0);
}

int benchPatches(const std::vector<long>& sizes)
{
    int failures = 0;
    testsupport::TempDir dir;
    std::printf("BSDIFF40 patches (bsdiff output applied):\n");
    for (long mb : sizes) {
        // A megabyte is 1,000,000 bytes here, and the size also chooses the seeds: 5 gives
        // 5,000,000 bytes from seed 5, edited with seed 6.
        const std::string old = randomBytes(static_cast<size_t>(mb) * 1000000, static_cast<uint32_t>(mb));
        const std::string fresh = edited(old, static_cast<uint32_t>(mb) + 1);
        const std::string o = dir.file("old"), n = dir.file("new"), p = dir.file("patch");
        write(o, old);
        write(n, fresh);
        testsupport::RunOptions options;
        options.timeout = std::chrono::minutes(20);
        if (testsupport::run({"/usr/bin/bsdiff", o, n, p}, options).exitCode != 0) {
            std::printf("  bsdiff failed on %ld MB\n", mb);
            // Without a patch there is nothing to apply, so the size counts as failed and the next
            // one is tried.
            ++failures;
            continue;
        }
        const std::string label = std::to_string(mb) + " MB pair";
        // Applying the patch in a new process keeps the old and new data held here out of its peak
        // memory.
        const Measure ours = timed({self, "--apply", o, dir.file("ours"), p});
        const Measure theirs = timed({"/usr/bin/bspatch", o, dir.file("theirs"), p});
        report(label.c_str(), "ombspatch", ours);
        report(label.c_str(), "bspatch", theirs);
        // Both outputs are compared with the new version byte for byte, outside the timed part. A
        // failed bspatch shows through its output, and a wrong result gets no row.
        if (ours.seconds < 0 || read(dir.file("ours")) != fresh || read(dir.file("theirs")) != fresh)
            ++failures;
        else
            ombench::reportRow("update patches", (label + " / bspatch").c_str(), ours.seconds, theirs.seconds, "s");
    }
    return failures;
}

int benchBzip2()
{
    testsupport::TempDir dir;
    const std::string plainPath = dir.file("plain"), compressed = dir.file("plain.bz2");
    // Half random, half text: neither extreme of the compressor.
    std::string plain = randomBytes(50000000, 9);
    // Each even position becomes a letter from a to h: a random byte of 45 leaves 5 after the
    // division by 8 and becomes 'f'. The odd positions stay random.
    for (size_t i = 0; i < plain.size(); i += 2)
        plain[i] = static_cast<char>('a' + (static_cast<unsigned char>(plain[i]) % 8));
    write(plainPath, plain);
    // -k keeps the plain file; the result is written beside it as plain.bz2, the path in
    // compressed.
    if (testsupport::run({"/bin/bzip2", "-k", plainPath}).exitCode != 0)
        return 1;
    std::printf("bzip2 streams (50 MB of plain bytes):\n");
    const Measure ours = timed({self, "--bunzip2", compressed});
    // The redirection needs a shell. The single quotes hold as long as the path contains none
    // itself.
    const Measure theirs = timed({}, "/bin/bzip2 -dc '" + compressed + "' > /dev/null");
    report("decode", "ombzip2", ours);
    report("decode", "bzip2 -dc", theirs);
    if (ours.seconds >= 0 && theirs.seconds >= 0)
        ombench::reportRow("update bzip2", "decode of 50 MB / bzip2 -dc", ours.seconds, theirs.seconds, "s");
    return ours.seconds < 0 || theirs.seconds < 0 ? 1 : 0;
}

int benchArchive()
{
    testsupport::TempDir work, data;
    clibtest::NginxPeer nginx;
    if (!nginx.running())
        return 1;
    // 20 files of 10 MB as PLAIN entries, made by the project's generator.
    std::string manifest = "{\"type\": \"bench\", \"version\": 1, \"cookie\": \"c\", \"root\": \"" + work.file("tree") +
                           "\", \"files\": [";
    // Built in step with the files list, so that the two name the same files in the same order.
    std::string entries;
    ::mkdir(work.file("tree").c_str(), 0755);
    for (int i = 0; i < 20; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        write(work.file("tree/" + name), randomBytes(10000000, static_cast<uint32_t>(100 + i)));
        // The separator is left out before the first element, since JSON allows no stray comma.
        manifest += std::string(i ? ", " : "") + "{\"name\": \"" + name + "\"}";
        entries += std::string(i ? ", " : "") + "{\"encoding\": \"PLAIN\", \"file\": \"" + name + "\"}";
    }
    manifest += "], \"entries\": [" + entries + "]}";
    write(work.file("manifest.json"), manifest);
    ::mkdir((nginx.root() + "/f").c_str(), 0755);
    // Written below the server's root, so the same file is reachable as /f/archive for both
    // downloads.
    const std::string archive = nginx.root() + "/f/archive";
    // The generator reads manifest.json and writes the header and the archive, which are read back
    // below.
    if (testsupport::run({"/usr/bin/python3", OMBENCH_MAKE_ARCHIVE, work.file("manifest.json"), work.file("header.json"),
                          archive})
            .exitCode != 0)
        return 1;
    const std::string header = read(work.file("header.json"));
    const long long size = static_cast<long long>(read(archive).size());
    std::printf("archive of 20 PLAIN entries, %.1f MiB, from nginx on loopback:\n", size / 1048576.0);

    om_lumo2* lumo2 = om_lumo2_create();
    om_lumo2_set_datadir_utf8(lumo2, data.path().c_str());
    om_lumo2_set_url_utf8(lumo2, nginx.url("/").c_str());
    om_lumo2_header* parsed = om_lumo2_header_parse(header.c_str());
    // Set-up and header parsing are done by now, so the clock covers just the download call. The
    // parsed header is released after it.
    const auto start = Clock::now();
    const int result = om_lumo2_download_update_lumo2ar1_url(lumo2, nginx.url("/f/archive").c_str(),
                                                             OM_LUMO2_SOURCE_SERVER, parsed, size, nullptr);
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    om_lumo2_header_destroy(parsed);
    om_lumo2_destroy(lumo2);
    const Measure theirs = timed({}, "/usr/bin/curl -s '" + nginx.url("/f/archive") + "' | /usr/bin/sha256sum");
    // Bytes become MiB and then a rate: 200,000,000 bytes are about 190.7 MiB, so 0.5 s prints
    // 381.5 MiB/s.
    std::printf("  %-22s %-18s %8.3f s  %8.1f MiB/s\n", "download", "archive reader", ours, size / 1048576.0 / ours);
    std::printf("  %-22s %-18s %8.3f s  %8.1f MiB/s\n", "download", "curl | sha256sum", theirs.seconds,
                size / 1048576.0 / theirs.seconds);
    if (result == 0 && theirs.seconds >= 0)
        ombench::reportRow("update archive", "200 MB of PLAIN entries from nginx / curl | sha256sum", ours,
                           theirs.seconds, "s");
    return result == 0 && theirs.seconds >= 0 ? 0 : 1;
}

// Returns the full count, reporting the whole block as taken, so the decoder's work is measured
// without any output cost.
size_t dropSink(om_bzip2*, const void*, size_t count, void*)
{
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    self = argv[0];
    // The two modes below are what timed() starts as child processes. Their exit status matters,
    // because a nonzero one turns the measurement into a failure.
    if (argc == 5 && std::string(argv[1]) == "--apply") {
        om_bspatch* patcher = om_bspatch_create();
        const int result = om_bspatch_patch_utf8(patcher, argv[2], argv[3], argv[4]);
        om_bspatch_destroy(patcher);
        return result == 0 ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--bunzip2") {
        std::ifstream in(argv[2], std::ios::binary);
        om_bzip2* bz = om_bzip2_create();
        // The sink is set before the first write, so that decoded bytes have somewhere to go from
        // the start.
        om_bzip2_decompress_to_callback(bz, dropSink, nullptr);
        std::vector<char> buffer(1 << 16);
        uint32_t error = 0;
        // The last read usually falls short and ends the loop, but its bytes are still written
        // first: 150,000 bytes arrive as 65536, 65536 and 18928.
        while (in && error == 0) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() > 0) {
                om_bzip2_write(bz, buffer.data(), static_cast<size_t>(in.gcount()));
                error = om_bzip2_get_error(bz);
            }
        }
        // Success means that the end of the stream was reached. A truncated or missing file never
        // gets there and gives exit status 1.
        const bool ended = om_bzip2_get_eof(bz) == 1;
        om_bzip2_destroy(bz);
        return ended ? 0 : 1;
    }
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {5, 50};
    // The failures are added up rather than returned at once, so a failed part does not keep the
    // later ones from running.
    int failures = benchPatches(sizes);
    failures += benchBzip2();
    failures += benchArchive();
    return failures == 0 ? 0 : 1;
}
