// The helper's settings command as the helper takes it from its peer: a
// call's payload decoded by the frame codec, checked against the service
// table's row for its selector, and the arguments of
// "writeSettings:andRemoveKeys:reply:" decoded by the settings protocol. A
// command that decodes must encode back to exactly the arguments received,
// and its values must come back from the preference file's codec (the form
// the store writes them in) unchanged, texts of valid UTF-8 at least.
//
// Links: omvpn_helper_protocol platform_xpc platform_prefs
#include "fuzz/support/FuzzInput.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "helper/protocol/VELHelperToolSettingsProtocol.h"
#include "platform/prefs/PrefFileCodec.h"
#include "platform/xpc/XpcFrameCodec.h"

using namespace OM::Xpc;

namespace {

const Interface& serviceTable()
{
    static const Interface table = VELHelperToolProtocolService();
    return table;
}

bool validUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t point = length == 1 ? byte : byte & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and points past Unicode are not UTF-8.
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff)
            return false;
        i += length;
    }
    return true;
}

bool allTextsValid(const OM::Preferences::ValueMap& values)
{
    for (const auto& [key, value] : values) {
        if (!validUtf8(key))
            return false;
        if (value.type() == OM::PrefType::String && !validUtf8(value.toString()))
            return false;
        if (value.type() == OM::PrefType::StringList)
            for (const std::string& text : value.toStringList())
                if (!validUtf8(text))
                    return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Message message;
    std::string error;
    if (!FrameCodec::decodePayload(data, size, message, error) || message.kind != MessageKind::Call)
        return 0;
    const MethodSpec* method = serviceTable().find(message.selector);
    if (!method || !MethodSpec::check(method->args, message.args).empty())
        return 0;
    // Every value any call carries, as the settings command would take it.
    for (const Value& value : message.args) {
        OM::PrefValue decoded;
        if (VELHelperToolSettingsProtocol::decodeValue(value, decoded, error))
            OMVPN_FUZZ_CHECK(VELHelperToolSettingsProtocol::encodeValue(decoded) == value);
    }
    if (message.selector != VELHelperToolSelectors::kWriteSettings)
        return 0;

    OM::Preferences::ValueMap values;
    std::vector<std::string> keys;
    if (!VELHelperToolSettingsProtocol::decodeArguments(message.args[0].asMap(), message.args[1].asArray(), values,
                                                        keys, error)) {
        // Refused as a whole: nothing decoded is handed out.
        OMVPN_FUZZ_CHECK(values.empty() && keys.empty());
        return 0;
    }
    OMVPN_FUZZ_CHECK(Value(VELHelperToolSettingsProtocol::encodeValues(values)) == message.args[0]);
    OMVPN_FUZZ_CHECK(Value(VELHelperToolSettingsProtocol::encodeKeys(keys)) == message.args[1]);

    OM::PrefFileCodec::ValueMap stored;
    OMVPN_FUZZ_CHECK(OM::PrefFileCodec::decode(OM::PrefFileCodec::encode(values), stored));
    if (allTextsValid(values))
        OMVPN_FUZZ_CHECK(stored == values);
    else
        OMVPN_FUZZ_CHECK(stored.size() <= values.size());
    return 0;
}
