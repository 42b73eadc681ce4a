// Small helpers for the connection tests: a thread-safe record of what the
// handlers saw, with bounded waits (the test kit's journal under the names
// these tests use), and the wait for a listener's hello on a raw socket.
#pragma once

#include "platform/xpc/XpcFrameCodec.h"
#include "tests/support/Journal.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace XpcTest {

class Events : public testsupport::Journal {
public:
    // Waits (at most `limit`) until `count` events were recorded.
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        return waitForCount(count, limit);
    }
    std::vector<std::string> all() const { return entries(); }
};

// Reads the first frame of a raw socket to a listener and tells whether it
// is the hello (within `limit`): what a client waits for before it writes.
inline bool awaitHello(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<uint8_t> bytes;
    size_t wanted = OM::Xpc::FrameCodec::kHeaderSize;
    while (bytes.size() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        uint8_t byte;
        if (::read(fd, &byte, 1) != 1)
            return false;
        bytes.push_back(byte);
        if (bytes.size() == OM::Xpc::FrameCodec::kHeaderSize)
            wanted += OM::Xpc::FrameCodec::readHeader(bytes.data());
        if (wanted > 64)
            return false;  // far larger than a hello
    }
    OM::Xpc::Message message;
    std::string error;
    return OM::Xpc::FrameCodec::decodePayload(bytes.data() + OM::Xpc::FrameCodec::kHeaderSize,
                                              bytes.size() - OM::Xpc::FrameCodec::kHeaderSize, message, error)
        && message.kind == OM::Xpc::MessageKind::Hello;
}

}  // namespace XpcTest
