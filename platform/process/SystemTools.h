// SystemTools: the one table of the system tools our programs run, each by
// its absolute path (never looked up through PATH, which a caller could
// bend). Every module that runs a tool takes its path from here; a module
// with a seam for tests (DirectoryTools, PacketFilter) starts from these
// defaults. Our own programs (the job supervisor and its control tool) are
// not system tools: platform/paths names them below the root prefix.
#pragma once

#include <string>

namespace OM {

struct SystemTools {
    // Network: routes and links, and our packet-filter table.
    std::string ip = "/usr/sbin/ip";
    std::string nft = "/usr/sbin/nft";
    // The system resolver's cache, flushed after a DNS change.
    std::string resolvectl = "/usr/bin/resolvectl";
    // Accounts (the shadow tools) and the copy of a home folder.
    std::string useradd = "/usr/sbin/useradd";
    std::string usermod = "/usr/sbin/usermod";
    std::string userdel = "/usr/sbin/userdel";
    std::string groupadd = "/usr/sbin/groupadd";
    std::string groupmod = "/usr/sbin/groupmod";
    std::string groupdel = "/usr/sbin/groupdel";
    std::string copy = "/bin/cp";
    // Update packages: the zip an update arrives in and the package payload.
    std::string unzip = "/usr/bin/unzip";
    std::string tar = "/bin/tar";
    // Owners and modes of the installed bundle; the diagnostics script.
    std::string chown = "/bin/chown";
    std::string chmod = "/bin/chmod";
    std::string shell = "/bin/sh";
    // Runs one of our tools with administrator rights after polkit asked
    // the user (the engine restart's last resort).
    std::string pkexec = "/usr/bin/pkexec";
};

inline const SystemTools& systemTools()
{
    static const SystemTools tools;
    return tools;
}

} // namespace OM
