// Removal of folders as root inside folders that other users own (their home
// folders), where any component of a path may be a link planted to redirect
// root's deletion elsewhere.
//
// The walk opens the start folder and then each component below it with
// O_NOFOLLOW|O_DIRECTORY, relative to the folder opened before, so no link at
// any level is ever followed; the contents are removed with unlinkat through
// the same descriptors. A link met on the way (at any component, the last one
// included) is removed as a link, and what it points at stays untouched. A
// component that is missing, or is a plain file where a folder should be,
// means there is nothing to remove.
#pragma once

#include <string>
#include <vector>

namespace OM {

struct TreeRemovalResult {
    enum class Outcome {
        Removed,   // something was there and is gone
        Absent,    // nothing was there (nothing changed)
        NotEmpty,  // removeEmptyFolderBelow: the folder holds something
        Failed,    // something could not be removed or opened
    };
    Outcome outcome = Outcome::Absent;
    std::string error; // for Failed: what failed, with the system's reason

    bool ok() const { return outcome != Outcome::Failed; }
};

// Removes start/components[0]/.../components[n-1] with everything below it.
// `start` is opened without following a link at its last component; the
// components are single names (no "/", not "." or ".."), else Failed.
TreeRemovalResult removeTreeBelow(const std::string& start, const std::vector<std::string>& components);

// The same walk; the last component is removed only when it is an empty
// folder (a link there is removed as a link).
TreeRemovalResult removeEmptyFolderBelow(const std::string& start, const std::vector<std::string>& components);

} // namespace OM
