// VELDeviceInfoProvider: the device identifier the engine sends to the
// backend and puts into the VPN configuration.
//
// The identifier carries a salted SHA-256 of a device text (the boot volume's
// UUID, or the platform serial number) with a kind byte and three status
// bytes, scrambled with 8 fresh key bytes each time, so that two identifiers
// of one device never look alike while a receiver that knows the scheme gets
// the same 38 bytes back. The text is the hexadecimal form of key and
// scrambled bytes: 92 characters.
//
// Used on the engine's scheduler thread only; it has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class VELDeviceInfoProvider {
public:
    // Gives the boot volume's UUID, "" when it cannot be read.
    using VolumeUuidSource = std::function<std::string()>;
    // Gives the platform serial number, "" when it cannot be read.
    using SerialNumberSource = std::function<std::string()>;

    static constexpr uint8_t kVolumeKind = 1;
    static constexpr uint8_t kSerialKind = 3;
    static constexpr uint8_t kPlaceholderKind = 0;
    static constexpr size_t kIdentifierSize = 38;
    static constexpr size_t kKeySize = 8;

    static VELDeviceInfoProvider& instance();

    // An empty source reads the host's value through the platform.
    explicit VELDeviceInfoProvider(VolumeUuidSource source = {}, SerialNumberSource serial = {});
    virtual ~VELDeviceInfoProvider();

    // The scrambled identifier of `text` with `kind`; a new text every call.
    std::string makeDeviceId(const std::string& text, uint8_t kind);
    // The boot-volume identifier; the placeholder (kind 0) while the volume
    // cannot be read, asking again on the next call.
    std::string getDeviceId();

    // The salted hash of (text, kind), as 64 lower-case hexadecimal digits.
    std::string hashDeviceValue(const std::string& text, uint8_t kind) const;
    // The hardware value the VPN configuration carries: the hash of the kept
    // source text; else of the serial number, else of the host's UUID (the
    // firmware's or the machine id), either kept as the source from then on;
    // else of a placeholder that is not kept.
    std::string getHardwareValue();

    // The 38 bytes before scrambling, with the status bytes as they are now.
    std::vector<uint8_t> makeIdentifierBytes(const std::string& text, uint8_t kind) const;

    void setStarted(uint8_t started) { m_started = started; }
    uint8_t started() const { return m_started; }
    // The agent sets all three to 1 when it starts and at each background update.
    void setStatusBytes(uint8_t s1, uint8_t s2, uint8_t s3)
    {
        m_s1 = s1;
        m_s2 = s2;
        m_s3 = s3;
    }
    const std::string& volumeText() const { return m_volumeText; }
    const std::string& serialText() const { return m_serialText; }
    void setSerialText(const std::string& serial) { m_serialText = serial; }
    uint8_t serialKind() const { return m_serialKind; }

private:
    VolumeUuidSource m_volumeSource;
    SerialNumberSource m_serialSource;
    uint8_t m_started = 0;
    std::string m_volumeText;
    uint8_t m_volumeKind = kVolumeKind;
    std::string m_serialText;
    uint8_t m_serialKind = kSerialKind;
    uint8_t m_s1 = 0;
    uint8_t m_s2 = 0;
    uint8_t m_s3 = 0;
};
