/*
 * Draws the globe as a unit sphere with a cube map and keeps its orientation, which is either spun
 * without end or turned to bring one place to the front. Both motions are animations that write
 * the entity's transform from their callbacks, and they share one animation slot, so starting
 * either stops the other. The colour and border setters only store values; updateUniforms sends
 * them to the shader at draw time through locations that init looked up. The conversion from
 * latitude and longitude to a surface point is also what places the flag pin, so pin and globe
 * agree on where a site is.
 */
#include "gui/views/VELGlobeRenderable.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DMesh.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/trigonometric.hpp>

#include <cmath>
#include <limits>

namespace {

constexpr const char* kGlobeTag = "VELGlobeRenderable";
constexpr int kSegments = 80;
// Closer to a pole than this (the cosine of the latitude) the view
// direction is too near the up axis for a turn that keeps north up.
constexpr float kPoleLimit = 1e-4f;

// The order is that of OpenGL's cube map face constants, because loadCubeMap adds the index to the
// positive X constant.
const char* const kFaces[6] = {
    "globe/earth_positive_x.png", "globe/earth_negative_x.png", "globe/earth_positive_y.png",
    "globe/earth_negative_y.png", "globe/earth_positive_z.png", "globe/earth_negative_z.png",
};

} // namespace

// Maps degrees to a point on the unit sphere with +y through the north pole. Latitude 0, longitude
// 0 gives theta 90 and phi 270 degrees, hence (0, 0, 1); longitude 90 gives (1, 0, 0) and latitude
// 90 gives (0, 1, 0).
glm::vec3 globeLocationToPoint(float latitude, float longitude)
{
    const float theta = glm::radians(latitude + 90.0f);
    const float phi = glm::radians(longitude + 270.0f);
    return glm::normalize(
        glm::vec3(std::sin(theta) * std::cos(phi), -std::cos(theta), -std::sin(theta) * std::sin(phi)));
}

// The spin cannot start here: it takes a weak pointer from shared_from_this, which needs a
// shared_ptr that already owns the globe. init starts it instead.
VELGlobeRenderable::VELGlobeRenderable(std::weak_ptr<OM3DRenderer> renderer) : OM3DEntity(std::move(renderer))
{
    vertexShaderName = "shaders/globe/sphere.vert";
    fragmentShaderName = "shaders/globe/sphere.frag";
    OM3DEntity::setForegroundColor(glm::vec4(1.0f));
    setBackgroundColor(glm::vec4(0.0f));
}

VELGlobeRenderable::~VELGlobeRenderable()
{
    // The renderer drops a stopped animation without calling it again.
    if (m_animation)
        m_animation->stop();
    m_animation.reset();
}

bool VELGlobeRenderable::init()
{
    OM3DLogVerbose(kGlobeTag, "init");
    if (OM3DMesh::makeSphere(mesh, kSegments, 1.0f)) {
        uploadBuffers();
        // The GL buffers hold the mesh from now on.
        mesh = OM3DMeshData();
    }
    if (!OM3DEntity::init() || !getProgram())
        return false;
    m_normalMatrixLocation = getProgram()->getUniformLocation("u_normalMatrix");
    loadCubeMap();
    // A repeated init leaves a running animation alone, and a globe that showLocation has stopped
    // does not begin to spin again.
    if (m_spinEnabled && !m_animation)
        spinEarthForever(true);
    clearFlag(Changed | Redraw);
    m_borderColorLocation = getProgram()->getUniformLocation("u_borderColor");
    m_borderWidthLocation = getProgram()->getUniformLocation("u_borderWidth");
    // Zero means loadCubeMap got no texture name, which makes init fail.
    return m_textures[0] != 0;
}

void VELGlobeRenderable::loadCubeMap()
{
    // A second init replaces the texture of the first.
    if (m_textures[0] != 0) {
        glDeleteTextures(1, &m_textures[0]);
        m_textures[0] = 0;
    }
    const uint32_t texture = OMGL::createTexture();
    if (texture == 0) {
        OM3DLogError(kGlobeTag, "Failed to create texture");
        return;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    OMGL::checkError("bindTexture");
    for (int face = 0; face < 6; ++face) {
        // Cube map faces count their rows from the top.
        OM3DUtils::loadTexture(kFaces[face], GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<uint32_t>(face),
                               GL_LUMINANCE, false);
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    OMGL::checkError("texParameteri");
    // Comes after the six faces are loaded, since the smaller levels are computed from them, and
    // the minifying filter above samples those levels.
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    OMGL::checkError("generateMipmap");
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    OMGL::checkError("bindTexture");
    m_textures[0] = texture;
    m_textureTarget = GL_TEXTURE_CUBE_MAP;
}

void VELGlobeRenderable::update(float)
{
    clearFlag(Changed | Redraw);
}

bool VELGlobeRenderable::updateUniforms()
{
    OM3DShaderProgram* program = getProgram();
    OM3DCamera* camera = drawCamera();
    if (program && camera && m_normalMatrixLocation >= 0) {
        // The animation callbacks change only the local matrix, so the world matrix is brought up
        // to date before the normals are derived from it.
        transform.tryUpdateWorldMatrix();
        const glm::mat4 normal = glm::inverseTranspose(camera->getViewMatrix() * transform.worldMatrix());
        OMGL::uniformMatrix4fv(m_normalMatrixLocation, false, glm::value_ptr(normal));
    }
    const bool again = OM3DEntity::updateUniforms();
    if (program) {
        // Sent after the base's uniforms, so the premultiplied colour stands whatever the base
        // wrote there. A location of -1 means the linked shader has no such uniform.
        if (program->locations.u_backgroundColor >= 0)
            OMGL::uniform4fv(program->locations.u_backgroundColor, glm::value_ptr(m_premultipliedBackgroundColor));
        if (m_borderColorLocation >= 0)
            OMGL::uniform4fv(m_borderColorLocation, glm::value_ptr(m_premultipliedBorderColor));
        if (m_borderWidthLocation >= 0) {
            glUniform1f(m_borderWidthLocation, m_borderWidth);
            OMGL::checkError("uniform1f");
        }
    }
    return again;
}

void VELGlobeRenderable::releaseResources()
{
    OM3DEntity::releaseResources();
}

void VELGlobeRenderable::setBackgroundColor(const glm::vec4& color)
{
    OM3DEntity::setBackgroundColor(color);
    m_premultipliedBackgroundColor = OM3DUtils::premultiplyAlpha(color);
}

void VELGlobeRenderable::setBorderColor(const glm::vec4& color)
{
    m_borderColor = color;
    m_premultipliedBorderColor = OM3DUtils::premultiplyAlpha(color);
    setFlag(Changed | Redraw);
}

void VELGlobeRenderable::setBorderWidth(float width)
{
    m_borderWidth = width;
    setFlag(Changed | Redraw);
}

// Turns the globe from its present orientation, even in the middle of a spin or an earlier turn,
// and leaves it at rest there with the spin switched off.
void VELGlobeRenderable::showLocation(float latitude, float longitude, int64_t durationMs)
{
    const glm::vec3 f = globeLocationToPoint(latitude, longitude);
    const glm::vec3 side = glm::cross(f, glm::vec3(0.0f, 1.0f, 0.0f));
    // The length is the cosine of the latitude, so the limit is met within about 0.006 degrees of
    // a pole. The negated test also catches NaN coordinates, for which a plain "less than" would
    // be false.
    if (!(glm::length(side) >= kPoleLimit)) {
        // Every turn about the view axis brings a pole to the front: none
        // is the turn, so the globe stays as it is.
        OM3DLogWarning(kGlobeTag, "No turn to latitude %f, longitude %f: keeping the orientation",
                       static_cast<double>(latitude), static_cast<double>(longitude));
        spinEarthForever(false);
        return;
    }
    // At latitude 0, longitude 0, f is (0, 0, 1), s is (-1, 0, 0) and u is (0, 1, 0). Away from
    // the equator side is shorter than 1 and must be normalised, or the matrix would not be a pure
    // rotation.
    const glm::vec3 s = glm::normalize(side);
    const glm::vec3 u = glm::cross(s, f);
    // Rows s, u and -f: f goes to (0, 0, -1), the point nearest the camera,
    // with north kept upright.
    m_target = glm::quat_cast(glm::transpose(glm::mat3(s, u, -f)));
    m_start = glm::quat_cast(glm::mat3(transform.localMatrix));
    spinEarthForever(false);

    const std::weak_ptr<VELGlobeRenderable> weak = std::static_pointer_cast<VELGlobeRenderable>(shared_from_this());
    auto animation = std::make_shared<OM3DAnimation>(durationMs, [weak](OM3DAnimationCallbackArgs_t& args) {
        const auto self = weak.lock();
        if (!self)
            return;
        // Replaces the whole local matrix with a rotation, so a scale or translation put there
        // would be lost.
        self->transform.localMatrix = glm::mat4_cast(glm::slerp(self->m_start, self->m_target, args.progress));
        self->transform.dirty = true;
        self->transform.markChildrenDirty();
    });
    // Starts fast and slows to a stop: half the time covers three quarters of the turn.
    animation->easing = [](float x) { return x * (2.0f - x); };
    m_animation = animation->start(rendererHandle());
}

// Stops whatever animation is running, a turn included, before starting another, so calling it
// twice with true does not double the speed.
void VELGlobeRenderable::spinEarthForever(bool on)
{
    m_spinEnabled = on;
    if (m_animation) {
        m_animation->stop();
        m_animation.reset();
    }
    if (!on)
        return;
    const std::weak_ptr<VELGlobeRenderable> weak = std::static_pointer_cast<VELGlobeRenderable>(shared_from_this());
    // 12 degrees a second, by the seconds since the last frame.
    auto animation = std::make_shared<OM3DAnimation>(
        std::numeric_limits<int64_t>::max(), [weak](OM3DAnimationCallbackArgs_t& args) {
            if (const auto self = weak.lock())
                self->transform.rotate(glm::vec3(0.0f, 1.0f, 0.0f),
                                       args.elapsedSeconds * static_cast<float>(M_PI) / 15.0f);
        });
    animation->easing = [](float x) { return x; };
    m_animation = animation->start(rendererHandle());
}
