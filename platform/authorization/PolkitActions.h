// PolkitActions: the rights of ours that polkit decides, each an action in
// polkit's actions folder (/usr/share/polkit-1/actions below the OMVPN_ROOT
// prefix), one file "<id>.policy" per right.
//
// A right's rule becomes the action's implicit authorization for every
// subject, whatever its session: "authenticate-admin" asks for an
// administrator's password and keeps the answer a while (auth_admin_keep),
// "allow" is yes, "deny" is no. Its description is the question the
// authentication agent shows.
#pragma once

#include <string>

namespace OM {

struct PolkitAction {
    std::string id;          // the right's name: lower-case letters, digits, '.', '-'
    std::string rule;        // "authenticate-admin", "allow" or "deny"
    std::string description; // the question asked
};

class PolkitActions {
public:
    static std::string folder();
    static std::string path(const std::string& id);
    // The implicit authorization polkit knows for a rule; empty for a rule it
    // has none for.
    static std::string implicitAuthorization(const std::string& rule);
    // Writes the action's file (root's, 0644, replaced whole); false with
    // the reason for an id or rule polkit cannot take, or a failed write.
    static bool install(const PolkitAction& action, std::string& error);
    // Removes the action's file; true when it is gone (or was never there).
    static bool remove(const std::string& id, std::string& error);
};

} // namespace OM
