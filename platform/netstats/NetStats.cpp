/*
 * Walks a folder of interfaces and collects the sent and received byte counts of those where both
 * can be read. Files are opened relative to folder descriptors already held, from the listed
 * folder down to statistics. An entry that does not fit is skipped without failing the call; an
 * errno is returned only when the folder itself cannot be opened for listing.
 */
#include "platform/netstats/NetStats.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/Log.h"

namespace OM {

namespace {

// One unsigned decimal counter from a sysfs attribute, read relative to the
// interface's folder descriptor.
bool readCounter(int dirFd, const char* file, uint64_t& value)
{
    int fd = openat(dirFd, file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A 64-bit value has at most 20 digits, so with its newline it fits well within the 31 bytes
    // read.
    char buffer[32];
    ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    // strtoull would skip leading blanks and accept a sign, turning "-1" into 18446744073709551615
    // without an error.
    if (buffer[0] < '0' || buffer[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(buffer, &end, 10);
    // errno catches a value beyond 64 bits, and the end check catches trailing text: "12abc" stops
    // at the "a".
    if (errno != 0 || (*end != '\n' && *end != '\0'))
        return false;
    value = parsed;
    return true;
}

}  // namespace

int NetStats::listInterfaces(std::vector<InterfaceCounters>& out, const std::string& folder)
{
    out.clear();
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        // Saved first, since logging may change errno.
        const int error = errno;
        OMLOG(LogWarning) << "cannot open " << folder << " errno: " << error;
        return error;
    }
    // closedir closes the descriptor it was given, so it gets a duplicate; folderFd stays usable
    // for the openat calls in the loop.
    DIR* dir = fdopendir(dup(folderFd));
    if (!dir) {
        const int error = errno;
        close(folderFd);
        return error;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        int ifFd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (ifFd < 0)
            continue;  // a plain file such as bonding_masters
        int statsFd = openat(ifFd, "statistics", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(ifFd);
        if (statsFd < 0)
            continue;
        InterfaceCounters counters;
        counters.name = name;
        const bool ok = readCounter(statsFd, "tx_bytes", counters.txBytes) && readCounter(statsFd, "rx_bytes", counters.rxBytes);
        close(statsFd);
        if (ok)
            out.push_back(std::move(counters));
        else
            OMLOG(LogDebug) << "unreadable counters of " << name;
    }
    closedir(dir);
    close(folderFd);
    return 0;
}

}  // namespace OM
