// NetlinkSocket: one rtnetlink socket, either for requests (a dump or a
// single query, answered by the kernel) or subscribed to multicast groups
// for change messages. Every receive is bounded by a time limit, so no
// caller can hang on a kernel that does not answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct nlmsghdr;

class NetlinkSocket {
public:
    NetlinkSocket() = default;
    ~NetlinkSocket();
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    // Opens the socket; `groups` is a mask of RTMGRP_* for change messages
    // (0 for a request socket). `receiveBuffer` > 0 asks for that many bytes
    // of kernel buffer (forced when the process may). Sets errno on failure.
    bool open(uint32_t groups = 0, int receiveBuffer = 0);
    // Opens a socket subscribed to `groups` for a listener thread, with a wake
    // handle so another thread can end the thread's wait at once.
    bool openSubscription(uint32_t groups, int receiveBuffer);
    void close();
    int fd() const { return m_fd; }

    // Waits at most `timeoutMs` for change messages; true when the socket has
    // something to read (or an error, such as an overflow, to report).
    bool waitReadable(int timeoutMs);
    // Ends a waitReadable in progress (from any thread).
    void wake();

    // Sends one request (`payload` follows a header of `type` and `flags`,
    // NLM_F_REQUEST is added) and hands every reply message to `onMessage`
    // until the dump ends or the single answer arrived. Returns 0, or the
    // positive errno of a kernel error reply, a send/receive failure or
    // ETIMEDOUT. `kernelAnswer`, when given, tells the two apart: true only
    // when the errno is the kernel's reply to the request.
    int request(uint16_t type, uint16_t flags, const void* payload, size_t payloadLength,
                const std::function<void(const nlmsghdr&)>& onMessage,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                const std::vector<std::pair<uint16_t, std::string>>& attributes = {},
                bool* kernelAnswer = nullptr);

private:
    int m_fd = -1;
    int m_wakeFd = -1;
    uint32_t m_sequence = 0;
};
