#include "platform/runloop/RunLoop.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace OM {
namespace {

// For each signal number, the write end of the pipe of the loop that handles
// it, plus one (0: no loop). Read in signal context, so it must be lock-free.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs lock-free int atomics");
std::atomic<int> g_signalPipes[_NSIG];

// Async-signal-safe: one load and one write of one byte.
void relaySignal(int signalNumber)
{
    const int savedErrno = errno;
    if (signalNumber > 0 && signalNumber < _NSIG) {
        const int fd = g_signalPipes[signalNumber].load() - 1;
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        if (fd >= 0)
            (void)!::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

void wake(int fd)
{
    const uint64_t one = 1;
    if (fd >= 0)
        (void)!::write(fd, &one, sizeof one);
}

} // namespace

RunLoop::RunLoop()
{
    if (::pipe2(m_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipeError = errno;
        m_signalPipe[0] = m_signalPipe[1] = -1;
    }
    // Without it the loop still works, only posted work waits for the end
    // of the current slice.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RunLoop::~RunLoop()
{
    // The old disposition first, then the relay's target: a signal arriving
    // meanwhile reaches either the old disposition or a still-open pipe.
    for (auto& entry : m_signals) {
        ::sigaction(entry.first, &entry.second.previous, nullptr);
        g_signalPipes[entry.first].store(0);
    }
    for (int fd : {m_signalPipe[0], m_signalPipe[1], m_wakeFd})
        if (fd >= 0)
            ::close(fd);
}

int RunLoop::ignoreSignal(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(signalNumber, &action, nullptr) == 0 ? 0 : errno;
}

int RunLoop::handleSignal(int signalNumber, SignalHandler handler)
{
    if (signalNumber <= 0 || signalNumber >= _NSIG)
        return EINVAL;
    if (m_pipeError)
        return m_pipeError;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto owned = m_signals.find(signalNumber);
    if (owned != m_signals.end()) {
        owned->second.handler = std::move(handler);
        return 0;
    }
    int none = 0;
    if (!g_signalPipes[signalNumber].compare_exchange_strong(none, m_signalPipe[1] + 1))
        return EBUSY;
    struct sigaction action = {};
    action.sa_handler = relaySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    OwnedSignal entry;
    entry.handler = std::move(handler);
    if (::sigaction(signalNumber, &action, &entry.previous) != 0) {
        const int error = errno;
        g_signalPipes[signalNumber].store(0);
        return error;
    }
    m_signals.emplace(signalNumber, std::move(entry));
    return 0;
}

void RunLoop::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    wake(m_wakeFd);
}

bool RunLoop::isCurrent() const
{
    return m_loopThread.load() == std::this_thread::get_id();
}

void RunLoop::quit()
{
    m_quit.store(true);
}

void RunLoop::runFor(std::chrono::milliseconds slice)
{
    const std::thread::id outer = m_loopThread.exchange(std::this_thread::get_id());
    const auto deadline = std::chrono::steady_clock::now() + slice;
    bool pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = !m_work.empty();
    }
    if (!pending) {
        pollfd fds[2] = {{m_signalPipe[0], POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // A signal interrupts the wait; its byte is in the pipe by then.
        while (::poll(fds, 2, millisecondsUntil(deadline)) < 0 && errno == EINTR) {
        }
    }
    handleSignals();
    // Wake-ups are drained before the queue is taken, so work posted after
    // this point wakes the next turn.
    drainWakeups();
    runPostedWork();
    m_loopThread.store(outer);
}

void RunLoop::run(std::chrono::milliseconds slice)
{
    const std::thread::id outer = m_loopThread.exchange(std::this_thread::get_id());
    while (!m_quit.load())
        runFor(slice);
    m_loopThread.store(outer);
}

void RunLoop::handleSignals()
{
    if (m_signalPipe[0] < 0)
        return;
    unsigned char bytes[64];
    ssize_t n;
    while ((n = ::read(m_signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            SignalHandler handler;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto owned = m_signals.find(bytes[i]);
                if (owned != m_signals.end())
                    handler = owned->second.handler;
            }
            if (handler)
                handler(bytes[i]);
        }
    }
}

void RunLoop::drainWakeups()
{
    uint64_t count = 0;
    if (m_wakeFd >= 0)
        (void)!::read(m_wakeFd, &count, sizeof count);
}

void RunLoop::runPostedWork()
{
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        work.swap(m_work);
    }
    for (auto& item : work)
        if (item)
            item();
}

} // namespace OM
