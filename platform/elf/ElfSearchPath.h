// ElfSearchPath: where the dynamic loader looks for the libraries an ELF
// program or library needs.
//
// read() takes the names from an open descriptor, as the loader finds them:
// the program headers, the dynamic segment (PT_DYNAMIC) and the string
// table its DT_STRTAB names, mapped to the file through the loadable
// segments. Every read is bounded by the file's size and by limits of its
// own; a file that is no ELF file, or whose headers or tables point outside
// it, is refused with a reason. A file without a dynamic segment (a
// statically linked program) names nothing.
//
// searchFolders() expands the run paths as the loader does: elements
// separated by ':', with $ORIGIN (or ${ORIGIN}) the object's own folder,
// $LIB and $PLATFORM each of the values the loader may give them. An empty
// element names the working folder, as it does for the loader; it stays
// empty here (a relative path), and so does any other relative element.
#pragma once

#include <string>
#include <vector>

namespace OM {
namespace ElfSearchPath {

struct DynamicNames {
    bool hasRpath = false;
    bool hasRunpath = false;
    std::string rpath;   // DT_RPATH as stored
    std::string runpath; // DT_RUNPATH as stored
    std::vector<std::string> needed; // DT_NEEDED, in order
};

// False, with the reason, when `fd` holds no ELF object this can read.
bool read(int fd, DynamicNames& names, std::string& error);

struct Expansion {
    std::string origin;                 // the folder the object lies in
    std::vector<std::string> libValues; // what $LIB may stand for
    std::vector<std::string> platforms; // what $PLATFORM may stand for
};

// The values this machine's loader may give $LIB and $PLATFORM.
Expansion expansionFor(const std::string& origin);

// One run path's elements, each expanded to every folder it may name.
std::vector<std::string> expand(const std::string& path, const Expansion& expansion);

// Every folder the object's run paths (DT_RPATH and DT_RUNPATH both, as
// each may be searched) name, expanded, in order, without repeats; and the
// folders of DT_NEEDED entries that are paths themselves (with a '/').
std::vector<std::string> searchFolders(const DynamicNames& names, const Expansion& expansion);

} // namespace ElfSearchPath
} // namespace OM
