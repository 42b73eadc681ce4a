// Authorization: a reference that speaks for one process when it asks for a
// named right.
//
// A client makes a reference for itself (create) and sends its external
// form, 32 opaque bytes, along with a command. The server turns those bytes
// back into a reference (createFromExternalForm) that speaks for the peer as
// the connection identified it: the credentials captured when the peer
// connected, never anything the bytes claim. The bytes carry no authority of
// their own; a client cannot make itself more than it is by sending other
// ones.
//
// copyRights asks for a right: its rule comes from the rights database
// (AuthorizationDatabase), or the default rule for a right the database
// does not define. The rules:
//   "allow"               everyone
//   "deny"                no one
//   "authenticate-admin"  root, or a member of the administrators' group
//                         (kAdminGroupName; primary or listed)
// Any other rule denies. No dialog is ever shown: an administrator is
// recognised by the credentials alone, and anyone else is denied.
//
// A reference is immutable apart from the rights it has been granted, which
// it remembers (guarded by its own lock), so copyRights without
// kAuthorizationFlagExtendRights succeeds only for a right granted before.
#pragma once

#include "platform/authorization/AuthorizationStatus.h"

#include <array>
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

// The administrators' group of "authenticate-admin".
constexpr const char* kAdminGroupName = "admin";

// Whom a reference speaks for.
struct AuthorizationSubject {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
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
    // errAuthorizationInvalidSet for an empty name, errAuthorizationInvalidFlags
    // for flags this module does not know.
    AuthorizationStatus copyRights(const std::string& rightName, uint32_t flags);

    // Whether the subject is root or an administrator, as "authenticate-admin"
    // decides it.
    bool isAdministrator() const;

    Authorization(const AuthorizationSubject& subject, const AuthorizationExternalForm& form)
        : m_subject(subject), m_form(form)
    {
    }

private:
    const AuthorizationSubject m_subject;
    const AuthorizationExternalForm m_form;
    std::mutex m_mutex;
    std::set<std::string> m_granted;
};

} // namespace OM
