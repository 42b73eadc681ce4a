/*
 * Turns a device text into two values: an identifier scrambled under a new key, and a plain salted
 * hash. getDeviceId and getHardwareValue take a text from their sources and keep it once one
 * answers, so later calls skip the sources. Only the text and its kind are kept, not the result,
 * so a change of the status bytes shows in the next identifier.
 */
#include "engine/core/VELDeviceInfoProvider.h"

#include "common/Log.h"
#include "common/VELCrypto.h"
#include "common/VELStringUtil.h"
#include "platform/machine/OmMachine.h"

#include <cstdlib>

namespace {

// Values a receiver of the identifier must use as well.
constexpr uint8_t kMarker1 = 0xA5;
constexpr uint8_t kMarker2 = 0x3C;
constexpr uint8_t kKeyAddend = 0x5B;
const char kDeviceSalt[] = "MwuvNk6yfkT60kGqiNwlUdtD";
// sizeof counts the closing zero, so 24 characters give 25; adding the salt to a text appends just
// the 24.
static_assert(sizeof(kDeviceSalt) == 25, "the salt has 24 characters");
const char kPlaceholder[] = "nodisk";
const char kHardwarePlaceholder[] = "b0b1b2";
static_assert(sizeof(kPlaceholder) == 7, "the placeholder has 6 characters");

} // namespace

VELDeviceInfoProvider& VELDeviceInfoProvider::instance()
{
    static VELDeviceInfoProvider provider;
    return provider;
}

// Calling an empty std::function throws, so an empty source is replaced here and the getters can
// call theirs unchecked.
VELDeviceInfoProvider::VELDeviceInfoProvider(VolumeUuidSource source, SerialNumberSource serial)
    : m_volumeSource(source ? std::move(source) : VolumeUuidSource([] { return OmMachine::platformUuid(); })),
      m_serialSource(serial ? std::move(serial) : SerialNumberSource([] { return OmMachine::productSerial(); }))
{
}

VELDeviceInfoProvider::~VELDeviceInfoProvider() = default;

std::vector<uint8_t> VELDeviceInfoProvider::makeIdentifierBytes(const std::string& text, uint8_t kind) const
{
    std::vector<uint8_t> bytes{kind, kMarker1, kMarker2};
    const std::vector<uint8_t> digest = VELCrypto::makeSha256HashBytes(text + kDeviceSalt);
    bytes.insert(bytes.end(), digest.begin(), digest.end());
    bytes.resize(3 + 32, 0); // a failed digest still gives the fixed size
    bytes.push_back(1);
    bytes.push_back(m_s3);
    // The second status byte counts only while the first is non-zero: s1 = 0 with s2 = 1 gives 0.
    // The size is then 3 + 32 + 3 = 38.
    bytes.push_back(m_s1 != 0 ? m_s2 : 0);
    return bytes;
}

std::string VELDeviceInfoProvider::makeDeviceId(const std::string& text, uint8_t kind)
{
    const std::vector<uint8_t> identifier = makeIdentifierBytes(text, kind);
    std::vector<uint8_t> key(kKeySize);
    for (uint8_t& byte : key)
        byte = static_cast<uint8_t>(std::rand() & 0xff);
    std::vector<uint8_t> scrambled(identifier.size());
    size_t j = kKeySize - 1;
    for (size_t i = 0; i < identifier.size(); ++i) {
        // The key is used from its last byte down and then over again: bytes 0 and 8 take key[7],
        // byte 7 takes key[0]. The cast drops the carry, so a key byte 0xF0 becomes 0x4B and turns
        // a kind of 1 into 0x4A.
        scrambled[i] = identifier[i] ^ static_cast<uint8_t>(key[j] + kKeyAddend);
        j = j == 0 ? kKeySize - 1 : j - 1;
    }
    // The key goes first, as 16 digits, because a receiver needs it to undo the XOR.
    return bytesToHexString(key) + bytesToHexString(scrambled);
}

std::string VELDeviceInfoProvider::getDeviceId()
{
    if (!m_volumeText.empty())
        return makeDeviceId(m_volumeText, m_volumeKind);
    const std::string uuid = m_volumeSource();
    if (!uuid.empty()) {
        m_volumeText = uuid;
        m_volumeKind = kVolumeKind;
        return makeDeviceId(m_volumeText, m_volumeKind);
    }
    return makeDeviceId(kPlaceholder, kPlaceholderKind);
}

std::string VELDeviceInfoProvider::hashDeviceValue(const std::string& text, uint8_t kind) const
{
    // Here the kind is hashed in front of the text, while makeIdentifierBytes leaves it outside
    // the digest.
    return bytesToHexString(VELCrypto::makeSha256HashBytes(std::string(1, static_cast<char>(kind)) + text + kDeviceSalt));
}

std::string VELDeviceInfoProvider::getHardwareValue()
{
    if (!m_serialText.empty())
        return hashDeviceValue(m_serialText, m_serialKind);
    const std::string serial = m_serialSource();
    if (!serial.empty()) {
        m_serialText = serial;
        m_serialKind = kSerialKind;
        return hashDeviceValue(m_serialText, m_serialKind);
    }
    OM::Log(OM::LogDebug, "getSystemSerialNumber") << "Could not find key";
    // The firmware's serial number is root's to read; the host's UUID (the
    // machine id at least) stands in for it.
    const std::string uuid = m_volumeSource();
    if (!uuid.empty()) {
        // Once the UUID is kept, the serial number is not asked for again, so the value stays
        // steady even if the serial becomes readable later.
        m_serialText = uuid;
        m_serialKind = kVolumeKind;
        return hashDeviceValue(m_serialText, m_serialKind);
    }
    return hashDeviceValue(kHardwarePlaceholder, kPlaceholderKind);
}
