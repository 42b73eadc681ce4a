// VELHelperToolAuth: the rights that guard helper commands no process may
// run without an administrator, whoever it is.
//
// The table has one entry, keyed by the command's selector: the diagnostics
// command, whose right is named after the plugin's helper-tool name, with
// the default rule "authenticate-admin". It is built once, on first use
// (the plugin string is read then), and read-only afterwards.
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
    // product. False (logged) when one could not be.
    static bool installPolkitActions();
    static bool removePolkitActions();
};
