/*
 * Qt Quick item that draws a graph of sites and trackers with OpenGL and offers it to QML. Calls
 * from QML run through withGraph, which takes om3dGlobalMutex and does nothing when there is no
 * graph, while the base class drives painting through the hooks set in the constructor. What the
 * graph reports comes back through a delegate and is queued by deliver, so that signals raised
 * during a locked call go out only after the lock is let go. The graph owns GL objects, so the
 * destructor and resetGraph hand it to base class helpers rather than deleting it in place.
 */
#include "gui/views/VELTrackersView.h"

#include "gui/features/VELTrackingData.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/views/resources/ViewResources.h"

#include <QQuickWindow>
#include <QThread>
#include <QtQml>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace {
constexpr const char* kViewTag = "VELTrackersView";
// Used when the environment gives no usable value; 20 ms allows at most 50 frames a second.
constexpr int kDefaultFrameIntervalMs = 20;

// Site key -> icon of ours (two letters of the site on a plain disc; the
// brands' own artwork is not ours to ship).
const std::pair<const char*, const char*> kBuiltInIcons[] = {
    {"amazon", "images/sites/site_amazon.svg"},
    {"wordpress", "images/sites/site_wordpress.svg"},
    {"apple", "images/sites/site_apple.svg"},
    {"ebay", "images/sites/site_ebay.svg"},
    {"evernote", "images/sites/site_evernote.svg"},
    {"facebook", "images/sites/site_facebook.svg"},
    {"flickr", "images/sites/site_flickr.svg"},
    {"google", "images/sites/site_google.svg"},
    {"instagram", "images/sites/site_instagram.svg"},
    {"linkedin", "images/sites/site_linkedin.svg"},
    {"paypal", "images/sites/site_paypal.svg"},
    {"pinterest", "images/sites/site_pintrest.svg"},
    {"skype", "images/sites/site_skype.svg"},
    {"twitter", "images/sites/site_twitter.svg"},
    {"live", "images/sites/site_windows_live.svg"},
    {"yahoo", "images/sites/site_yahoo.svg"},
    {"iltalehti.fi", "images/sites/site_iltalehti.svg"},
    {"iltasanomat.fi", "images/sites/site_iltasanomat.svg"},
    {"yle.fi", "images/sites/site_yle.svg"},
    {"nordea.fi", "images/sites/site_nordea.svg"},
    {"tori.fi", "images/sites/site_tori.svg"},
    {"mtv.fi", "images/sites/site_mtv.svg"},
    {"hs.fi", "images/sites/site_hs.svg"},
    {"suomi24.fi", "images/sites/site_suomi24.svg"},
    {"cnn", "images/sites/site_cnn.svg"},
    {"espn", "images/sites/site_espn.svg"},
    {"huffingtonpost", "images/sites/site_huffingtonpost.svg"},
    {"microsoft", "images/sites/site_microsoft.svg"},
    {"msn", "images/sites/site_msn.svg"},
    {"nyt", "images/sites/site_nyt.svg"},
    {"walmart", "images/sites/site_walmart.svg"},
    {"weather", "images/sites/site_weather.svg"},
    {"yelp", "images/sites/site_yelp.svg"},
    {"bild.de", "images/sites/site_bild.svg"},
    {"chip.de", "images/sites/site_chip.svg"},
    {"focus.de", "images/sites/site_focus.svg"},
    {"immoscout.de", "images/sites/site_immoscout.svg"},
    {"spiegel.de", "images/sites/site_spiegel.svg"},
    {"t-online.de", "images/sites/site_t-online.svg"},
    {"web.de", "images/sites/site_webde.svg"},
    {"figaro.fr", "images/sites/site_figaro.svg"},
    {"lequipe.fr", "images/sites/site_lequipe.svg"},
    {"monde.fr", "images/sites/site_monde.svg"},
    {"orange.fr", "images/sites/site_orange.svg"},
    {"argos", "images/sites/site_argos.svg"},
    {"bbc", "images/sites/site_bbc.svg"},
    {"dailymail", "images/sites/site_dailymail.svg"},
    {"diply", "images/sites/site_diply.svg"},
    {"guardian", "images/sites/site_guardian.svg"},
    {"rightmove", "images/sites/site_rightmove.svg"},
    {"telegraph", "images/sites/site_telegraph.svg"},
    {"tesco", "images/sites/site_tesco.svg"},
};

// Turns (count, name) pairs into maps for QML, keeping their order. A limit below 1 means no cap:
// with five names, limit 3 gives three rows and limit 0 gives all five.
QVariantList rankedList(const VELTrackersGraph::RankedNames& names, int limit)
{
    QVariantList out;
    for (const auto& entry : names) {
        if (limit >= 1 && out.size() >= limit)
            break;
        out.append(QVariantMap{{"url", QString::fromStdString(entry.second)},
                               {"counter", static_cast<qlonglong>(entry.first)}});
    }
    return out;
}
} // namespace

// The lock for the GUI thread's calls; signals the graph raised meanwhile
// go out once the outermost call lets go.
class VELTrackersView::Locked {
public:
    explicit Locked(VELTrackersView& view) : m_view(view), m_lock(om3dGlobalMutex) { ++m_view.m_guiLockDepth; }
    ~Locked()
    {
        // The depth drops while the mutex is still held. Nested locks count up, so going from 2 to
        // 1 sends nothing and going from 1 to 0 flushes.
        --m_view.m_guiLockDepth;
        // Unlocked by hand because members are destroyed only after this body; otherwise the
        // signal handlers called by flushSignals would run with om3dGlobalMutex held.
        m_lock.unlock();
        if (m_view.m_guiLockDepth == 0)
            m_view.flushSignals();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    VELTrackersView& m_view;
    // The mutex is recursive, so a nested Locked on the same thread does not deadlock.
    std::unique_lock<std::recursive_mutex> m_lock;
};

// Passes the graph's callbacks on to the view. It is a separate object because a released graph
// can outlive the view and still holds a raw pointer to its delegate; after detach the callbacks
// do nothing.
class VELTrackersView::GraphDelegate final : public VELTrackersGraphViewDelegate {
public:
    explicit GraphDelegate(VELTrackersView& view) : m_view(&view) {}
    // Under om3dGlobalMutex, as every callback comes.
    void detach() { m_view = nullptr; }

    void onNodeDetails(VELTrackersGraphView&, const NodeDetails& details) override
    {
        if (m_view)
            m_view->onNodeDetails(details);
    }
    void onCheckSpecialImageForSite(const std::string& domain) override
    {
        if (m_view)
            m_view->onCheckSpecialImageForSite(domain);
    }
    void onNodeClicked(VELTrackersGraphView&, int nodeType, const std::string& name) override
    {
        if (m_view)
            m_view->onNodeClicked(nodeType, name);
    }

private:
    // Null once the view is being destroyed, which is why each callback tests it first.
    VELTrackersView* m_view;
};

// Reads the frame interval in milliseconds from the environment. The whole text must be a decimal
// number of at least 1: "33" gives 33, while "0", "-5", "33ms" and an empty text all fall back to
// 20.
int VELTrackersView::frameIntervalFromEnvironment()
{
    const char* text = std::getenv("TAVELO_RENDER_TIMEOUT");
    if (!text)
        return kDefaultFrameIntervalMs;
    bool ok = false;
    const int value = QByteArray(text).toInt(&ok, 10);
    return ok && value >= 1 ? value : kDefaultFrameIntervalMs;
}

VELTrackersView::VELTrackersView(QQuickItem* parent) : VELTrackersView(parent, frameIntervalFromEnvironment()) {}

// The delegate has to exist before makeGraph runs, since the graph is built with a pointer to it.
VELTrackersView::VELTrackersView(QQuickItem* parent, int frameIntervalMs)
    : VELGLPaintedItem(parent, frameIntervalMs),
      m_frameIntervalMs(frameIntervalMs),
      m_delegate(std::make_shared<GraphDelegate>(*this))
{
    Locked lock(*this);
    m_graph = makeGraph();
    // Makes the first paintScene call resize, as a new graph has not been told its size yet.
    m_sizeChanged = true;
    setSceneHooks({[this] { return sceneIsIdle(); },
                   [this](const QSize& size, bool resized) { paintScene(size, resized); },
                   [this] { releaseScene(); }});
}

// Teardown happens in a fixed order: the scene and the delegate are cut off under the mutex, then
// frames are stopped with the mutex released, and the graph is handed over last.
VELTrackersView::~VELTrackersView()
{
    std::shared_ptr<VELTrackersGraphView> graph;
    {
        // A plain guard instead of Locked, because Locked would flush signals from an object that
        // is already being destroyed.
        const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
        detachScene();
        m_delegate->detach();
        OM3DLogDebug(kViewTag, "destroy");
        // Moved into a shared_ptr because the release callable captures it, and a std::function
        // needs a callable that can be copied.
        graph.reset(m_graph.release());
        m_pendingSignals.clear();
    }
    stopFrames();
    // The callable also captures the delegate, so the graph's raw pointer to it stays valid for as
    // long as the callable holds the graph.
    if (graph)
        releaseWhereContextIsCurrent([graph, delegate = m_delegate]() mutable { graph.reset(); });
}

// Builds a graph from the current m_config, so a mode applied earlier carries over to the graph
// made by resetGraph. Only the built-in icons are set here; names given to setIconizedSiteNames
// are not applied again.
std::unique_ptr<VELTrackersGraphView> VELTrackersView::makeGraph()
{
    auto graph = std::make_unique<VELTrackersGraphView>(m_delegate.get(), m_config);
    for (const auto& icon : kBuiltInIcons)
        graph->setSiteTexture(icon.first, icon.second);
    return graph;
}

void VELTrackersView::componentComplete()
{
    VELGLPaintedItem::componentComplete();
    // Connected only once QML has set the initial properties; the first size is covered by the
    // flag set in the constructor.
    connect(this, &QQuickItem::widthChanged, this, &VELTrackersView::onSizeChanged);
    connect(this, &QQuickItem::heightChanged, this, &VELTrackersView::onSizeChanged);
}

void VELTrackersView::onSizeChanged()
{
    Locked lock(*this);
    // Only marks the change, since resizing the graph is left to paintScene, where the GL work is
    // done.
    m_sizeChanged = true;
}

bool VELTrackersView::sceneIsIdle() const
{
    return !m_graph;
}

// Draws one frame: a pending resize first, then tick to advance the graph, then draw.
void VELTrackersView::paintScene(const QSize& size, bool resized)
{
    if (!m_graph)
        return;
    // The flag matters even when the surface kept its size, for instance after resetGraph has put
    // in a graph that was never sized.
    if (resized || m_sizeChanged) {
        m_graph->resize(size.width(), size.height());
        m_sizeChanged = false;
    }
    // Reading the error also clears it, so what is logged here was raised before this frame's tick
    // and draw.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        OM3DLogWarning(kViewTag, "glError:0x%X", error);
    m_graph->tick();
    m_graph->draw();
}

// Afterwards sceneIsIdle returns true and withGraph skips its work until resetGraph builds another
// graph.
void VELTrackersView::releaseScene()
{
    // The window's GL goes, and the graph's objects with it.
    m_graph.reset();
}

// Queues a signal according to the calling thread. On the GUI thread it waits for the outermost
// Locked, or goes out at once if none is held. From another thread it goes to m_frameSignals,
// which has its own mutex, and is passed to the GUI thread through the event loop.
void VELTrackersView::deliver(std::function<void()> emission)
{
    if (QThread::currentThread() == thread()) {
        m_pendingSignals.push_back(std::move(emission));
        if (m_guiLockDepth == 0)
            flushSignals();
        return;
    }
    // From a frame: the GUI thread sends it once the frame let go.
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_frameSignalsMutex);
        // Only the push that finds the list empty posts a call. Three signals from one frame
        // therefore cause one queued deliverFrameSignals, which takes all three.
        first = m_frameSignals.empty();
        m_frameSignals.push_back(std::move(emission));
    }
    if (first)
        QMetaObject::invokeMethod(this, "deliverFrameSignals", Qt::QueuedConnection);
}

// Runs on the GUI thread through the queued call, so deliver takes its first branch for these
// emissions. It is looked up by name, so renaming it means changing the string in deliver too.
void VELTrackersView::deliverFrameSignals()
{
    std::vector<std::function<void()>> queued;
    {
        std::lock_guard<std::mutex> lock(m_frameSignalsMutex);
        // Swapping under the mutex leaves the list empty, so the next push from a frame posts a
        // new call and no emission is left waiting. The handlers then run without this mutex.
        queued.swap(m_frameSignals);
    }
    for (const auto& emission : queued)
        deliver(emission);
}

// Must be called with no Locked held, as the handlers may call back into the view.
void VELTrackersView::flushSignals()
{
    while (!m_pendingSignals.empty()) {
        std::vector<std::function<void()>> pending;
        // A handler can cause new signals while this batch is being walked. They land in the
        // emptied member, not in the vector under the loop, and the outer loop picks up whatever
        // is left there.
        pending.swap(m_pendingSignals);
        for (const auto& emission : pending)
            emission();
    }
}

// Runs f under the mutex, and only if there is a graph, so callers set their default results
// beforehand. Signals raised by f on the GUI thread go out when the outermost lock ends, which is
// usually before the calling method returns to QML. The reference is good only during f, since the
// graph can be replaced later.
void VELTrackersView::withGraph(const std::function<void(VELTrackersGraphView&)>& f)
{
    Locked lock(*this);
    if (m_graph)
        f(*m_graph);
}

// The graph works in device pixels and QML in logical ones, so places and sizes are divided by the
// ratio: with ratio 2, a label from 300 to 500 gets x 150 and width 100.
QVariantList VELTrackersView::nodeLabels()
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QVariantList labels;
    withGraph([&](VELTrackersGraphView& graph) {
        for (const VELTrackersGraphView::LabelPlace& place : graph.labelPlaces())
            labels.append(QVariantMap{{"text", QString::fromStdString(place.text)},
                                      {"shown", place.shown},
                                      {"x", place.left / ratio},
                                      {"y", place.top / ratio},
                                      {"width", (place.right - place.left) / ratio},
                                      {"height", (place.bottom - place.top) / ratio}});
    });
    return labels;
}

// Copies the details into Qt values first, because the emission may run after the graph's call has
// ended and its arguments are gone.
void VELTrackersView::onNodeDetails(const VELTrackersGraphViewDelegate::NodeDetails& details)
{
    QVariantList trackers;
    for (const auto& tracker : details.trackers)
        trackers.append(QVariantMap{{"name", QString::fromStdString(tracker.name)},
                                    {"count", static_cast<int>(tracker.count)}});
    // Scales channels from 0..1 to 0..255, dropping the fraction, so 0.5 becomes 127. The alpha is
    // fixed at opaque.
    const QColor colour(static_cast<int>(details.color[0] * 255.0f), static_cast<int>(details.color[1] * 255.0f),
                        static_cast<int>(details.color[2] * 255.0f), 255);
    const int type = details.nodeType;
    const QString name = QString::fromStdString(details.name);
    deliver([this, type, name, colour, trackers] { emit nodeDetailsRequested(type, name, colour, trackers); });
}

void VELTrackersView::onCheckSpecialImageForSite(const std::string& domain)
{
    const QString site = QString::fromStdString(domain);
    deliver([this, site] { emit requestCheckForSpecialImageForSite(site); });
}

void VELTrackersView::onNodeClicked(int nodeType, const std::string& name)
{
    const QString node = QString::fromStdString(name);
    deliver([this, nodeType, node] { emit nodeClicked(nodeType, node); });
}

void VELTrackersView::selectNodeWithName(const QString& site, int nodeType)
{
    OM3DLogDebug(kViewTag, "selectNodeWithName");
    withGraph([&](VELTrackersGraphView& graph) { graph.selectNodeWithName(site.toStdString(), nodeType); });
}

void VELTrackersView::addTracker(const QString& site, const QString& tracker, uint trackingBlocks,
                                 uint trackingCookies, bool isIncrementalCounter)
{
    if (site.isEmpty()) {
        OM3DLogError(kViewTag, "empty domain");
        return;
    }
    withGraph([&](VELTrackersGraphView& graph) {
        graph.addTracker(site.toStdString(), tracker.toStdString(), trackingBlocks, trackingCookies,
                         isIncrementalCounter);
    });
}

void VELTrackersView::addUnsafeSite(const QString& site, uint count, bool isIncrementalCounter)
{
    withGraph([&](VELTrackersGraphView& graph) { graph.addUnsafeSite(site.toStdString(), count, isIncrementalCounter); });
}

// Merges a log text into the graph's data and reports what changed; 3 added and 2 updated entries
// give a totalChanges of 5.
QVariantMap VELTrackersView::addTrackingData(const QString& data)
{
    TrackingMergeStats stats;
    withGraph([&](VELTrackersGraphView& graph) {
        // A text that is not a protection-log chunk is refused by the merge
        // (logged) and counts nothing.
        graph.getTrackingData()->mergeTrackingLog(nlohmann::json(data.toStdString()), stats);
    });
    return QVariantMap{{"entriesAdded", static_cast<qulonglong>(stats.added)},
                       {"entriesUpdated", static_cast<qulonglong>(stats.updated)},
                       {"totalChanges", static_cast<qulonglong>(stats.added + stats.updated)},
                       {"timeOfLatestEvent", static_cast<qlonglong>(stats.latestEventTime)}};
}

QString VELTrackersView::getHumanReadableTextStats()
{
    std::string text;
    withGraph([&](VELTrackersGraphView& graph) { text = graph.getHumanReadableTextStats(); });
    return QString::fromStdString(text);
}

// Takes a position in the item's logical coordinates and scales it to the graph's device pixels,
// the reverse of nodeLabels: x 100 at ratio 1.5 becomes 150.
void VELTrackersView::injectManipulationEvent(int x, int y, VELTrackersView::ManipulationType type)
{
    const float ratio = window() ? static_cast<float>(window()->effectiveDevicePixelRatio()) : 1.0f;
    withGraph([&](VELTrackersGraphView& graph) {
        graph.injectManipulationEvent({{static_cast<int>(type), static_cast<float>(x) * ratio,
                                        static_cast<float>(y) * ratio}});
    });
}

// Sends both points in a single call, so the graph gets them as one event with two entries.
void VELTrackersView::injectManipulationEvent2(float x1, float y1, VELTrackersView::ManipulationType type1,
                                               float x2, float y2, VELTrackersView::ManipulationType type2)
{
    const float ratio = window() ? static_cast<float>(window()->effectiveDevicePixelRatio()) : 1.0f;
    withGraph([&](VELTrackersGraphView& graph) {
        graph.injectManipulationEvent(
            {{static_cast<int>(type1), x1 * ratio, y1 * ratio}, {static_cast<int>(type2), x2 * ratio, y2 * ratio}});
    });
}

// Stops the opening animation before moving the camera, then returns the eye position the graph
// reports. Without a graph the result is the zero vector.
QVector3D VELTrackersView::translateCamera(float x, float y, float z, long duration)
{
    glm::vec3 eye(0.0f);
    withGraph([&](VELTrackersGraphView& graph) {
        graph.stopInitialAnimation();
        eye = graph.translateCamera(glm::vec3(x, y, z), duration, true, false);
    });
    return QVector3D(eye.x, eye.y, eye.z);
}

QVector3D VELTrackersView::cameraTranslation()
{
    glm::vec3 eye(0.0f);
    withGraph([&](VELTrackersGraphView& graph) { eye = graph.cameraEye(); });
    return QVector3D(eye.x, eye.y, eye.z);
}

void VELTrackersView::doInitialAnimation()
{
    withGraph([](VELTrackersGraphView& graph) { graph.doInitialAnimation(); });
}

void VELTrackersView::unselectCurrentSite()
{
    // Selection changes come from the graph's own taps and selectNodeWithName.
    Locked lock(*this);
}

// Replaces the graph with a fresh one. Old and new are swapped under one lock, so another thread
// taking the mutex does not find the view without a graph in between.
void VELTrackersView::resetGraph()
{
    std::shared_ptr<VELTrackersGraphView> old;
    {
        Locked lock(*this);
        old.reset(m_graph.release());
        m_graph = makeGraph();
    }
    // Its GL objects live in the window's context.
    if (old)
        releaseReplacedScene([old, delegate = m_delegate]() mutable { old.reset(); });
    // The item's size has not changed, but the new graph still has to be given it at the next
    // paint.
    onSizeChanged();
}

void VELTrackersView::resetView()
{
    withGraph([](VELTrackersGraphView& graph) { graph.resetView(500); });
}

// Sets only the names found in the map; the loop touches no other site.
void VELTrackersView::setIconizedSiteNames(const QVariantMap& siteNameToTextureName)
{
    withGraph([&](VELTrackersGraphView& graph) {
        for (auto it = siteNameToTextureName.begin(); it != siteNameToTextureName.end(); ++it)
            graph.setSiteTexture(it.key().toStdString(), it.value().toString().toStdString());
    });
}

QVariantMap VELTrackersView::getIconizedSiteNames() const
{
    QVariantMap out;
    // A const method cannot use Locked, which needs a view it can change, so it takes the mutex
    // directly and flushes no signals.
    const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    if (m_graph)
        for (const auto& entry : m_graph->getSiteTextures())
            out.insert(QString::fromStdString(entry.first), QString::fromStdString(entry.second));
    return out;
}

void VELTrackersView::enableFPSOverlay(bool show)
{
    withGraph([show](VELTrackersGraphView& graph) { graph.enableFPSOverlay(show); });
}

// Changes m_config and passes it to the graph under the same lock. Mobile also halves the layer
// scale and turns blur off.
void VELTrackersView::setMode(VELTrackersView::GraphBehaviorMode mode)
{
    withGraph([&](VELTrackersGraphView& graph) {
        m_config.mode = mode;
        if (mode == Mobile) {
            m_config.layerScale = 0.5f;
            m_config.blurEnabled = false;
        }
        graph.setConfig(m_config);
    });
}

// The limit shortens the two lists but not the totals: with 12 trackers and limit 5, topTrackers
// has 5 rows and totalTrackers is 12.
QVariantMap VELTrackersView::getTrackingStatistics(int limit)
{
    VELTrackersGraph::TrackingStatistics stats;
    bool present = false;
    withGraph([&](VELTrackersGraphView& graph) {
        graph.getTrackingStatistics(stats);
        // Tells a missing graph, which gives an empty map, from a graph without data, which gives
        // a map with zero totals.
        present = true;
    });
    if (!present)
        return QVariantMap();
    return QVariantMap{{"topTrackers", rankedList(stats.trackers, limit)},
                       {"topTrackingSites", rankedList(stats.sites, limit)},
                       {"totalTrackers", static_cast<qlonglong>(stats.trackers.size())},
                       {"totalTrackingSites", static_cast<qlonglong>(stats.sites.size())},
                       {"next", static_cast<qlonglong>(stats.next)}};
}

bool VELTrackersView::isSelectionInfoVisible()
{
    bool visible = false;
    withGraph([&](VELTrackersGraphView& graph) { visible = graph.isSelectionInfoVisible(); });
    return visible;
}

void VELTrackersView::setSelectionInfoVisibility(bool show, long fadeDuration)
{
    withGraph([&](VELTrackersGraphView& graph) { graph.setSelectionInfoVisibility(show, fadeDuration); });
}

// Gives 0 when there is no graph. The index is not checked here, so callers must keep to the four
// margins, 0 to 3.
double VELTrackersView::margin(int index) const
{
    const std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
    return m_graph ? static_cast<double>(m_graph->getCenteringMargins()[static_cast<size_t>(index)]) : 0.0;
}

// The graph takes its four margins together, so the current ones are read, one is replaced and all
// are written back under a single lock.
void VELTrackersView::setMargin(int index, double value)
{
    withGraph([&](VELTrackersGraphView& graph) {
        auto margins = graph.getCenteringMargins();
        margins[static_cast<size_t>(index)] = static_cast<float>(value);
        graph.setCenteringMargins(margins[0], margins[1], margins[2], margins[3]);
    });
}

// Has to run before any QML that imports this type is loaded.
void registerTrackersViewQmlType()
{
    initViewResources();
    qmlRegisterType<VELTrackersView>("Pvpn", 1, 0, "VELTrackersView");
}
