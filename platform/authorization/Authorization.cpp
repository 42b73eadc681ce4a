#include "platform/authorization/Authorization.h"

#include "common/Log.h"
#include "platform/authorization/AuthorizationDatabase.h"
#include "platform/directory/Directory.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace OM {
namespace {

constexpr uint32_t kKnownFlags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights
    | kAuthorizationFlagPartialRights | kAuthorizationFlagDestroyRights | kAuthorizationFlagPreAuthorize;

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
    out.reset();
    AuthorizationExternalForm form{};
    if (!randomBytes(form.data(), form.size())) {
        OMLOG(LogError) << "no random bytes for an authorization, errno " << errno;
        return errAuthorizationInternal;
    }
    out = std::make_shared<Authorization>(AuthorizationSubject{::getuid(), ::getgid()}, form);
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
    if (m_subject.uid == 0)
        return true;
    GroupAccount admins;
    if (!Directory::groupByName(kAdminGroupName, admins))
        return false;
    if (m_subject.gid == admins.gid)
        return true;
    UserAccount user;
    return Directory::userById(m_subject.uid, user) && Directory::isMember(user, admins);
}

AuthorizationStatus Authorization::copyRights(const std::string& rightName, uint32_t flags)
{
    if (rightName.empty())
        return errAuthorizationInvalidSet;
    if ((flags & ~kKnownFlags) != 0)
        return errAuthorizationInvalidFlags;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_granted.count(rightName))
            return errAuthorizationSuccess;
    }
    if (!(flags & kAuthorizationFlagExtendRights))
        return errAuthorizationDenied;

    RightDefinition definition;
    const AuthorizationStatus found = AuthorizationDatabase::rightGet(rightName, &definition);
    if (found == errAuthorizationDenied)
        definition.rule = AuthorizationDatabase::defaultRule();
    else if (found != errAuthorizationSuccess)
        return found;

    bool granted = false;
    if (definition.rule == "allow")
        granted = true;
    else if (definition.rule == "authenticate-admin")
        granted = isAdministrator();
    else if (definition.rule != "deny")
        OMLOG(LogWarning) << "right " << rightName << " has a rule we do not evaluate: " << definition.rule;
    if (!granted)
        return errAuthorizationDenied;
    if (!(flags & kAuthorizationFlagDestroyRights)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_granted.insert(rightName);
    }
    return errAuthorizationSuccess;
}

} // namespace OM
