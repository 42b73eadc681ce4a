// ProgramSearchPath: whether a program or library loads its libraries only
// from folders root alone can have filled.
//
// The object's run paths (DT_RPATH and DT_RUNPATH, each element expanded as
// the loader expands $ORIGIN, $LIB and $PLATFORM, platform/elf) and the
// folders of the libraries it names by path must each pass
// RootOnlyPath::searchFolder. $ORIGIN is judged too, also where the loader
// would ignore it for a set-id program: what the text names is what a copy
// of the file would load from.
#pragma once

#include <string>

namespace OM {
namespace ProgramSearchPath {

// The object open at `fd`, lying in the folder `origin` (absolute, as
// `root` sees it). False, with the reason, when a folder does not pass or
// the file cannot be read as an ELF object.
bool sound(int fd, const std::string& origin, std::string& error, const std::string& root = "/");

// The same for the file at `path` (opened without following a link).
bool soundAt(const std::string& path, std::string& error);

} // namespace ProgramSearchPath
} // namespace OM
