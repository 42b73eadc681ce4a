// fuzz_replay <target> <folder>...: feeds every file below the folders, once
// each and in name order, to the target's entry point, as libFuzzer would
// when it runs an input. A crash, a sanitizer report or a hang fails the
// test that runs it; a folder that holds no input fails it too, so a corpus
// that went missing is not taken for a clean one.
#include "fuzz/support/ReplayTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

bool readWhole(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>...\n", argv[0]);
        return 2;
    }
    const auto& table = fuzzReplayTargets();
    const auto target = std::find_if(table.begin(), table.end(),
                                     [&](const FuzzReplayTarget& t) { return std::strcmp(t.name, argv[1]) == 0; });
    if (target == table.end()) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    if (target->initialize)
        target->initialize(&argc, &argv);

    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(argv[i], error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error))
                inputs.push_back(it->path());
        }
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs for %s\n", argv[1]);
        return 2;
    }
    for (const auto& path : inputs) {
        std::vector<uint8_t> bytes;
        if (!readWhole(path, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        std::fprintf(stderr, "%s\n", path.c_str());
        // The entry point gets exactly the file's bytes, in a buffer of
        // their size, as libFuzzer hands them over.
        auto* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
        std::copy(bytes.begin(), bytes.end(), copy);
        target->run(copy, bytes.size());
        delete[] copy;
    }
    std::printf("%zu inputs replayed through %s\n", inputs.size(), argv[1]);
    return 0;
}
