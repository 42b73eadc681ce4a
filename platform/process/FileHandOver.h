// handOverFileAs: puts a file of ours into a folder that belongs to another
// user, with that user's rights.
//
// Root writing into a user's folder would follow whatever links the user
// placed there and could overwrite any file on the system. Instead a child
// process takes the user's identity (uid, primary group, no other groups),
// opens the folder without following a link at its last step and creates
// the file there; it then copies the source's bytes. The result is the
// user's own file in the user's own folder, or nothing.
//
// What is under the name already is either left alone (the hand-over fails)
// or replaced: the copy is then made under a new name of its own and renamed
// over the old entry, which swaps the entry itself (a link is replaced, never
// followed) and only with what the user could do anyway; a folder under the
// name stays, and the hand-over fails.
#pragma once

#include <sys/types.h>

#include <string>

namespace OM {

enum class ExistingFile { Keep, Replace };

// 0 on success, else the errno of the step that failed (ETIMEDOUT when the
// child did not end within the time limit).
int handOverFileAs(uid_t uid, gid_t gid, int sourceFd, const std::string& folder, const std::string& name,
                   mode_t mode, ExistingFile existing = ExistingFile::Keep);

} // namespace OM
