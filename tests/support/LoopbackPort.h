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

} // namespace testsupport
