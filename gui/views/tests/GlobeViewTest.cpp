// The globe view as the location screen shows it, in a window of Qt Quick's
// threaded render loop: the spin, the turn to a site with its flag in the
// pin, the colours, the frames it leaves out, the pixel ratio, and where its
// GL objects go when the item does.
// Before Qt's GL headers, so the entry points past GL 1.1 are declared.
#include "gui/render3d/OM3DGL.h"

#include "gui/views/tests/GlobeViewFixture.h"

#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/tests/FakeClock.h"
#include "tests/support/LogRecorder.h"

#include <QRunnable>

#include <glm/geometric.hpp>

#include <cmath>

namespace globetest {
namespace {

// Where the pin's window shows, in a 400 x 400 view: the pin stands on the
// site (the centre) and its window's centre is 0.325 units above the tip,
// two units in front of the eye.
const QPoint kCentre(200, 200);
const QPoint kPinWindow(200, 144);
// Points of the globe just below the pin, around the site.
const QPoint kBelowThePin[] = {{200, 232}, {200, 250}, {184, 240}, {216, 240}};

QColor flagCentre(const char* code)
{
    const QImage flag(QStringLiteral(":/images/flags/flag_%1.png").arg(QLatin1String(code)));
    return QColor(flag.pixel(flag.width() / 2, flag.height() / 2));
}

class GlobeView : public GlobeViewFixture {
protected:
    ::testing::AssertionResult waitFrames(uint64_t n)
    {
        const uint64_t until = m_globe->paintedFrames() + n;
        return pump("frames", [&] { return m_globe->paintedFrames() >= until; });
    }
    float yaw()
    {
        return withScene([](GlobeViewRenderer& scene) {
            const glm::mat4& m = scene.globe()->transform.localMatrix;
            return std::atan2(m[2][0], m[0][0]);
        });
    }
    ::testing::AssertionResult facesTheCamera(float latitude, float longitude)
    {
        const glm::vec3 at = turned(latitude, longitude);
        if (glm::length(at - glm::vec3(0.0f, 0.0f, -1.0f)) < 1e-3f)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the place is at (" << at.x << ", " << at.y << ", " << at.z << ")";
    }
};

TEST_F(GlobeView, SpinsTwelveDegreesASecondWhateverTheFrameRate)
{
    render3dtest::FakeClock clock;
    start();
    for (const int stepMs : {20, 50}) {
        SCOPED_TRACE(stepMs);
        ASSERT_TRUE(waitFrames(2));
        const float before = yaw();
        for (int elapsed = 0; elapsed < 1000; elapsed += stepMs) {
            clock.advance(stepMs);
            // The second frame after the step began after it.
            ASSERT_TRUE(waitFrames(2));
        }
        const float turn = std::remainder(yaw() - before, 2.0f * static_cast<float>(M_PI));
        EXPECT_NEAR(turn * 180.0f / static_cast<float>(M_PI), 12.0f, 0.01f);
    }
}

TEST_F(GlobeView, TheTurnEndsWithTheSiteInFrontAndItsFlagInThePin)
{
    start();
    const struct {
        const char* site;
        const char* country;
        float latitude;
        float longitude;
        const char* flagImage; // as the site list gives it; null: none registered
        QColor window;
    } rows[] = {
        {"berlin", "de", 52.52f, 13.40f, "/images/flags/flag_de.png", flagCentre("de")},
        {"tokyo", "jp", 35.68f, 139.69f, nullptr, flagCentre("jp")},
        // No flag of that country: the window shows white.
        {"atlantis", "zz", 30.0f, -40.0f, nullptr, QColor(255, 255, 255)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.site);
        if (row.flagImage)
            m_globe->setCountryFlagUri(row.country, row.flagImage);
        m_globe->setNode(row.site, row.country, row.latitude, row.longitude);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(facesTheCamera(row.latitude, row.longitude));
        const QImage frame = grab();
        EXPECT_COLOR_NEAR(frame, kPinWindow.x(), kPinWindow.y(), row.window, 40);
    }
}

TEST_F(GlobeView, TwoQuickSitesEndWithTheSecondFlag)
{
    testsupport::LogRecorder log;
    start();
    m_globe->setCountryFlagUri("de", "/images/flags/flag_de.png");
    m_globe->setCountryFlagUri("ru", "/images/flags/flag_ru.png");
    m_globe->setNode("berlin", "de", 52.52, 13.40);
    m_globe->setNode("moscow", "ru", 55.75, 37.62);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(facesTheCamera(55.75f, 37.62f));
    EXPECT_COLOR_NEAR(grab(), kPinWindow.x(), kPinWindow.y(), flagCentre("ru"), 40);
    EXPECT_TRUE(log.contains("VELFlagPinRenderable: Old bitmap loaded")) << log.text();
}

TEST_F(GlobeView, TheSameSiteWithoutForceChangesNothing)
{
    start();
    m_globe->setNode("sydney", "au", -33.87, 151.21);
    ASSERT_TRUE(settle());
    const uint64_t frames = m_globe->paintedFrames();
    m_globe->setNode("sydney", "au", 59.33, 18.07);
    ASSERT_TRUE(waitTicks(10));
    EXPECT_EQ(m_globe->paintedFrames(), frames);
    EXPECT_TRUE(facesTheCamera(-33.87f, 151.21f));

    m_globe->setNode("sydney", "au", 59.33, 18.07, 500, true);
    ASSERT_TRUE(settle());
    EXPECT_GT(m_globe->paintedFrames(), frames);
    EXPECT_TRUE(facesTheCamera(59.33f, 18.07f));
}

TEST_F(GlobeView, LandSeaAndRimTakeTheirColours)
{
    start();
    const QColor land(255, 200, 0);
    const QColor rim(0, 0, 255);
    ASSERT_TRUE(m_globe->setProperty("globeForegroundColor", land));
    ASSERT_TRUE(m_globe->setProperty("globeBorderColor", rim));
    EXPECT_EQ(m_globe->property("globeForegroundColor").value<QColor>(), land);
    EXPECT_EQ(m_globe->property("globeBackgroundColor").value<QColor>(), QColor(0, 0, 0, 0));
    const struct {
        const char* site;
        float latitude;
        float longitude;
        QColor below;
    } rows[] = {
        // Open sea all around: the transparent background lets the window's
        // own colour through.
        {"pacific", 0.0f, -140.0f, kBackground},
        {"chad", 10.0f, 20.0f, land},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.site);
        m_globe->setNode(row.site, "zz", row.latitude, row.longitude);
        ASSERT_TRUE(settle());
        const QImage frame = grab();
        for (const QPoint& at : kBelowThePin)
            EXPECT_COLOR_NEAR(frame, at.x(), at.y(), row.below, 3);
        EXPECT_COLOR_NEAR(frame, 10, 10, kBackground, 0);
    }

    // A rim as wide as the globe leaves nothing but the border colour, and
    // the change on an idle globe is one frame.
    const uint64_t frames = m_globe->paintedFrames();
    ASSERT_TRUE(m_globe->setProperty("globeBorderWidth", 1000.0f));
    ASSERT_TRUE(waitTicks(10));
    EXPECT_EQ(m_globe->paintedFrames(), frames + 1);
    const QImage frame = grab();
    for (const QPoint& at : kBelowThePin)
        EXPECT_COLOR_NEAR(frame, at.x(), at.y(), rim, 3);
    EXPECT_FLOAT_EQ(m_globe->property("globeBorderWidth").toFloat(), 1000.0f);
}

TEST_F(GlobeView, AnIdleOrHiddenGlobeDrawsNoFrames)
{
    start();
    m_globe->setNode("lisbon", "pt", 38.72, -9.14);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitTicks(2));
    const uint64_t frames = m_globe->paintedFrames();
    const int swaps = m_swaps.load();
    ASSERT_TRUE(waitTicks(15));
    EXPECT_EQ(m_globe->paintedFrames(), frames);
    EXPECT_EQ(m_swaps.load(), swaps);

    m_globe->setVisible(false);
    m_globe->setNode("rome", "it", 41.9, 12.5);
    ASSERT_TRUE(waitTicks(15));
    EXPECT_EQ(m_globe->paintedFrames(), frames);

    m_globe->setVisible(true);
    ASSERT_TRUE(settle());
    EXPECT_GT(m_globe->paintedFrames(), frames);
    EXPECT_TRUE(facesTheCamera(41.9f, 12.5f));
}

// On a screen of device pixel ratio 2 the framebuffer has the item's size
// in device pixels and is drawn back at the item's size: the globe stands
// in the middle of the window, as wide as at ratio 1.
TEST_F(GlobeView, AtPixelRatioTwoTheFramebufferHasDevicePixels)
{
    start(QSize(500, 500), 2.0);
    // An opaque sea tells the globe from the window.
    ASSERT_TRUE(m_globe->setProperty("globeBackgroundColor", QColor(0, 0, 128)));
    ASSERT_TRUE(waitFrames(2));
    EXPECT_EQ(withScene([](GlobeViewRenderer& scene) { return scene.width(); }), 1000);
    EXPECT_EQ(withScene([](GlobeViewRenderer& scene) { return scene.height(); }), 1000);
    const QImage frame = grab();
    ASSERT_EQ(frame.size(), QSize(1000, 1000));
    // The globe's outline is 306 pixels from the centre of a 1000 pixel view.
    for (const QPoint& direction : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
        const QPoint inside = QPoint(500, 500) + direction * 280;
        const QPoint outside = QPoint(500, 500) + direction * 330;
        EXPECT_FALSE(near(QColor(frame.pixel(inside)), kBackground, 3)) << inside.x() << ", " << inside.y();
        EXPECT_COLOR_NEAR(frame, outside.x(), outside.y(), kBackground, 0);
    }
}

class RenderJob : public QRunnable {
public:
    explicit RenderJob(std::function<void()> job) : m_job(std::move(job)) {}
    void run() override { m_job(); }

private:
    std::function<void()> m_job;
};

// The globe item goes while its window stays: its textures and its shader
// program go from the window's context, whether the window shows or is
// hidden at that moment.
TEST_F(GlobeView, ADestroyedGlobeDeletesItsGLObjectsFromTheWindowsContext)
{
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        start();
        m_globe->setNode("oslo", "no", 59.91, 10.75);
        ASSERT_TRUE(settle());
        const std::vector<GLuint> textures = withScene([](GlobeViewRenderer& scene) {
            return std::vector<GLuint>{scene.globe()->getTexture(0), scene.pin()->getFlagTexture(),
                                       scene.pin()->getPinTexture()};
        });
        const GLuint program =
            withScene([](GlobeViewRenderer& scene) { return scene.globe()->getProgram()->getProgramId(); });
        // How many of them the window's context still has.
        const auto living = [&] {
            const auto count = std::make_shared<std::atomic<int>>(-1);
            m_view->scheduleRenderJob(new RenderJob([count, program, textures] {
                                          int n = glIsProgram(program) ? 1 : 0;
                                          for (const GLuint texture : textures)
                                              n += glIsTexture(texture) ? 1 : 0;
                                          *count = n;
                                      }),
                                      QQuickWindow::NoStage);
            EXPECT_TRUE(pump("the render job", [&] { return *count >= 0; }));
            return count->load();
        };
        ASSERT_EQ(living(), 4);

        if (hidden) {
            m_view->hide();
            ASSERT_TRUE(pump("the window hides", [&] { return !m_view->isExposed(); }));
        }
        deleteGlobe();
        if (hidden) {
            const int swaps = m_swaps.load();
            m_view->show();
            ASSERT_TRUE(pump("the window shows again", [&] { return m_swaps.load() > swaps; }));
        }
        EXPECT_EQ(living(), 0);
        TearDown();
    }
}

} // namespace
} // namespace globetest
