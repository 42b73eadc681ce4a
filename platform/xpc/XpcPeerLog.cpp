#include "platform/xpc/XpcPeerLog.h"

#include <sys/stat.h>
#include <unistd.h>

namespace OM {
namespace Xpc {

namespace {

std::string heldBack(size_t suppressed, const std::string& peer)
{
    return std::to_string(suppressed) + " earlier lines of connections of " + peer + " not logged";
}

}  // namespace

PeerLog::PeerLog(const PeerCredentials& peer)
{
    // The file as well as its path: a program replaced at its path is
    // another peer, whatever it is called.
    struct stat file {};
    const int fd = peer.openExecutable();
    const bool known = fd >= 0 && ::fstat(fd, &file) == 0;
    if (fd >= 0)
        ::close(fd);
    name_ = "uid " + std::to_string(static_cast<unsigned long long>(peer.uid())) + " "
            + (peer.executablePath().empty() ? std::string("(unknown executable)") : peer.executablePath());
    if (known)
        name_ += " (" + std::to_string(static_cast<unsigned long long>(file.st_dev)) + ":"
                 + std::to_string(static_cast<unsigned long long>(file.st_ino)) + ")";
}

bool PeerLog::admit(std::string& note, size_t records) const
{
    note.clear();
    if (name_.empty())
        return true;
    size_t suppressed = 0;
    if (!OM::PeerLogLimit::shared().admit(name_, records, suppressed))
        return false;
    if (suppressed)
        note = ", " + heldBack(suppressed, name_);
    return true;
}

void PeerLog::release(OM::LogHold& held) const
{
    size_t suppressed = 0;
    if (name_.empty() || held.size() == 0 || OM::PeerLogLimit::shared().admit(name_, held.size(), suppressed)) {
        held.release();
        if (suppressed)
            OMLOG(LogInfo) << heldBack(suppressed, name_);
        return;
    }
    held.drop();
}

}  // namespace Xpc
}  // namespace OM
