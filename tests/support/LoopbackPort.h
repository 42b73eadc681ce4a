// Loopback ports for peers a test starts: one that nothing listens on right
// now, and whether something accepts on one. Tests never reach beyond
// 127.0.0.1.
#pragma once

namespace testsupport {

// A port of 127.0.0.1 that nothing listens on (bound, then released); 0 when
// none could be had. A peer started on it may still lose it to another
// program before it binds, so callers retry or wait for the peer's own word.
int unusedLoopbackPort();
// True when something accepts a connection on 127.0.0.1:port now.
bool acceptsOnLoopback(int port);

// A port of 127.0.0.1 that refuses connections for the object's lifetime: a
// socket bound to it that never listens keeps it from every other program
// (a released port may be handed to the next one that asks). The socket
// allows address reuse, so a peer the test starts on the port that does the
// same (python's servers, nginx) can still listen on it.
class RefusingLoopbackPort {
public:
    // port 0: any free port.
    explicit RefusingLoopbackPort(int port = 0);
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

    // 0 when the port could not be had.
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace testsupport
