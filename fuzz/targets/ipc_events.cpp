// An engine event as a client reads it off its connection
// (VELIpcMessageBase::createFromData). Failure is only ever the documented
// VELJsonException; an event it builds serializes to bytes that it reads
// back as the same event.
//
// Links: omvpn_ipc
#include "fuzz/support/FuzzInput.h"
#include "ipc/VELIpcMessageBase.h"
#include "ipc/VELJsonException.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::shared_ptr<VELIpcMessageBase> message;
    try {
        message = VELIpcMessageBase::createFromData(data, size);
    } catch (const VELJsonException&) {
        return 0;
    }
    if (!message)
        return 0;
    size_t length = 0;
    const char* bytes = message->serializeAsEvent(length);
    if (!bytes)
        return 0; // text that is not UTF-8 is never sent
    const std::string first(bytes, length);
    std::shared_ptr<VELIpcMessageBase> again;
    try {
        again = VELIpcMessageBase::createFromData(first.data(), first.size());
    } catch (const VELJsonException& e) {
        std::fprintf(stderr, "serialized event refused: %s\n%s\n", e.what(), first.c_str());
        std::abort();
    }
    OMVPN_FUZZ_CHECK(again != nullptr);
    OMVPN_FUZZ_CHECK(again->messageType() == message->messageType());
    size_t secondLength = 0;
    const char* second = again->serializeAsEvent(secondLength);
    OMVPN_FUZZ_CHECK(second != nullptr && std::string(second, secondLength) == first);
    return 0;
}
