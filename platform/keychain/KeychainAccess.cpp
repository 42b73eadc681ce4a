/*
 * Builds the standard accesses and decides which executables may read a secret. allowsReading goes
 * through an access's entries and asks each first whether it trusts the caller, then whether it
 * grants a tag from kReadingTags. No state is shared between calls; create without a list also
 * looks up the path of the running executable.
 */
#include "platform/keychain/KeychainAccess.h"

#include "platform/process/ProcFs.h"

#include <algorithm>

namespace OM {

namespace {

// Tags that let an application have the secret itself.
const char* const kReadingTags[] = {KeychainAuthorization::kAny, KeychainAuthorization::kDecrypt,
                                    KeychainAuthorization::kExportClear};

} // namespace

bool KeychainAcl::grants(const std::string& authorization) const
{
    return std::find(authorizations.begin(), authorizations.end(), authorization) != authorizations.end();
}

// Paths are compared as exact text. An empty path passes an entry without a list but fails one
// with a list, even if that list holds an empty text.
bool KeychainAcl::trusts(const std::string& executable) const
{
    if (!applications)
        return true;
    return !executable.empty() && std::find(applications->begin(), applications->end(), executable) != applications->end();
}

bool KeychainAcl::operator==(const KeychainAcl& other) const
{
    // Lists compare element by element, so the same tags in another order make two entries
    // unequal.
    return applications == other.applications && description == other.description
           && promptSelector == other.promptSelector && authorizations == other.authorizations;
}

KeychainAccess KeychainAccess::create(const std::string& descriptor,
                                      const std::optional<std::vector<std::string>>& trusted)
{
    std::vector<std::string> applications;
    if (trusted) {
        applications = *trusted;
    } else {
        // If the own path can't be read, the list stays empty and the first two entries trust
        // nobody, rather than everybody.
        std::string self;
        if (ProcFs::readOwnExecutablePath(self) == 0 && !self.empty())
            applications.push_back(self);
    }
    KeychainAccess access;
    access.descriptor = descriptor;
    KeychainAcl owner;
    owner.applications = applications;
    owner.description = descriptor;
    owner.authorizations = {KeychainAuthorization::kChangeAcl};
    KeychainAcl use;
    use.applications = applications;
    use.description = descriptor;
    use.authorizations = {KeychainAuthorization::kDecrypt,      KeychainAuthorization::kDerive,
                          KeychainAuthorization::kExportClear,  KeychainAuthorization::kExportWrapped,
                          KeychainAuthorization::kMac,          KeychainAuthorization::kSign};
    // applications stays unset here, which is what admits any executable.
    KeychainAcl open;
    open.description = descriptor;
    open.authorizations = {KeychainAuthorization::kEncrypt};
    access.acls = {owner, use, open};
    return access;
}

KeychainAccess KeychainAccess::trusting(const std::vector<std::string>& applications)
{
    KeychainAccess access = create("", applications);
    // Needed for the third entry, which create leaves open to all.
    for (KeychainAcl& acl : access.acls)
        acl.applications = applications;
    return access;
}

bool KeychainAccess::allowsReading(const std::string& executable) const
{
    if (acls.empty())
        return true;
    // One entry must both trust the caller and grant the tag; two entries that each do half don't
    // add up.
    for (const KeychainAcl& acl : acls) {
        if (!acl.trusts(executable))
            continue;
        for (const char* tag : kReadingTags)
            if (acl.grants(tag))
                return true;
    }
    return false;
}

bool KeychainAccess::operator==(const KeychainAccess& other) const
{
    return descriptor == other.descriptor && acls == other.acls;
}

} // namespace OM
