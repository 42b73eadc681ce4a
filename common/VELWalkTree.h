// VELUtils::walkTree: hands the entries of one folder to a callback, by
// kind: regular files, folders and symbolic links, each only when asked for,
// and descending into subfolders only when recursion is asked for (never
// through a link). The folder itself must be a real folder, not a link to
// one; otherwise, or when no kind is asked for, nothing happens. A callback
// that answers false ends the walk. Entries come in the order the folder
// lists them; an entry that disappears during the walk is skipped.
#pragma once

#include <functional>
#include <string>

namespace VELUtils {

struct WalkTreeCallbackArgs {
    enum Kind { File = 0, Folder = 1, Link = 2 };
    std::string path; // absolute: the folder's path joined with the entry's names
    int kind = File;
};

void walkTree(const std::string& folder, bool files, bool folders, bool links, bool recursive,
              const std::function<bool(const WalkTreeCallbackArgs&)>& callback);

} // namespace VELUtils
