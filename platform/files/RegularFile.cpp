/*
 * Opens a file once, judges the descriptor, and serves all reading and copying from it. open fills
 * in the descriptor only when every check has passed; until then the object carries a refusal and
 * a reason, which the reading methods hand on as their error. readAll and both forms of copyTo run
 * through readPieces, which keeps the bound while a sink takes the bytes; readAt checks its own
 * range. The object owns the descriptor, and a move passes it on.
 */
#include "platform/files/RegularFile.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace OM {
namespace {

std::string systemReason(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// write may take only part of what it is given, so the rest is offered again until nothing is
// left.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

} // namespace

RegularFile RegularFile::open(const std::string& path, uint64_t maxSize)
{
    // A new object starts as Unreadable, so the failures below that set only m_error keep that
    // refusal.
    RegularFile file;
    file.m_maxSize = maxSize;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is kept at once, since the calls that build the message may change it.
        const int error = errno;
        // O_NOFOLLOW reports a link at the last step as ELOOP; a socket
        // cannot be opened at all (ENXIO).
        file.m_refusal = error == ELOOP ? Refusal::Link
                         : error == ENOENT || error == ENOTDIR ? Refusal::Missing
                         : error == ENXIO ? Refusal::NotRegular
                                          : Refusal::Unreadable;
        file.m_error = error == ELOOP ? std::string("a symbolic link") : systemReason("cannot open", error);
        return file;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        file.m_error = systemReason("cannot examine", errno);
        ::close(fd);
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.m_refusal = Refusal::NotRegular;
        file.m_error = S_ISDIR(info.st_mode)    ? "a folder"
                       : S_ISFIFO(info.st_mode) ? "a FIFO"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                        : "not a regular file";
        ::close(fd);
        return file;
    }
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > maxSize) {
        file.m_refusal = Refusal::TooLarge;
        file.m_error = "larger than " + std::to_string(maxSize) + " bytes";
        ::close(fd);
        return file;
    }
    // A regular file: reads may block as they normally do from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is taken out of the flags just read; the others stay as they were.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        file.m_error = systemReason("cannot set blocking reads", errno);
        ::close(fd);
        return file;
    }
    // From here the object owns the descriptor; each refusal above had to close it itself.
    file.m_fd = fd;
    file.m_size = static_cast<uint64_t>(info.st_size);
    file.m_refusal = Refusal::None;
    file.m_error.clear();
    return file;
}

// The members' initial values give m_fd as -1, so the assignment finds nothing to close.
RegularFile::RegularFile(RegularFile&& other) noexcept
{
    *this = std::move(other);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    // Without this test a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_maxSize = other.m_maxSize;
        // The object moved from ends up like one never opened: ok() is false and its reads fail
        // with "not opened".
        m_refusal = std::exchange(other.m_refusal, Refusal::Unreadable);
        m_error = std::exchange(other.m_error, "not opened");
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

template <typename Sink>
bool RegularFile::readPieces(Sink&& sink, uint64_t bound, std::string& error) const
{
    if (m_fd < 0) {
        error = m_error;
        return false;
    }
    char buffer[65536];
    uint64_t offset = 0;
    for (;;) {
        // One byte past the bound shows a file that holds more, and no
        // more than that byte is read.
        const uint64_t left = bound - offset;
        // With a bound of 100,000 the first piece asks for 65,536 bytes and the second for 34,465,
        // one more than may be there. The sum cannot overflow, as it is made only when less than a
        // buffer is left.
        const uint64_t wanted = left >= sizeof buffer ? sizeof buffer : left + 1;
        // pread leaves the descriptor's own position alone, so every call starts from byte 0
        // however often the file was read before.
        const ssize_t got = ::pread(m_fd, buffer, static_cast<size_t>(wanted), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = systemReason("cannot read", errno);
            return false;
        }
        if (got == 0)
            return true;
        offset += static_cast<uint64_t>(got);
        // Judged before the sink sees the piece, so no byte of a piece that crosses the bound is
        // passed on. It also keeps `bound - offset` from wrapping in the next round.
        if (offset > bound) {
            error = "grew past " + std::to_string(bound) + " bytes";
            return false;
        }
        // A sink that refuses must leave its reason in errno, as writeAll does through write.
        if (!sink(buffer, static_cast<size_t>(got))) {
            error = systemReason("cannot write", errno);
            return false;
        }
    }
}

bool RegularFile::readAll(std::string& bytes, std::string& error) const
{
    bytes.clear();
    // Only a first guess: the file may have changed since it was opened, and append makes more
    // room if needed.
    bytes.reserve(static_cast<size_t>(m_size));
    return readPieces(
        [&bytes](const char* data, size_t size) {
            bytes.append(data, size);
            return true;
        },
        m_maxSize, error);
}

bool RegularFile::readAt(uint64_t offset, size_t length, std::string& bytes, std::string& error) const
{
    bytes.clear();
    if (m_fd < 0) {
        error = m_error;
        return false;
    }
    // Subtracting avoids a sum that a huge length could wrap. With a bound of 100 and an offset of
    // 90, a length of 10 passes and 11 is refused.
    if (offset > m_maxSize || length > m_maxSize - offset) {
        error = "past " + std::to_string(m_maxSize) + " bytes";
        return false;
    }
    // After a failure below, `bytes` keeps this full length, with zeros where nothing was read, so
    // it counts only when the result is true.
    bytes.resize(length);
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = ::pread(m_fd, &bytes[filled], length - filled, static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = systemReason("cannot read", errno);
            return false;
        }
        if (got == 0) {
            error = "ends before byte " + std::to_string(offset + length);
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

bool RegularFile::copyTo(const std::string& target, mode_t mode, std::string& error) const
{
    return copyTo(target, mode, m_maxSize, error);
}

bool RegularFile::copyTo(const std::string& target, mode_t mode, uint64_t length, std::string& error) const
{
    if (m_fd < 0) {
        error = m_error;
        return false;
    }
    // The umask may take bits away from `mode`. A failure here returns without the unlink below,
    // so a file that already stood at `target` stays.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        error = systemReason("cannot create the copy", errno);
        return false;
    }
    // A `length` above the bound given to open does not raise it: the smaller of the two holds.
    bool ok = readPieces([out](const char* data, size_t size) { return writeAll(out, data, size); },
                         std::min(length, m_maxSize), error);
    // close can be the first to report a failed write. An earlier reason is kept, as it tells
    // more.
    if (::close(out) != 0 && ok) {
        error = systemReason("cannot write", errno);
        ok = false;
    }
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

} // namespace OM
