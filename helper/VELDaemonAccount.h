// The engine service's own system account: a user without login shell or
// password, with a group of its own, and its home folder. The helper
// creates or repairs both records whenever it sets up the engine service.
//
// findFreeId picks an id: the one the named record already has, else the
// lowest id no record of the type uses. createDaemonUserAndGroup writes the
// records through the directory writer (platform/directory). Steps on
// records this run creates, or on a user whose home moves, are strict: the
// first failure ends the run, removes the records this run created (never
// ones that were there before) and leaves "LastUpdateAttemptFailed" true in
// the helper's settings. Steps on records that were there already only warn.
//
// Homes are compared as folders, not texts: a stored home naming the
// same folder in another form (without its trailing "/", through a link) is
// no move. A move copies the old folder to the new place, then removes the
// old one; it never removes the folder it copies from, nor a folder inside
// or around the other, nor a folder the account does not own.
#pragma once

#include "platform/directory/DirectoryWriter.h"

#include <memory>
#include <string>

class VELSettingsDelegate;

// The id of the record `name` of the type (existed set), else the lowest id
// from 1 to `highestId` that no record uses; -1 when the records cannot be
// listed or every id is taken.
int findFreeId(const std::string& name, OM::DirectoryRecordType type, unsigned highestId, bool& existed);

// The system group ids the daemon account's group (and the product's
// other group, VELClientGroup) are taken from, the lowest free first.
constexpr unsigned kHighestDaemonGroupId = 499;

struct VELDaemonAccountEnvironment {
    OM::DirectoryTools tools;
    std::shared_ptr<VELSettingsDelegate> settings;
};
// The host's account tools and the process-wide helper settings.
VELDaemonAccountEnvironment hostDaemonAccountEnvironment();

bool createDaemonUserAndGroup(const std::string& user, const std::string& group, const std::string& homeFolder);
bool createDaemonUserAndGroup(const VELDaemonAccountEnvironment& environment, const std::string& user,
                              const std::string& group, const std::string& homeFolder);
