// A renderable's mesh arrays and the builders that fill them: a UV sphere and
// a flat quad facing +z. Indices are 16-bit, so a mesh holds at most 65536
// vertices.
#pragma once

#include <cstdint>
#include <vector>

struct OM3DMeshData {
    std::vector<float> positions; // 3 per vertex
    std::vector<uint16_t> indices;
    std::vector<float> uvs;       // 2 per vertex
    std::vector<float> normals;   // 3 per vertex
    int elementCount = 0;
    float meshRadius = 0.0f;
};

namespace OM3DMesh {

// (segments + 1)^2 vertices of radius r around the origin. Refused (false,
// log line, arrays untouched) below 1 segment, where the step angle divides
// by zero, and above 255, where the vertices outgrow 16-bit indices.
bool makeSphere(OM3DMeshData& mesh, int segments, float radius);
// A square of side `size` centred at (cx, cy, cz); the arrays are replaced.
bool makeQuad(OM3DMeshData& mesh, float size, float cx, float cy, float cz);

} // namespace OM3DMesh
