// ResolvConf: the name servers of this network namespace, as its
// resolv.conf names them, and their replacement with a backup.
//
// setServers writes the file in place (truncate and write, then fsync):
// the file is often a bind mount (ip netns exec, containers), which a
// rename could not replace. Before the first change the original bytes go
// to the backup file; when the servers set are the backup's, the original
// bytes return exactly and the backup is removed. Other lines of the
// original (search, options) are kept in a changed file. Only addresses
// that read as IPv4 or IPv6 addresses are written into it; the backup's own
// servers restore the original bytes whatever they name (a scoped IPv6
// address such as "fe80::1%eth0", say), since nothing new is written then.
#pragma once

#include <string>
#include <vector>

namespace OM {

class ResolvConf {
public:
    // The prefix's /etc/resolv.conf; the backup beside the maker's data.
    ResolvConf();
    ResolvConf(std::string path, std::string backupPath);

    // The "nameserver" addresses of the file in order; false when it cannot be read.
    bool servers(std::vector<std::string>& servers) const;
    // Those of the backup, that is of the file before our first change;
    // false when there is no backup.
    bool originalServers(std::vector<std::string>& servers) const;
    // False (the file untouched) for an empty list, an entry that is not an
    // address (unless the list is the backup's), or a failed backup or
    // write.
    bool setServers(const std::vector<std::string>& servers);

    const std::string& path() const { return m_path; }

    static std::vector<std::string> parseServers(const std::string& text);

    // Empties the host resolver's cache with resolvectl when it is present
    // (systemd-resolved); without it there is no cache of the system's own.
    // Below a root prefix (tests, the demo) there is nothing to flush.
    static void flushCache();

private:
    std::string m_path;
    std::string m_backupPath;
};

} // namespace OM
