// handOverFileAs: puts a file of ours into a folder that belongs to another
// user, with that user's rights.
//
// Root writing into a user's folder would follow whatever links the user
// placed there and could overwrite any file on the system. Instead a child
// process takes the user's identity (uid, primary group, no other groups),
// opens the folder without following a link at its last step and creates
// the copy there, under a new name of its own ("." + name + "." + a random
// number) that nothing else holds; it then copies the source's bytes and
// moves the copy to its name. The result is the user's own file in the
// user's own folder, or nothing.
//
// What is under the name already is either left alone (the hand-over fails)
// or replaced: the rename swaps the entry itself (a link is replaced, never
// followed) and only with what the user could do anyway; a folder under the
// name stays, and the hand-over fails.
//
// The child runs as the user, so the user may stop or kill it. A child that
// does not end within the time limit is killed, and one that ended by a
// signal left its copy half-written: the copy is then removed by another
// child as the user, so no partial file stays in the user's folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace OM {

enum class ExistingFile { Keep, Replace };

constexpr std::chrono::milliseconds kHandOverLimit{60 * 1000};

// 0 on success, else the errno of the step that failed (ETIMEDOUT when the
// child did not end within `limit`, EINTR when a signal ended it).
int handOverFileAs(uid_t uid, gid_t gid, int sourceFd, const std::string& folder, const std::string& name,
                   mode_t mode, ExistingFile existing = ExistingFile::Keep,
                   std::chrono::milliseconds limit = kHandOverLimit);

} // namespace OM
