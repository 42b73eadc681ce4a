// Authorization: a reference that speaks for one process when it asks for a
// named right.
//
// A client makes a reference for itself (create) and sends its external
// form, 32 opaque bytes, along with a command. The server turns those bytes
// back into a reference (createFromExternalForm) that speaks for the peer as
// the connection identified it: the credentials and the process captured
// when the peer connected, never anything the bytes claim. The bytes carry
// no authority of their own; a client cannot make itself more than it is by
// sending other ones.
//
// copyRights asks for a right: its rule comes from the rights database
// (AuthorizationDatabase), or the default rule for a right the database
// does not define. The rules:
//   "allow"               everyone
//   "deny"                no one
//   "authenticate-admin"  root without asking; anyone else only as polkit
//                         decides for the subject's process (the right's
//                         action, which the set-up installs, PolkitActions):
//                         with interaction allowed the desktop's
//                         authentication agent asks for an administrator's
//                         password, and the answer comes when the person
//                         gave it, or after kInteractiveAuthorizationLimit
//                         (the question then withdrawn)
// Any other rule denies.
//
// A reference is immutable apart from the rights it has been granted, which
// it remembers (guarded by its own lock), so copyRights without
// kAuthorizationFlagExtendRights succeeds only for a right granted before.
#pragma once

#include "platform/authorization/AuthorizationStatus.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>

namespace OM {

constexpr size_t kAuthorizationExternalFormLength = 32;
using AuthorizationExternalForm = std::array<uint8_t, kAuthorizationExternalFormLength>;

// How long an administrator's answer may take: the time to notice the
// question, find the password and type it.
constexpr std::chrono::minutes kInteractiveAuthorizationLimit{5};
// A question polkit decides without asking anyone.
constexpr std::chrono::seconds kAuthorizationLookupLimit{25};

// Whom a reference speaks for.
struct AuthorizationSubject {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // The process, named by its pid and its start (clock ticks since boot,
    // as /proc reports it): polkit asks about that process and no other
    // that may hold the pid later. -1: none known.
    pid_t pid = -1;
    uint64_t startTime = 0;
};

class Authorization {
public:
    // A reference for this process (its real user and group) with a fresh
    // random external form.
    static AuthorizationStatus create(std::shared_ptr<Authorization>& out);
    // A reference for `peer`, made from the external form a peer sent.
    // errAuthorizationInvalidRef unless exactly 32 bytes are given.
    static AuthorizationStatus createFromExternalForm(const uint8_t* bytes, size_t length,
                                                      const AuthorizationSubject& peer,
                                                      std::shared_ptr<Authorization>& out);

    AuthorizationStatus makeExternalForm(AuthorizationExternalForm& out) const;
    const AuthorizationSubject& subject() const { return m_subject; }

    // Asks for one right. errAuthorizationSuccess when granted,
    // errAuthorizationDenied when the rule refuses the subject (or the right
    // was never granted and the flags do not allow extending),
    // errAuthorizationCanceled when the person asked dismissed the question
    // or gave no answer in time, errAuthorizationInteractionNotAllowed when
    // only a question would grant it and kAuthorizationFlagInteractionAllowed
    // is not given or no authentication agent is there to ask it,
    // errAuthorizationInternal when polkit cannot be reached,
    // errAuthorizationInvalidSet for an empty name, errAuthorizationInvalidFlags
    // for flags this module does not know. May block while a person is asked.
    AuthorizationStatus copyRights(const std::string& rightName, uint32_t flags);

    // Whether the subject is root, the one subject an administrator's right
    // is granted to without asking (who else is one, polkit decides when it
    // asks).
    bool isAdministrator() const;

    Authorization(const AuthorizationSubject& subject, const AuthorizationExternalForm& form)
        : m_subject(subject), m_form(form)
    {
    }

private:
    // The right as polkit decides it for the subject's process.
    AuthorizationStatus askPolkit(const std::string& rightName, bool interactionAllowed) const;

    const AuthorizationSubject m_subject;
    const AuthorizationExternalForm m_form;
    std::mutex m_mutex;
    std::set<std::string> m_granted;
};

} // namespace OM
