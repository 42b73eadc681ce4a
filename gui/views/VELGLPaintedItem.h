// A QML item whose content a 3D engine scene draws with native OpenGL: the
// pattern the views share.
//
// - It paints into a framebuffer object flipped vertically, of the item's
//   size in device pixels (Qt multiplies by the window's device pixel ratio
//   and draws it back at the item's logical size).
// - A frame timer asks for a repaint every tick while the item is visible;
//   a frame is skipped while the scene is idle and the size is unchanged.
// - paint brackets the scene's drawing with native painting: the GL context
//   is current and the framebuffer bound. Qt paints on its render thread
//   while it holds the GUI thread, so the scene's lock never makes QML wait
//   for a frame.
// - The item's two sides meet under the engine's process-wide lock
//   (om3dGlobalMutex): the render thread holds it for the frame's checks,
//   for paint and for releases, and a subclass takes it for what its GUI
//   thread builds or takes away (its constructor builds its scene under it).
//   Qt's own hand-over between the threads runs
//   in code that ThreadSanitizer does not see; a lock of static storage,
//   unlike one inside the item, also orders the item's first use on the
//   render thread after its making.
// - The render thread reaches the subclass's scene only through hooks the
//   subclass hands over, never through the item's own virtual functions: an
//   item's destruction rewrites its vtable pointer the moment it begins,
//   before any of its code could stop a frame. The subclass's destructor
//   detaches the hooks first, under the lock.
// - The scene's GL objects are released where the context holding them is
//   current: when the window's scene graph goes (releaseScene, on the render
//   thread), or, when the item goes first, by a render job of its window
//   (releaseWhereContextIsCurrent; a hidden window, which runs none, gets it
//   with its next frame or when its scene graph goes).
#pragma once

#include <QBasicTimer>
#include <QMetaObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSize>
#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <functional>

class QQuickWindow;

class VELGLPaintedItem : public QQuickPaintedItem {
    Q_OBJECT
public:
    ~VELGLPaintedItem() override;

    // Frames the scene has drawn (any thread).
    uint64_t paintedFrames() const { return m_paintedFrames.load(); }

protected:
    // What the render thread calls, each under om3dGlobalMutex.
    struct SceneHooks {
        // From the frame's synchronisation: nothing new to draw.
        std::function<bool()> isIdle;
        // Inside native painting. size is the framebuffer's in device
        // pixels; resized tells that it differs from the last frame's.
        std::function<void(const QSize& size, bool resized)> paint;
        // With the window's context current, before it goes: the scene drops
        // its GL objects for good.
        std::function<void()> release;
    };

    VELGLPaintedItem(QQuickItem* parent, int frameIntervalMs);

    // The subclass's constructor hands its hooks over.
    void setSceneHooks(SceneHooks hooks);
    // The first thing the subclass's destructor does: no frame calls a hook
    // after it returns, and a frame already in one has finished.
    void detachScene();

    // For the subclass's destructor: runs `release`, which must drop every
    // GL object of the scene, with the context that holds them current, or
    // at once when the scene never drew or its objects already went.
    void releaseWhereContextIsCurrent(std::function<void()> release);
    // The same for a scene the item replaces by a new one (GUI thread): the
    // item itself stays, and releases its current scene when its time comes.
    void releaseReplacedScene(std::function<void()> release);
    void stopFrames() { m_frameTimer.stop(); }

    void timerEvent(QTimerEvent* event) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void paint(QPainter* painter) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void watchWindow(QQuickWindow* window);
    // Hands `release` to the window's render thread; false when the window
    // cannot take it.
    bool handToRenderThread(std::function<void()>& release);

    QBasicTimer m_frameTimer;
    // Under om3dGlobalMutex.
    SceneHooks m_scene;
    // Render thread (synchronisation and paint).
    QSizeF m_nodeSize;
    qreal m_nodeRatio = 0.0;
    bool m_visibleForPaint = false;
    QSize m_framebufferSize;
    // GUI thread: the window whose context holds the scene's GL objects.
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_invalidatedConnection;
    // Written on the render thread while the GUI thread waits, read on it.
    std::atomic<bool> m_drew{false};
    std::atomic<bool> m_released{false};
    std::atomic<uint64_t> m_paintedFrames{0};
};
