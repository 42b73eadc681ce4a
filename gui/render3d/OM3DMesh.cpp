/*
 * Fills mesh arrays in memory without touching GL. Both builders write matching positions, normals
 * and uvs plus triangle indices, and store the number of indices, not of triangles, in
 * elementCount. makeSphere checks its segment count before it changes the mesh, while makeQuad has
 * no failing input.
 */
#include "gui/render3d/OM3DMesh.h"

#include "gui/render3d/OM3DLog.h"

#include <algorithm>
#include <cmath>

namespace OM3DMesh {

namespace {
// 255 segments give 256 x 256 = 65536 vertices, whose last index, 65535, still fits in 16 bits;
// 256 segments would give 66049.
constexpr int kMaxSphereSegments = 255;
}

bool makeSphere(OM3DMeshData& mesh, int segments, float radius)
{
    if (segments < 1 || segments > kMaxSphereSegments) {
        OM3DLogError("OM3DMesh", "Refusing sphere of %d segments (1 to %d)", segments, kMaxSphereSegments);
        return false;
    }
    const int n = segments;
    const size_t vertices = static_cast<size_t>(n + 1) * static_cast<size_t>(n + 1);
    mesh.meshRadius = radius;
    mesh.positions.resize(vertices * 3);
    mesh.normals.resize(vertices * 3);
    mesh.uvs.resize(vertices * 2);
    mesh.indices.resize(static_cast<size_t>(n) * static_cast<size_t>(n) * 6);

    // The row angle steps by 2 pi / n: rows past the middle retrace the
    // sphere with mirrored rings and reversed winding, which face culling
    // removes. The sphere's user samples a cube map by direction, so the uvs
    // are only nominal.
    const float step = 2.0f * static_cast<float>(M_PI) / static_cast<float>(n);
    size_t v = 0;
    for (int l = 0; l <= n; ++l) {
        // Both loops include n, so the first and last columns lie at the same place but stay
        // separate vertices, which lets u run from 0 to 1 around the ring.
        for (int j = 0; j <= n; ++j, ++v) {
            const float a = step * static_cast<float>(l);
            const float b = step * static_cast<float>(j);
            const float x = std::sin(b) * std::sin(a) * radius;
            const float y = std::cos(a) * radius;
            const float z = std::cos(b) * std::sin(a) * radius;
            mesh.positions[v * 3] = x;
            mesh.positions[v * 3 + 1] = y;
            mesh.positions[v * 3 + 2] = z;
            // A position on a sphere around the origin, divided by the radius, is the unit outward
            // normal; the radius must therefore not be zero.
            mesh.normals[v * 3] = x / radius;
            mesh.normals[v * 3 + 1] = y / radius;
            mesh.normals[v * 3 + 2] = z / radius;
            mesh.uvs[v * 2] = static_cast<float>(j) / static_cast<float>(n);
            mesh.uvs[v * 2 + 1] = std::min((1.0f - static_cast<float>(l)) / static_cast<float>(n), 0.0f);
        }
    }
    size_t i = 0;
    for (int l = 0; l < n; ++l) {
        for (int c = 0; c < n; ++c) {
            // a is the cell's corner in row l and b the one below it in the next row. With n = 2,
            // l = 1 and c = 0, a is 3 and b is 6, giving the triangles 3, 6, 7 and 3, 7, 4.
            const auto a = static_cast<uint16_t>(l * (n + 1) + c);
            const auto b = static_cast<uint16_t>(a + n + 1);
            const uint16_t triangles[6] = {a, b, static_cast<uint16_t>(b + 1), a, static_cast<uint16_t>(b + 1),
                                           static_cast<uint16_t>(a + 1)};
            std::copy(triangles, triangles + 6, mesh.indices.begin() + static_cast<long>(i));
            i += 6;
        }
    }
    mesh.elementCount = n * n * 6;
    return true;
}

bool makeQuad(OM3DMeshData& mesh, float size, float cx, float cy, float cz)
{
    const float h = size / 2.0f;
    // The uvs and indices below depend on this corner order, so they must change together with it.
    mesh.positions = {cx - h, cy - h, cz, cx - h, cy + h, cz, cx + h, cy - h, cz, cx + h, cy + h, cz};
    mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    // Inset from the edges so linear filtering stays inside the image.
    mesh.uvs = {0.0001f, 0.0001f, 0.0001f, 0.9999f, 0.9999f, 0.0001f, 0.9999f, 0.9999f};
    // Both triangles run counter-clockwise seen from +z, which GL takes as the front by default.
    mesh.indices = {1, 0, 2, 3, 1, 2};
    mesh.elementCount = 6;
    // This is half the side, not the distance to a corner.
    mesh.meshRadius = h;
    return true;
}

} // namespace OM3DMesh
