/*
 * Builds the access values that go on keychains and their items, and decides whether an access
 * already in place differs from a wanted one. createAccessRules makes its own trusted list from
 * paths, while createKeychainAccessRules takes a finished list, so its caller must first check
 * that createAccessListForApplications returned one. The builders only fill values in memory;
 * applying them to a keychain is left to the caller. The comparison folds both sides into maps
 * from application to authorizations, so the order of the entries does not affect it.
 */
#include "helper/VELKeyChainAccess.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "platform/keychain/KeychainStatus.h"
#include "platform/process/ProcFs.h"

#include <map>
#include <set>

namespace keychainhelper {

namespace {

using AuthorizationMap = std::map<std::string, std::set<std::string>>;

std::string joined(const std::set<std::string>& tags)
{
    std::string text;
    for (const std::string& tag : tags)
        text += (text.empty() ? "" : ",") + tag;
    return text;
}

// Going through a set sorts the tags and drops repeats, so "b", "a", "b" is logged as "a,b".
std::string joined(const std::vector<std::string>& tags)
{
    return joined(std::set<std::string>(tags.begin(), tags.end()));
}

// Adds to the map rather than replacing: an application named by two entries ends up with the
// union of their authorizations.
void getApplicationAuthorizations(AuthorizationMap& map, const OM::KeychainAcl& acl)
{
    // An entry without a list names no application, so it has nothing to add to the map.
    if (!acl.applications)
        return;
    for (const std::string& application : *acl.applications)
        map[application].insert(acl.authorizations.begin(), acl.authorizations.end());
}

void logAccessRules(const OM::KeychainAccess& access)
{
    for (const OM::KeychainAcl& acl : access.acls) {
        if (acl.applications)
            for (const std::string& application : *acl.applications)
                OM::Log(OM::LogDebug, "logAccessRules") << application;
        OM::Log(OM::LogDebug, "logAccessRules") << joined(acl.authorizations);
    }
}

} // namespace

std::optional<std::vector<std::string>> createAccessListForApplications(const std::vector<std::string>& paths)
{
    std::vector<std::string> trusted;
    std::string self;
    if (OM::ProcFs::readOwnExecutablePath(self) != 0 || self.empty()) {
        OM::Log record(OM::LogError, __func__);
        OM::appendOSStatus(record, "Failed to create trust for helper tool.", OM::errSecParam);
        return std::nullopt;
    }
    trusted.push_back(self);
    // The empty test must come first, because front() on an empty string is undefined. An embedded
    // NUL is refused since a C call would read "/bin/a\0b" as "/bin/a".
    for (const std::string& path : paths) {
        // An entry names an executable by its absolute path; anything else
        // could name a different file depending on who looks.
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
            OM::Log record(OM::LogError, __func__);
            record << "Failed to create trust for " << path << " ";
            OM::appendOSStatus(record, "status:", OM::errSecParam);
            // One bad path discards what was gathered: for "/opt/a" and "b", the helper and
            // "/opt/a" are already in the list, yet the caller gets nothing.
            return std::nullopt;
        }
        trusted.push_back(path);
    }
    return trusted;
}

std::optional<OM::KeychainAccess> createKeychainAccessRules(const std::vector<std::string>& trusted)
{
    OM::KeychainAccess access = OM::KeychainAccess::create(kAccessDescriptor);
    std::vector<OM::KeychainAcl> kept;
    for (OM::KeychainAcl& acl : access.acls) {
        // The entry is edited by reference before it is copied into the kept ones, so the copies
        // carry the trusted list too.
        acl.applications = trusted;
        acl.promptSelector = OM::kKeychainPromptInvalid;
        OM::Log(OM::LogDebug, __func__) << joined(acl.authorizations);
        // Only the owner entries stay: they decide who may change the access.
        if (acl.grants(OM::KeychainAuthorization::kChangeAcl))
            kept.push_back(acl);
    }
    access.acls = kept;
    // Added only after the filtering: this entry does not grant kChangeAcl, so the loop above
    // would have dropped it.
    OM::KeychainAcl keychainAcl;
    keychainAcl.applications = trusted;
    keychainAcl.description = kKeychainAclDescription;
    keychainAcl.promptSelector = OM::kKeychainPromptInvalid;
    keychainAcl.authorizations = {
        OM::KeychainAuthorization::kKeychainCreate,     OM::KeychainAuthorization::kKeychainDelete,
        OM::KeychainAuthorization::kKeychainItemRead,   OM::KeychainAuthorization::kKeychainItemInsert,
        OM::KeychainAuthorization::kKeychainItemModify, OM::KeychainAuthorization::kKeychainItemDelete};
    access.acls.push_back(keychainAcl);
    logAccessRules(access);
    return access;
}

std::optional<OM::KeychainAccess> createAccessRules(const std::vector<std::string>& paths)
{
    const std::optional<std::vector<std::string>> trusted = createAccessListForApplications(paths);
    if (!trusted)
        return std::nullopt;
    OM::KeychainAccess access = OM::KeychainAccess::create(kAccessDescriptor);
    // Unlike the access of a keychain file, no entry is filtered out here.
    for (OM::KeychainAcl& acl : access.acls) {
        acl.applications = *trusted;
        acl.promptSelector = OM::kKeychainPromptInvalid;
    }
    return access;
}

std::optional<OM::KeychainAccess> fillAccessRulesForAllApps()
{
    OM::KeychainAccess access = OM::KeychainAccess::create("OmVpn SecAccess To All Applications");
    for (OM::KeychainAcl& acl : access.acls) {
        // An entry that grants kChangeAcl and nothing else keeps its list, so opening the access
        // to all does not open the right to change it.
        if (acl.authorizations.size() == 1 && acl.authorizations.front() == OM::KeychainAuthorization::kChangeAcl)
            continue;
        // No list at all stands for every application, which is different from an empty list.
        acl.applications.reset();
        acl.promptSelector = OM::kKeychainPromptUnsigned;
    }
    OM::Log(OM::LogInfo, __func__) << "SecAccess for all apps ready";
    return access;
}

bool needAclUpdate(const OM::KeychainAccess* current, const OM::KeychainAccess* wanted)
{
    // Two missing accesses need no update; one missing on either side does.
    if (!current)
        return wanted != nullptr;
    if (!wanted)
        return true;
    // Entries are counted before they are merged, so the same authorizations split over two
    // entries instead of one already call for an update.
    if (current->acls.size() != wanted->acls.size())
        return true;
    AuthorizationMap have;
    AuthorizationMap want;
    for (size_t i = 0; i < current->acls.size(); ++i) {
        getApplicationAuthorizations(have, current->acls[i]);
        getApplicationAuthorizations(want, wanted->acls[i]);
    }
    if (have.size() != want.size()) {
        OM::Log(OM::LogInfo, __func__) << "application count changed";
        return true;
    }
    for (const auto& [application, tags] : have) {
        const auto found = want.find(application);
        // An application absent from the wanted side is compared with an empty set: if A holds "x"
        // now and only B should, "x" differs from nothing and the result is true.
        const std::set<std::string> wantedTags = found == want.end() ? std::set<std::string>() : found->second;
        if (tags != wantedTags) {
            OM::Log(OM::LogInfo, __func__) << application + " authorizations have changed: " + joined(tags) + " => "
                                                  + joined(wantedTags);
            return true;
        }
    }
    return false;
}

} // namespace keychainhelper
