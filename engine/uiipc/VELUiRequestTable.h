// VELUiRequestTable: maps the key that names an ordinary client request to
// the observer operation that serves it.
//
// The table is an ordered list of rows; the first row whose key the request
// document holds is served and the rest are ignored. A row reads its payload
// with strict types (strings, booleans; integers also from booleans and
// floats; numbers without booleans), so a wrong type or a missing member
// raises the JSON library's error, which the caller logs and drops. Observers
// already called stay called.
//
// Trust decisions made here, on top of the row's own reading:
// - protection-log rows act only on the requesting connection's own account:
//   a "userAccountId" naming anyone else is refused;
// - "init" backend members and "set_config" move the backend the engine
//   trusts, so they count only from a root peer where the customization allows
//   the override;
// - "foreground" is relayed as a document rebuilt from its checked member,
//   never as the client's bytes;
// - "get_site_flag" takes only flag ids of [A-Za-z0-9_-]{1,64};
// - "triggerDaemonToInstallUpgrade" names the requesting connection's user,
//   with whose rights the helper opens the package, never root's.
#pragma once

#include "engine/uiipc/IVELIpcClientRegistry.h"
#include "engine/uiipc/IVELIpcServerObserver.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

class VELUiRequestTable {
public:
    // `backendOverrideAllowed` tells whether the customization lets clients
    // move the backend at all.
    VELUiRequestTable(IVELIpcClientRegistry& registry, std::function<bool()> backendOverrideAllowed);

    // `userId` is the requester's uid from the connection's credentials.
    void processUiRequestJson(const std::vector<IVELIpcServerObserver*>& observers, const std::string& userId,
                              const nlohmann::json& document) const;

    // The request keys in the order they are tested.
    static std::vector<std::string> keys();

    // True for [A-Za-z0-9_-]{1,64}.
    static bool isValidFlagId(const std::string& flagId);

private:
    IVELIpcClientRegistry& m_registry;
    std::function<bool()> m_backendOverrideAllowed;
};
