// Camera known answers and the mesh builders. No GL context: the camera's
// glViewport goes nowhere, which these checks do not need.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DMesh.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>

namespace render3dtest {
namespace {

// Compares camera matrices, conversions between screen and world, and generated quads and spheres
// with values worked out by hand. This helper puts a camera ten units out on +z, facing the
// origin, and updates the view matrix last, once position and target are set. In its 800 by 600
// viewport the pixel (400, 300) therefore looks straight at the origin, which the conversion test
// builds on. The mesh tests let a builder fill an OM3DMeshData and check its vertices, indices and
// counts, and that a refused call leaves the mesh as it was.
OM3DCamera lookingAtOrigin()
{
    OM3DCamera camera;
    camera.setViewportSize(800, 600);
    camera.setPosition(glm::vec3(0.0f, 0.0f, 10.0f));
    camera.setTarget(glm::vec3(0.0f));
    camera.updateViewMatrix();
    return camera;
}

TEST(Camera, ANewCameraLooksDownNegativeZ)
{
    OM3DCamera camera;
    const glm::vec4 ahead = camera.getViewMatrix() * glm::vec4(0.0f, 0.0f, -5.0f, 1.0f);
    // A point five units ahead keeps its z, so the initial view neither moves nor turns it along
    // that axis.
    EXPECT_FLOAT_EQ(ahead.z, -5.0f);
    EXPECT_FLOAT_EQ(camera.getTarget().z, -1000.0f);
    EXPECT_EQ(camera.getViewport(), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(Camera, PerspectiveOf800By600)
{
    OM3DCamera camera;
    camera.setViewportSize(800, 600);
    const glm::mat4& p = camera.getProjectionMatrix();
    // glm indexes by column, then row. Half the vertical angle is pi / 6, so p[1][1] is 1 / tan(30
    // degrees) = 1.732, and dividing by the aspect 4 / 3 gives 1.299 here.
    EXPECT_NEAR(p[0][0], 1.0 / (800.0 / 600.0 * std::tan(M_PI / 6)), 1e-5);
    EXPECT_NEAR(p[0][0], 1.299, 1e-3);
    EXPECT_NEAR(p[1][1], 1.732, 1e-3);
    // This and p[3][2] fit a near plane of 0.1 and a far plane of 1000: -1000.1 / 999.9 = -1.0002
    // and -200 / 999.9 = -0.20002.
    EXPECT_NEAR(p[2][2], -1.0002, 1e-5);
    // This entry copies -z into w for the perspective divide.
    EXPECT_FLOAT_EQ(p[2][3], -1.0f);
    EXPECT_NEAR(p[3][2], -0.20002, 1e-5);
    EXPECT_FLOAT_EQ(p[3][3], 0.0f);
    EXPECT_EQ(camera.getViewport(), (std::array<int, 4>{0, 0, 800, 600}));
}

TEST(Camera, AViewportWithoutAreaIsRefused)
{
    EngineLogRecorder log;
    OM3DCamera camera;
    camera.setViewportSize(800, 600);
    const glm::mat4 before = camera.getProjectionMatrix();
    // A zero height would divide by zero in the aspect ratio, and a zero width would make that
    // ratio zero. Both calls must leave the earlier size and projection in place.
    camera.setViewportSize(800, 0);
    camera.setViewportSize(0, 600);
    EXPECT_EQ(camera.getViewportSize(), (OM3DCamera::ViewportSize{{800, 600}}));
    EXPECT_EQ(camera.getProjectionMatrix(), before);
    EXPECT_EQ(log.count("Refusing viewport size 800x0"), 1u) << log.text();
    EXPECT_EQ(log.count("Refusing viewport size 0x600"), 1u) << log.text();
}

TEST(Camera, ScreenAndWorldMeetAtTheCentre)
{
    OM3DCamera camera = lookingAtOrigin();
    // Starts away from the origin, so the check shows that the hit was really written.
    glm::vec3 hit(7.0f);
    ASSERT_TRUE(camera.screenToPlane(glm::vec2(400, 300), glm::vec3(0.0f), glm::vec3(0, 0, 1), hit));
    EXPECT_NEAR(glm::length(hit), 0.0f, 1e-4f);

    // A plane facing away is not hit; out stays as it was.
    glm::vec3 untouched(7.0f);
    EXPECT_FALSE(camera.screenToPlane(glm::vec2(400, 300), glm::vec3(0.0f), glm::vec3(0, 0, -1), untouched));
    EXPECT_EQ(untouched, glm::vec3(7.0f));

    // A ray along the plane never meets it.
    EXPECT_FALSE(camera.screenToPlane(glm::vec2(400, 300), glm::vec3(0.0f), glm::vec3(1, 0, 0), untouched));
    EXPECT_EQ(untouched, glm::vec3(7.0f));

    // The view plane lies 4 units in front of the camera, which stands at z = 10 and looks down
    // -z, hence z = 6.
    ASSERT_TRUE(camera.screenToViewPlane(glm::vec2(400, 300), glm::vec3(0, 0, 1), hit, 4.0f));
    EXPECT_NEAR(hit.z, 6.0f, 1e-3f);

    const glm::vec3 screen = camera.worldToScreen(camera.getTarget());
    EXPECT_NEAR(screen.x, 400.0f, 1e-3f);
    EXPECT_NEAR(screen.y, 300.0f, 1e-3f);
    EXPECT_GT(screen.z, 0.0f);
    EXPECT_LT(screen.z, 1.0f);

    // Right of the centre on screen is +x in the world; screen y runs down.
    ASSERT_TRUE(camera.screenToPlane(glm::vec2(600, 100), glm::vec3(0.0f), glm::vec3(0, 0, 1), hit));
    EXPECT_GT(hit.x, 0.0f);
    EXPECT_GT(hit.y, 0.0f);
    const glm::vec3 back = camera.worldToScreen(hit);
    EXPECT_NEAR(back.x, 600.0f, 0.01f);
    // The two directions count y differently: screenToPlane takes it from the top, worldToScreen
    // gives it from the bottom. The pixel at y = 100 therefore comes back as 600 - 100 = 500.
    EXPECT_NEAR(back.y, 600.0f - 100.0f, 0.01f);
}

TEST(Camera, OrthographicIsInPixelsFromTheLowerLeft)
{
    OM3DCamera camera;
    camera.setViewportSize(200, 100);
    camera.setOrthographic();
    // World x and y are already pixels here, so they come back unchanged; z = -10 only places the
    // point in front of the camera.
    const glm::vec3 screen = camera.worldToScreen(glm::vec3(150.0f, 25.0f, -10.0f));
    EXPECT_NEAR(screen.x, 150.0f, 1e-3f);
    EXPECT_NEAR(screen.y, 25.0f, 1e-3f);
    EXPECT_FALSE(camera.isPerspective());
    camera.setPerspective();
    EXPECT_TRUE(camera.isPerspective());
    EXPECT_FLOAT_EQ(camera.getProjectionMatrix()[2][3], -1.0f);
}

TEST(Mesh, AQuadOfSizeTwoSpansPlusMinusOne)
{
    OM3DMeshData mesh;
    ASSERT_TRUE(OM3DMesh::makeQuad(mesh, 2.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(mesh.positions, (std::vector<float>{-1, -1, 0, -1, 1, 0, 1, -1, 0, 1, 1, 0}));
    // The vertices run lower left, upper left, lower right, upper right, so both triangles wind
    // counter-clockwise seen from +z. Changing either order alone could turn a face round.
    EXPECT_EQ(mesh.indices, (std::vector<uint16_t>{1, 0, 2, 3, 1, 2}));
    EXPECT_FLOAT_EQ(mesh.uvs[0], 0.0001f);
    EXPECT_FLOAT_EQ(mesh.uvs[7], 0.9999f);
    EXPECT_EQ(mesh.elementCount, 6);
    // The radius is half the side, not the 1.414 to a corner.
    EXPECT_FLOAT_EQ(mesh.meshRadius, 1.0f);
}

TEST(Mesh, ASphereHasItsVerticesOnTheRadius)
{
    OM3DMeshData mesh;
    ASSERT_TRUE(OM3DMesh::makeSphere(mesh, 8, 2.0f));
    // Eight segments give a grid of 9 * 9 = 81 vertices and 8 * 8 = 64 cells of two triangles,
    // thus 64 * 6 = 384 indices.
    EXPECT_EQ(mesh.positions.size(), 81u * 3);
    EXPECT_EQ(mesh.normals.size(), 81u * 3);
    EXPECT_EQ(mesh.uvs.size(), 81u * 2);
    EXPECT_EQ(mesh.indices.size(), 64u * 6);
    EXPECT_EQ(mesh.elementCount, 384);
    EXPECT_FLOAT_EQ(mesh.meshRadius, 2.0f);
    for (size_t v = 0; v < 81; ++v) {
        const glm::vec3 p(mesh.positions[v * 3], mesh.positions[v * 3 + 1], mesh.positions[v * 3 + 2]);
        const glm::vec3 n(mesh.normals[v * 3], mesh.normals[v * 3 + 1], mesh.normals[v * 3 + 2]);
        EXPECT_NEAR(glm::length(p), 2.0f, 1e-5f);
        // On a sphere round the origin the normal is the position divided by the radius.
        EXPECT_NEAR(glm::length(n - p / 2.0f), 0.0f, 1e-6f);
    }
    EXPECT_EQ(*std::max_element(mesh.indices.begin(), mesh.indices.end()), 80);

    // The largest count that 16-bit indices can address: 256 * 256 = 65536 vertices end at index
    // 65535. With 256 segments there would be 257 * 257 = 66049, which is why the next test
    // expects a refusal.
    ASSERT_TRUE(OM3DMesh::makeSphere(mesh, 255, 1.0f));
    EXPECT_EQ(*std::max_element(mesh.indices.begin(), mesh.indices.end()), 65535);
}

TEST(Mesh, SegmentCountsWithoutASphereAreRefused)
{
    OM3DMeshData mesh;
    // Filled beforehand, so that a refused call which cleared or partly wrote the mesh would show
    // up against the copy.
    ASSERT_TRUE(OM3DMesh::makeQuad(mesh, 2.0f, 0.0f, 0.0f, 0.0f));
    const OM3DMeshData before = mesh;
    for (int segments : {0, -1, 256}) {
        EngineLogRecorder log;
        EXPECT_FALSE(OM3DMesh::makeSphere(mesh, segments, 1.0f)) << segments;
        EXPECT_EQ(log.count("Refusing sphere of " + std::to_string(segments) + " segments"), 1u) << log.text();
        EXPECT_EQ(mesh.positions, before.positions);
        EXPECT_EQ(mesh.indices, before.indices);
        EXPECT_EQ(mesh.elementCount, before.elementCount);
    }
}

} // namespace
} // namespace render3dtest
