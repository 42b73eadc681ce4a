// The length the Barnes-Hut tree and the force-directed layout use: the
// reciprocal of the classic fast inverse square root (magic constant and one
// Newton step). Its relative error stays below 0.2 %, which the layout
// tolerates; it keeps the hot loops free of a square root and a division.
#pragma once

#include <cstdint>
#include <cstring>

// The length of a vector whose squared length is `squaredLength`.
inline float bhFastDistance(float squaredLength)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &squaredLength, sizeof bits);
    bits = 0x5F375A86u - (bits >> 1);
    float y = 0.0f;
    std::memcpy(&y, &bits, sizeof y);
    y = y * (1.5f - 0.5f * squaredLength * y * y);
    return 1.0f / y;
}
