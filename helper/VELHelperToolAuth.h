// VELHelperToolAuth: the rights that guard helper commands no process may
// run without an administrator, whoever it is.
//
// The table is keyed by the command's selector, one right per command, each
// named in the product's reverse domain (the customization's "BundleId") as
// polkit names its actions, with the default rule "authenticate-admin":
//   gatherDiagnosticsWithAuthorization:reply:  <domain>.gather-diagnostics
//   initWithCertificateForMigration:reply:     <domain>.migrate-identity
//     (a user's certificate made the machine's identity)
//   setupApp:authorization:reply:              <domain>.set-up
//   updateWithPkg:authorization:reply:         <domain>.install-update
// It is built once, on first use, and read-only afterwards.
#pragma once

#include "platform/authorization/Authorization.h"

#include <functional>
#include <map>
#include <string>

struct VELHelperToolRight {
    std::string name;
    std::string defaultRule;
    std::string description;
};

class VELHelperToolAuth {
public:
    static const std::map<std::string, VELHelperToolRight>& commandInfo();
    // The right's name; empty for a command without one.
    static std::string authorizationRightForCommand(const std::string& selector);
    static void enumerateRightsUsingBlock(
        const std::function<void(const std::string& name, const std::string& rule, const std::string& description)>&
            block);
    // Defines each right the rights database lacks (status -60005); a right
    // defined already is left as it is.
    static void setupAuthorizationRights(const OM::Authorization& authorization);

    // Each right of the table as polkit's action (OM::PolkitActions), by which
    // polkit asks anyone but root for an administrator's password with the
    // right's description: installed by the set-up, removed with the
    // product; either removes the single action of earlier versions, named
    // after the helper tool. False (logged) when one could not be.
    static bool installPolkitActions();
    static bool removePolkitActions();
};
