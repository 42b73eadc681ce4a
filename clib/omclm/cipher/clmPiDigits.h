// The first 1042 32-bit words of pi's fractional part (0x243F6A88, ...):
// Blowfish's initial P-array (18 words) and S-boxes (4 x 256 words).
#pragma once

#include <cstddef>
#include <cstdint>

namespace clm::cipher {

constexpr size_t kPiWords = 18 + 4 * 256;

// Computed on first use; thread-safe.
const uint32_t* piFractionWords();

} // namespace clm::cipher
