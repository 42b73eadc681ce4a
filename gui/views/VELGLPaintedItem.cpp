#include "gui/views/VELGLPaintedItem.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"

#include <QPaintDevice>
#include <QPainter>
#include <QQuickWindow>
#include <QRunnable>
#include <QTimerEvent>

#include <mutex>

namespace {

constexpr const char* kItemTag = "VELGLPaintedItem";

// A scene's release on its way to the render thread. Qt carries it there in
// code that ThreadSanitizer does not see: it is made and taken under the
// engine's process-wide lock, which shows the order.
class HandedRelease {
public:
    explicit HandedRelease(std::function<void()> release)
    {
        const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
        m_release = std::move(release);
    }
    // The function, once; empty afterwards.
    std::function<void()> take()
    {
        const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
        std::function<void()> release = std::move(m_release);
        m_release = nullptr;
        return release;
    }

private:
    std::function<void()> m_release;
};

// Qt runs a window's render jobs on its render thread with the window's
// context current.
class ReleaseJob : public QRunnable {
public:
    explicit ReleaseJob(std::function<void()> release) : m_release(std::move(release)) {}
    ~ReleaseJob() override
    {
        // Not expected: the job is handed only to an exposed window.
        if (const auto release = m_release.take()) {
            OM3DLogError(kItemTag, "release job dropped by the window: releasing without its context");
            release();
        }
    }
    void run() override
    {
        if (const auto release = m_release.take())
            release();
    }

private:
    HandedRelease m_release;
};

// A hidden window runs no render jobs: the release waits, with the window,
// for its next frame or for its scene graph to go, whichever comes first;
// both are signalled on its render thread with its context current.
class ParkedRelease : public QObject {
public:
    ParkedRelease(QQuickWindow* window, std::function<void()> release)
        : QObject(window), m_release(std::move(release))
    {
        connect(window, &QQuickWindow::beforeRendering, this, &ParkedRelease::run, Qt::DirectConnection);
        connect(window, &QQuickWindow::sceneGraphInvalidated, this, &ParkedRelease::run, Qt::DirectConnection);
    }
    ~ParkedRelease() override
    {
        if (const auto release = m_release.take()) {
            // The window went without rendering again.
            OM3DLogError(kItemTag, "window gone before its scene graph: releasing without its context");
            release();
        }
    }

private:
    void run()
    {
        if (const auto release = m_release.take()) {
            release();
            deleteLater();
        }
    }

    HandedRelease m_release;
};

} // namespace

VELGLPaintedItem::VELGLPaintedItem(QQuickItem* parent, int frameIntervalMs) : QQuickPaintedItem(parent)
{
    setRenderTarget(QQuickPaintedItem::InvertedYFramebufferObject);
    m_frameTimer.start(frameIntervalMs, this);
}

VELGLPaintedItem::~VELGLPaintedItem() = default;

void VELGLPaintedItem::setSceneHooks(SceneHooks hooks)
{
    const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    m_scene = std::move(hooks);
}

void VELGLPaintedItem::detachScene()
{
    const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    m_scene = SceneHooks();
}

void VELGLPaintedItem::watchWindow(QQuickWindow* window)
{
    m_window = window;
    // Emitted on the render thread with the context current, while the GUI
    // thread waits for the scene graph to go.
    m_invalidatedConnection = connect(
        window, &QQuickWindow::sceneGraphInvalidated, this,
        [this] {
            const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
            if (m_drew && !m_released.exchange(true) && m_scene.release)
                m_scene.release();
        },
        Qt::DirectConnection);
}

void VELGLPaintedItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    // The scene's GL objects live in its first window's context: the item
    // keeps to that window.
    if (change == ItemSceneChange && value.window && !m_window)
        watchWindow(value.window);
    QQuickPaintedItem::itemChange(change, value);
}

bool VELGLPaintedItem::handToRenderThread(std::function<void()>& release)
{
    QQuickWindow* window = m_window;
    if (!m_drew || m_released || !window || !window->isSceneGraphInitialized())
        return false;
    if (window->isExposed())
        window->scheduleRenderJob(new ReleaseJob(std::move(release)), QQuickWindow::NoStage);
    else
        new ParkedRelease(window, std::move(release));
    return true;
}

void VELGLPaintedItem::releaseWhereContextIsCurrent(std::function<void()> release)
{
    QObject::disconnect(m_invalidatedConnection);
    if (!handToRenderThread(release)) {
        release();
        return;
    }
    m_released = true;
}

void VELGLPaintedItem::releaseReplacedScene(std::function<void()> release)
{
    if (!handToRenderThread(release))
        release();
}

void VELGLPaintedItem::timerEvent(QTimerEvent* event)
{
    if (!isVisible())
        return;
    if (event->timerId() == m_frameTimer.timerId()) {
        update();
        return;
    }
    QQuickPaintedItem::timerEvent(event);
}

QSGNode* VELGLPaintedItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    {
        // Released before the base's update, which paints.
        const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
        m_visibleForPaint = isVisible();
        const bool resized = size() != m_nodeSize || ratio != m_nodeRatio;
        // A detached scene has nothing more to draw.
        if (oldNode && !resized && (!m_scene.isIdle || m_scene.isIdle()))
            return oldNode;
        m_nodeSize = size();
        m_nodeRatio = ratio;
    }
    return QQuickPaintedItem::updatePaintNode(oldNode, data);
}

void VELGLPaintedItem::paint(QPainter* painter)
{
    const QSize size(painter->device()->width(), painter->device()->height());
    const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (!m_visibleForPaint || !m_scene.paint)
        return;
    const bool resized = size != m_framebufferSize;
    m_framebufferSize = size;
    painter->beginNativePainting();
    m_drew = true;
    m_scene.paint(size, resized);
    ++m_paintedFrames;
    painter->endNativePainting();
}
