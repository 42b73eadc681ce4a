// One domain's preference file as Preferences reads it from disk. What the
// codec accepts must be written again as a file that reads back the same.
//
// Links: platform_prefs
#include "fuzz/support/FuzzInput.h"
#include "platform/prefs/PrefFileCodec.h"

using OM::PrefFileCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PrefFileCodec::ValueMap values;
    if (!PrefFileCodec::decode(text, values))
        return 0;
    PrefFileCodec::ValueMap again;
    OMVPN_FUZZ_CHECK(PrefFileCodec::decode(PrefFileCodec::encode(values), again));
    OMVPN_FUZZ_CHECK(values == again);

    // Base64 text of a bytes setting on its own: what it decodes to encodes
    // back to standard Base64 that decodes the same.
    OM::PrefValue::Bytes bytes;
    if (PrefFileCodec::base64Decode(text, bytes)) {
        OM::PrefValue::Bytes back;
        OMVPN_FUZZ_CHECK(PrefFileCodec::base64Decode(PrefFileCodec::base64Encode(bytes), back));
        OMVPN_FUZZ_CHECK(back == bytes);
    }
    return 0;
}
