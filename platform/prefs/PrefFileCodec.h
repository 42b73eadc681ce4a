// PrefFileCodec: the byte form of one domain file.
//
// A JSON object from key to {"type": <type name>, "value": <value>}: texts and
// booleans as JSON strings and booleans, both integer widths as JSON numbers,
// string lists as arrays of strings, bytes as standard Base64 text. The type
// is written out so that a reader can tell an integer setting from a 64-bit
// one and from a text that happens to hold digits.
#pragma once

#include "platform/prefs/PrefValue.h"

#include <map>
#include <string>

namespace OM {

class PrefFileCodec {
public:
    using ValueMap = std::map<std::string, PrefValue>;

    static std::string encode(const ValueMap& values);
    // False when the text is not a JSON object. Entries with an unknown type
    // or a value that does not fit their type are skipped with a warning.
    static bool decode(const std::string& text, ValueMap& values);

    static std::string base64Encode(const PrefValue::Bytes& bytes);
    static bool base64Decode(const std::string& text, PrefValue::Bytes& bytes);
};

} // namespace OM
