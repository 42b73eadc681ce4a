// What the fuzz targets share: a reader that takes an input apart into the
// choices and pieces a target needs, and the check that stops a run when a
// property the parser promises does not hold (a crash libFuzzer keeps, and a
// failure of the replay test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#define OMVPN_FUZZ_CHECK(condition)                                                          \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace omfuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    size_t remaining() const { return m_size - m_offset; }
    bool empty() const { return remaining() == 0; }

    // One byte (0 once the input is used up).
    uint8_t byte()
    {
        return m_offset < m_size ? m_data[m_offset++] : 0;
    }
    // Up to `count` further bytes.
    std::string take(size_t count)
    {
        if (count > remaining())
            count = remaining();
        std::string piece(reinterpret_cast<const char*>(m_data + m_offset), count);
        m_offset += count;
        return piece;
    }
    std::string rest() { return take(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// The scratch folders made so far, removed with everything in them when the
// program exits (the replay's end, or libFuzzer's at its run or time limit);
// a run that crashes leaves its folder for the crash's inspection. Never
// destroyed: the exit handler runs after other statics may have gone.
inline std::vector<std::string>& scratchFolders()
{
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

inline void removeScratchFolders()
{
    for (const std::string& folder : scratchFolders()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    scratchFolders().clear();
}

// A new folder for a target's files, in memory where the system has such a
// file system: a keychain is flushed to disk on every write, which would
// make the disk, not the parser, the measure of a run. Targets make theirs
// once, in their set-up, on one thread.
inline std::string scratchFolder(const char* name)
{
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/omvpn-fuzz-" + name + "-XXXXXX";
    OMVPN_FUZZ_CHECK(::mkdtemp(&pattern[0]) != nullptr);
    if (scratchFolders().empty())
        std::atexit(&removeScratchFolders);
    scratchFolders().push_back(pattern);
    return pattern;
}

} // namespace omfuzz
