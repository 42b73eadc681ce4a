// VELOpenVpnConfigPolicy: which openvpn configuration texts the helper hands
// to the openvpn it runs as root.
//
// openvpn reads its whole configuration from the text the engine sends, and
// several of its directives run programs (up, down, route-up, plugin, ...) or
// write files (log, status, writepid, ...) with the helper's rights. So the
// text is taken only when every directive is one the engine writes, or a
// harmless tuning directive of the kind its additional-line settings carry;
// and the directives that name programs or files name only ours: the
// framework's own hook scripts with the product's rundown file, the service
// user's management socket, a log file in the product's log folder.
//
// The text is judged by what VELOpenVpnConfigReader finds in it, which is
// what openvpn will read: a text the reader cannot read exactly as openvpn
// does is refused whole. Inline blocks: <ca>, <key> and <cert> hold
// certificate data; <connection> holds directives, checked like the others.
#pragma once

#include <string>
#include <vector>

struct VELOpenVpnConfigPolicy {
    // route-up and route-pre-down run exactly these commands, with the
    // rundown file in single quotes as their first argument.
    std::string upScript = "../Resources/client.up.sh";
    std::string downScript = "../Resources/client.down.sh";
    std::string rundownFile;
    // Sockets "management" may name ("unix" sockets only).
    std::vector<std::string> managementSockets;
    // The folder "log-append" files must lie in, directly.
    std::string logFolder;

    // The policy of this installation (paths from the customization).
    static VELOpenVpnConfigPolicy forThisInstallation();

    // True when the text may be given to openvpn; otherwise `refused` holds
    // the directive (its first word, or the block) that was refused.
    bool accepts(const std::string& text, std::string& refused) const;
};
