/*
 * Builds a small scene of a globe and a flag pin, advances and paints it frame by frame, and keeps
 * a flag that tells whether another frame is worth drawing. The constructor creates the objects,
 * init prepares the engine, and then each frame is an update followed by a draw. The setters pass
 * their values to the globe or pin and clear the idle flag, and the next update works it out
 * again. After destroy the pointers are null, which the other methods check, so late calls do no
 * harm to the scene.
 */
#include "gui/views/GlobeViewRenderer.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/views/VELFlagPinRenderable.h"
#include "gui/views/VELGlobeRenderable.h"
#include "gui/views/resources/ViewResources.h"

#include <glm/vec3.hpp>

namespace {
constexpr const char* kSceneTag = "GlobeViewRenderer";
}

GlobeViewRenderer::GlobeViewRenderer()
{
    initViewResources();
    // Built on the GUI thread, used on the render thread: under the lock.
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    m_renderer = std::make_shared<OM3DRenderer>();
    m_globe = m_renderer->addRenderableOf(new VELGlobeRenderable(m_renderer));
    // The pin is the globe's child in the scene but not in the transforms: inheriting the globe's
    // matrix would move it a second time, on top of the place it computes itself.
    m_pin = m_globe->addChildOf(new VELFlagPinRenderable(m_renderer));
    // The pin places itself from the globe every frame.
    m_pin->transform.removeFromParent();
    // Without a starting time the first update would count from zero on the monotonic clock and
    // could pass a huge step to the animations.
    m_previousUpdate = OM3DUtils::monotonicMicros();
}

GlobeViewRenderer::~GlobeViewRenderer()
{
    OM3DLogVerbose(kSceneTag, "destroy");
    // Does nothing more if the host has already called destroy, since the pointers are null by
    // then.
    destroy();
}

bool GlobeViewRenderer::init()
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (!m_renderer || !m_renderer->init())
        return false;
    m_renderer->setClearColor(glm::vec4(0.0f));
    // Applies the size kept from a resize that came before init; until there was one it is 0 by 0.
    m_renderer->resize(m_width, m_height);
    m_renderer->getCamera().setPosition(glm::vec3(0.0f, 0.0f, -3.0f));
    return true;
}

void GlobeViewRenderer::update()
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    const int64_t now = OM3DUtils::monotonicMicros();
    // The subtraction is done in 64-bit integers and only the small difference becomes a float,
    // which could not hold a large microsecond count exactly. A step of 16,667 gives about 0.0167
    // seconds.
    const float elapsed = static_cast<float>(now - m_previousUpdate) / 1000000.0f;
    m_previousUpdate = now;
    // Placed before the renderer's update, so that the update already works with the pin's new
    // transform.
    if (m_pin)
        m_pin->updateTransform();
    const bool changed = m_renderer && m_renderer->update(0, elapsed);
    // A view without area counts as idle even if the scene changed, since there is nothing to
    // paint.
    m_idle = !changed || m_width == 0 || m_height == 0;
}

void GlobeViewRenderer::draw()
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (!m_renderer || !m_globe)
        return;
    // The fourth column of a glm matrix holds the translation, so the camera looks at the globe's
    // current position in every frame.
    m_renderer->getCamera().setTarget(glm::vec3(m_globe->transform.localMatrix[3]));
    m_renderer->draw();
}

void GlobeViewRenderer::resize(int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    // The last usable size is kept, so once a real size has come m_width and m_height never return
    // to zero.
    if (width == 0 || height == 0 || !m_renderer)
        return;
    m_renderer->resize(width, height);
    m_width = width;
    m_height = height;
}

void GlobeViewRenderer::destroy()
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    m_globe.reset();
    m_pin.reset();
    if (m_renderer) {
        // Must run while the renderer still exists and the GL context is current, hence before the
        // pointer is reset.
        m_renderer->releaseAll();
        m_renderer.reset();
    }
}

bool GlobeViewRenderer::isIdle() const
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    // Without a renderer the answer is false, whatever m_idle says.
    return m_idle && m_renderer && !m_renderer->isAnimating();
}

// Takes no lock of its own: the caller must hold om3dGlobalMutex, as the setters do.
void GlobeViewRenderer::noteChange()
{
    m_idle = m_width == 0 || m_height == 0;
}

bool GlobeViewRenderer::setLocation(const std::string& siteId, const std::string& countryCode, float latitude,
                                    float longitude, int64_t durationMs, bool force)
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    // The result is true here as well, so the caller can't tell an ignored call from an applied
    // one.
    if (siteId == m_siteId && !force)
        return true;
    m_latitude = latitude;
    m_longitude = longitude;
    m_countryCode = countryCode;
    m_siteId = siteId;
    if (m_globe)
        m_globe->showLocation(latitude, longitude, durationMs);
    // Integer division: 1500 ms gives the pin 750, and 1 ms gives it 0.
    if (m_pin)
        m_pin->setSite(countryCode, latitude, longitude, durationMs / 2);
    noteChange();
    return true;
}

void GlobeViewRenderer::setCountryFlagUri(const std::string& countryCode, const std::string& uri)
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (m_pin)
        m_pin->setCountryFlagUri(countryCode, uri);
    noteChange();
}

void GlobeViewRenderer::setBackgroundColor(const glm::vec4& color)
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (m_globe)
        m_globe->setBackgroundColor(color);
    // Set without comparing the old and new colour, so handing over the same one again also ends
    // the idle state until the next update.
    noteChange();
}

void GlobeViewRenderer::setForegroundColor(const glm::vec4& color)
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (m_globe)
        m_globe->setForegroundColor(color);
    noteChange();
}

void GlobeViewRenderer::setBorderColor(const glm::vec4& color)
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (m_globe)
        m_globe->setBorderColor(color);
    noteChange();
}

void GlobeViewRenderer::setBorderWidth(float width)
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (m_globe)
        m_globe->setBorderWidth(width);
    noteChange();
}

// Without a globe (after destroy) the getters answer with its defaults.
glm::vec4 GlobeViewRenderer::getBackgroundColor() const
{
    // The value is copied out while the lock is held, so the caller can use it without the lock.
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    return m_globe ? m_globe->getBackgroundColor() : glm::vec4(0.0f);
}

glm::vec4 GlobeViewRenderer::getForegroundColor() const
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    return m_globe ? m_globe->getForegroundColor() : glm::vec4(1.0f);
}

glm::vec4 GlobeViewRenderer::getBorderColor() const
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    return m_globe ? m_globe->getBorderColor() : glm::vec4(1.0f);
}

float GlobeViewRenderer::getBorderWidth() const
{
    std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    return m_globe ? m_globe->getBorderWidth() : 0.5f;
}
