/*
 * Turns logind's sleep signal into power events on a thread that polls the bus connection and an
 * eventfd. A signal goes from run() through the match handler, which checks its sender, to
 * onPrepareForSleep() and then the sink. start() uses the connection before the thread exists, and
 * afterwards only the thread does, until stop() has joined it. The delay lock's descriptor and the
 * pending flag have their own mutex, since allowPowerChange() may come from another thread.
 */
#include "platform/power/LogindPowerSource.h"

#include "common/Log.h"
#include "platform/systembus/SystemBus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// Bus calls answer in milliseconds; a bus that does not answer in this time
// is treated as gone rather than waited for.
constexpr uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;

// Takes sd-bus results, which are negated errno values; plain system calls below use
// strerror(errno) instead.
std::string errnoText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

// sd_bus_get_timeout() reports an absolute time on this same clock, so the two can be subtracted.
uint64_t monotonicUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

} // namespace

struct LogindPowerSource::Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* signalSlot = nullptr;
    // True while an Inhibit call awaits its answer, so that a second one is not sent.
    bool inhibitPending = false;
    std::string loginOwner; // unique name of logind's connection, once known

    ~Bus()
    {
        // A held slot keeps its bus object alive, so it is dropped first. It is null when start()
        // failed early, which the call accepts.
        sd_bus_slot_unref(signalSlot);
        if (bus) {
            // No flush: a bus that stopped reading must not hold up stop().
            sd_bus_close(bus);
            sd_bus_unref(bus);
        }
    }

    // True when `message` comes from the connection that owns logind's name
    // now. Asks the bus when the sender is not the one seen before, so a
    // restarted logind is followed and anyone else is refused.
    bool fromLogin(sd_bus_message* message)
    {
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender)
            return false;
        // The usual case, which costs no round trip to the bus.
        if (!loginOwner.empty() && loginOwner == sender)
            return true;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* owner = nullptr;
        // A blocking call on the power thread, bounded by the call timeout given when the bus was
        // opened.
        int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", &error, &reply, "s", kLoginName);
        if (r >= 0)
            r = sd_bus_message_read(reply, "s", &owner);
        // `owner` points into the reply, so it must be copied before the reply is released.
        if (r >= 0 && owner)
            loginOwner = owner;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        // If the lookup failed, loginOwner still holds the old name, which already differed from
        // the sender, so the message is refused.
        return !loginOwner.empty() && loginOwner == sender;
    }
};

LogindPowerSource::LogindPowerSource() = default;

LogindPowerSource::~LogindPowerSource()
{
    stop();
}

std::string LogindPowerSource::systemBusAddress()
{
    return SystemBus::address();
}

bool LogindPowerSource::start(Sink sink)
{
    // Makes a repeated start() a restart; on a source that was never started it changes nothing.
    stop();
    const std::string address = systemBusAddress();
    // Stays local until every step has succeeded, so an early return closes the connection and
    // leaves m_bus null.
    auto bus = std::make_unique<Bus>();
    int r = SystemBus::open(&bus->bus, kCallTimeoutUsec);
    if (r < 0) {
        OMLOG(OM::LogInfo) << "No system bus at " << address << " (" << errnoText(r)
                           << "), sleep and wake notifications are off";
        return false;
    }
    // The bus routes the signal only from the owner of logind's name; the
    // handler checks again for signals sent straight to us.
    r = sd_bus_match_signal(
        bus->bus, &bus->signalSlot, kLoginName, kLoginPath, kManager, "PrepareForSleep",
        [](sd_bus_message* message, void* self, sd_bus_error*) -> int {
            auto* source = static_cast<LogindPowerSource*>(self);
            if (!source->m_bus->fromLogin(message)) {
                OM::Log(OM::LogWarning, "PrepareForSleep") << "Ignored a sleep notice from " << (sd_bus_message_get_sender(message) ?: "?")
                                      << ", which is not logind";
                return 0;
            }
            // Must be an int: sd-bus stores a "b" value as an int, which would overrun a bool.
            int sleeping = 0;
            if (sd_bus_message_read(message, "b", &sleeping) < 0) {
                OM::Log(OM::LogWarning, "PrepareForSleep") << "Ignored a malformed sleep notice";
                return 0;
            }
            source->onPrepareForSleep(sleeping != 0);
            return 0;
        },
        this);
    if (r < 0) {
        OMLOG(OM::LogWarning) << "Cannot watch the system bus for sleep notices (" << errnoText(r)
                              << "), sleep and wake notifications are off";
        return false;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        OMLOG(OM::LogWarning) << "Cannot create the power thread's wake handle: " << std::strerror(errno);
        return false;
    }
    // The sink and the bus have to be in place before the thread starts, since its handlers use
    // both without a lock.
    m_sink = std::move(sink);
    m_bus = std::move(bus);
    // Only queues the call; the answer is handled later in run(), so start() does not wait for
    // logind.
    requestInhibitor();
    m_thread = std::thread([this] { run(); });
    return true;
}

void LogindPowerSource::stop()
{
    // Also true when the thread ended by itself after losing the bus, as it still has to be
    // joined.
    if (m_thread.joinable()) {
        // Set before the write, so that the woken thread finds it true.
        m_stopping = true;
        const uint64_t one = 1;
        // EAGAIN means the counter is full, so the eventfd is readable already and the thread
        // wakes anyway.
        if (write(m_wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
            OMLOG(OM::LogWarning) << "Cannot wake the power thread: " << std::strerror(errno);
        // Waits for a sink call in progress, so the sink must not call stop() itself.
        m_thread.join();
    }
    m_bus.reset();
    releaseInhibitor();
    {
        std::lock_guard<std::mutex> lock(m_inhibitorMutex);
        m_sleepPending = false;
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_wakeFd = -1;
    m_sink = nullptr;
    // Cleared only after the join; earlier, the thread could miss it and keep running.
    m_stopping = false;
}

void LogindPowerSource::allowPowerChange()
{
    std::lock_guard<std::mutex> lock(m_inhibitorMutex);
    // An answer that comes after the wake notice finds nothing pending, so it cannot drop the lock
    // held for the next sleep.
    if (!m_sleepPending)
        return;
    m_sleepPending = false;
    if (m_inhibitorFd >= 0) {
        close(m_inhibitorFd);
        m_inhibitorFd = -1;
        OMLOG(OM::LogDebug) << "Sleep notice handled, sleep delay lock released";
    }
}

void LogindPowerSource::run()
{
    sd_bus* bus = m_bus->bus;
    while (!m_stopping) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            OMLOG(OM::LogWarning) << "System bus connection lost (" << errnoText(r)
                                  << "), sleep and wake notifications are off";
            break;
        }
        // Goes round until nothing is left to handle, because messages sd-bus has already read
        // into its queue would not make poll() return.
        if (r > 0)
            continue;
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            OMLOG(OM::LogWarning) << "System bus connection lost (" << errnoText(events)
                                  << "), sleep and wake notifications are off";
            break;
        }
        int timeoutMs = -1;
        uint64_t until = 0;
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            const uint64_t now = monotonicUsec();
            // Rounds up so the poll does not end just short of the deadline and spin: 1500
            // microseconds left gives 2 ms. The cap of 60000 keeps the value within int; waking
            // early merely repeats the loop.
            timeoutMs = until > now ? int(std::min<uint64_t>((until - now + 999) / 1000, 60000)) : 0;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), short(events), 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            OMLOG(OM::LogWarning) << "Waiting on the system bus failed: " << std::strerror(errno);
            break;
        }
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter; otherwise the descriptor would stay readable.
            uint64_t count = 0;
            (void)!read(m_wakeFd, &count, sizeof count);
        }
    }
    // Without a bus nobody hears the next sleep notice; a delay lock would
    // only hold the machine up for nothing.
    if (!m_stopping)
        releaseInhibitor();
}

void LogindPowerSource::onPrepareForSleep(bool sleeping)
{
    if (sleeping) {
        {
            // Set before the sink runs, since the sink may call allowPowerChange() before it
            // returns. The mutex is released first because that call takes it too.
            std::lock_guard<std::mutex> lock(m_inhibitorMutex);
            m_sleepPending = true;
        }
        m_sink(PowerEvent::WillSleep);
        return;
    }
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(m_inhibitorMutex);
        m_sleepPending = false;
        // Still held when the sleep was called off before the owner answered; that lock then
        // serves for the next sleep.
        held = m_inhibitorFd >= 0;
    }
    if (!held)
        requestInhibitor();
    m_sink(PowerEvent::PoweredOn);
}

void LogindPowerSource::requestInhibitor()
{
    if (m_bus->inhibitPending)
        return;
    const std::string who = program_invocation_short_name;
    // No slot is kept, so sd-bus ties the pending call to the connection, and it goes when the bus
    // does.
    const int r = sd_bus_call_method_async(
        m_bus->bus, nullptr, kLoginName, kLoginPath, kManager, "Inhibit",
        [](sd_bus_message* reply, void* self, sd_bus_error*) -> int {
            auto* source = static_cast<LogindPowerSource*>(self);
            // Cleared before the reply is examined, so a refused or malformed answer does not
            // block the request on the next wake.
            source->m_bus->inhibitPending = false;
            if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
                OM::Log(OM::LogWarning, "Inhibit") << "Cannot take a sleep delay lock: " << (error->name ?: "")
                                      << ": " << (error->message ?: "");
                return 0;
            }
            int fd = -1;
            if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
                OM::Log(OM::LogWarning, "Inhibit") << "Cannot take a sleep delay lock: malformed reply";
                return 0;
            }
            // The reply carries logind's unique name, so later signals from it pass fromLogin()
            // without a lookup.
            if (const char* sender = sd_bus_message_get_sender(reply))
                source->m_bus->loginOwner = sender;
            // The reply owns its descriptor; keep a copy of our own.
            source->inhibitorReceived(fcntl(fd, F_DUPFD_CLOEXEC, 3));
            return 0;
        },
        this, "ssss", "sleep", who.c_str(), "Prepare the VPN connection for sleep", "delay");
    if (r < 0) {
        OMLOG(OM::LogWarning) << "Cannot ask for a sleep delay lock: " << errnoText(r);
        return;
    }
    // Setting this after the call is soon enough, as the answer is dispatched only by
    // sd_bus_process() on the power thread.
    m_bus->inhibitPending = true;
}

// Takes ownership of `fd`. A negative value means the duplication failed, and errno is still the
// one it left.
void LogindPowerSource::inhibitorReceived(int fd)
{
    if (fd < 0) {
        OMLOG(OM::LogWarning) << "Cannot keep the sleep delay lock: " << std::strerror(errno);
        return;
    }
    std::lock_guard<std::mutex> lock(m_inhibitorMutex);
    // A second lock would overwrite the first descriptor and leak it, and one that arrives during
    // stop() is no longer wanted.
    if (m_inhibitorFd >= 0 || m_stopping) {
        close(fd);
        return;
    }
    m_inhibitorFd = fd;
    OMLOG(OM::LogDebug) << "Sleep delay lock taken";
}

void LogindPowerSource::releaseInhibitor()
{
    std::lock_guard<std::mutex> lock(m_inhibitorMutex);
    if (m_inhibitorFd >= 0)
        close(m_inhibitorFd);
    m_inhibitorFd = -1;
}
