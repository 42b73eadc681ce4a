// Whether an ACL file or folder can be trusted: an entry that a local user
// other than root or the process's own user can write would let that user
// add a key that may sign updates.
#pragma once

namespace OMKora2 {

// True when the path exists, belongs to root or to the process's user, and
// neither its group nor others may write it.
bool AclPlaceIsTrusted(const wchar_t* path);

} // namespace OMKora2
