// The tracker graph item as the protection-log screen shows it, in a window
// of Qt Quick's threaded render loop on an X server of the test's own:
// documents in, nodes drawn, taps and selection out as signals, the frame
// interval, resetting, and QML's calls racing the frames (also run under
// ThreadSanitizer).
#include "gui/render3d/OM3DGL.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/views/VELSiteInfoEntity.h"
#include "gui/views/VELSiteNodeEntity.h"
#include "gui/views/VELTrackersView.h"
#include "gui/views/tests/QtThreadSanitizerSuppressions.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Defined at global scope, ahead of the unnamed namespace, because Q_INIT_RESOURCE declares an
// external symbol and so cannot be expanded inside a namespace.
static void initTrackersTestScenes()
{
    Q_INIT_RESOURCE(views_tests);
}

namespace {

using namespace std::chrono_literals;

// A document with the graph's expected reading of it, from python3.
nlohmann::json graphDocument()
{
    // Runs the generator with empty input; its output carries the document together with the
    // merged counts, per-site details and node colours that the tests compare against.
    const auto python = testsupport::run({"/usr/bin/python3", OMVPN_GRAPH_DOCUMENT}, std::string());
    if (python.exitCode != 0) {
        ADD_FAILURE() << python.err;
        // ADD_FAILURE records the failure without leaving the function, and ASSERT macros cannot
        // be used where a value is returned. The empty object has no "document" member, which is
        // what the caller checks before going on.
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(python.out);
}

// Fixture holding the private display, the environment, the application and the window. Setup sits
// in start() rather than SetUp(), so a test that needs no window, such as the frame interval one,
// can skip it. Members are destroyed in reverse order, so the environment entries go before the
// display they refer to.
class TrackersView : public ::testing::Test {
protected:
    // Brings the scene up in dependency order: display, environment, application, QML type,
    // window, first frame. It returns once a frame has been painted, so tests start from a running
    // render loop.
    void start()
    {
        ASSERT_TRUE(m_display.running()) << m_display.output();
        // These variables have to be in place before QGuiApplication is constructed, since it
        // picks the platform plugin and connects to the display then; the render loop choice is
        // read later, when the first Quick window needs it.
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", m_display.display()));
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("QSG_RENDER_LOOP", "threaded"));
        ::unsetenv("SESSION_MANAGER");
        initTrackersTestScenes();
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
        om3dInstallAppHooks(false);
        // The type must be known to QML before setSource() loads the scene that uses it, otherwise
        // the view's status would not become Ready.
        registerTrackersViewQmlType();
        m_view = std::make_unique<QQuickView>();
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->setSource(QUrl("qrc:/qml/TrackersScene.qml"));
        ASSERT_EQ(m_view->status(), QQuickView::Ready);
        m_view->resize(400, 400);
        m_view->show();
        // Found by its objectName. The scene owns the item, so this pointer is valid only as long
        // as m_view is.
        m_item = m_view->rootObject()->findChild<VELTrackersView*>("trackers");
        ASSERT_NE(m_item, nullptr);
        // The render thread paints on its own schedule, so the first frame is waited for, with a
        // longer limit than pump's default 20 seconds.
        ASSERT_TRUE(pump("the first frame", [&] { return m_item->paintedFrames() > 0; }, 30s));
    }
    // The window goes before the application, because a QQuickView must not outlive its
    // QGuiApplication. After a test that never called start() both pointers are null and the
    // resets do nothing.
    void TearDown() override
    {
        m_view.reset();
        m_app.reset();
    }
    ::testing::AssertionResult pump(const std::string& what, const std::function<bool()>& condition,
                                    std::chrono::milliseconds limit = 20s)
    {
        // Waits by polling instead of sleeping, so that the calling thread keeps serving Qt events
        // until the condition holds or the limit runs out.
        return testsupport::eventually(
            what,
            [&] {
                // The threaded render loop synchronises with the GUI thread, which is this one.
                // Without processing events here, window updates and queued signals would stall
                // and the frame counter could stop advancing.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return condition();
            },
            limit, 1ms);
    }
    // Where a node shows in the window (logical pixels from the top left).
    QPoint onScreen(int type, const std::string& name)
    {
        // Filled in by the callback below, which captures it by reference, and returned as soon as
        // withGraph() comes back. A name missing from the graph makes at() throw
        // std::out_of_range.
        QPoint at;
        m_item->withGraph([&](VELTrackersGraphView& graph) {
            std::shared_ptr<VELTrackerNodeEntity> node;
            if (type == VELTrackersGraphView::Site)
                node = graph.sites().at(name)->sprite;
            else if (type == VELTrackersGraphView::UnsafeSite)
                node = graph.unsafeSites().at(name)->sprite;
            else
                node = graph.trackers().at(name)->sprite;
            // Column 3 of a glm matrix is its translation, so this projects the node's centre.
            const glm::vec3 p =
                graph.getRenderer()->getCamera().worldToScreen(glm::vec3(node->transform.localMatrix[3]));
            // The camera counts y from the bottom and the window from the top, hence the flip: in
            // a 400 pixel high window a projected y of 100 becomes 300.
            at = QPoint(static_cast<int>(p.x), m_view->height() - static_cast<int>(p.y));
        });
        return at;
    }
    // The brightest pixel (channel sum) around a point.
    static int peakBrightness(const QImage& image, const QPoint& at)
    {
        // Scans a 13 by 13 square, so the point must lie at least 6 pixels inside the image. The
        // result runs from 0 for black to 765 for white.
        int peak = 0;
        for (int dx = -6; dx <= 6; ++dx)
            for (int dy = -6; dy <= 6; ++dy) {
                const QRgb c = image.pixel(at.x() + dx, at.y() + dy);
                peak = std::max(peak, qRed(c) + qGreen(c) + qBlue(c));
            }
        return peak;
    }
    void tap(const QPoint& at)
    {
        // Press and release at the same point with no Move between them, so the gesture reads as a
        // tap and not as a drag.
        m_item->injectManipulationEvent(at.x(), at.y(), VELTrackersView::Down);
        m_item->injectManipulationEvent(at.x(), at.y(), VELTrackersView::Up);
    }
    // The graph at rest: the document's nodes in place (their fly-in done),
    // the layout stopped, the opening animation over and the camera still
    // from one frame to the next. The renderer itself never idles while
    // links are drawn: each line follows its nodes every frame.
    ::testing::AssertionResult settle(size_t sites)
    {
        // A position no real camera takes, so the first sample can never count as steady.
        glm::vec3 lastEye(-1.0e9f);
        uint64_t lastFrame = 0;
        return pump("the graph settles", [&] {
            const uint64_t frame = m_item->paintedFrames();
            // Samples at most once per painted frame. Comparing two samples of the same frame
            // would find the camera still even while it is moving.
            if (frame == lastFrame)
                return false;
            bool still = false;
            glm::vec3 eye(0.0f);
            m_item->withGraph([&](VELTrackersGraphView& graph) {
                eye = graph.cameraEye();
                // The site count guards against judging a graph that has not yet received the
                // whole document. The exact comparisons with zero expect damping and depth to land
                // on 0, not merely come near it.
                still = graph.sites().size() == sites && graph.getLayoutDamping() == 0.0f &&
                        graph.getAnimationState() == VELTrackersGraphView::Idle;
                for (const auto& site : graph.sites())
                    still = still && site.second->sprite->transform.localMatrix[3].z == 0.0f;
                for (const auto& site : graph.unsafeSites())
                    still = still && site.second->sprite->transform.localMatrix[3].z == 0.0f;
                for (const auto& tracker : graph.trackers())
                    still = still && tracker.second->sprite->transform.localMatrix[3].z == 0.0f;
            });
            // Needs the same eye in two samples from different frames. The eye is stored even when
            // the nodes are not yet at rest, so the next sample has something to compare with.
            const bool steady = still && eye == lastEye;
            lastEye = eye;
            lastFrame = frame;
            return steady;
        }, 40s);
    }

    testsupport::PrivateDisplay m_display{"800x600x24"};
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    // QGuiApplication keeps references to argc and argv for its whole life, so they are members
    // declared ahead of m_app and not locals of start().
    int m_argc = 1;
    // A writable array, because argv takes char* and Qt may alter the arguments; a string literal
    // would not do.
    char m_name[16] = "trackers_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
    std::unique_ptr<QQuickView> m_view;
    VELTrackersView* m_item = nullptr;
};

TEST_F(TrackersView, TheFrameIntervalComesFromTheEnvironment)
{
    // A null value stands for the variable being absent, which is a different case from an empty
    // string.
    struct Case {
        const char* value;
        int interval;
    };
    // Unset, zero, negative and non-numeric values all give 20; positive numbers are taken as they
    // are, even one below that default, such as 7.
    for (const Case& c : {Case{nullptr, 20}, Case{"0", 20}, Case{"-5", 20}, Case{"ten", 20}, Case{"100", 100},
                          Case{"7", 7}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // For the unset case the variable is first set to an empty string and then removed, so the
        // call below meets no variable at all.
        testsupport::ScopedEnv env("TAVELO_RENDER_TIMEOUT", c.value ? c.value : "");
        if (!c.value)
            ::unsetenv("TAVELO_RENDER_TIMEOUT");
        EXPECT_EQ(VELTrackersView::frameIntervalFromEnvironment(), c.interval);
    }
}

TEST_F(TrackersView, DocumentsDrawNodesAndTapsSelectAndUnselect)
{
    // Produced before start(), so a failing generator ends the test before any window opens.
    const nlohmann::json written = graphDocument();
    ASSERT_TRUE(written.contains("document"));
    start();
    const QVariantMap merged = m_item->addTrackingData(QString::fromStdString(written["document"].dump()));
    for (const auto& [key, value] : written["merged"].items())
        EXPECT_EQ(merged.value(QString::fromStdString(key)).toLongLong(), value.get<int64_t>()) << key;
    // The details hold one entry per site, so their count is the number of sites to wait for. The
    // pixel checks below depend on the graph being at rest, as the frame is grabbed before the
    // node positions are read.
    ASSERT_TRUE(settle(written["details"].size()));

    // Each node's colour fills its place in the frame.
    const QImage frame = m_view->grabWindow();
    for (const auto& node : written["nodes"]) {
        const std::string name = node["name"];
        SCOPED_TRACE(name);
        const QPoint at = onScreen(node["type"].get<int>(), name);
        // The colour arrives as a hexadecimal string. QColor built from a QRgb ignores the alpha
        // bits, so a plain six-digit value works.
        const QColor colour(static_cast<QRgb>(std::stoul(node["rgb"].get<std::string>(), nullptr, 16)));
        // Counts the pixels, out of a 17 by 17 square of 289, whose three channels each differ
        // from the expected colour by less than 12.
        int matching = 0;
        for (int dx = -8; dx <= 8; ++dx)
            for (int dy = -8; dy <= 8; ++dy) {
                const QColor c(frame.pixel(at.x() + dx, at.y() + dy));
                matching += std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
                            std::abs(c.blue() - colour.blue()) < 12;
            }
        // The disc's inside, not a few edge pixels blended towards black
        // (which any darker shade of grey would also find).
        EXPECT_GE(matching, 30) << node["rgb"] << " around (" << at.x() << ", " << at.y() << ")";
    }
    const QPoint news = onScreen(VELTrackersGraphView::Site, "news.example");

    // Both spies are connected before the tap, since a spy records only what is emitted after it
    // was created.
    QSignalSpy clicked(m_item, &VELTrackersView::nodeClicked);
    QSignalSpy details(m_item, &VELTrackersView::nodeDetailsRequested);
    // The card under the selected node is a light band wherever the layout
    // puts it; hidden, the other site's pixels show the blur layer alone.
    m_item->setSelectionInfoVisibility(false, 0);
    tap(news);
    // Waits for two detail requests, not one, and the checks below read the last of them, which is
    // the one that must name the tapped site.
    ASSERT_TRUE(pump("the click", [&] { return clicked.size() >= 1 && details.size() >= 2; }));
    EXPECT_EQ(clicked.first().at(0).toInt(), VELTrackersGraphView::Site);
    EXPECT_EQ(clicked.first().at(1).toString(), "news.example");
    const QVariantList selected = details.last();
    EXPECT_EQ(selected.at(1).toString(), "news.example");
    // Built as an array of [name, count] pairs. JSON arrays compare element by element, so the
    // order of the trackers is checked along with their counts.
    nlohmann::json trackers = nlohmann::json::array();
    for (const QVariant& tracker : selected.at(3).toList())
        trackers.push_back({tracker.toMap().value("name").toString().toStdString(),
                            tracker.toMap().value("count").toInt()});
    EXPECT_EQ(trackers, written["details"]["news.example"]);

    // The rest of the graph is dimmed behind the selection.
    glm::vec3 lastEye(-1.0e9f);
    ASSERT_TRUE(pump("selected with the camera still", [&] {
        bool done = false;
        glm::vec3 eye(0.0f);
        // Read before the graph is sampled, so the wait below ends on a newer frame and two
        // successive samples are never of the same one.
        const uint64_t before = m_item->paintedFrames();
        m_item->withGraph([&](VELTrackersGraphView& g) {
            done = g.getAnimationState() == VELTrackersGraphView::Selected;
            eye = g.cameraEye();
        });
        // A pump inside a pump's condition. It runs after withGraph() has returned, so the graph
        // is not being held while a frame is awaited.
        if (!pump("a frame", [&] { return m_item->paintedFrames() > before; }))
            return false;
        const bool still = done && eye == lastEye;
        lastEye = eye;
        return still;
    }));
    // The other site, behind the blur layer, shows darker than its colour.
    const QPoint shop = onScreen(VELTrackersGraphView::Site, "shop.example");
    const QColor shopColour(static_cast<QRgb>(VELSiteNodeEntity::paletteColorFor("shop.example")));
    // The channel sum, on the same scale as peakBrightness(). With a sum of 600 the dimmed site
    // must show less than 480 and more than 120.
    const int full = shopColour.red() + shopColour.green() + shopColour.blue();
    const int shown = peakBrightness(m_view->grabWindow(), shop);
    EXPECT_LT(shown, full * 8 / 10);
    EXPECT_GT(shown, full / 5) << "the other site is still drawn";

    // Drops the requests from the selection, so that what is examined next comes from the second
    // tap.
    details.clear();
    // A corner of the window away from the nodes, so the tap lands on empty space and clears the
    // selection.
    tap(QPoint(5, 5));
    ASSERT_TRUE(pump("the unselection", [&] {
        return !details.isEmpty() && details.last().at(1).toString().isEmpty();
    }));
    EXPECT_EQ(details.last().at(0).toInt(), 1);

    // On a desktop a pointer moving over a tracker fades its card in under it.
    // The pointer moves again while the card is not on it (the camera or the
    // layout may still carry the tracker away on a loaded machine).
    m_item->setSelectionInfoVisibility(true, 0);
    QPoint cardAt;
    // The frame at which the card was first seen fully shown, or 0 while it is not.
    uint64_t shownFrom = 0;
    ASSERT_TRUE(pump("the hover card shown", [&] {
        bool onTracker = false;
        bool shown = false;
        m_item->withGraph([&](VELTrackersGraphView& graph) {
            const VELSiteInfoEntity& card = *graph.getHoverCard();
            onTracker = card.tracker() && card.tracker()->getName() == "ads.tracker";
            // Opacity must have reached exactly 1, since a card still fading in would blend with
            // the background and miss the expected band colour.
            shown = onTracker && !card.hidden && card.getOpacity() == 1.0f;
            // The card's position is used as screen coordinates directly, without the camera
            // projection that onScreen() applies to nodes; only y is flipped.
            cardAt = QPoint(static_cast<int>(card.transform.localMatrix[3].x),
                            m_view->height() - static_cast<int>(card.transform.localMatrix[3].y));
        });
        // onScreen() enters withGraph() itself, so it is called here, after the callback above has
        // ended, and not from within it.
        if (!onTracker) {
            const QPoint ads = onScreen(VELTrackersGraphView::Tracker, "ads.tracker");
            m_item->injectManipulationEvent(ads.x(), ads.y(), VELTrackersView::Move);
        }
        // Losing the card, or its full opacity, restarts the count.
        if (!shown)
            shownFrom = 0;
        else if (shownFrom == 0)
            shownFrom = m_item->paintedFrames();
        // Lets two more frames pass so that the grabbed window surely contains the card: first
        // seen at frame 50, it is accepted from frame 52.
        return shownFrom != 0 && m_item->paintedFrames() > shownFrom + 1;
    }));
    const QColor band(m_view->grabWindow().pixel(cardAt));
    EXPECT_NEAR(band.red(), 225, 14);
    EXPECT_NEAR(band.green(), 225, 14);
    EXPECT_NEAR(band.blue(), 225, 14);
}

// The top lists, totals and the shareable text of a document with ties, a
// link without attempts, a tracker seen only setting cookies, a referer
// index past the list and malicious sites, against python3 reading the same
// document.
TEST_F(TrackersView, StatisticsAndShareTextMatchAnIndependentReading)
{
    // The first number of each triple is the count. By blocks alone alpha.example and
    // charlie.example tie at 5, while bravo.example has 4 + 5 = 9. Index 9 has no referer, so its
    // site is counted as an unknown one.
    const std::string document = nlohmann::json({
        {"next", 42},
        {"referers", {"alpha.example", "bravo.example", "charlie.example", "delta.example"}},
        {"trackingBlocks",
         {{"ads.one", {{"0", {5, 1, 2}}, {"1", {4, 1, 2}}}},
          {"ads.two", {{"1", {5, 1, 2}}, {"2", {5, 1, 2}}}},
          {"zero.tracker", {{"3", {0, 1, 2}}}},
          {"lost.tracker", {{"9", {2, 1, 2}}}}}},
        {"trackingCookies", {{"ads.one", {{"2", {1, 1, 2}}}}, {"cookie.only", {{"0", {3, 1, 2}}, {"1", {0, 1, 2}}}}}},
        {"unsafeBlocks", {{"bad.example", {{"-1", {4, 1, 2}}}}, {"awful.example", {{"-1", {1, 1, 2}}}}}},
    }).dump();
    start();
    m_item->addTrackingData(QString::fromStdString(document));
    // Four referers plus the unknown site make 5; the two malicious sites are not among them.
    ASSERT_TRUE(pump("the document in the graph", [&] {
        return m_item->getTrackingStatistics(0).value("totalTrackingSites").toLongLong() == 5;
    }));

    for (const int limit : {3, 0}) {
        SCOPED_TRACE(limit);
        // The script is given the same serialised document as the view, plus the limit, so both
        // sides summarise identical input.
        const auto python = testsupport::run({"/usr/bin/python3", OMVPN_TRACKING_SUMMARY, std::to_string(limit)}, document);
        ASSERT_EQ(python.exitCode, 0) << python.err;
        const nlohmann::json expected = nlohmann::json::parse(python.out);

        const QVariantMap stats = m_item->getTrackingStatistics(limit);
        nlohmann::json actual = {{"totalTrackers", stats.value("totalTrackers").toLongLong()},
                                 {"totalTrackingSites", stats.value("totalTrackingSites").toLongLong()},
                                 {"next", stats.value("next").toLongLong()},
                                 {"text", m_item->getHumanReadableTextStats().toStdString()}};
        for (const char* list : {"topTrackers", "topTrackingSites"}) {
            // Starts as an explicit array, so an empty list compares as [] and not as null.
            actual[list] = nlohmann::json::array();
            for (const QVariant& entry : stats.value(list).toList())
                actual[list].push_back({{"url", entry.toMap().value("url").toString().toStdString()},
                                        {"counter", entry.toMap().value("counter").toLongLong()}});
        }
        // Compared as indented text, which makes a mismatch readable. Object keys are sorted by
        // the JSON library, so the order in which members were added does not matter.
        EXPECT_EQ(actual.dump(2), expected.dump(2));
    }
}

TEST_F(TrackersView, AHandlerCallingBackDuringAnAddReturns)
{
    start();
    // The handler calls back into the item while addTracker() is still running. If a non-recursive
    // lock were held during the emission, this would hang.
    QObject::connect(m_item, &VELTrackersView::requestCheckForSpecialImageForSite, m_item, [this](const QString& site) {
        m_item->setIconizedSiteNames({{site, "images/sites/site_bbc.svg"}});
    });
    m_item->addTracker("www.example.org", "t.example", 1, 0);
    EXPECT_EQ(m_item->getIconizedSiteNames().value("example.org").toString(), "images/sites/site_bbc.svg");
}

TEST_F(TrackersView, ResetKeepsTheBuiltInIconsAndDropsAddedOnes)
{
    start();
    EXPECT_EQ(m_item->getIconizedSiteNames().size(), 52);
    m_item->setIconizedSiteNames({{"added", "images/sites/site_bbc.svg"}});
    // Setting names adds to the existing ones and does not replace them: 52 built in plus one.
    EXPECT_EQ(m_item->getIconizedSiteNames().size(), 53);
    m_item->addTracker("news.example", "t.example", 1, 0);
    m_item->resetGraph();
    const QVariantMap icons = m_item->getIconizedSiteNames();
    EXPECT_EQ(icons.size(), 52);
    EXPECT_FALSE(icons.contains("added"));
    EXPECT_EQ(icons.value("pinterest").toString(), "images/sites/site_pintrest.svg");
    EXPECT_EQ(m_item->getTrackingStatistics(0).value("totalTrackers").toLongLong(), 0);
    // Taken after the reset, so the wait below proves that painting goes on with the new graph and
    // does not just count earlier frames.
    const uint64_t frames = m_item->paintedFrames();
    ASSERT_TRUE(pump("frames of the new graph", [&] { return m_item->paintedFrames() > frames + 3; }));
}

TEST_F(TrackersView, EverySlotRacesTheFramesCleanly)
{
    start();
    // This local hides the fixture's start() for the rest of the test.
    const uint64_t start = m_item->paintedFrames();
    // Runs until 30 more frames were painted, so the calls really overlap with rendering; the cap
    // of 2000 rounds ends the loop if frames stop coming.
    for (int i = 0; m_item->paintedFrames() < start + 30 && i < 2000; ++i) {
        // Small remainders make names repeat, so calls meet existing nodes as well as new ones.
        // With 7 sites and 5 trackers, 35 rounds go through each pairing once.
        const QString site = QString("s%1.example").arg(i % 7);
        m_item->addTracker(site, QString("t%1.example").arg(i % 5), 1, 1);
        m_item->addUnsafeSite(QString("u%1.example").arg(i % 3), 1);
        m_item->setLeftCenteringMargin(i % 10);
        m_item->setBottomCenteringMargin(m_item->topCenteringMargin() + 1);
        m_item->selectNodeWithName(site, VELTrackersGraphView::Site);
        m_item->injectManipulationEvent(100 + i % 50, 100, VELTrackersView::Down);
        m_item->injectManipulationEvent(120 + i % 50, 100, VELTrackersView::Move);
        // A two-pointer event in the middle of a one-pointer drag, so the gesture handling also
        // has to cope with the switch.
        m_item->injectManipulationEvent2(100, 100, VELTrackersView::Down, 150, 150, VELTrackersView::Move);
        m_item->injectManipulationEvent(120, 100, VELTrackersView::Up);
        m_item->translateCamera(0.0f, 0.0f, 1.0f, 50);
        m_item->cameraTranslation();
        m_item->getHumanReadableTextStats();
        m_item->getTrackingStatistics(3);
        m_item->setSelectionInfoVisibility(i % 2 == 0, 10);
        m_item->isSelectionInfoVisible();
        m_item->setIconizedSiteNames({{"s1.example", "images/sites/site_bbc.svg"}});
        m_item->setMode(i % 2 ? VELTrackersView::Mobile : VELTrackersView::Desktop);
        m_item->resetView();
        m_item->unselectCurrentSite();
        // Resets after rounds 39, 79 and so on, long enough apart for the graph to fill up before
        // it is replaced.
        if (i % 40 == 39)
            m_item->resetGraph();
        // Gives the GUI thread's side of the frame synchronisation a turn; without it the loop
        // would starve the frames it is meant to race.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    // Fails if the loop ended on its round limit, which would mean rendering had stalled or slowed
    // to almost nothing.
    EXPECT_GE(m_item->paintedFrames(), start + 30);
}

} // namespace
