// The update transport's header parse (om_lumo2_header_parse: a copy of the
// text, the JSON document and a record of every file, with its name, size,
// folders and digest, each place checked to be listed once) against
// nlohmann-json's parse of the same text into its document, for headers of
// 25,000 and 200,000 files, in the same run; the sizes of both are read back
// and compared, so neither parse can be skipped. A measurement, not a test:
// it fails only when the two disagree.
//
//   lumo2_header_bench [runs]
#include "bench/support/BenchRow.h"
#include "bench/support/UpdateHeaderText.h"
#include "clib/lumo2/omlumo2_header.h"
#include "om/omlog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

double elapsedMs(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the measurement in a child process of its own, so that neither
// parser works in a heap the other left behind: its milliseconds, and the
// sum it read back into `sum`. Each child parses twice before the parse it
// times, as a program that checks for updates again and again does: memory
// the process has not touched before costs a page fault per page, which
// would otherwise be what is measured.
double inChild(const std::function<std::pair<double, long long>()>& measure, long long& sum)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::pair<double, long long> result = measure();
        const ssize_t written = ::write(fds[1], &result, sizeof result);
        ::_exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    ::close(fds[1]);
    std::pair<double, long long> result{-1, -1};
    const ssize_t got = ::read(fds[0], &result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof result) || result.second < 0) {
        std::fprintf(stderr, "a measurement failed\n");
        std::exit(1);
    }
    sum = result.second;
    return result.first;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // As a shipping program: the parse's debug records reach no console.
    om_log_stderr_disable(nullptr);
    om_log_stdout_disable(nullptr);
    for (const int entries : {25000, 200000}) {
        const std::string text = ombench::updateHeaderText(entries);
        std::vector<double> project, reference;
        long long projectSizes = 0, referenceSizes = 0;
        for (int run = 0; run < runs; ++run) {
            project.push_back(inChild([&] {
                for (int warm = 0; warm < 2; ++warm)
                    om_lumo2_header_destroy(om_lumo2_header_parse(text.c_str()));
                const auto start = Clock::now();
                om_lumo2_header* header = om_lumo2_header_parse(text.c_str());
                const double ms = elapsedMs(start);
                long long sum = -1;
                if (header) {
                    sum = 0;
                    for (auto* file = reinterpret_cast<const om_lumo2_file*>(header->files.first); file;
                         file = file->next)
                        sum += file->size;
                }
                return std::make_pair(ms, sum);
            }, projectSizes));
            reference.push_back(inChild([&] {
                for (int warm = 0; warm < 2; ++warm)
                    (void)nlohmann::json::parse(text).size();
                const auto start = Clock::now();
                const nlohmann::json parsed = nlohmann::json::parse(text);
                const double ms = elapsedMs(start);
                long long sum = 0;
                for (const auto& file : parsed.at("files"))
                    sum += file.at("size").get<long long>();
                return std::make_pair(ms, sum);
            }, referenceSizes));
        }
        if (projectSizes != referenceSizes) {
            std::fprintf(stderr, "the two parses disagree: %lld against %lld\n", projectSizes, referenceSizes);
            return 1;
        }
        const double p = median(project), r = median(reference);
        std::printf("%d files, %.1f MB: om_lumo2_header_parse %.1f ms, nlohmann-json %.1f ms (median of %d)\n",
                    entries, text.size() / 1e6, p, r, runs);
        const std::string measurement = "header of " + std::to_string(entries) + " files (median)";
        ombench::reportRow("om_lumo2_header_parse / nlohmann-json", measurement.c_str(), p, r, "ms");
    }
    return 0;
}
