// replaceFile: the whole new content of a file, put in place at once.
//
// The bytes go into a new temporary file beside `path` (created exclusively,
// never through a link), which is flushed to disk with its mode set and then
// renamed over `path`: a reader finds the old content or the new, never a
// part, and a link standing at `path` is replaced, not written through. The
// folder must exist. On failure nothing is left behind and `path` is as it
// was.
#pragma once

#include <sys/types.h>

#include <string>

namespace OM {

bool replaceFile(const std::string& path, const std::string& bytes, mode_t mode, std::string& error);

} // namespace OM
