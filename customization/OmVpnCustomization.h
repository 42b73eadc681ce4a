// OmVpnCustomization: hands out the build's enciphered customization data and
// CA data, which the build placed into sections of this library's own image.
//
// The library does not interpret the bytes; each consumer deciphers and parses
// them itself. A section is read on its first request and kept for the
// object's lifetime, so a returned pointer stays valid as long as the object
// (for the process-wide instance: until the process exits). A missing or
// empty section gives null and size 0, on every request.
#pragma once

#include <cstddef>
#include <cstdint>

#define OMVPN_CUSTOMIZATION_EXPORT __attribute__((visibility("default")))

class OmVpnCustomizationPrivate;

class OMVPN_CUSTOMIZATION_EXPORT OmVpnCustomization {
public:
    OmVpnCustomization();
    virtual ~OmVpnCustomization();
    OmVpnCustomization(const OmVpnCustomization&) = delete;
    OmVpnCustomization& operator=(const OmVpnCustomization&) = delete;

    // The process-wide instance. The flag is stored on every call; true asks
    // for the calling module's own sections, which this platform does not
    // offer (the process stops with an assertion on the first read).
    static OmVpnCustomization* instance(bool useCurrentModuleAsDataSource);

    const uint8_t* getCustomizationData(size_t& size);
    const uint8_t* getCaData(size_t& size);
    // This build carries no such data: always null and 0.
    const uint8_t* getKora2AclData(size_t& size);
    const uint8_t* getKora2RevokeAclData(size_t& size);

private:
    OmVpnCustomizationPrivate* d;
};
