// How a log file of the product is kept bounded: a file that reaches its
// cap becomes "<file>.1", replacing the copy before it, and a new file takes
// its name, so one log takes at most about twice its cap on disk however
// long the product runs. OsLog rotates its subsystems' files so as it writes
// them; a file that another program appends to (openvpn's own log) is
// rotated by the same rule before that program opens it.
#pragma once

#include <string>
#include <sys/stat.h>

namespace OM {

// The name the rotated copy of `path` takes.
std::string rotatedLogFilePath(const std::string& path);

// Rotates the full file that `fd` is open on (`file` its status), which
// `path` named when it was opened. Programs sharing the file rotate it under
// its lock: one renames it, the others find the name already taken by a new
// file and move to that one. A program that may not rename in the folder
// copies the entries into the rotated file and empties its own. Returns a
// descriptor of the file that now has the name (made by root for a file of
// another owner, it stays that owner's), or -1 when the caller keeps
// writing to `fd` (rotated in place, or nothing could be done).
int rotateFullLogFile(int fd, const struct stat& file, const std::string& path);

// For a log file another program appends to: rotates the file at `path`
// once it has reached `cap` bytes. Only a regular file under that very name
// is looked at, never what a link there names. True when it was rotated.
bool rotateLogFileAtCap(const std::string& path, long long cap);

} // namespace OM
