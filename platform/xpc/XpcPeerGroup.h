// PeerGroup: whom a listener lets on to its checks, by the credentials the
// kernel recorded when the peer connected.
//
// The product's programs are installed set-group-ID to a group of the
// product's own (owned by root, mode 2755). The kernel then vouches for a
// process that holds that group as its effective group: it gets the group
// only from an exec of such a file, never under a tracer, never inside a
// user namespace that does not map the group; from its first instruction it
// is closed to its user (no ptrace, no /proc/<pid>/mem) and its loader
// ignores LD_PRELOAD and the like. A socket keeps the effective group of
// the process that called connect() (SO_PEERCRED), so a socket made before
// an exec, or by any process outside the group, carries another group
// whatever it hands on later, and no pid a peer names afterwards changes
// that.
//
// A rule admits a peer whose recorded effective group is the rule's group,
// or whose user the rule vouches for by its uid (root, or a service account
// that runs none of a user's code). Names are looked up in the account
// database at each judgement: the set-up makes the group after a server may
// have started, and a name that does not resolve admits nobody. A
// development build admits peers without the group as well: a client
// started under a debugger never gets it (ProcessTracing).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace OM {
namespace Xpc {

class PeerGroup {
public:
    struct Rule {
        std::string group;               // the product's group, by name
        std::vector<std::string> users;  // accounts vouched for by their uid
        bool root = true;                // root vouched for by its uid
    };

    enum class Verdict {
        Refused,
        Root,         // uid 0, vouched for
        User,         // a user the rule vouches for
        Group,        // carries the group
        Development,  // without the group, let in by a development build
    };

    // uid and gid: the peer's effective ids at connect (SO_PEERCRED).
    static Verdict judge(const Rule& rule, uid_t uid, gid_t gid);

    // Whether a refusal of the peer (uid, gid) may be logged now: the first
    // of each peer is, the ones after it for a long while are counted and
    // said (`note`) with the next one that is. A few dozen peers are
    // remembered; a forgotten one logs again.
    static bool logRefusal(uid_t uid, gid_t gid, std::string& note);
};

}  // namespace Xpc
}  // namespace OM
