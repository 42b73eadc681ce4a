// The whole manifest check of an update folder (signature chain, ACL,
// revocation, authorisation and the SHA-256 of every listed file) against
// sha256sum hashing the same files, both over the page cache after one
// warm-up read. A measurement, not a test: it never fails on time, only
// when the verification does not succeed.
//
//   kora2_manifest_bench [files] [MiB]      (default 2000 files, 500 MiB)
#include "bench/support/BenchRow.h"
#include "kora2/kora2manifest.h"
#include "omclm/omclm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the program and waits; its exit status (-1 when it could not run).
int runProgram(const std::vector<std::string>& argv, bool quiet)
{
    // The child inherits a copy of the stdio buffer, and its freopen would flush that copy, so
    // text still pending here would appear twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (quiet && !std::freopen("/dev/null", "w", stdout))
            _exit(127);
        // The pointers borrow from the strings in argv, which outlive the call, and execv needs
        // the null entry to find the end. It searches no PATH, so callers give absolute paths.
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // A failed redirection or exec ends as status 127, while -1 stands for a failed fork or
        // wait, or a program ended by a signal. _exit leaves the parent's atexit handlers and
        // buffers alone.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// nftw passes no user pointer to its callback, so collect() leaves its results here.
std::vector<std::string> g_files;

int collect(const char* path, const struct stat*, int type, struct FTW*)
{
    const std::string name = path;
    // The manifest is left out so that sha256sum hashes the same files the manifest check does.
    // The name is looked for in the whole path, not just its last part.
    if (type == FTW_F && name.find("tavelo-mac.mf") == std::string::npos)
        g_files.push_back(name);
    return 0;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // remove() deletes files and empty folders, and a failure is nonzero, which stops the walk.
    return ::remove(path);
}

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, so such an argument ends in the exit status 2
    // below.
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int mib = argc > 2 ? std::atoi(argv[2]) : 500;
    char folderTemplate[] = "/tmp/kora2-bench.XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder || count <= 0 || mib <= 0)
        return 2;
    const std::string root = folder;
    std::printf("generating %d files, %d MiB in %s\n", count, mib, folder);
    if (runProgram({"/usr/bin/python3", KORA2_BENCH_FOLDER_SCRIPT, root, std::to_string(count), std::to_string(mib)},
                   false) != 0)
        return 1;
    const std::string update = root + "/update";
    nftw(update.c_str(), collect, 16, FTW_PHYS);
    std::vector<std::string> sha256sum = {"/usr/bin/sha256sum"};
    // One process hashes all the files, so its start is paid once per run. The whole list has to
    // fit the system's limit on exec arguments.
    sha256sum.insert(sha256sum.end(), g_files.begin(), g_files.end());
    runProgram(sha256sum, true); // warm the page cache

    int result = omclm_InitializeModule(1, 1);
    int err = 0;
    Kora2ContextStruct* context = result == 0 ? kora2_create(&err) : nullptr;
    if (!context)
        return 1;
    kora2_set_global_directory(context, (root + "/store").c_str());
    const int runs = 3;
    // A start value above any real run, so the first run replaces it and the minimum remains.
    double best = 1e9;
    for (int i = 0; i < runs && result == 0; ++i) {
        const Clock::time_point start = Clock::now();
        // Creating and destroying the manifest context count towards the time, as the start of the
        // process does for sha256sum.
        Kora2ManifestStruct* manifest = kora2_manifest_context_create(
            context, update.c_str(), (update + "/tavelo-mac.mf").c_str(), "(update tavelo)", &err);
        if (!manifest)
            return 1;
        kora2_ignore_filename(manifest, "tavelo-mac.mf");
        result = kora2_verify_manifest(manifest, 0, 0);
        kora2_manifest_context_destroy(manifest);
        best = std::min(best, seconds(start));
    }
    double bestSum = 1e9;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        if (runProgram(sha256sum, true) != 0)
            result = 1;
        bestSum = std::min(bestSum, seconds(start));
    }
    // The rate is the requested size over the best time: 500 MiB in 0.25 s prints 2000 MiB/s.
    std::printf("kora2_verify_manifest: %.3f s (%.0f MiB/s), result %d\n", best, mib / best, result);
    std::printf("sha256sum:             %.3f s (%.0f MiB/s)\n", bestSum, mib / bestSum);
    const std::string measurement = std::to_string(count) + " files, " + std::to_string(mib) + " MiB (best of 3)";
    ombench::reportRow("manifest verification / sha256sum", measurement.c_str(), best, bestSum, "s");
    kora2_destroy(context);
    // FTW_DEPTH visits a folder after its contents; otherwise remove() would meet folders that are
    // not empty.
    nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return result == 0 ? 0 : 1;
}
