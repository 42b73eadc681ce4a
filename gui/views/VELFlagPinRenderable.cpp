#include "gui/views/VELFlagPinRenderable.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLineEntity.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRendererDispatcher.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"
#include "gui/views/VELGlobeRenderable.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kPinTag = "VELFlagPinRenderable";
constexpr const char* kPinImage = "globe/flag_pin.png";
constexpr int64_t kShowAfterHideMs = 500;
// Coordinates closer than this are the same place.
constexpr float kSamePlace = 1.0f / 8388608.0f; // 2^-23

// GL reads width x height RGBA pixels from what it is given: less would be
// read past its end.
bool coversRgba(const std::shared_ptr<std::vector<uint8_t>>& pixels, int width, int height)
{
    return pixels && width > 0 && height > 0 &&
           pixels->size() >= static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
}

void setTextureParameters(uint32_t wrap)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    OMGL::checkError("texParameteri");
}

void uploadRgba(uint32_t texture, const std::vector<uint8_t>& pixels, int width, int height)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    OMGL::checkError("bindTexture");
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    OMGL::checkError("texImage2D");
    glGenerateMipmap(GL_TEXTURE_2D);
    OMGL::checkError("generateMipmap");
    glBindTexture(GL_TEXTURE_2D, 0);
    OMGL::checkError("bindTexture");
}

// The pin's window is a circle in a square of the quad, and a texture fills
// it whatever its proportions: a 4:3 flag would be squeezed (a disc drawn as
// an oval). Its middle square keeps the flag's proportions; the shader cuts
// the square to a circle within the pin's head, whose white ring hides all
// of it but the round window.
std::shared_ptr<std::vector<uint8_t>> middleSquare(const std::vector<uint8_t>& pixels, int width, int height,
                                                   int& side)
{
    side = std::min(width, height);
    const size_t left = static_cast<size_t>((width - side) / 2);
    const size_t top = static_cast<size_t>((height - side) / 2);
    auto square = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(side) * static_cast<size_t>(side) * 4u);
    const size_t rowBytes = static_cast<size_t>(side) * 4u;
    for (size_t y = 0; y < static_cast<size_t>(side); ++y) {
        const size_t from = ((top + y) * static_cast<size_t>(width) + left) * 4u;
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(from), rowBytes,
                    square->begin() + static_cast<std::ptrdiff_t>(y * rowBytes));
    }
    return square;
}

bool running(const std::shared_ptr<OM3DAnimation>& animation)
{
    return animation && animation->getState() != OM3DAnimation::Completed;
}

} // namespace

VELFlagPinRenderable::VELFlagPinRenderable(std::weak_ptr<OM3DRenderer> renderer)
    : OM3DQuadEntity(std::move(renderer))
{
    vertexShaderName = "shaders/globe/flag.vert";
    fragmentShaderName = "shaders/globe/flag.frag";
    // The tip at the node's origin.
    OM3DMesh::makeQuad(mesh, 0.5f, 0.0f, 0.25f, 0.0f);
}

VELFlagPinRenderable::~VELFlagPinRenderable()
{
    // Stopped animations are dropped by the renderer without another call.
    for (const auto& animation : {m_hideAnimation, m_showAnimation}) {
        if (animation)
            animation->stop();
    }
    // A load in flight is waited for by its future; its pixels then find no
    // pin to deliver to.
}

bool VELFlagPinRenderable::init()
{
    if (!OM3DQuadEntity::init()) {
        OM3DLogError(kPinTag, "init");
        return false;
    }
    // A second init replaces the textures of the first.
    for (size_t slot : {0u, 1u}) {
        if (m_textures[slot] != 0)
            glDeleteTextures(1, &m_textures[slot]);
        m_textures[slot] = 0;
    }
    const std::vector<uint32_t> names = OMGL::createTextures(2);
    if (names.size() != 2 || names[0] == 0 || names[1] == 0) {
        OM3DLogError(kPinTag, "Failed to create texture");
        for (uint32_t name : names) {
            if (name != 0)
                glDeleteTextures(1, &name);
        }
        return false;
    }
    m_textures[0] = names[0];
    m_textureTarget = GL_TEXTURE_2D;
    m_textures[1] = names[1];

    glBindTexture(GL_TEXTURE_2D, m_textures[0]);
    OMGL::checkError("bindTexture");
    setTextureParameters(GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    uploadPendingFlag();

    glBindTexture(GL_TEXTURE_2D, m_textures[1]);
    OMGL::checkError("bindTexture");
    setTextureParameters(GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    const OM3DBitmap pin = OM3DUtils::loadBitmap(kPinImage, OM3DLoadBitmapOptions());
    if (!coversRgba(pin.pixels, pin.width, pin.height)) {
        OM3DLogError(kPinTag, "Failed to load pin background image");
        return false;
    }
    uploadRgba(m_textures[1], *pin.pixels, pin.width, pin.height);

    m_scale = m_visible ? 1.0f : 0.0f;
    updateTransform();
    return true;
}

void VELFlagPinRenderable::uploadPendingFlag()
{
    if (m_textures[0] == 0 || !coversRgba(m_pendingPixels, m_pendingWidth, m_pendingHeight))
        return;
    uploadRgba(m_textures[0], *m_pendingPixels, m_pendingWidth, m_pendingHeight);
    m_pendingPixels.reset();
    m_pendingWidth = 0;
    m_pendingHeight = 0;
}

bool VELFlagPinRenderable::updateUniforms()
{
    OM3DShaderProgram* program = getProgram();
    if (program && program->locations.s_texture2 >= 0 && m_textures[0] != 0) {
        glActiveTexture(GL_TEXTURE1);
        OMGL::checkError("activeTexture");
        glBindTexture(GL_TEXTURE_2D, m_textures[1]);
        OMGL::checkError("bindTexture");
        glUniform1i(program->locations.s_texture2, 1);
        OMGL::checkError("uniform1i");
        glActiveTexture(GL_TEXTURE0);
        OMGL::checkError("activeTexture");
    }
    return OM3DQuadEntity::updateUniforms();
}

void VELFlagPinRenderable::draw(OM3DCamera& camera)
{
    OM3DQuadEntity::draw(camera);
    // The host's own drawing goes on after the scene: unit 1 is left free.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    OMGL::checkError("bindTexture");
}

void VELFlagPinRenderable::releaseResources()
{
    OM3DQuadEntity::releaseResources();
}

void VELFlagPinRenderable::updateTransform()
{
    const auto parent = getParent();
    if (!parent || !parent->transform.tryUpdateWorldMatrix())
        return;
    const glm::vec3 globePosition(parent->transform.worldMatrix()[3]);
    const glm::mat4 globeRotation = glm::mat4_cast(glm::quat_cast(glm::mat3(parent->transform.localMatrix)));
    transform.localMatrix = glm::translate(glm::mat4(1.0f), globePosition) * globeRotation *
                            glm::translate(glm::mat4(1.0f), m_position);
    const glm::vec3 pinPosition(transform.localMatrix[3]);
    OM3DLineEntity::orient(transform, getCamera().getPosition() - pinPosition);
    for (int column = 0; column < 3; ++column)
        transform.localMatrix[column] *= m_scale;
    transform.dirty = true;
    transform.markChildrenDirty();
}

void VELFlagPinRenderable::setSite(const std::string& countryCode, float latitude, float longitude,
                                   int64_t durationMs)
{
    m_countryCode = countryCode;
    m_duration = durationMs;
    m_latitude = latitude;
    m_longitude = longitude;
    loadFlagImage(countryCode, latitude, longitude, false);
    // A running animation picks the new site up itself.
    if (running(m_hideAnimation) || running(m_showAnimation))
        return;
    m_awaitingShow = true;
    const std::weak_ptr<VELFlagPinRenderable> weak =
        std::static_pointer_cast<VELFlagPinRenderable>(shared_from_this());
    auto hide = std::make_shared<OM3DAnimation>(durationMs, [weak](OM3DAnimationCallbackArgs_t& args) {
        if (const auto self = weak.lock())
            self->onHide(args.progress, args.animation->getState() == OM3DAnimation::Completed);
    });
    hide->easing = [](float x) { return x * (2.0f - x); };
    m_hideAnimation = hide->start(rendererHandle());
}

void VELFlagPinRenderable::onHide(float progress, bool completed)
{
    m_scale = m_visible ? 1.0f - progress : 0.0f;
    updateTransform();
    if (completed && m_bitmapReady) {
        OM3DLogVerbose(kPinTag, "hide anim completed");
        startShowAnimation(kShowAfterHideMs, m_latitude, m_longitude);
    }
}

void VELFlagPinRenderable::startShowAnimation(int64_t durationMs, float latitude, float longitude)
{
    OM3DLogVerbose(kPinTag, "startShowAnimation:%s", m_countryCode.c_str());
    m_visible = true;
    m_awaitingShow = false;
    uploadPendingFlag();
    if (m_showAnimation)
        m_showAnimation->stop();
    const std::weak_ptr<VELFlagPinRenderable> weak =
        std::static_pointer_cast<VELFlagPinRenderable>(shared_from_this());
    auto show = std::make_shared<OM3DAnimation>(
        durationMs, [weak, latitude, longitude](OM3DAnimationCallbackArgs_t& args) {
            if (const auto self = weak.lock())
                self->onShow(args.progress, latitude, longitude, *args.animation);
        });
    // The cubic Bezier through 0, 1.5, 1.25 and 1: it overshoots to about
    // 1.19 near x = 0.62 and settles on 1.
    show->easing = [](float x) { return 4.5f * x - 5.25f * x * x + 1.75f * x * x * x; };
    m_showAnimation = show->start(rendererHandle());
}

void VELFlagPinRenderable::onShow(float progress, float startLatitude, float startLongitude,
                                  OM3DAnimation& animation)
{
    m_position = globeLocationToPoint(startLatitude, startLongitude);
    // Another site came while the pin was popping up: it starts over there.
    // Either coordinate differing makes another place.
    if (std::fabs(m_latitude - startLatitude) > kSamePlace || std::fabs(m_longitude - startLongitude) > kSamePlace) {
        OM3DLogDebug(kPinTag, "location updated during animation");
        loadFlagImage(m_countryCode, m_latitude, m_longitude, false);
        m_scale = 0.0f;
        updateTransform();
        m_position = globeLocationToPoint(m_latitude, m_longitude);
        animation.stop();
        m_awaitingShow = true;
        // With its flag at hand (a site of the same country) nothing else
        // would bring the pin back; otherwise the flag's delivery does.
        if (m_bitmapReady)
            startShowAnimation(m_duration, m_latitude, m_longitude);
        return;
    }
    m_scale = progress;
    updateTransform();
}

void VELFlagPinRenderable::loadFlagImage(const std::string& countryCode, float, float, bool refreshOnly)
{
    auto registered = m_flagUris.find(countryCode);
    if (registered == m_flagUris.end())
        registered = m_flagUris.emplace(countryCode, "globe/flag_" + countryCode + ".png").first;
    const std::string uri = registered->second;
    if (uri == m_currentFlagUri) {
        OM3DLogDebug(kPinTag, "Skipped load. Flag uri is the same %s", uri.c_str());
        // The flag in hand is this one, unless its load is still to arrive.
        if (!m_loadInProgress)
            m_bitmapReady = true;
        return;
    }
    OM3DLogDebug(kPinTag, "Loading bitmap %s", uri.c_str());
    m_currentFlagUri = uri;
    m_refreshOnly = refreshOnly;
    m_bitmapReady = false;
    if (m_loadInProgress) {
        // Its delivery finds the uri changed and loads again.
        OM3DLogVerbose(kPinTag, "Previous load in-progress");
        return;
    }
    m_loadInProgress = true;
    const std::weak_ptr<VELFlagPinRenderable> weak =
        std::static_pointer_cast<VELFlagPinRenderable>(shared_from_this());
    const OM3DRendererDispatcher dispatcher(rendererHandle());
    m_loadFuture = OM3DUtils::loadBitmapAsync(
        uri, OM3DLoadBitmapOptions(), [weak, dispatcher, uri, countryCode](OM3DLoadBitmapCallbackArgs& args) {
            // The loader's thread: nothing of the pin is touched here.
            OM3DLogDebug(kPinTag, "Bitmap loaded %s %s", countryCode.c_str(), uri.c_str());
            const OM3DBitmap bitmap = args.bitmap;
            dispatcher.dispatch([weak, uri, countryCode, bitmap] {
                if (const auto self = weak.lock())
                    self->deliverFlag(uri, countryCode, bitmap);
            });
        });
}

void VELFlagPinRenderable::deliverFlag(const std::string& uri, const std::string& countryCode,
                                       const OM3DBitmap& bitmap)
{
    m_loadInProgress = false;
    if (uri != m_currentFlagUri || countryCode != m_countryCode) {
        OM3DLogVerbose(kPinTag, "Old bitmap loaded");
        m_currentFlagUri.clear();
        loadFlagImage(m_countryCode, m_latitude, m_longitude, m_refreshOnly);
        return;
    }
    if (coversRgba(bitmap.pixels, bitmap.width, bitmap.height) && bitmap.width == bitmap.height) {
        m_pendingPixels = bitmap.pixels;
        m_pendingWidth = bitmap.width;
        m_pendingHeight = bitmap.height;
    } else if (coversRgba(bitmap.pixels, bitmap.width, bitmap.height)) {
        int side = 0;
        m_pendingPixels = middleSquare(*bitmap.pixels, bitmap.width, bitmap.height, side);
        m_pendingWidth = side;
        m_pendingHeight = side;
    } else {
        OM3DLogError(kPinTag, "Failed to load bitmap");
        // A white window in place of the flag.
        m_pendingPixels = std::make_shared<std::vector<uint8_t>>(8 * 8 * 4, 255);
        m_pendingWidth = 8;
        m_pendingHeight = 8;
    }
    m_bitmapReady = true;
    // A new flag address for the country the pin is bound for (the site
    // list changed meanwhile) turns its load into a refresh, and a flag
    // that arrives after the hide is the only thing left to bring the pin
    // back: while the pin waits for its show the flag still starts it.
    const bool refreshOnly = m_refreshOnly && !m_awaitingShow;
    OM3DLogVerbose(kPinTag, "refreshCurrentOnly:%d", refreshOnly ? 1 : 0);
    if (!refreshOnly && m_hideAnimation && m_hideAnimation->getState() == OM3DAnimation::Completed)
        startShowAnimation(m_duration, m_latitude, m_longitude);
}

void VELFlagPinRenderable::setCountryFlagUri(const std::string& countryCode, const std::string& uri)
{
    m_flagUris[countryCode] = uri;
    if (countryCode == m_countryCode) {
        OM3DLogDebug(kPinTag, "refreshing current %s", countryCode.c_str());
        loadFlagImage(countryCode, m_latitude, m_longitude, true);
    }
}
