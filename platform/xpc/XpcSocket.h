// XpcSocket: the Unix-socket calls behind listeners and connections.
//
// Named services are socket files "<run dir>/<service name>.sock"; anonymous
// listeners are abstract-namespace sockets named after their endpoint. Every
// blocking call here is bounded: connect and send wait at most the given
// time (SO_SNDTIMEO), so a peer that stops reading cannot hang a sender.
//
// Every socket made here receives with SO_PASSCRED, set before it is
// connected (or, for a listener, before it accepts, which hands the option
// to each accepted socket at once): the kernel then names the sending
// process of every byte, and never joins bytes of two senders in one read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct iovec;

namespace OM {
namespace Xpc {

class XpcSocket {
public:
    // The folder of the named service sockets: $OMVPN_ROOT/run/ombrix
    // (OMVPN_ROOT defaults to "/").
    static std::string runDirectory();
    // "<run dir>/<name>.sock"; empty when the name could leave the folder.
    static std::string servicePath(const std::string& serviceName);
    // True when a socket file stands at the service's path (whether or not
    // its listener still runs): the service is installed. Anything else at
    // that path, or a name that could leave the folder, is false.
    static bool servicePublished(const std::string& serviceName);
    // "<user run dir>/<name>.sock": a service of the current user (an agent);
    // empty when the name could leave the folder.
    static std::string userServicePath(const std::string& serviceName);
    // The same for an agent of the user `uid` (root reaching the console
    // user's agent).
    static std::string userServicePath(const std::string& serviceName, uid_t uid);

    static int connectPath(const std::string& path, std::chrono::milliseconds limit, std::string& error);
    static int connectAbstract(const std::string& name, std::chrono::milliseconds limit, std::string& error);

    // A listening socket on the service path. A stale socket file left by a
    // listener that died is replaced; a live one is an error, and so is a path
    // that is something other than a socket.
    static int listenPath(const std::string& path, std::string& error);
    // The same in a folder only this user may enter: the folder is made (or
    // narrowed) to 0700 and must belong to us, so no other user can reach
    // the socket or put one of their own in its place.
    static int listenPrivatePath(const std::string& path, std::string& error);
    static int listenAbstract(const std::string& name, std::string& error);

    // Published by the job supervisor for a job it runs: a socket bound on
    // the service path, made by root in the root-owned run folder, so a job
    // running as another user can serve a system-wide name nobody else can
    // take. A stale file is replaced as by listenPath; -1 with the reason
    // otherwise. The job listens when it takes the socket
    // (adoptInheritedService), so clients see the job, not the supervisor,
    // as the process behind the name; before that they are refused.
    static int bindServicePath(const std::string& path, std::string& error);
    // The environment entry that names the sockets a job receives, in order,
    // from descriptor 3 on: the service names joined by "/" (a character no
    // service name holds).
    static constexpr const char* kInheritedServicesVariable = "OMVPN_SERVICE_SOCKETS";
    static constexpr int kFirstInheritedFd = 3;
    // The socket this process received for the service, listening now and
    // closed on exec; -1 when it received none. A descriptor is taken only
    // when it is a Unix stream socket bound to the service's own path, so a
    // program that inherited the entry without the descriptors takes nothing.
    static int adoptInheritedService(const std::string& serviceName);

    // Writes everything or fails; each blocked wait lasts at most the
    // socket's send limit.
    static bool writeAll(int fd, const uint8_t* data, size_t size);
    // One write that never waits, of pieces gathered from several places in
    // order: the bytes written, or -1 with errno (EAGAIN when full).
    static ssize_t sendSome(int fd, const struct iovec* pieces, size_t count);
    // One read of at most size bytes, with the process id of the bytes'
    // sender (0 when the kernel named none, or one outside our view).
    // The recv() result: bytes read, 0 at end of stream, -1 with errno.
    static ssize_t receive(int fd, uint8_t* data, size_t size, pid_t& sender);
    // Bytes received and not read yet; -1 when the socket cannot tell.
    static long pendingBytes(int fd);
    static void setSendLimit(int fd, std::chrono::milliseconds limit);
};

}  // namespace Xpc
}  // namespace OM
