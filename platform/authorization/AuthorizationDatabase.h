// AuthorizationDatabase: the defined rights, one JSON file below the
// OMVPN_ROOT prefix (/etc/ombrix/authorization.json):
//   {"rights": {"<name>": {"rule": "...", "description": "...", "table": "..."}}}
// A right the file does not define is judged by defaultRule().
//
// Reads take the file as it is; a write replaces it whole (temporary file,
// fsync, rename) under an exclusive lock, so readers never see a torn file
// and two writers never lose each other's rights. Safe from any thread.
#pragma once

#include "platform/authorization/Authorization.h"

#include <string>

namespace OM {

struct RightDefinition {
    std::string rule;
    std::string description;
    std::string table;
};

class AuthorizationDatabase {
public:
    static std::string path();
    // The rule of rights the database does not define.
    static std::string defaultRule() { return "authenticate-admin"; }

    // errAuthorizationSuccess with the definition; errAuthorizationDenied
    // when the right is not defined; errAuthorizationInternal when the file
    // exists but cannot be read as a rights file.
    static AuthorizationStatus rightGet(const std::string& name, RightDefinition* definition = nullptr);
    // Defines (or redefines) a right. Only an administrator's reference may
    // change the database: anyone else gets errAuthorizationDenied.
    static AuthorizationStatus rightSet(const Authorization& authorization, const std::string& name,
                                        const RightDefinition& definition);
};

} // namespace OM
