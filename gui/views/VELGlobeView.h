// The location screen's globe: the QML type "VELGlobeView" of "Pvpn" 1.0.
// The earth turns slowly until QML shows a site (setCountryFlagUri with the
// site's flag, then setNode); it then turns that site to the front and pins
// the country's flag on it, and draws nothing new until the next change.
//
// Its four colour properties are read and written as QColor and cross to
// the scene as four floats from 0 to 1. Pointer input is accepted and
// ignored. The scene (GlobeViewRenderer) is touched only under
// om3dGlobalMutex: from QML on the GUI thread, and from paint on the render
// thread.
#pragma once

#include "gui/views/VELGLPaintedItem.h"

#include <QColor>
#include <QString>

#include <memory>

class GlobeViewRenderer;

class VELGlobeView : public VELGLPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor globeBackgroundColor READ globeBackgroundColor WRITE setGlobeBackgroundColor)
    Q_PROPERTY(QColor globeForegroundColor READ globeForegroundColor WRITE setGlobeForegroundColor)
    Q_PROPERTY(QColor globeBorderColor READ globeBorderColor WRITE setGlobeBorderColor)
    Q_PROPERTY(float globeBorderWidth READ globeBorderWidth WRITE setGlobeBorderWidth)
public:
    enum ManipulationType { Down = 0, Move = 1, Up = 2 };
    Q_ENUM(ManipulationType)

    explicit VELGlobeView(QQuickItem* parent = nullptr);
    ~VELGlobeView() override;

    QColor globeBackgroundColor() const;
    void setGlobeBackgroundColor(const QColor& color);
    QColor globeForegroundColor() const;
    void setGlobeForegroundColor(const QColor& color);
    QColor globeBorderColor() const;
    void setGlobeBorderColor(const QColor& color);
    float globeBorderWidth() const;
    void setGlobeBorderWidth(float width);

    // The scene, for tests (under om3dGlobalMutex for anything but its own
    // locked operations).
    GlobeViewRenderer* sceneRenderer() const { return m_renderer.get(); }

public slots:
    void setNode(const QString& siteId, const QString& countryCode, double latitude, double longitude,
                 qint64 durationMS = 500, bool force = false);
    void setCountryFlagUri(const QString& countryId, const QString& uri);
    void injectManipulationEvent(int x, int y, VELGlobeView::ManipulationType type);

private:
    // The render thread's hooks.
    bool sceneIsIdle() const;
    void paintScene(const QSize& size, bool resized);
    void releaseScene();

    // Render thread: the scene's GL set-up ran (it is not tried again).
    bool m_initialized = false;
    // Render thread: the window's scene graph went, and the scene with it.
    bool m_sceneReleased = false;
    std::unique_ptr<GlobeViewRenderer> m_renderer;
};

// The start-up registers the type before it loads the QML; the views'
// resources (the globe's and the flags) are registered with it.
void registerGlobeViewQmlType();
