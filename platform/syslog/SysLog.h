// SysLog: one message with a caller-given priority (facility combined with
// severity, as syslog(3) takes it) to the local syslog daemon.
//
// The socket is <OMVPN_ROOT>/dev/log, so a test under a temporary root
// receives the datagrams itself and never writes to the host's log. Sending
// never blocks and never fails towards the caller: without a daemon the
// message is dropped, as syslog(3) drops it.
#pragma once

#include <string>

namespace OM {

class SysLog {
public:
    // The RFC 3164 datagram "<priority>tag[pid]: text"; false when it was dropped.
    static bool send(int priority, const std::string& text);
    // The socket path the next send uses.
    static std::string socketPath();
};

} // namespace OM
