// The magic numbers of the module's own key blobs.
#pragma once

#include <cstdint>

namespace clm::blob {

constexpr uint32_t kOmcDsaMagic = 0xA2A76A42u;
constexpr uint32_t kOmcRsaMagic = 0xB5923D52u;
constexpr uint32_t kOmcExternalMagic = 0x31EB4F2Eu;
constexpr uint32_t kOmcProtectedMagic = 0x23E0582Fu;
constexpr uint32_t kOmcVersion = 0x00000100u;

} // namespace clm::blob
