/*
 * Puts one question to polkitd over D-Bus and turns whatever comes back into a PolkitAnswer.
 * polkitCheckAuthorization drives the steps in order: open a connection, name the check with a
 * random id, build the call, wait for the reply, read it. When the wait runs out, the same
 * connection and the same id are used to withdraw the check, so both must live until then. Helpers
 * report failure as a negative errno, as sd-bus does, and the caller alone maps that to a
 * PolkitResult.
 */
#include "platform/authorization/PolkitAuthority.h"

#include "platform/systembus/SystemBus.h"

#include <systemd/sd-bus.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace OM {
namespace {

constexpr const char* kService = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr uint32_t kAllowUserInteraction = 1;
// Withdrawing a question is one short call.
constexpr uint64_t kCancelUsec = 5 * 1000 * 1000;

// Sends what is still queued before closing, then drops the reference.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Starts out as SD_BUS_ERROR_NULL, so freeing it is valid even when no call ever filled it.
class BusError {
public:
    ~BusError() { sd_bus_error_free(&m_error); }
    sd_bus_error* get() { return &m_error; }
    // Expects a negative errno in r. The D-Bus error name wins, with its message after a colon if
    // there is one; only without a name is r itself put into words.
    std::string text(int r) const
    {
        if (m_error.name)
            return std::string(m_error.name) + (m_error.message ? std::string(": ") + m_error.message : std::string());
        return std::strerror(-r);
    }

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

// Names this check among the caller's, so it can be cancelled.
std::string cancellationId()
{
    uint8_t bytes[16] = {};
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each round
    // continues at the first unfilled byte. Any other failure ends the loop, and the bytes not
    // reached stay zero.
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    static const char digits[] = "0123456789abcdef";
    std::string id = "omvpn-";
    // High half first, so 0x3f becomes "3f"; 16 bytes give 32 digits, and with the six characters
    // of the prefix the id has 38.
    for (const uint8_t byte : bytes) {
        id += digits[byte >> 4];
        id += digits[byte & 0xf];
    }
    return id;
}

// Builds the arguments (sa{sv})sa{ss}us. Each step runs only if the one before succeeded, so r
// keeps the first error. On success the caller owns *out; on failure *out is left as it was.
int buildCheck(sd_bus* bus, const std::string& actionId, const PolkitSubject& subject, uint32_t flags,
               const std::string& cancellation, sd_bus_message** out)
{
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, kService, kPath, kInterface, "CheckAuthorization");
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'r', "sa{sv}");
    if (r >= 0)
        r = sd_bus_message_append(message, "s", "unix-process");
    // The values travel as variadic arguments, so each must have exactly the width its type letter
    // names; hence the casts for "u" and "i".
    if (r >= 0)
        r = sd_bus_message_append(message, "a{sv}", 3, "pid", "u", static_cast<uint32_t>(subject.pid), "start-time",
                                  "t", subject.startTime, "uid", "i", static_cast<int32_t>(subject.uid));
    if (r >= 0)
        r = sd_bus_message_close_container(message);
    // No details: the action's own message is the question asked.
    if (r >= 0)
        r = sd_bus_message_append(message, "sa{ss}us", actionId.c_str(), 0, flags, cancellation.c_str());
    // Drops the half-built message; message is still null if creating it failed, which unref
    // accepts.
    if (r < 0) {
        sd_bus_message_unref(message);
        return r;
    }
    *out = message;
    return 0;
}

// Reads (bba{ss}): whether authorized, whether a challenge would authorize,
// and whether the person dismissed the question.
int readResult(sd_bus_message* reply, bool& authorized, bool& challenge, bool& dismissed)
{
    // sd-bus stores a "b" in an int, not in a bool, so reading straight into the bool parameters
    // would write past them.
    int isAuthorized = 0;
    int isChallenge = 0;
    int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
    if (r >= 0)
        r = sd_bus_message_read(reply, "bb", &isAuthorized, &isChallenge);
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "{ss}");
    dismissed = false;
    while (r >= 0) {
        const char* key = nullptr;
        const char* value = nullptr;
        // Returns 0 at the end of the array, the normal way out of the loop, and a negative value
        // for a malformed reply. The strings belong to the reply.
        r = sd_bus_message_read(reply, "{ss}", &key, &value);
        if (r <= 0)
            break;
        if (std::strcmp(key, "polkit.dismissed") == 0 && value && *value)
            dismissed = true;
    }
    if (r < 0)
        return r;
    authorized = isAuthorized != 0;
    challenge = isChallenge != 0;
    return 0;
}

// Withdraws the check named `cancellation` (the agent's question goes away
// with it); bounded, and its answer changes nothing.
void cancelCheck(sd_bus* bus, const std::string& cancellation)
{
    sd_bus_message* built = nullptr;
    if (sd_bus_message_new_method_call(bus, &built, kService, kPath, kInterface, "CancelCheckAuthorization") < 0)
        return;
    // Owned from here on, so the early return below releases it.
    const Message call(built);
    if (sd_bus_message_append(call.get(), "s", cancellation.c_str()) < 0)
        return;
    BusError ignored;
    sd_bus_message* reply = nullptr;
    // Waits up to 5 s for the reply, so a check that timed out can return that much later than its
    // limit.
    sd_bus_call(bus, call.get(), kCancelUsec, ignored.get(), &reply);
    sd_bus_message_unref(reply);
}

} // namespace

PolkitAnswer polkitCheckAuthorization(const std::string& actionId, const PolkitSubject& subject,
                                      bool allowUserInteraction, std::chrono::milliseconds limit)
{
    // Starts as Unreachable, which is why the branch for a bus that cannot be opened sets only the
    // detail.
    PolkitAnswer answer;
    // 4 s becomes 4000000. The limit should be above zero, since sd_bus_call takes 0 as its
    // default timeout.
    const uint64_t limitUsec = static_cast<uint64_t>(std::chrono::microseconds(limit).count());
    sd_bus* opened = nullptr;
    int r = SystemBus::open(&opened, limitUsec);
    if (r < 0) {
        answer.detail = "no system bus at " + SystemBus::address() + ": " + std::strerror(-r);
        return answer;
    }
    const Bus bus(opened);
    const std::string cancellation = cancellationId();
    sd_bus_message* built = nullptr;
    const uint32_t flags = allowUserInteraction ? kAllowUserInteraction : 0;
    r = buildCheck(bus.get(), actionId, subject, flags, cancellation, &built);
    if (r < 0) {
        answer.result = PolkitResult::Failed;
        answer.detail = std::string("cannot build the question: ") + std::strerror(-r);
        return answer;
    }
    const Message call(built);
    BusError error;
    sd_bus_message* replied = nullptr;
    r = sd_bus_call(bus.get(), call.get(), limitUsec, error.get(), &replied);
    // Owned before r is looked at, so each return below releases it; null when the call failed.
    const Message reply(replied);
    // Has to come before the general r < 0 branch, which would report the timeout as Unreachable
    // or Failed.
    if (r == -ETIMEDOUT) {
        // Nobody answered in time: the agent's question goes away with the check.
        cancelCheck(bus.get(), cancellation);
        answer.result = PolkitResult::TimedOut;
        answer.detail = "no answer within " + std::to_string(limit.count()) + " ms";
        return answer;
    }
    if (r < 0) {
        // With no owner for polkit's name, the bus itself answers with an error; that counts as
        // Unreachable, as does a failure with no error name. An error of another name, such as
        // polkitd's for an unknown action, is Failed.
        const bool absent = sd_bus_error_has_name(error.get(), SD_BUS_ERROR_SERVICE_UNKNOWN)
            || sd_bus_error_has_name(error.get(), SD_BUS_ERROR_NAME_HAS_NO_OWNER)
            || sd_bus_error_has_name(error.get(), SD_BUS_ERROR_NO_REPLY) || !error.get()->name;
        answer.result = absent ? PolkitResult::Unreachable : PolkitResult::Failed;
        answer.detail = error.text(r);
        return answer;
    }
    bool authorized = false;
    bool challenge = false;
    bool dismissed = false;
    r = readResult(reply.get(), authorized, challenge, dismissed);
    if (r < 0) {
        answer.result = PolkitResult::Failed;
        answer.detail = std::string("unreadable answer: ") + std::strerror(-r);
        return answer;
    }
    // The order matters: a dismissed question is reported as such even if the reply also has the
    // challenge bit. With only that bit set, the result is ChallengeNeeded if interaction was not
    // allowed and NoAgent if it was; with nothing set it is NotAuthorized.
    if (authorized)
        answer.result = PolkitResult::Authorized;
    else if (dismissed)
        answer.result = PolkitResult::Dismissed;
    else if (challenge && !allowUserInteraction)
        answer.result = PolkitResult::ChallengeNeeded;
    else if (challenge)
        // polkitd answers a question it could have asked with "a challenge
        // would do" only when no agent was there to ask it.
        answer.result = PolkitResult::NoAgent;
    else
        answer.result = PolkitResult::NotAuthorized;
    return answer;
}

} // namespace OM
