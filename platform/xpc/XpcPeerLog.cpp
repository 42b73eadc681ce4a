/*
 * Condenses a peer's credentials into a key once, at construction, and later puts its log lines to
 * the process-wide limit under that key. admit() serves a caller that writes the line itself and
 * appends the note; release() decides for a whole hold at once.
 */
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
    struct stat file {};
    const int fd = peer.openExecutable();
    // If the open or the fstat fails, the identity falls back to a fixed text, so such peers with
    // equal uid and gid share one key.
    const bool known = fd >= 0 && ::fstat(fd, &file) == 0;
    if (fd >= 0)
        ::close(fd);
    const std::string user = "uid " + std::to_string(static_cast<unsigned long long>(peer.uid()));
    // The file, not its name: a copy under another name or a hard link is
    // the same program, and a program replaced at its path is another one.
    const std::string identity = known ? "(" + std::to_string(static_cast<unsigned long long>(file.st_dev)) + ":"
                                             + std::to_string(static_cast<unsigned long long>(file.st_ino)) + ")"
                                       : std::string("(closed executable)");
    key_ = user + " gid " + std::to_string(static_cast<unsigned long long>(peer.gid())) + " " + identity;
    name_ = user + " "
            + (peer.executablePath().empty() ? std::string("(unknown executable)") : peer.executablePath()) + " "
            + identity;
}

bool PeerLog::admit(std::string& note, size_t records) const
{
    note.clear();
    if (key_.empty())
        return true;
    size_t suppressed = 0;
    if (!OM::PeerLogLimit::shared().admit(key_, records, suppressed))
        return false;
    // The leading comma lets the caller append the note straight to its line.
    if (suppressed)
        note = ", " + heldBack(suppressed, name_);
    return true;
}

void PeerLog::release(OM::LogHold& held) const
{
    size_t suppressed = 0;
    // The order matters: an empty key or hold passes before the limit is asked, so it uses up no
    // share and suppressed stays 0.
    if (key_.empty() || held.size() == 0 || OM::PeerLogLimit::shared().admit(key_, held.size(), suppressed)) {
        held.release();
        if (suppressed)
            OMLOG(LogInfo) << heldBack(suppressed, name_);
        return;
    }
    held.drop();
}

}  // namespace Xpc
}  // namespace OM
