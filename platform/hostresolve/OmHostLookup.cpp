/*
 * Runs one c-ares address lookup on the caller's own thread. The constructor starts the query,
 * waitFor polls the channel's sockets and passes what is ready to c-ares, and c-ares hands the
 * result to the answered callback from inside such a call. That callback fills the address list
 * and ends the lookup through finish, which keeps the first outcome and ignores later ones. No
 * lock guards this state, because callbacks run within calls the owner makes.
 */
#include "platform/hostresolve/OmHostLookup.h"

#include <ares.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

// c-ares wants its library set up once per process, before any channel.
bool aresLibraryReady()
{
    // call_once lets lookups on several threads race here without harm. The status is kept for the
    // life of the process, so a failed set-up fails later lookups as well.
    static std::once_flag once;
    static int status = ARES_ENOTINITIALIZED;
    std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
    return status == ARES_SUCCESS;
}

class AresHostLookup : public OmHostLookup {
public:
    explicit AresHostLookup(const std::string& host)
    {
        if (!aresLibraryReady()) {
            finish("the resolver library could not be set up");
            return;
        }
        const int status = ares_init(&m_channel);
        if (status != ARES_SUCCESS) {
            // A null channel tells the destructor and cancel that there is nothing to stop.
            m_channel = nullptr;
            finish(ares_strerror(status));
            return;
        }
        m_started = true;
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // Sorted by destination address selection (RFC 6724, as a host's
        // resolver sorts; it asks the routing table with a UDP socket that
        // sends nothing). Unsorted, the list would follow whichever family's
        // answer came first, so the addresses tried first, and those left
        // out past a limit, would change from one lookup to the next.
        hints.ai_flags = 0;
        // The callback can run before this call returns, for instance when no query needs to be
        // sent, so the lookup may be finished once construction ends. c-ares keeps `this`, so the
        // object must stay at its address until the callback has run.
        ares_getaddrinfo(m_channel, host.c_str(), nullptr, &hints, &AresHostLookup::answered, this);
    }

    ~AresHostLookup() override
    {
        // A callback made from here still finds the members alive, since they are destroyed after
        // this body.
        if (m_channel)
            ares_destroy(m_channel); // calls a pending callback with ARES_EDESTRUCTION
    }

    bool started() const override { return m_started; }

    bool waitFor(std::chrono::milliseconds slice) override
    {
        if (m_finished)
            return true;
        const auto end = std::chrono::steady_clock::now() + slice;
        while (!m_finished) {
            // The cast cuts off fractions, so less than one millisecond left counts as zero and
            // ends the slice. A slice of zero does no work and just reports the state.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            const int mask = ares_getsock(m_channel, sockets, ARES_GETSOCK_MAXNUM);
            pollfd fds[ARES_GETSOCK_MAXNUM];
            nfds_t count = 0;
            // Slots without interest are left out of fds. When none remains, count is 0 and poll
            // simply sleeps until the time-out.
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                const short events = static_cast<short>((ARES_GETSOCK_READABLE(mask, i) ? POLLIN : 0) |
                                                        (ARES_GETSOCK_WRITABLE(mask, i) ? POLLOUT : 0));
                if (events)
                    fds[count++] = pollfd{sockets[i], events, 0};
            }
            // Never past the resolver's own next time-out nor the slice.
            timeval maximum{static_cast<time_t>(left.count() / 1000),
                            static_cast<suseconds_t>((left.count() % 1000) * 1000)};
            timeval next{};
            // Returns a pointer to whichever is sooner, `maximum` or the channel's next time-out
            // written into `next`, so both must outlive the use of `wait`.
            const timeval* wait = ares_timeout(m_channel, &maximum, &next);
            // Rounded up to whole milliseconds: 1200 microseconds give (1200 + 999) / 1000 = 2.
            // Rounding down would wake poll too early and, below one millisecond, make the loop
            // spin.
            const int waitMs = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
            const int ready = ::poll(fds, count, waitMs);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0) {
                // Reached after a time-out and after an interrupted poll. With no socket named,
                // c-ares just looks at its timers, which is what resends or gives up a query.
                ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs
                continue;
            }
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].revents == 0)
                    continue;
                // Errors and hang-ups count as readable, so that c-ares reads the socket and
                // learns of the failure itself.
                const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
                const bool writable = fds[i].revents & POLLOUT;
                ares_process_fd(m_channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                                writable ? fds[i].fd : ARES_SOCKET_BAD);
            }
        }
        return m_finished;
    }

    void cancel() override
    {
        if (m_channel && !m_finished)
            ares_cancel(m_channel); // the callback runs now with ARES_ECANCELLED
        // Applies only if ares_cancel made no callback; otherwise answered has already stored the
        // c-ares text.
        if (!m_finished)
            finish("cancelled");
    }

    std::vector<OmHostAddress> addresses() const override { return m_addresses; }
    std::string errorText() const override { return m_error; }

private:
    // Static because c-ares takes a plain function pointer; the object comes back through
    // `context`.
    static void answered(void* context, int status, int, ares_addrinfo* result)
    {
        auto* self = static_cast<AresHostLookup*>(context);
        if (status == ARES_SUCCESS && result) {
            for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
                char text[INET6_ADDRSTRLEN] = {};
                const void* raw = nullptr;
                // The length is checked before the cast, so a short address is never read past its
                // end. Other families leave `raw` null and are skipped below.
                if (node->ai_family == AF_INET && node->ai_addrlen >= static_cast<ares_socklen_t>(sizeof(sockaddr_in)))
                    raw = &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
                else if (node->ai_family == AF_INET6 &&
                         node->ai_addrlen >= static_cast<ares_socklen_t>(sizeof(sockaddr_in6)))
                    raw = &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr;
                if (!raw || !inet_ntop(node->ai_family, raw, text, sizeof text))
                    continue;
                OmHostAddress address{text, node->ai_family};
                // Both queries may carry the same address (CNAME chains).
                if (std::find(self->m_addresses.begin(), self->m_addresses.end(), address) == self->m_addresses.end())
                    self->m_addresses.push_back(address);
            }
            // A successful reply without a usable address still ends with an error text, so an
            // empty list is explained.
            self->finish(self->m_addresses.empty() ? "no address" : "");
        } else {
            self->finish(ares_strerror(status));
        }
        if (result)
            ares_freeaddrinfo(result);
    }

    void finish(const std::string& error)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_error = error;
    }

    ares_channel m_channel = nullptr;
    bool m_started = false;
    bool m_finished = false;
    std::vector<OmHostAddress> m_addresses;
    std::string m_error;
};

} // namespace

std::unique_ptr<OmHostLookup> OmHostLookup::start(const std::string& host)
{
    // Never returns null for a failed start: the object comes back already finished, with
    // started() false.
    return std::make_unique<AresHostLookup>(host);
}
