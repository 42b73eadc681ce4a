// The engine service's own system account: a user without login shell or
// password, with a group of its own, and its home folder. The helper
// creates or repairs both records whenever it sets up the engine service.
//
// findFreeId picks an id: the one the named record already has, else a
// free one of Debian's ids for system accounts made at installation
// (100-999), from the top down as its own tools take them; an id a user
// holds as its primary group is no free group id, whether or not a group
// record names it. createDaemonUserAndGroup writes the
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

// Ids from `lowest` to `highest`, both included.
struct IdRange {
    unsigned lowest;
    unsigned highest;
};

// The ids the engine's account, its group and the product's other group
// (VELClientGroup) are taken from: those Debian gives system accounts made
// at installation. Below them lie the ids of Debian's own base accounts.
constexpr IdRange kSystemAccountIds{OM::kFirstSystemAccountId, OM::kLastSystemAccountId};

// The id of the record `name` of the type (existed set), else the highest id
// in `range` that no record uses (for groups: that no user has as its
// primary group either); -1 when the records cannot be listed or every id is
// taken.
int findFreeId(const std::string& name, OM::DirectoryRecordType type, IdRange range, bool& existed);

struct VELDaemonAccountEnvironment {
    OM::DirectoryTools tools;
    std::shared_ptr<VELSettingsDelegate> settings;
};
// The host's account tools and the process-wide helper settings.
VELDaemonAccountEnvironment hostDaemonAccountEnvironment();

bool createDaemonUserAndGroup(const std::string& user, const std::string& group, const std::string& homeFolder);
bool createDaemonUserAndGroup(const VELDaemonAccountEnvironment& environment, const std::string& user,
                              const std::string& group, const std::string& homeFolder);
