#include "platform/xpc/XpcPeerGroup.h"

#include "common/LogLimits.h"
#include "platform/directory/Directory.h"
#include "platform/process/ProcessTracing.h"

#include <chrono>

namespace OM {
namespace Xpc {

PeerGroup::Verdict PeerGroup::judge(const Rule& rule, uid_t uid, gid_t gid)
{
    if (uid == 0 && rule.root)
        return Verdict::Root;
    GroupAccount group;
    if (!rule.group.empty() && OM::Directory::groupByName(rule.group, group) && group.gid == gid)
        return Verdict::Group;
    for (const std::string& name : rule.users) {
        UserAccount user;
        if (OM::Directory::userByName(name, user) && user.uid == uid && uid != 0)
            return Verdict::User;
    }
    // A development build lets debugged clients in, and a client started
    // under a debugger runs without the group.
    if (OM::ProcessTracing::tracedPeersAllowed())
        return Verdict::Development;
    return Verdict::Refused;
}

bool PeerGroup::logRefusal(uid_t uid, gid_t gid, std::string& note)
{
    // One line a peer, then a line a quarter of an hour at most: what the
    // kernel vouches for cannot change by connecting again, so a peer's
    // thousandth refusal says nothing its first did not.
    static auto* refusals = new PeerLogLimit(1, std::chrono::minutes(15), 64);  // outlives every thread that logs
    size_t suppressed = 0;
    const std::string peer = "uid " + std::to_string(static_cast<unsigned long long>(uid)) + " gid "
                             + std::to_string(static_cast<unsigned long long>(gid));
    note.clear();
    if (!refusals->admit(peer, 1, suppressed))
        return false;
    if (suppressed)
        note = ", " + std::to_string(suppressed) + " earlier refusals of " + peer + " not logged";
    return true;
}

}  // namespace Xpc
}  // namespace OM
