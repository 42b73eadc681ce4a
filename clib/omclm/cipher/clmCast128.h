// CAST-128's S-boxes S1 to S8 (index 0 to 7).
#pragma once

#include <cstdint>

namespace clm::cipher {

extern const uint32_t kCastSBoxes[8][256];

} // namespace clm::cipher
