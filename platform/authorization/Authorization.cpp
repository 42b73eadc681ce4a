/*
 * Creates references that tie a subject to 32 opaque bytes, and decides whether that subject gets
 * a named right. A request first looks among the rights already granted, then takes the rule from
 * AuthorizationDatabase, and turns to polkit only for a non-root subject under
 * "authenticate-admin". Successful answers are remembered in the reference unless the flags say
 * otherwise. The mutex guards just that set of grants and is not held during the database read or
 * the polkit question, which can take minutes.
 */
#include "platform/authorization/Authorization.h"

#include "common/Log.h"
#include "platform/authorization/AuthorizationDatabase.h"
#include "platform/authorization/PolkitAuthority.h"
#include "platform/process/ProcFs.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace OM {
namespace {

// The five flags are bits 0 to 4, together 31. A request with 32 set is refused whole, so a caller
// learns that a flag is not understood.
constexpr uint32_t kKnownFlags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights
    | kAuthorizationFlagPartialRights | kAuthorizationFlagDestroyRights | kAuthorizationFlagPreAuthorize;

// Fills the whole buffer or fails. getrandom may return fewer bytes than asked, so after 20 of 32
// the next call asks for the remaining 12 at offset 20; an interrupted call is repeated.
bool randomBytes(uint8_t* data, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(data + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

} // namespace

AuthorizationStatus Authorization::create(std::shared_ptr<Authorization>& out)
{
    // Cleared first, so a caller that ignores the status finds a null pointer and not an earlier
    // reference.
    out.reset();
    AuthorizationExternalForm form{};
    if (!randomBytes(form.data(), form.size())) {
        OMLOG(LogError) << "no random bytes for an authorization, errno " << errno;
        return errAuthorizationInternal;
    }
    AuthorizationSubject self{::getuid(), ::getgid(), ::getpid(), 0};
    // A pid without its start time could later name another process. With -1 the reference still
    // works for root and for "allow" rights, while askPolkit denies.
    if (ProcFs::readStartTicks(self.pid, self.startTime) != 0)
        self.pid = -1; // no process polkit could be asked about
    out = std::make_shared<Authorization>(self, form);
    return errAuthorizationSuccess;
}

AuthorizationStatus Authorization::createFromExternalForm(const uint8_t* bytes, size_t length,
                                                          const AuthorizationSubject& peer,
                                                          std::shared_ptr<Authorization>& out)
{
    out.reset();
    if (bytes == nullptr || length != kAuthorizationExternalFormLength)
        return errAuthorizationInvalidRef;
    if (peer.uid == static_cast<uid_t>(-1))
        return errAuthorizationInvalidRef; // a peer nobody identified speaks for no one
    AuthorizationExternalForm form{};
    // The exact length check above is what keeps this copy inside the array. The bytes are only
    // stored; the subject comes from peer alone.
    std::copy(bytes, bytes + length, form.begin());
    out = std::make_shared<Authorization>(peer, form);
    return errAuthorizationSuccess;
}

AuthorizationStatus Authorization::makeExternalForm(AuthorizationExternalForm& out) const
{
    out = m_form;
    return errAuthorizationSuccess;
}

bool Authorization::isAdministrator() const
{
    return m_subject.uid == 0;
}

AuthorizationStatus Authorization::askPolkit(const std::string& rightName, bool interactionAllowed) const
{
    // Denied, not an internal error: polkit judges a process, and this subject has none to
    // present.
    if (m_subject.pid <= 0) {
        OMLOG(LogWarning) << "no process to ask polkit about for " << rightName;
        return errAuthorizationDenied;
    }
    // The limit follows the kind of question: 300000 ms when a person may have to answer, 25000 ms
    // when polkit decides alone.
    const PolkitAnswer answer =
        polkitCheckAuthorization(rightName, {m_subject.pid, m_subject.startTime, m_subject.uid}, interactionAllowed,
                                 interactionAllowed ? std::chrono::milliseconds(kInteractiveAuthorizationLimit)
                                                    : std::chrono::milliseconds(kAuthorizationLookupLimit));
    // Each result returns its own status except Unreachable, which leaves the switch for the
    // internal error below, so callers can tell a refusal from a polkit that could not be asked.
    switch (answer.result) {
    case PolkitResult::Authorized:
        return errAuthorizationSuccess;
    case PolkitResult::NotAuthorized:
        return errAuthorizationDenied;
    case PolkitResult::ChallengeNeeded:
        return errAuthorizationInteractionNotAllowed;
    case PolkitResult::NoAgent:
        OMLOG(LogWarning) << "no authentication agent to ask for " << rightName << " for pid " << m_subject.pid;
        return errAuthorizationInteractionNotAllowed;
    case PolkitResult::Dismissed:
        return errAuthorizationCanceled;
    case PolkitResult::TimedOut:
        OMLOG(LogWarning) << "no answer to " << rightName << " for pid " << m_subject.pid << ": " << answer.detail;
        return errAuthorizationCanceled;
    case PolkitResult::Failed:
        OMLOG(LogWarning) << "polkit refused the question of " << rightName << " for pid " << m_subject.pid << ": "
                          << answer.detail;
        return errAuthorizationDenied;
    case PolkitResult::Unreachable:
        break;
    }
    OMLOG(LogError) << "polkit cannot be asked for " << rightName << ": " << answer.detail;
    return errAuthorizationInternal;
}

AuthorizationStatus Authorization::copyRights(const std::string& rightName, uint32_t flags)
{
    if (rightName.empty())
        return errAuthorizationInvalidSet;
    if ((flags & ~kKnownFlags) != 0)
        return errAuthorizationInvalidFlags;
    {
        // The braces end the lock before the slow work. Two threads may therefore evaluate the
        // same right at once; inserting it twice into the set does no harm.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_granted.count(rightName))
            return errAuthorizationSuccess;
    }
    if (!(flags & kAuthorizationFlagExtendRights))
        return errAuthorizationDenied;

    RightDefinition definition;
    // Denied from rightGet means that the right is not defined, not that it is refused, so the
    // default rule applies. A damaged database ends the request instead of falling back to that
    // rule.
    const AuthorizationStatus found = AuthorizationDatabase::rightGet(rightName, &definition);
    if (found == errAuthorizationDenied)
        definition.rule = AuthorizationDatabase::defaultRule();
    else if (found != errAuthorizationSuccess)
        return found;

    // Starting from denied makes "deny" and unknown rules end the same way; only the unknown ones
    // are logged.
    AuthorizationStatus status = errAuthorizationDenied;
    if (definition.rule == "allow")
        status = errAuthorizationSuccess;
    else if (definition.rule == "authenticate-admin")
        status = isAdministrator() ? errAuthorizationSuccess
                                   : askPolkit(rightName, (flags & kAuthorizationFlagInteractionAllowed) != 0);
    else if (definition.rule != "deny")
        OMLOG(LogWarning) << "right " << rightName << " has a rule we do not evaluate: " << definition.rule;
    if (status != errAuthorizationSuccess)
        return status;
    // With this flag the grant counts for this call only: a later call without
    // kAuthorizationFlagExtendRights finds nothing remembered.
    if (!(flags & kAuthorizationFlagDestroyRights)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_granted.insert(rightName);
    }
    return errAuthorizationSuccess;
}

} // namespace OM
