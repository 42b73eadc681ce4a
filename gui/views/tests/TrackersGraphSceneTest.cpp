// The tracker graph's scene without Qt Quick: VELTrackersGraphView drawing
// into the test's framebuffer on Mesa's llvmpipe, frame by frame on the
// engine's clock driven by the test (so the layout's 5 s and 10 s windows
// and every animation pass without waiting), the node images served by the
// application's hook-up.
#include "gui/render3d/tests/FakeClock.h"
#include "gui/render3d/tests/GLTestContext.h"

#include "gui/features/VELTrackingData.h"
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DRenderLayer.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/render3d/PDGraph.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/render3d/OM3DTextEntity.h"
#include "gui/render3d/OM3DQuadEntity.h"
#include "gui/views/VELSiteInfoEntity.h"
#include "gui/views/VELSiteNodeEntity.h"
#include "gui/views/VELTrackersGraphView.h"
#include "gui/views/resources/ViewResources.h"
#include "tests/support/LogRecorder.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QOpenGLFramebufferObject>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {

using render3dtest::FakeClock;
using render3dtest::Rgba;

struct Recorder : VELTrackersGraphViewDelegate {
    void onNodeDetails(VELTrackersGraphView&, const NodeDetails& d) override { details.push_back(d); }
    void onCheckSpecialImageForSite(const std::string& domain) override { checked.push_back(domain); }
    void onNodeClicked(VELTrackersGraphView&, int type, const std::string& name) override
    {
        clicks.emplace_back(type, name);
    }
    void onAnimationStateChanged(VELTrackersGraphView&, int from, int to) override { states.emplace_back(from, to); }

    std::vector<NodeDetails> details;
    std::vector<std::string> checked;
    std::vector<std::pair<int, std::string>> clicks;
    std::vector<std::pair<int, int>> states;
};

Rgba rgbaOf(uint32_t rgb)
{
    return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF),
            255};
}

class TrackersGraphScene : public render3dtest::GLTestContext {
protected:
    void SetUp() override
    {
        GLTestContext::SetUp();
        if (HasFatalFailure())
            return;
        om3dInstallAppHooks(false);
        initViewResources();
        m_scene = std::make_unique<VELTrackersGraphView>(&m_delegate, m_config);
        ASSERT_TRUE(m_scene->resize(kSize, kSize));
    }
    void TearDown() override
    {
        if (m_context && m_context->isValid())
            m_context->makeCurrent(m_surface.get());
        m_scene.reset();
        GLTestContext::TearDown();
    }

    // One frame `ms` after the last one.
    void frame(int64_t ms = 20)
    {
        m_clock.advance(ms);
        m_scene->tick();
        glBindFramebuffer(GL_FRAMEBUFFER, framebufferId());
        m_scene->draw();
    }
    // Frames of 100 ms until `ms` have passed.
    void run(int64_t ms)
    {
        for (int64_t t = 0; t < ms; t += 100)
            frame(100);
    }
    void merge(const nlohmann::json& document)
    {
        TrackingMergeStats stats;
        ASSERT_FALSE(m_scene->getTrackingData()->mergeTrackingLog(document.dump(), stats).is_null());
    }
    // Where a node's centre shows, in framebuffer pixels from the bottom left.
    glm::vec3 onScreen(const VELTrackerNodeEntity& node)
    {
        return m_scene->getRenderer()->getCamera().worldToScreen(glm::vec3(node.transform.localMatrix[3]));
    }
    // Whether some pixel around the node's centre (inside its disc, clear of
    // its label) shows the colour.
    bool showsColour(const VELTrackerNodeEntity& node, const Rgba& colour)
    {
        const glm::vec3 at = onScreen(node);
        for (int dx = -6; dx <= 6; ++dx)
            for (int dy = -6; dy <= 6; ++dy)
                if (near(pixel(static_cast<int>(at.x) + dx, static_cast<int>(at.y) + dy), colour, 12))
                    return true;
        return false;
    }

    FakeClock m_clock;
    testsupport::LogRecorder m_log;
    Recorder m_delegate;
    VELTrackersGraphView::Config m_config;
    std::unique_ptr<VELTrackersGraphView> m_scene;
};

const nlohmann::json kDocument = {
    {"next", 7},
    {"referers", {"news.example", "shop.example"}},
    {"trackingBlocks", {{"ads.tracker", {{"0", {5, 1, 2}}, {"1", {2, 1, 2}}}}, {"pixel.tracker", {{"0", {1, 1, 2}}}}}},
    {"trackingCookies", {{"ads.tracker", {{"0", {3, 1, 2}}}}}},
    {"unsafeBlocks", {{"bad.example", {{"-1", {4, 1, 2}}}}}},
};

TEST_F(TrackersGraphScene, DocumentsBecomeNodesDrawnInTheirColours)
{
    merge(kDocument);
    EXPECT_TRUE(m_scene->sites().empty()) << "documents wait for the next frame";
    frame();
    ASSERT_EQ(m_scene->sites().size(), 2u);
    ASSERT_EQ(m_scene->trackers().size(), 2u);
    ASSERT_EQ(m_scene->unsafeSites().size(), 1u);
    const auto& ads = *m_scene->trackers().at("ads.tracker");
    EXPECT_EQ(ads.total, 10u);
    EXPECT_EQ(ads.links.at("news.example")->blocks, 5u);
    EXPECT_EQ(ads.links.at("news.example")->cookies, 3u);
    EXPECT_EQ(m_scene->unsafeSites().at("bad.example")->count, 4u);
    EXPECT_EQ(m_scene->getAnimationState(), VELTrackersGraphView::InitialAnimation);

    // The fly-in, the appearances and the layout all come to rest.
    run(12000);
    EXPECT_EQ(m_scene->getAnimationState(), VELTrackersGraphView::Idle);
    // The eye low over each node in turn: its disc fills the middle of the
    // frame, in the node's colour.
    std::vector<std::pair<std::shared_ptr<VELTrackerNodeEntity>, uint32_t>> nodes;
    for (const auto& site : m_scene->sites())
        nodes.emplace_back(site.second->sprite, VELSiteNodeEntity::paletteColorFor(site.first));
    for (const auto& tracker : m_scene->trackers())
        nodes.emplace_back(tracker.second->sprite, VELTrackerNodeEntity::kTrackerColor >> 8);
    nodes.emplace_back(m_scene->unsafeSites().at("bad.example")->sprite, VELTrackerNodeEntity::kUnsafeColor >> 8);
    for (const auto& node : nodes) {
        SCOPED_TRACE(node.first->getName());
        const glm::vec3 at(node.first->transform.localMatrix[3]);
        m_scene->translateCamera(glm::vec3(at.x, at.y, 30.0f), 0, false, true);
        frame();
        EXPECT_TRUE(showsColour(*node.first, rgbaOf(node.second)));
    }
    EXPECT_EQ(m_scene->getRenderer()->getErrorState(), 0);
}

// Every site, a malicious one too, is named in full under its node, in
// light letters on the graph's dark ground (its disc's colour is behind no
// text); a name too long for its line loses its middle, not its height.
// Seen from too far to read, no name is drawn. (A view of a window's size:
// in the common small framebuffer no name is large enough to read.)
TEST_F(TrackersGraphScene, EverySiteIsNamedInFullUnderItsNodeWhileTheNameCanBeRead)
{
    constexpr int kView = 400;
    QOpenGLFramebufferObject view(kView, kView, QOpenGLFramebufferObject::CombinedDepthStencil);
    ASSERT_TRUE(view.isValid());
    ASSERT_TRUE(m_scene->resize(kView, kView));
    const auto draw = [&](int64_t ms) {
        m_clock.advance(ms);
        m_scene->tick();
        view.bind();
        m_scene->draw();
    };
    const std::string longName = "a-site-whose-name-is-far-too-long-to-show-whole.example";
    merge({{"next", 3},
           {"referers", {"news.example", longName}},
           {"trackingBlocks", {{"ads.tracker", {{"0", {5, 1, 2}}, {"1", {2, 1, 2}}}}}},
           {"unsafeBlocks", {{"bad.example", {{"-1", {4, 1, 2}}}}}}});
    for (int64_t t = 0; t < 12000; t += 100)
        draw(100);
    ASSERT_EQ(m_scene->sites().size(), 2u);
    std::vector<std::pair<std::string, std::shared_ptr<VELSiteNodeEntity>>> named = {
        {"news.example", m_scene->sites().at("news.example")->sprite},
        {longName, m_scene->sites().at(longName)->sprite},
        {"bad.example", m_scene->unsafeSites().at("bad.example")->sprite}};
    OM3DCamera& camera = m_scene->getRenderer()->getCamera();
    for (const auto& [name, node] : named) {
        SCOPED_TRACE(name);
        const glm::vec3 at(node->transform.localMatrix[3]);
        m_scene->translateCamera(glm::vec3(at.x, at.y, 30.0f), 0, false, true);
        draw(20);
        VELTrackersGraphView::LabelPlace place;
        for (const auto& label : m_scene->labelPlaces())
            if (label.text == name && label.shown)
                place = label;
        ASSERT_EQ(place.text, name) << "no label drawn";
        // Centred under the node, clear of its lower edge (placed from the
        // top; the framebuffer counts from the bottom).
        const float half = 0.5f * glm::length(glm::vec3(node->transform.localMatrix[0]));
        const glm::vec3 centre = camera.worldToScreen(at);
        const glm::vec3 edge = camera.worldToScreen(at - glm::vec3(0.0f, half, 0.0f));
        EXPECT_NEAR((place.left + place.right) / 2.0f, centre.x, 1.0f);
        EXPECT_GE(place.top, static_cast<float>(kView) - edge.y);
        // Its letters are drawn there, light on the dark ground.
        int light = 0;
        for (int y = static_cast<int>(place.top); y < static_cast<int>(place.bottom); ++y)
            for (int x = static_cast<int>(place.left); x < static_cast<int>(place.right); ++x) {
                const Rgba c = pixel(x, kView - 1 - y);
                light += c[0] > 180 && c[1] > 180 && c[2] > 180;
            }
        EXPECT_GT(light, 10);
    }
    // The long name's image is as high as a short one's, and no wider than
    // a name may be.
    const auto shortImage = named[0].second->getLabel()->getTextureNode();
    const auto longImage = named[1].second->getLabel()->getTextureNode();
    ASSERT_TRUE(shortImage && longImage);
    EXPECT_EQ(longImage->height, shortImage->height);
    EXPECT_LE(longImage->width, 256);
    EXPECT_GT(longImage->width, shortImage->width);

    // From far away no name is drawn; near again, they are.
    const auto drawn = [&] {
        size_t count = 0;
        for (const auto& place : m_scene->labelPlaces())
            count += place.shown;
        return count;
    };
    m_scene->translateCamera(glm::vec3(0.0f, 0.0f, 500.0f), 0, false, true);
    draw(20);
    EXPECT_EQ(drawn(), 0u);
    m_scene->translateCamera(glm::vec3(0.0f, 0.0f, 30.0f), 0, false, true);
    draw(20);
    EXPECT_GT(drawn(), 0u);
    EXPECT_EQ(m_scene->getRenderer()->getErrorState(), 0);
}

TEST_F(TrackersGraphScene, TheLayoutRunsFiveSecondsFadesToTenAndWakesOnNewData)
{
    m_scene->addTracker("a.example", "t1.example", 1, 0, true);
    m_scene->addTracker("b.example", "t1.example", 1, 0, true);
    m_scene->addTracker("c.example", "t2.example", 1, 0, true);
    frame(1000);
    EXPECT_FLOAT_EQ(m_scene->getLayoutDamping(), 0.95f);
    frame(3999); // 4999 ms after the change
    EXPECT_FLOAT_EQ(m_scene->getLayoutDamping(), 0.95f);
    frame(5001); // 10000 ms: faded out or paused at rest
    EXPECT_LT(m_scene->getLayoutDamping(), 0.01f);
    frame(1); // past 10 s: stopped, nothing moves
    EXPECT_EQ(m_scene->getLayoutDamping(), 0.0f);
    const auto* node = m_scene->sites().at("a.example")->node;
    const float x = node->x;
    frame(20000);
    EXPECT_EQ(node->x, x);
    m_scene->addUnsafeSite("bad.example", 1, true);
    frame();
    EXPECT_FLOAT_EQ(m_scene->getLayoutDamping(), 0.95f);
}

TEST_F(TrackersGraphScene, TheTwoHundredFiftySeventhTrackerIsRefused)
{
    for (int i = 0; i < 256; ++i)
        m_scene->addTracker("site.example", "t" + std::to_string(i) + ".example", 1, 0, true);
    ASSERT_EQ(m_scene->trackers().size(), 256u);
    EXPECT_FALSE(m_log.contains("maximum tracker limit reached"));
    m_scene->addTracker("site.example", "last.example", 1, 0, true);
    EXPECT_EQ(m_scene->trackers().size(), 256u);
    EXPECT_EQ(m_scene->trackers().count("last.example"), 0u);
    EXPECT_TRUE(m_log.contains("texture atlas is full, maximum tracker limit reached"));
}

TEST_F(TrackersGraphScene, TheCameraStaysWithinItsLimits)
{
    struct Case {
        glm::vec3 target;
        bool absolute;
        float z;
    };
    for (const Case& c : {Case{{0.0f, 0.0f, 1000.0f}, true, 500.0f}, Case{{0.0f, 0.0f, 0.0f}, true, 30.0f},
                          Case{{0.0f, 0.0f, -100.0f}, false, 30.0f}, Case{{0.0f, 0.0f, 900.0f}, false, 500.0f}}) {
        const glm::vec3 goal = m_scene->translateCamera(c.target, 300, false, c.absolute);
        EXPECT_FLOAT_EQ(goal.z, c.z);
        run(400);
        EXPECT_FLOAT_EQ(m_scene->cameraEye().z, c.z);
    }
    // A drag flung sideways coasts, but not past the bound.
    m_scene->translateCamera(glm::vec3(0.0f, 0.0f, 100.0f), 0, false, true);
    frame();
    m_scene->injectManipulationEvent({{0, 10.0f, 64.0f}});
    for (int i = 1; i <= 5; ++i)
        m_scene->injectManipulationEvent({{1, 10.0f + 20.0f * static_cast<float>(i), 64.0f}});
    m_scene->injectManipulationEvent({{2, 110.0f, 64.0f}});
    const float bound = std::max(kSize / 8.0f, 100.0f);
    for (int i = 0; i < 50; ++i) {
        frame();
        EXPECT_LE(std::fabs(m_scene->cameraEye().x), bound + 1e-3f);
    }
}

TEST_F(TrackersGraphScene, SelectionSendsDetailsDimsTheRestAndATapOnEmptySpaceUnselects)
{
    merge(kDocument);
    frame();
    run(12000);
    m_delegate.states.clear();
    m_delegate.details.clear();
    ASSERT_TRUE(m_scene->selectNodeWithName("news.example", VELTrackersGraphView::Site));
    ASSERT_FALSE(m_delegate.details.empty());
    const auto& details = m_delegate.details.back();
    EXPECT_EQ(details.nodeType, VELTrackersGraphView::Site);
    EXPECT_EQ(details.name, "news.example");
    EXPECT_TRUE(details.isSelected);
    ASSERT_EQ(details.trackers.size(), 2u);
    EXPECT_EQ(details.trackers[0].name, "ads.tracker");
    EXPECT_EQ(details.trackers[0].count, 8u);
    EXPECT_EQ(details.trackers[1].name, "pixel.tracker");
    EXPECT_EQ(details.trackers[1].count, 1u);
    run(600);
    EXPECT_TRUE(m_scene->blurLayer().isEnabled());
    EXPECT_EQ(m_delegate.states, (std::vector<std::pair<int, int>>{{0, 2}, {2, 4}}));
    // The card under it names the site; hiding the selection info fades it out.
    const auto& card = *m_scene->getInfoCard();
    ASSERT_TRUE(card.title());
    EXPECT_EQ(card.title()->text, "news.example");
    EXPECT_FALSE(card.hidden);
    m_scene->setSelectionInfoVisibility(false, 300);
    frame(100);
    frame(100);
    EXPECT_GT(card.getOpacity(), 0.0f);
    EXPECT_LT(card.getOpacity(), 1.0f);
    run(400);
    EXPECT_EQ(card.getOpacity(), 0.0f);
    EXPECT_TRUE(card.hidden);
    EXPECT_FALSE(m_scene->isSelectionInfoVisible());
    m_scene->setSelectionInfoVisibility(true, 0);
    frame();
    EXPECT_FALSE(card.hidden);
    // Selecting it again changes nothing; an unknown name unselects.
    EXPECT_FALSE(m_scene->selectNodeWithName("nowhere.example", VELTrackersGraphView::Tracker));
    run(600);
    EXPECT_EQ(m_scene->getSelectedNode(), nullptr);
    EXPECT_EQ(m_delegate.states.back(), (std::pair<int, int>{3, 0}));
    EXPECT_FALSE(m_scene->blurLayer().isEnabled());
    EXPECT_TRUE(card.hidden) << "the card goes with the selection";
    EXPECT_EQ(m_delegate.details.back().nodeType, 1);
    EXPECT_TRUE(m_delegate.details.back().name.empty());
}

TEST_F(TrackersGraphScene, ADocumentOfTheWrongShapeAppliesNothing)
{
    merge({{"next", 1}, {"referers", {"a.example"}}, {"trackingBlocks", {{"t.example", {{"0", {1, 1, 1}}}}}}});
    frame();
    ASSERT_EQ(m_scene->trackers().size(), 1u);
    // Accepted by the merge (a tracker's value that is no object is skipped
    // there) but not by the graph's reader.
    merge({{"next", 2},
           {"referers", {"b.example"}},
           {"unsafeBlocks", {{"u.example", "x"}}},
           {"trackingBlocks", {{"t2.example", {{"0", {1, 1, 1}}}}}}});
    frame();
    EXPECT_EQ(m_scene->trackers().count("t2.example"), 0u);
    EXPECT_EQ(m_scene->unsafeSites().size(), 0u);
    EXPECT_TRUE(m_log.contains("tracking document refused"));
}

} // namespace

namespace {

// The card under a selected node, with the application's own translator
// giving the plural line.
TEST_F(TrackersGraphScene, TheInfoCardShowsSitesAndTrackersAndFades)
{
    TaveloTranslator translator;
    translator.loadTaveloTranslation("en");
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    m_scene->addTracker("one.example", "t0.example", 1, 0, true);
    for (int i = 0; i < 7; ++i)
        m_scene->addTracker("seven.example", "t" + std::to_string(i) + ".example", 1, 0, true);
    frame();
    const auto renderer = m_scene->getRenderer();
    const auto card = renderer->addRenderableOf(new VELSiteInfoEntity(renderer));
    frame();
    EXPECT_TRUE(card->hidden);
    EXPECT_EQ(card->getOpacity(), 0.0f);

    struct Case {
        const char* site;
        const char* subtitle;
    };
    for (const Case& c : {Case{"one.example", "1 tracker"}, Case{"seven.example", "7 trackers"}}) {
        SCOPED_TRACE(c.site);
        card->setSite(m_scene->sites().at(c.site)->sprite);
        ASSERT_TRUE(card->subtitle());
        EXPECT_EQ(card->title()->text, c.site);
        EXPECT_EQ(card->subtitle()->text, c.subtitle);
        EXPECT_FALSE(card->hidden);
        EXPECT_EQ(card->getOpacity(), 1.0f);
        const auto width = [](const OM3DTextEntity& t) { return t.bounds[2] - t.bounds[0]; };
        const auto height = [](const OM3DTextEntity& t) { return t.bounds[1] - t.bounds[3]; };
        const float h = height(*card->title()) + height(*card->subtitle());
        EXPECT_FLOAT_EQ(card->background()->transform.localMatrix[0].x,
                        std::max(width(*card->title()), width(*card->subtitle())) + h / 2.0f);
        EXPECT_FLOAT_EQ(card->background()->transform.localMatrix[1].y, 1.5f * h);
    }
    const Rgba seven = rgbaOf(VELSiteNodeEntity::paletteColorFor("seven.example"));
    EXPECT_NEAR(card->title()->textColor.r * 255.0f, seven[0], 1.0f);

    // Drawn under the node: the card's grey at alpha 0.95 over the black.
    frame();
    const glm::vec3 at(card->transform.localMatrix[3]);
    EXPECT_TRUE(near(pixel(static_cast<int>(at.x), static_cast<int>(at.y)), {225, 225, 225, 242}, 3))
        << show(pixel(static_cast<int>(at.x), static_cast<int>(at.y)));

    card->setOpacity(0.5f);
    EXPECT_FALSE(card->hidden);
    EXPECT_FLOAT_EQ(card->background()->getBackgroundColor().a, 0.475f);
    card->setOpacity(0.0f);
    EXPECT_TRUE(card->hidden) << "faded out with a site still set";

    // A tracker after a site: one line, the background two title heights.
    card->setOpacity(1.0f);
    card->setTracker(m_scene->trackers().at("t3.example")->sprite);
    EXPECT_FALSE(card->subtitle());
    EXPECT_EQ(card->title()->text, "t3.example");
    EXPECT_FLOAT_EQ(card->background()->transform.localMatrix[1].y,
                    2.0f * (card->title()->bounds[1] - card->title()->bounds[3]));

    card->setSelectionInfoVisible(false);
    card->setSite(m_scene->sites().at("one.example")->sprite);
    EXPECT_TRUE(card->hidden);
    EXPECT_EQ(card->getOpacity(), 0.0f);
    QCoreApplication::removeTranslator(&translator);
}

} // namespace

namespace {

// A pointer moving over the graph on a desktop: the tracker under it shows
// on the hover card, which fades in along a quadratic ease-in over 100 ms.
TEST_F(TrackersGraphScene, HoveringATrackerFadesInItsCardAndLeavingItClearsIt)
{
    merge(kDocument);
    frame();
    run(12000);
    EXPECT_TRUE(m_scene->isSelectionInfoVisible()) << "the selection info shows until the host hides it";
    const auto& ads = m_scene->trackers().at("ads.tracker")->sprite;
    const glm::vec3 at(ads->transform.localMatrix[3]);
    m_scene->translateCamera(glm::vec3(at.x, at.y, 60.0f), 0, false, true);
    frame();
    const float mid = kSize / 2.0f;
    const auto& card = *m_scene->getHoverCard();
    // A point off every node, for leaving.
    float awayX = 2.0f;
    float awayY = 2.0f;
    ASSERT_EQ(m_scene->nodeAt(awayX, awayY, false), nullptr);

    struct Case {
        int32_t mode;
        bool infoVisible;
        bool shows;
    };
    for (const Case& c : {Case{VELTrackersGraphView::Desktop, true, true},
                          Case{VELTrackersGraphView::Desktop, false, false},
                          Case{VELTrackersGraphView::Mobile, true, false}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " info " + std::to_string(c.infoVisible));
        VELTrackersGraphView::Config config = m_config;
        config.mode = c.mode;
        m_scene->setConfig(config);
        m_scene->setSelectionInfoVisibility(c.infoVisible, 0);
        frame();
        m_scene->injectManipulationEvent({{1, mid, mid}});
        if (!c.shows) {
            run(200);
            EXPECT_TRUE(card.hidden);
            m_scene->injectManipulationEvent({{1, awayX, awayY}});
            continue;
        }
        ASSERT_EQ(card.tracker(), ads);
        EXPECT_EQ(card.title()->text, "ads.tracker");
        frame(); // the fade's first step
        EXPECT_EQ(card.getOpacity(), 0.0f) << "the fade starts from nothing";
        frame(50);
        EXPECT_NEAR(card.getOpacity(), 0.25f, 0.02f) << "half way in, a quarter opaque";
        // Moving on within the same tracker keeps the fade going.
        m_scene->injectManipulationEvent({{1, mid + 1.0f, mid}});
        EXPECT_NEAR(card.getOpacity(), 0.25f, 0.02f);
        frame(50);
        EXPECT_EQ(card.getOpacity(), 1.0f);
        EXPECT_FALSE(card.hidden);
        // Drawn under the tracker: the card's light grey.
        frame();
        const glm::vec3 cardAt(card.transform.localMatrix[3]);
        EXPECT_TRUE(near(pixel(static_cast<int>(cardAt.x), static_cast<int>(cardAt.y)), {225, 225, 225, 255}, 14))
            << show(pixel(static_cast<int>(cardAt.x), static_cast<int>(cardAt.y)));

        m_scene->injectManipulationEvent({{1, awayX, awayY}});
        EXPECT_EQ(card.tracker(), nullptr);
        EXPECT_TRUE(card.hidden);
        // Left while fading in: the fade stops with the card.
        m_scene->injectManipulationEvent({{1, mid, mid}});
        frame();
        frame(50);
        m_scene->injectManipulationEvent({{1, awayX, awayY}});
        m_scene->setSelectionInfoVisibility(false, 0);
        frame();
        m_scene->injectManipulationEvent({{1, mid, mid}});
        run(200);
        EXPECT_TRUE(card.hidden) << "a fade left running showed the card with the selection info hidden";
        m_scene->injectManipulationEvent({{1, awayX, awayY}});
        // Hidden while fading in: the hover fade stops with the rest.
        m_scene->setSelectionInfoVisibility(true, 0);
        frame();
        m_scene->injectManipulationEvent({{1, mid, mid}});
        frame();
        m_scene->setSelectionInfoVisibility(false, 0);
        run(200);
        EXPECT_TRUE(card.hidden) << "the hover fade outlived the selection info";
        m_scene->injectManipulationEvent({{1, awayX, awayY}});
    }

    // The selected tracker has its own card: hovering it shows no second one.
    m_scene->setConfig(m_config);
    m_scene->setSelectionInfoVisibility(true, 0);
    ASSERT_TRUE(m_scene->selectNodeWithName("ads.tracker", VELTrackersGraphView::Tracker));
    run(600);
    m_scene->translateCamera(glm::vec3(at.x, at.y, 60.0f), 0, false, true);
    frame();
    m_scene->injectManipulationEvent({{1, mid, mid}});
    EXPECT_EQ(card.tracker(), nullptr);
    EXPECT_TRUE(card.hidden);

    // A tracker hovered while a site's unselection runs keeps its card when
    // the unselection ends.
    ASSERT_TRUE(m_scene->selectNodeWithName("news.example", VELTrackersGraphView::Site));
    run(600);
    m_scene->translateCamera(glm::vec3(at.x, at.y, 60.0f), 0, false, true);
    frame();
    ASSERT_TRUE(m_scene->unselectCurrentSiteAndTrackers());
    m_scene->injectManipulationEvent({{1, mid, mid}});
    run(600);
    EXPECT_EQ(m_scene->getSelectedNode(), nullptr);
    EXPECT_EQ(card.tracker(), ads);
    EXPECT_FALSE(card.hidden);
}

// An unsafe site has a card of its own when selected: its name alone, in the
// unsafe red, gone again with the selection.
TEST_F(TrackersGraphScene, ASelectedUnsafeSiteShowsItsNameOnTheCard)
{
    merge(kDocument);
    frame();
    run(12000);
    const auto& card = *m_scene->getInfoCard();
    ASSERT_TRUE(m_scene->selectNodeWithName("bad.example", VELTrackersGraphView::Site));
    EXPECT_EQ(m_scene->getAnimationState(), VELTrackersGraphView::Selected);
    ASSERT_TRUE(card.title());
    EXPECT_EQ(card.title()->text, "bad.example");
    EXPECT_FALSE(card.subtitle());
    EXPECT_EQ(card.title()->textColor, glm::vec4(0xFB / 255.0f, 0x36 / 255.0f, 0x36 / 255.0f, 1.0f));
    EXPECT_FALSE(card.hidden);
    EXPECT_EQ(card.getOpacity(), 1.0f);

    EXPECT_TRUE(m_scene->unselectCurrentSiteAndTrackers());
    frame();
    EXPECT_TRUE(card.hidden);
    // Showing the selection info again brings back no stale name.
    m_scene->setSelectionInfoVisibility(true, 100);
    run(200);
    EXPECT_TRUE(card.hidden);
}

} // namespace

namespace {

// A small site atlas fills up: the site whose name finds no room is dropped
// whole (with its tracker), and so is every later one (each site's name
// takes a cell of its own), and the graph goes on drawing.
TEST_F(TrackersGraphScene, AFullSiteIconAtlasDropsTheSite)
{
    m_config.atlasSize = 256;
    m_scene.reset();
    m_scene = std::make_unique<VELTrackersGraphView>(&m_delegate, m_config);
    ASSERT_TRUE(m_scene->resize(kSize, kSize));
    frame();

    std::string dropped;
    size_t kept = 0;
    for (char letter = 'a'; letter <= 'z' && dropped.empty(); ++letter) {
        const std::string site = std::string(2, letter) + ".example";
        m_scene->addTracker(site, "t.example", 1, 0, true);
        if (m_scene->sites().count(site) == 0)
            dropped = site;
        else
            ++kept;
    }
    ASSERT_FALSE(dropped.empty()) << "the atlas never filled";
    ASSERT_GT(kept, 0u);
    EXPECT_TRUE(m_log.contains("texture atlas is full, maximum site limit reached"));
    EXPECT_EQ(m_scene->sites().size(), kept);
    EXPECT_EQ(m_scene->trackers().at("t.example")->links.count(dropped), 0u);
    m_scene->addTracker(dropped, "other.example", 1, 0, true);
    EXPECT_EQ(m_scene->trackers().count("other.example"), 0u) << "a dropped site takes no tracker along";
    m_scene->addUnsafeSite("zz-" + dropped, 1, true);
    EXPECT_EQ(m_scene->unsafeSites().size(), 0u);

    m_scene->addTracker("aardvark.example", "t.example", 1, 0, true);
    EXPECT_EQ(m_scene->sites().count("aardvark.example"), 0u);
    EXPECT_EQ(m_scene->sites().size(), kept);
    run(1000);
    EXPECT_EQ(m_scene->getRenderer()->getErrorState(), 0);
}

} // namespace
