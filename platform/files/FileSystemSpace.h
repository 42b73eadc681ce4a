// The space of the file system a path lies on (statvfs), as a writer
// without root's reserve sees it: what the file system holds in all and what
// is still free to such a writer, in bytes and in files (inodes; a file
// system without a fixed number of them tells 0 in all).
#pragma once

#include <cstdint>
#include <string>

namespace OM {

struct FileSystemSpace {
    uint64_t total = 0;
    uint64_t available = 0;
    uint64_t files = 0;
    uint64_t filesAvailable = 0;
};

// The file system of `path`, or of its nearest folder that exists (where a
// path not made yet will lie). False, with errno set, when none can be asked.
bool fileSystemSpace(const std::string& path, FileSystemSpace& space);

} // namespace OM
