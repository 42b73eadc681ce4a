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

// The room every writer of ours leaves free on a disk, so that nothing it
// writes takes the last of it and everything else there fails: a twentieth
// of what the disk holds, at most 256 MiB; of a disk's files (inodes) a
// twentieth, at most 65,536.
uint64_t spaceMargin(uint64_t total);
uint64_t fileMargin(uint64_t files);

// Whether `bytes` more fit on the disk of `path` with the margin left free;
// false with the reason in `error`. A disk that cannot be asked is not
// judged here (its writes fail on their own).
bool fitsWithMargin(const std::string& path, uint64_t bytes, std::string& error);

} // namespace OM
