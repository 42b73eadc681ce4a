// RegularFile: a file that a path names, opened once and judged by what was
// opened, for a process that reads a file another user can name or replace
// (root taking an update package from a user's folder).
//
// Checking a path and then opening it again by name lets the path change in
// between: a link to a FIFO makes the open wait forever, a link to /dev/zero
// makes a copy run until the disk is full. open() therefore takes the path
// once: it never follows a link at the last step (O_NOFOLLOW), never waits
// on a FIFO or a device (O_NONBLOCK, cleared again once the descriptor is
// known to be a regular file), never makes a terminal its controlling one
// (O_NOCTTY), and then judges the descriptor itself (fstat): a regular file
// of at most `maxSize` bytes. Every later step reads through that
// descriptor and stops at `maxSize` bytes, so a path swapped for a link, a
// FIFO, a device or a larger file at any moment changes nothing: what was
// judged is what is read, and no more than the bound is ever read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace OM {

class RegularFile {
public:
    enum class Refusal {
        None,        // opened: a regular file within the bound
        Missing,     // nothing at the path (or a folder on the way is missing)
        Link,        // a symbolic link
        NotRegular,  // a folder, a FIFO, a device or a socket
        TooLarge,    // larger than the bound
        Unreadable,  // any other failure to open or judge it
    };

    // Opens `path` for reading as above. Check ok() (or refusal()) before use.
    static RegularFile open(const std::string& path, uint64_t maxSize);
    // The same with the rights of the user `uid` (primary group `gid`, no
    // other group) in the place of the caller's: for root opening, on a
    // user's behalf, a path that user named, so that nothing the user could
    // not open is read (RegularFileAsUser.cpp). A uid of 0 opens as root.
    static RegularFile openAs(const std::string& path, uint64_t maxSize, uid_t uid, gid_t gid);

    RegularFile() = default;
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool ok() const { return m_fd >= 0; }
    Refusal refusal() const { return m_refusal; }
    // Why the file was refused, with the system's reason where it gave one.
    const std::string& error() const { return m_error; }
    int fd() const { return m_fd; }
    // The size the file had when it was opened.
    uint64_t size() const { return m_size; }

    // The whole content from its start. False, with the reason, when reading
    // fails or the file grew past the bound since it was opened.
    bool readAll(std::string& bytes, std::string& error) const;
    // `length` bytes from `offset`; false, with the reason, when reading
    // fails or fewer are there. Reads nothing past the bound.
    bool readAt(uint64_t offset, size_t length, std::string& bytes, std::string& error) const;
    // Copies the content into `target`, a new file created with `mode`
    // (never replacing anything that exists there, never through a link).
    // False, with the reason and `target` removed again, when anything fails
    // or the file grew past the bound.
    bool copyTo(const std::string& target, mode_t mode, std::string& error) const;
    // The same for the first `length` bytes, the whole of what may be
    // copied: a file that holds more by now is refused, once `length` bytes
    // are written at most.
    bool copyTo(const std::string& target, mode_t mode, uint64_t length, std::string& error) const;

private:
    // Calls `sink` with each piece read from the start, at most `bound`
    // bytes in all; false (with `error`) when reading fails, the sink
    // refuses a piece or more than the bound is there.
    template <typename Sink>
    bool readPieces(Sink&& sink, uint64_t bound, std::string& error) const;

    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_maxSize = 0;
    Refusal m_refusal = Refusal::Unreadable;
    std::string m_error = "not opened";
};

} // namespace OM
