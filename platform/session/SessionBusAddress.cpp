/*
 * Chooses the session bus socket to connect to and accepts it only when it belongs to the given
 * user. A named address list is split into entries, each parsed by parseUnixEntry and then checked
 * by belongsTo; the first to pass both is written out anew. Without a named list, the socket "bus"
 * in the runtime folder goes through the same ownership check. A refusal returns an empty string
 * and leaves the reason in `why`.
 */
#include "platform/session/SessionBusAddress.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace OM {
namespace {

// `name` holds the unescaped bytes. For an abstract socket it lacks the leading zero byte, which
// belongsTo allows for when it fills in the address.
struct Socket {
    bool abstract = false;
    std::string name;
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A value of the address syntax, %xx escapes undone; false when malformed.
bool unescape(const std::string& value, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must be present: in "a%2" the sign is at 1, and 1 + 2 reaches the size of 3,
        // so the value is malformed.
        if (i + 2 >= value.size())
            return false;
        const int high = hexValue(value[i + 1]);
        const int low = hexValue(value[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // "%2f" gives 2 * 16 + 15 = 47, a slash.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The reverse of unescape. A comma or semicolon in a socket name is escaped, so it cannot begin
// another key or entry when the address is parsed again: ',' is 0x2c and becomes "%2c".
std::string escape(const std::string& value)
{
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would be invalid for isalnum and would give a negative
    // index into kHex.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// One entry ("unix:path=/run/user/1000/bus,guid=..."): true when it names a
// local socket, and only that.
bool parseUnixEntry(const std::string& entry, Socket& socket, std::string& why)
{
    // The whole text before the colon must equal "unix"; a mere prefix test would let "unixexec:"
    // through.
    const size_t colon = entry.find(':');
    if (colon == std::string::npos || entry.compare(0, colon, "unix") != 0) {
        why = "not a local socket: " + entry.substr(0, colon);
        return false;
    }
    // Counts "path" and "abstract" together. Exactly one is required at the end, so an entry that
    // names two sockets is refused instead of the last one winning.
    int named = 0;
    std::istringstream pairs(entry.substr(colon + 1));
    for (std::string pair; std::getline(pairs, pair, ',');) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            why = "malformed address";
            return false;
        }
        const std::string key = pair.substr(0, equals);
        std::string value;
        if (!unescape(pair.substr(equals + 1), value)) {
            why = "malformed address";
            return false;
        }
        if (key == "path" || key == "abstract") {
            socket.abstract = key == "abstract";
            socket.name = value;
            ++named;
        } else if (key != "guid") {
            // "dir", "tmpdir", "runtime" are for servers; anything else is
            // not ours to interpret.
            why = "unexpected key in address: " + key;
            return false;
        }
    }
    if (named != 1 || socket.name.empty() || (!socket.abstract && socket.name.front() != '/')) {
        why = "no socket named";
        return false;
    }
    return true;
}

// The user's: a path socket owned by them, and its listener running as
// them, as the kernel records it for a connection.
bool belongsTo(uid_t user, const Socket& socket, std::string& why)
{
    // An abstract socket has no file and so no owner to look up; for it the peer's credentials
    // below are the only evidence.
    if (!socket.abstract) {
        struct stat info {};
        // lstat does not follow a link in the last component, so a link that leads to a socket is
        // refused as well.
        if (::lstat(socket.name.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            why = "no socket at " + socket.name;
            return false;
        }
        if (info.st_uid != user) {
            why = "the socket " + socket.name + " is another user's";
            return false;
        }
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = socket.abstract ? 1 : 0;
    // A path needs room for its final zero and an abstract name for its leading one. With the 108
    // bytes Linux gives sun_path, a path may have 107 characters and an abstract name 106.
    if (socket.name.size() + offset >= sizeof address.sun_path) {
        why = "socket name too long";
        return false;
    }
    // The address was zeroed above, which supplies the leading zero of an abstract name and the
    // final zero of a path.
    std::memcpy(address.sun_path + offset, socket.name.data(), socket.name.size());
    // The length alone ends an abstract name, so a trailing zero counted here would name a
    // different socket. Past the start of sun_path, the path "/run/bus" counts 8 + 1 bytes and the
    // abstract name "bus" counts 1 + 3.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + socket.name.size() + (socket.abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    // Saved at once, since getsockopt and close may change errno before the message is built.
    const int error = errno;
    const bool known = connected && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    if (!connected) {
        why = "nothing listens at " + socket.name + ": " + std::strerror(error);
        return false;
    }
    if (!known || peer.uid != user) {
        why = "the bus at " + socket.name + " runs as another user";
        return false;
    }
    return true;
}

std::string written(const Socket& socket)
{
    return std::string(socket.abstract ? "unix:abstract=" : "unix:path=") + escape(socket.name);
}

} // namespace

std::string userSessionBusAddress(uid_t user, const char* named, const char* runtimeFolder, std::string& why)
{
    why.clear();
    // A variable that is set decides alone: when none of its entries passes, the runtime folder is
    // not tried. An empty value counts as unset.
    if (named && *named) {
        std::istringstream entries(named);
        std::string reasons;
        for (std::string entry; std::getline(entries, entry, ';');) {
            Socket socket;
            std::string reason;
            if (parseUnixEntry(entry, socket, reason) && belongsTo(user, socket, reason))
                return written(socket);
            reasons += (reasons.empty() ? "" : "; ") + reason;
        }
        why = "DBUS_SESSION_BUS_ADDRESS: " + (reasons.empty() ? std::string("empty") : reasons);
        return std::string();
    }
    if (!runtimeFolder || runtimeFolder[0] != '/') {
        why = "no session bus named and no absolute XDG_RUNTIME_DIR";
        return std::string();
    }
    struct stat folder {};
    // Whoever can write to the folder could replace the socket in it. Mode 0700 or 0755 passes,
    // 0775 does not, and a link to a folder is refused because lstat does not follow it.
    if (::lstat(runtimeFolder, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != user
        || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = std::string("XDG_RUNTIME_DIR is not a private folder of the user: ") + runtimeFolder;
        return std::string();
    }
    Socket socket{false, std::string(runtimeFolder) + "/bus"};
    if (!belongsTo(user, socket, why))
        return std::string();
    return written(socket);
}

std::string userSessionBusAddress(std::string& why)
{
    // Plain getenv is needed: secure_getenv returns null in a set-group-ID program.
    return userSessionBusAddress(::getuid(), std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"),
                                 why);
}

} // namespace OM
