// The texture coordinates of a quad's four corners, in the base quad's vertex
// order: (-x, -y), (-x, +y), (+x, -y), (+x, +y) take (uMin, vMin),
// (uMin, vMax), (uMax, vMin), (uMax, vMax). 32 bytes, as the sprite batch
// upload sends them.
#pragma once

#include <array>

struct OM3DQuadUVCoordinates {
    std::array<float, 8> uv{};
};
static_assert(sizeof(OM3DQuadUVCoordinates) == 32, "one batch slot is 32 bytes of uvs");
