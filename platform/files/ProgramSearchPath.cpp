/*
 * Reads an ELF object's library folders and passes each through RootOnlyPath::searchFolder,
 * stopping at the first that fails. soundAt opens the file and works out its folder, then hands
 * both to sound, which leaves the descriptor open for its caller to close.
 */
#include "platform/files/ProgramSearchPath.h"

#include "platform/elf/ElfSearchPath.h"
#include "platform/files/RootOnlyPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace OM {
namespace ProgramSearchPath {

bool sound(int fd, const std::string& origin, std::string& error, const std::string& root)
{
    ElfSearchPath::DynamicNames names;
    std::string why;
    if (!ElfSearchPath::read(fd, names, why)) {
        error = "cannot read where it loads its libraries from: " + why;
        return false;
    }
    for (const std::string& folder : ElfSearchPath::searchFolders(names, ElfSearchPath::expansionFor(origin))) {
        if (!RootOnlyPath::searchFolder(folder, why, root)) {
            error = "it loads libraries from \"" + folder + "\", a folder others than root may fill (" + why + ")";
            return false;
        }
    }
    return true;
}

bool soundAt(const std::string& path, std::string& error)
{
    std::string absolute = path;
    if (path.empty() || path.front() != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) {
            error = std::string("cannot name the working folder: ") + std::strerror(errno);
            return false;
        }
        // searchFolder refuses a folder that is not absolute, so an $ORIGIN taken from a relative
        // path would fail there.
        absolute = std::string(here) + "/" + path;
    }
    const size_t slash = absolute.rfind('/');
    // "/usr/bin/tool" gives "/usr/bin"; "/tool" would give an empty origin without the case for
    // slash 0.
    const std::string origin = slash == 0 ? std::string("/") : absolute.substr(0, slash);
    // O_NONBLOCK keeps a FIFO at this path from holding the open up until a writer comes.
    const int fd = ::open(absolute.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + absolute + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = sound(fd, origin, error);
    ::close(fd);
    return ok;
}

} // namespace ProgramSearchPath
} // namespace OM
