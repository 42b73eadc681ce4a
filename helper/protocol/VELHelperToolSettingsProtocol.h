// VELHelperToolSettingsProtocol: the values of the privileged helper's
// settings command, as both ends of the call see them.
//
// writeSettings:andRemoveKeys:reply: (VELHelperToolProtocols.h) takes a map
// from key to value and an array of keys, and replies one boolean. Values
// cross as the call layer's own kinds: text, boolean, integer, bytes and an
// array of texts. An integer is stored as a 32-bit number when it fits and as
// a 64-bit one otherwise, the way a property-list number comes back from the
// store; readers accept either width. Anything else (null, maps, endpoints,
// arrays holding non-texts) is refused as a whole, so the helper never writes
// half of a malformed command.
#pragma once

#include "platform/prefs/Preferences.h"
#include "platform/xpc/XpcValue.h"

#include <string>
#include <vector>

class VELHelperToolSettingsProtocol {
public:
    static OM::Xpc::Value encodeValue(const OM::PrefValue& value);
    // False (with the reason) when the value has no settings form.
    static bool decodeValue(const OM::Xpc::Value& value, OM::PrefValue& out, std::string& error);

    static OM::Xpc::ValueMap encodeValues(const OM::Preferences::ValueMap& values);
    static OM::Xpc::ValueList encodeKeys(const std::vector<std::string>& keys);
    // The arguments of one command; false (with the reason) when any value or
    // key is malformed. Empty keys are refused: they name no setting.
    static bool decodeArguments(const OM::Xpc::ValueMap& values, const OM::Xpc::ValueList& keys,
                                OM::Preferences::ValueMap& outValues, std::vector<std::string>& outKeys,
                                std::string& error);
};
