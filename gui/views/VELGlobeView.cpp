/*
 * Puts the globe scene into a Qt Quick item. Calls from QML go straight on to the scene object,
 * while frames reach it through three hooks (idle test, paint, release) that the constructor hands
 * to the base class. The first paint runs the scene's GL set-up; later ones only resize, update
 * and draw. The release hook destroys the scene but keeps its object, so property calls still find
 * one, whereas the destructor takes the object away altogether.
 */
#include "gui/views/VELGlobeView.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/views/GlobeViewRenderer.h"
#include "gui/views/resources/ViewResources.h"

#include <QtQml>

#include <mutex>

namespace {
constexpr const char* kViewTag = "VELGlobeView";
constexpr int kFrameIntervalMs = 20;
} // namespace

VELGlobeView::VELGlobeView(QQuickItem* parent) : VELGLPaintedItem(parent, kFrameIntervalMs)
{
    const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    m_renderer = std::make_unique<GlobeViewRenderer>();
    // The hooks capture this, so they must be detached before the members they use go away; the
    // destructor does that.
    setSceneHooks({[this] { return sceneIsIdle(); },
                   [this](const QSize& size, bool resized) { paintScene(size, resized); },
                   [this] { releaseScene(); }});
}

// The order matters: frames stop first, then the hooks are detached and the scene taken out under
// the lock, so no paint can be half way through it. Only then is the scene destroyed, outside this
// lock.
VELGlobeView::~VELGlobeView()
{
    stopFrames();
    std::shared_ptr<GlobeViewRenderer> scene;
    {
        const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
        detachScene();
        // Ownership moves to a shared_ptr because the lambda below holds a copy: the scene lives
        // until the last copy of that lambda is gone, which may be after this item.
        scene.reset(m_renderer.release());
    }
    releaseWhereContextIsCurrent([scene] { scene->destroy(); });
}

bool VELGlobeView::sceneIsIdle() const
{
    // A released scene has nothing more to draw.
    return !m_renderer || m_sceneReleased || m_renderer->isIdle();
}

void VELGlobeView::paintScene(const QSize& size, bool resized)
{
    if (!m_renderer)
        return;
    // The size goes in before init, so set-up on a first, resized frame already knows it.
    if (resized)
        m_renderer->resize(size.width(), size.height());
    if (!m_initialized) {
        m_renderer->init();
        m_initialized = true;
    }
    // glGetError also clears the flag it returns. The error may stem from GL calls made before
    // this paint; it is logged and the frame is drawn all the same.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        OM3DLogWarning(kViewTag, "glError:0x%X", error);
    m_renderer->update();
    m_renderer->draw();
}

void VELGlobeView::releaseScene()
{
    // From here on sceneIsIdle reports true, although m_renderer is still set.
    m_sceneReleased = true;
    if (m_renderer)
        m_renderer->destroy();
}

void VELGlobeView::setNode(const QString& siteId, const QString& countryCode, double latitude, double longitude,
                           qint64 durationMS, bool force)
{
    m_renderer->setLocation(siteId.toStdString(), countryCode.toStdString(), static_cast<float>(latitude),
                            static_cast<float>(longitude), durationMS, force);
}

void VELGlobeView::setCountryFlagUri(const QString& countryId, const QString& uri)
{
    m_renderer->setCountryFlagUri(countryId.toStdString(), uri.toStdString());
}

void VELGlobeView::injectManipulationEvent(int, int, VELGlobeView::ManipulationType)
{
    // The globe follows the selected site only.
}

QColor VELGlobeView::globeBackgroundColor() const
{
    return OM3DUtils::toQColor(m_renderer->getBackgroundColor());
}

void VELGlobeView::setGlobeBackgroundColor(const QColor& color)
{
    // rgba() packs the colour into 8 bits a channel, so a colour read back can differ slightly
    // from the one set.
    m_renderer->setBackgroundColor(OM3DUtils::colorFromArgb(color.rgba()));
}

QColor VELGlobeView::globeForegroundColor() const
{
    return OM3DUtils::toQColor(m_renderer->getForegroundColor());
}

void VELGlobeView::setGlobeForegroundColor(const QColor& color)
{
    m_renderer->setForegroundColor(OM3DUtils::colorFromArgb(color.rgba()));
}

QColor VELGlobeView::globeBorderColor() const
{
    return OM3DUtils::toQColor(m_renderer->getBorderColor());
}

void VELGlobeView::setGlobeBorderColor(const QColor& color)
{
    m_renderer->setBorderColor(OM3DUtils::colorFromArgb(color.rgba()));
}

float VELGlobeView::globeBorderWidth() const
{
    return m_renderer->getBorderWidth();
}

void VELGlobeView::setGlobeBorderWidth(float width)
{
    m_renderer->setBorderWidth(width);
}

void registerGlobeViewQmlType()
{
    // The resources come first, so they are in place before QML can create a view.
    initViewResources();
    qmlRegisterType<VELGlobeView>("Pvpn", 1, 0, "VELGlobeView");
}
