// SetGidProgram: a program installed set-group-ID to a group, owned by root,
// mode 2755, for root installing the product's programs.
//
// Whoever runs such a program gets the group as its effective group, and
// that is what the product's servers admit a peer by (Xpc::PeerGroup). So
// the group goes only to a file that no user but root can have changed or
// can change afterwards:
//   - adopt() takes a program already installed in place: a regular file
//     (never through a link) owned by root that no one else may write, in
//     folders that, up to the root of the file system, are root's and
//     writable by no one else (RootOnlyPath). Opened once, judged and
//     changed through that descriptor.
//   - install() copies a program from anywhere (a user's build, say) into
//     a new file beside `destination` (root's, mode 0700), with its
//     detached signature (`<program>.sig`) when it has one. A `check` sees
//     that copy (and its signature) at its temporary path and may refuse
//     it; only a copy it passed is made set-group-ID and put in place
//     (rename), so no user ever held the installed file open for writing,
//     nor ran the copy before it was checked. The destination's folder
//     must pass the same test as above.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace OM {

class SetGidProgram {
public:
    static constexpr mode_t kMode = 02755;

    // False, with the reason, when the file or a folder on its way does
    // not pass, or a change fails.
    static bool adopt(const std::string& path, gid_t gid, std::string& error);

    using Check = std::function<bool(const std::string& path, std::string& error)>;
    static bool install(const std::string& source, const std::string& destination, gid_t gid, const Check& check,
                        std::string& error);
};

} // namespace OM
