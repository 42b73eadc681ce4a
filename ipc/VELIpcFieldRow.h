// One row of a message's field table: how one payload member is written and
// read. Every message class is a table of such rows, so the rules of the
// catalogue (when a member is left out, which are required, which JSON types
// convert) live here once instead of in 37 hand-written serializers.
//
// Reading a payload:
//   Optional       converted when the payload is an object holding the member;
//                  a wrong type fails, absence keeps the field's initial value
//   Required       must be there (library's "key not found" / "cannot use
//                  at()" errors otherwise)
//   IfArray        a list: converted only when the member is an array
//   StringOrEmpty  a text: taken only when it is a JSON string, never fails
//   NotRead        written only
//
// The rows' rules and the JSON code they run are in VELIpcFieldRules.h, which
// only the catalogue's own sources include.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>

enum class VELIpcRead { Optional, Required, IfArray, StringOrEmpty, NotRead };
enum class VELIpcWrite { Always, WhenNonEmpty };

// An optional boolean: 0 unset (not written), 1 false, 2 true.
enum VELTriState : int { VELTriStateUnset = 0, VELTriStateFalse = 1, VELTriStateTrue = 2 };

template <class M>
struct VELIpcFieldRow {
    std::function<void(const M&, nlohmann::json& payload)> write;
    std::function<void(M&, const nlohmann::json& payload)> read;
};
