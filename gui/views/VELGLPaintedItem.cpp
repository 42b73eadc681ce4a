#include "gui/views/VELGLPaintedItem.h"

#include "gui/render3d/OM3DLog.h"

#include <QPaintDevice>
#include <QPainter>
#include <QQuickWindow>
#include <QRunnable>
#include <QTimerEvent>

namespace {

constexpr const char* kTag = "VELGLPaintedItem";

// Qt runs a window's render jobs on its render thread with the window's
// context current.
class ReleaseJob : public QRunnable {
public:
    explicit ReleaseJob(std::function<void()> release) : m_release(std::move(release)) {}
    ~ReleaseJob() override
    {
        if (!m_release)
            return;
        // Not expected: the job is handed only to an exposed window.
        OM3DLogError(kTag, "release job dropped by the window: releasing without its context");
        m_release();
    }
    void run() override
    {
        const auto release = std::move(m_release);
        m_release = nullptr;
        release();
    }

private:
    std::function<void()> m_release;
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
        if (m_ran.exchange(true))
            return;
        // The window went without ever rendering again.
        OM3DLogError(kTag, "window gone before its scene graph: releasing without its context");
        m_release();
    }

private:
    void run()
    {
        if (m_ran.exchange(true))
            return;
        const auto release = std::move(m_release);
        m_release = nullptr;
        release();
        deleteLater();
    }

    std::function<void()> m_release;
    std::atomic<bool> m_ran{false};
};

} // namespace

VELGLPaintedItem::VELGLPaintedItem(QQuickItem* parent, int frameIntervalMs) : QQuickPaintedItem(parent)
{
    setRenderTarget(QQuickPaintedItem::InvertedYFramebufferObject);
    m_frameTimer.start(frameIntervalMs, this);
}

VELGLPaintedItem::~VELGLPaintedItem() = default;

void VELGLPaintedItem::watchWindow(QQuickWindow* window)
{
    m_window = window;
    // Emitted on the render thread with the context current, while the GUI
    // thread waits for the scene graph to go.
    m_invalidatedConnection = connect(
        window, &QQuickWindow::sceneGraphInvalidated, this,
        [this] {
            if (m_drew && !m_released.exchange(true))
                releaseScene();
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

void VELGLPaintedItem::releaseWhereContextIsCurrent(std::function<void()> release)
{
    QObject::disconnect(m_invalidatedConnection);
    QQuickWindow* window = m_window;
    if (!m_drew || m_released || !window || !window->isSceneGraphInitialized()) {
        release();
        return;
    }
    m_released = true;
    if (window->isExposed())
        window->scheduleRenderJob(new ReleaseJob(std::move(release)), QQuickWindow::NoStage);
    else
        new ParkedRelease(window, std::move(release));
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
    m_visibleForPaint = isVisible();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const bool resized = size() != m_nodeSize || ratio != m_nodeRatio;
    if (oldNode && !resized && sceneIsIdle())
        return oldNode;
    m_nodeSize = size();
    m_nodeRatio = ratio;
    return QQuickPaintedItem::updatePaintNode(oldNode, data);
}

void VELGLPaintedItem::paint(QPainter* painter)
{
    if (!m_visibleForPaint)
        return;
    const QSize size(painter->device()->width(), painter->device()->height());
    const bool resized = size != m_framebufferSize;
    m_framebufferSize = size;
    painter->beginNativePainting();
    m_drew = true;
    paintScene(size, resized);
    painter->endNativePainting();
    ++m_paintedFrames;
}
