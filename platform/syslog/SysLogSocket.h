// SysLogSocket: one connection to a syslog daemon's datagram socket, shared
// by every sender of syslog messages (the raw SysLog and the per-subsystem
// OsLog).
//
// send() connects on first use, again when asked for another socket path
// (the root prefix moved) and again after a send failed for any reason but
// a full queue, so a restarted daemon gets the next message. It never blocks
// and never fails towards the caller: without a daemon, or with a file that
// is not a socket at the path, the message is dropped, as syslog(3) drops
// it. Not safe for concurrent use: each owner serialises its own calls.
#pragma once

#include <string>
#include <sys/types.h>

namespace OM {

class SysLogSocket {
public:
    SysLogSocket() = default;
    ~SysLogSocket();
    SysLogSocket(const SysLogSocket&) = delete;
    SysLogSocket& operator=(const SysLogSocket&) = delete;

    // Sends the RFC 3164 datagram "<priority>tag[pid]: text" to the socket
    // at `path`; false when it was dropped.
    bool send(const std::string& path, int priority, const std::string& tag, const std::string& text);
    // The same for a caller that knows its process id.
    bool send(const std::string& path, int priority, const std::string& tag, const std::string& text, pid_t pid);
    bool isConnected() const { return m_fd >= 0; }

private:
    bool connectTo(const std::string& path);
    void close();

    int m_fd = -1;
    std::string m_path;
};

} // namespace OM
