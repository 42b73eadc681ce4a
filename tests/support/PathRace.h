// Races on a path that a privileged program is told to read: a swapper that
// keeps replacing the path by a regular file and by a link to something
// else (a FIFO, a device), and a guard that watches how many bytes a folder
// holds and acts at once when they pass a bound (a copy running away from
// /dev/zero must not fill the machine's disk while the test waits).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// Replaces `path`, on a thread of its own and as fast as it can, by a hard
// link to `regularFile` and by a symbolic link to `linkTarget`, in turn.
// Each swap is one rename, so the path always names one or the other.
class PathSwapper {
public:
    PathSwapper(std::string path, std::string regularFile, std::string linkTarget)
        : m_path(std::move(path)), m_regular(std::move(regularFile)), m_target(std::move(linkTarget))
    {
        place(false);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                place(true);
                place(false);
                m_swaps += 2;
            }
        });
    }
    ~PathSwapper() { stop(); }
    PathSwapper(const PathSwapper&) = delete;
    PathSwapper& operator=(const PathSwapper&) = delete;

    // Ends the swapping; the path is left as the regular file or the link.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t swaps() const { return m_swaps.load(); }

private:
    void place(bool link)
    {
        const std::string staged = m_path + (link ? ".link" : ".file");
        ::unlink(staged.c_str());
        const int made = link ? ::symlink(m_target.c_str(), staged.c_str()) : ::link(m_regular.c_str(), staged.c_str());
        if (made == 0)
            ::rename(staged.c_str(), m_path.c_str());
    }

    std::string m_path;
    std::string m_regular;
    std::string m_target;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_swaps{0};
    std::thread m_thread;
};

// The bytes of the regular files below `folder` (links not followed); 0
// when it is missing. Files that go while it counts are skipped.
inline uint64_t bytesBelow(const std::string& folder)
{
    namespace fs = std::filesystem;
    uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<uint64_t>(info.st_size);
    }
    return total;
}

// Checks every millisecond how many bytes lie below `folder`, keeps the
// largest figure seen and calls `exceeded` (on its own thread) each time
// the figure is above `bound`, until the guard goes.
class FolderGrowthGuard {
public:
    FolderGrowthGuard(std::string folder, uint64_t bound, std::function<void()> exceeded)
        : m_folder(std::move(folder)), m_bound(bound), m_exceeded(std::move(exceeded))
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const uint64_t now = bytesBelow(m_folder);
                m_largest = std::max(m_largest.load(), now);
                if (now > m_bound)
                    m_exceeded();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FolderGrowthGuard()
    {
        m_stop = true;
        m_thread.join();
    }
    FolderGrowthGuard(const FolderGrowthGuard&) = delete;
    FolderGrowthGuard& operator=(const FolderGrowthGuard&) = delete;

    uint64_t largest() const { return m_largest.load(); }

private:
    std::string m_folder;
    uint64_t m_bound;
    std::function<void()> m_exceeded;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_largest{0};
    std::thread m_thread;
};

} // namespace testsupport
