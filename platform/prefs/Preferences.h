// Preferences: the preferences store, one typed JSON file per domain and scope.
//
// Contract, modelled on the platform store the system was designed for:
// - A domain (an application id such as the bundle id) has one file per user
//   scope: any user (<domain>.json in OmPaths::preferencesAnyUser(), written
//   by root, readable by everyone) and current user (in
//   OmPaths::preferencesCurrentUser(), private to the user).
// - setValue/removeValue/setMultiple change this process's view at once but
//   reach the file only at synchronize(), which merges them into the newest
//   file contents under an exclusive lock and replaces the file atomically
//   (temp file, fsync, rename, fsync of the folder). Readers never lock: they
//   always see a whole old or a whole new file, never a torn one.
// - A synchronize() that fails keeps the changes pending, so a later call can
//   still write them; nothing is dropped silently.
// - Every value keeps its type (PrefValue); reading never fails: a missing
//   key, an unreadable or malformed file give "no value" and a log line.
// All functions are safe to call from any thread.
#pragma once

#include "platform/prefs/PrefValue.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace OM {

enum class PrefScope {
    AnyUser,
    CurrentUser,
};

class Preferences {
public:
    using ValueMap = std::map<std::string, PrefValue>;

    // Folder that holds the domain files of a scope.
    static std::string directory(PrefScope scope);
    // File of one domain; empty when the domain name cannot be a file name
    // (empty, ".", "..", containing '/' or NUL).
    static std::string domainPath(const std::string& domain, PrefScope scope);
    static bool isValidDomain(const std::string& domain);

    // The value as this process sees it: its own pending change first, then the file.
    static std::optional<PrefValue> copyValue(const std::string& key, const std::string& domain, PrefScope scope);
    // The application search list: the current user's value, else the any-user one.
    static std::optional<PrefValue> copyAppValue(const std::string& key, const std::string& domain);
    // Every value of the domain in that scope, pending changes applied.
    static ValueMap copyAll(const std::string& domain, PrefScope scope);

    static void setValue(const std::string& key, const PrefValue& value, const std::string& domain, PrefScope scope);
    static void removeValue(const std::string& key, const std::string& domain, PrefScope scope);
    // Sets and removes in one step; a key in both ends up removed.
    static void setMultiple(const ValueMap& set, const std::vector<std::string>& remove, const std::string& domain,
                            PrefScope scope);

    // Writes the pending changes of the domain to its file. True when there was
    // nothing to write or the new file is in place.
    static bool synchronize(const std::string& domain, PrefScope scope);
    // Removes the domain's file and this process's pending changes of it:
    // every value of the domain is gone. True when no file is left (also
    // when there was none).
    static bool deleteDomain(const std::string& domain, PrefScope scope);
    // Whether changes of the domain are waiting for synchronize().
    static bool hasPendingChanges(const std::string& domain, PrefScope scope);
    // Forgets the pending changes and the cached file contents of every domain
    // (a process that gives up on its changes, and tests).
    static void resetProcessState();
};

} // namespace OM
