// The protection log's tracker graph as the QML type "VELTrackersView" of
// "Pvpn" 1.0: one VELTrackersGraphView drawn with OpenGL on Qt Quick's
// render thread, fed with protection-log documents, pointer input and
// selection from QML, and telling QML about clicks, details and sites that
// want an image through signals.
//
// Every slot that reaches the graph, and the margin properties, take the
// engine's lock (om3dGlobalMutex), which the frame holds on the render
// thread. The graph's callbacks come with that lock held, so their signals
// are delivered after it is released: on the GUI thread at the end of the
// slot that caused them, from a frame as queued calls. A QML handler may
// therefore call any slot back. Neither the frame nor the graph's callbacks
// go through the item's own vtable (see VELGLPaintedItem): the graph's
// delegate is an object of its own, detached as the item goes.
//
// The frame interval is "TAVELO_RENDER_TIMEOUT" milliseconds (base 10, at
// least 1), 20 when unset or invalid.
#pragma once

#include "gui/views/VELGLPaintedItem.h"
#include "gui/views/VELTrackersGraphView.h"

#include <QColor>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QVector3D>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VELTrackersView : public VELGLPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double leftCenteringMargin READ leftCenteringMargin WRITE setLeftCenteringMargin)
    Q_PROPERTY(double topCenteringMargin READ topCenteringMargin WRITE setTopCenteringMargin)
    Q_PROPERTY(double rightCenteringMargin READ rightCenteringMargin WRITE setRightCenteringMargin)
    Q_PROPERTY(double bottomCenteringMargin READ bottomCenteringMargin WRITE setBottomCenteringMargin)
public:
    enum ManipulationType { Down = 0, Move = 1, Up = 2 };
    Q_ENUM(ManipulationType)
    enum GraphBehaviorMode { Desktop = 0, Mobile = 1 };
    Q_ENUM(GraphBehaviorMode)

    explicit VELTrackersView(QQuickItem* parent = nullptr);
    ~VELTrackersView() override;

    double leftCenteringMargin() const { return margin(0); }
    void setLeftCenteringMargin(double value) { setMargin(0, value); }
    double topCenteringMargin() const { return margin(1); }
    void setTopCenteringMargin(double value) { setMargin(1, value); }
    double rightCenteringMargin() const { return margin(2); }
    void setRightCenteringMargin(double value) { setMargin(2, value); }
    double bottomCenteringMargin() const { return margin(3); }
    void setBottomCenteringMargin(double value) { setMargin(3, value); }

    // A copy of the graph's site key -> image map.
    virtual QVariantMap getIconizedSiteNames() const;
    // Where the last frame put each node's label, in the item's
    // coordinates: a list of maps with "text", "shown" (false while too small
    // to read, so not drawn), "x", "y", "width" and "height", for a reader
    // of the window's picture.
    Q_INVOKABLE QVariantList nodeLabels();
    // The frame interval the item runs (for tests).
    int frameIntervalMs() const { return m_frameIntervalMs; }
    // Runs `f` on the graph under the lock (for tests), then delivers the
    // signals it caused.
    void withGraph(const std::function<void(VELTrackersGraphView&)>& f);

    // The interval "TAVELO_RENDER_TIMEOUT" asks for.
    static int frameIntervalFromEnvironment();

signals:
    void nodeDetailsRequested(int nodeType, const QString& nodeName, const QColor& nodeColor,
                              const QVariantList& trackers);
    void nodeClicked(int nodeType, const QString& nodeName);
    void requestCheckForSpecialImageForSite(const QString& siteURL);

public slots:
    void selectNodeWithName(const QString& site, int nodeType);
    void addTracker(const QString& site, const QString& tracker, uint trackingBlocks, uint trackingCookies,
                    bool isIncrementalCounter = true);
    void addUnsafeSite(const QString& site, uint count, bool isIncrementalCounter = true);
    QVariantMap addTrackingData(const QString& data);
    QString getHumanReadableTextStats();
    void injectManipulationEvent(int x, int y, VELTrackersView::ManipulationType type);
    void injectManipulationEvent2(float x1, float y1, VELTrackersView::ManipulationType type1, float x2, float y2,
                                  VELTrackersView::ManipulationType type2);
    QVector3D translateCamera(float x, float y, float z, long duration);
    QVector3D cameraTranslation();
    void doInitialAnimation();
    void unselectCurrentSite();
    void resetGraph();
    void resetView();
    void setIconizedSiteNames(const QVariantMap& siteNameToTextureName);
    void enableFPSOverlay(bool show);
    void setMode(VELTrackersView::GraphBehaviorMode mode);
    QVariantMap getTrackingStatistics(int limit);
    bool isSelectionInfoVisible();
    void setSelectionInfoVisibility(bool show, long fadeDuration);

protected:
    void componentComplete() override;

private slots:
    void onSizeChanged();
    // GUI thread: sends the signals frames queued.
    void deliverFrameSignals();

private:
    class Locked;
    class GraphDelegate;

    // The render thread's hooks.
    bool sceneIsIdle() const;
    void paintScene(const QSize& size, bool resized);
    void releaseScene();
    // The graph's callbacks, through the delegate.
    void onNodeDetails(const VELTrackersGraphViewDelegate::NodeDetails& details);
    void onCheckSpecialImageForSite(const std::string& domain);
    void onNodeClicked(int nodeType, const std::string& name);
    std::unique_ptr<VELTrackersGraphView> makeGraph();

    VELTrackersView(QQuickItem* parent, int frameIntervalMs);
    double margin(int index) const;
    void setMargin(int index, double value);
    // A signal of the graph's callbacks: sent after the lock is released.
    void deliver(std::function<void()> emission);
    void flushSignals();

    int m_frameIntervalMs;
    // Outlives every graph made with it: a graph released on the render
    // thread holds it too.
    std::shared_ptr<GraphDelegate> m_delegate;
    std::unique_ptr<VELTrackersGraphView> m_graph;
    VELTrackersGraphView::Config m_config;
    bool m_sizeChanged = true;
    QSize m_contentsSize;
    // GUI thread: how deep its calls hold the lock, and the signals waiting
    // for it to reach 0.
    int m_guiLockDepth = 0;
    std::vector<std::function<void()>> m_pendingSignals;
    // Signals of callbacks a frame made on the render thread, waiting for the
    // GUI thread; the mutex hands them over.
    std::mutex m_frameSignalsMutex;
    std::vector<std::function<void()>> m_frameSignals;
};

void registerTrackersViewQmlType();
