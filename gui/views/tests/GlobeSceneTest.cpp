// The globe's scene without Qt Quick: GlobeViewRenderer drawing into the
// test's framebuffer on Mesa's llvmpipe, frame by frame on the engine's
// clock driven by the test, the flags served by the application's hook-up.
#include "gui/render3d/tests/FakeClock.h"
#include "gui/render3d/tests/GLTestContext.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShader.h"
#include "gui/render3d/OM3DUri.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/views/GlobeViewRenderer.h"
#include "gui/views/VELFlagPinRenderable.h"
#include "gui/views/VELGlobeRenderable.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <QImage>
#include <QOpenGLFramebufferObject>
#include <QString>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using render3dtest::FakeClock;

// The loader's requests wait at a gate while the test holds it (each at
// most 30 s).
struct FlagGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    void set(bool value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = value;
        opened.notify_all();
    }
};

class GlobeScene : public render3dtest::GLTestContext {
protected:
    void SetUp() override
    {
        GLTestContext::SetUp();
        if (HasFatalFailure())
            return;
        om3dInstallAppHooks(false);
        m_scene = std::make_unique<GlobeViewRenderer>();
        m_scene->resize(kSize, kSize);
        ASSERT_TRUE(m_scene->init());
        frame();
    }
    void TearDown() override
    {
        // A pin going away waits for its load in flight.
        releaseFlags();
        if (m_context && m_context->isValid())
            m_context->makeCurrent(m_surface.get());
        m_scene.reset();
        GLTestContext::TearDown();
    }

    // One frame 20 ms after the last one.
    void frame()
    {
        m_clock.advance(20);
        m_scene->update();
        m_scene->draw();
    }
    // Frames until the condition holds; the flags arrive from the engine's
    // loader threads meanwhile.
    bool framesUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
    {
        return testsupport::waitUntil(
            [&] {
                frame();
                return condition();
            },
            limit, 1ms);
    }
    // Every animation over, no flag on its way and the pin at rest. A flag
    // still with the loader has no animation standing for it: once the hide
    // is over the scene runs none until the flag's delivery starts the show.
    bool settle()
    {
        return framesUntil(
            [&] { return !m_scene->engineRenderer()->isAnimating() && !m_scene->pin()->isLoadingFlag(); });
    }
    // Flags requested from now on stay with the loader until releaseFlags.
    void holdFlags()
    {
        m_gate->set(false);
        if (m_gateInstalled)
            return;
        m_gateInstalled = true;
        om3dUriRequestCallback = [gate = m_gate](const std::shared_ptr<om3d::UriRequest>& request) {
            {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->opened.wait_for(lock, 30s, [&] { return gate->open; });
            }
            _OM3DUriRequestCallback(request);
        };
    }
    void releaseFlags() { m_gate->set(true); }
    bool pinShown(const glm::vec3& at) const
    {
        const auto pin = m_scene->pin();
        return pin->getScale() == 1.0f && glm::length(pin->getPosition() - at) < 1e-4f;
    }

    FakeClock m_clock;
    testsupport::LogRecorder m_log;
    const std::shared_ptr<FlagGate> m_gate = std::make_shared<FlagGate>();
    bool m_gateInstalled = false;
    std::unique_ptr<GlobeViewRenderer> m_scene;
};

TEST_F(GlobeScene, TheGlobesShadersAreValidDesktopGlsl120)
{
    const struct {
        const char* name;
        GLenum type;
    } shaders[] = {
        {"shaders/globe/sphere.vert", GL_VERTEX_SHADER},
        {"shaders/globe/sphere.frag", GL_FRAGMENT_SHADER},
        {"shaders/globe/flag.vert", GL_VERTEX_SHADER},
        {"shaders/globe/flag.frag", GL_FRAGMENT_SHADER},
    };
    testsupport::TempDir dir("omvpn-globe-glsl");
    for (const auto& shader : shaders) {
        SCOPED_TRACE(shader.name);
        OM3DShader* compiled = OM3DUtils::loadShader(m_scene->engineRenderer(), shader.type, shader.name);
        ASSERT_TRUE(compiled->isCompiled());
        EXPECT_EQ(compiled->getSource().find("#include"), std::string::npos);
        const std::string path = dir.file(shader.type == GL_VERTEX_SHADER ? "shader.vert" : "shader.frag");
        std::ofstream(path) << compiled->getSource();
        const auto result = testsupport::run({"/usr/bin/glslangValidator", path});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        compiled->release();
    }
}

// A pole has no turn that keeps north up: the globe stays as it was, and
// stops spinning.
TEST_F(GlobeScene, APoleKeepsTheGlobesOrientation)
{
    for (const float latitude : {90.0f, -90.0f}) {
        SCOPED_TRACE(latitude);
        frame();
        const glm::mat4 before = m_scene->globe()->transform.localMatrix;
        m_scene->setLocation("pole" + std::to_string(latitude), "no", latitude, 15.0f, 500, false);
        ASSERT_TRUE(settle());
        EXPECT_EQ(m_scene->globe()->transform.localMatrix, before);
        EXPECT_FALSE(m_scene->globe()->isSpinEnabled());
    }
    EXPECT_EQ(m_log.count("VELGlobeRenderable: No turn to latitude"), 2u) << m_log.text();
    // A place off the pole turns as ever.
    m_scene->setLocation("oslo", "no", 59.9f, 10.7f, 500, false);
    ASSERT_TRUE(settle());
    const glm::vec3 front = glm::mat3(m_scene->globe()->transform.localMatrix) * globeLocationToPoint(59.9f, 10.7f);
    EXPECT_LT(glm::length(front - glm::vec3(0.0f, 0.0f, -1.0f)), 1e-3f);
}

// Another site of the same country while the pin pops up (its flag already
// in hand, so no load brings the pin back): the pin ends standing on the new
// site, also when the new site shares a coordinate with the last one.
TEST_F(GlobeScene, APinInterruptedWhileShowingEndsOnTheNewSite)
{
    const struct {
        const char* name;
        const char* country;
        float latitude;
        float longitude;
    } rows[] = {
        {"another place", "de", 48.1f, 11.6f},
        {"same latitude", "de", 52.5f, 10.0f},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_scene->setLocation("berlin" + std::to_string(n), "de", 52.5f, 13.4f, 500, false);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(pinShown(globeLocationToPoint(52.5f, 13.4f)));
        m_scene->setLocation("berlin again" + std::to_string(n), "de", 52.5f, 13.5f, 500, false);
        // Hidden, then popping up again: the next site comes now.
        ASSERT_TRUE(framesUntil([&] { return m_scene->pin()->getScale() == 0.0f; }));
        ASSERT_TRUE(framesUntil([&] { return m_scene->pin()->getScale() > 0.0f; }));
        m_scene->setLocation(row.name + std::to_string(n++), row.country, row.latitude, row.longitude, 500, false);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(pinShown(globeLocationToPoint(row.latitude, row.longitude)))
            << "scale " << m_scene->pin()->getScale();
    }
}

// A second site of the same country while its flag is still on its way: the
// pin pops up when the flag has come, not before with an empty window.
TEST_F(GlobeScene, ASiteOfTheSameCountryWaitsForTheFlagOnItsWay)
{
    holdFlags();
    m_scene->setLocation("berlin", "de", 52.5f, 13.4f, 500, false);
    m_scene->setLocation("munich", "de", 48.1f, 11.6f, 500, false);
    // Well past the pin's hide.
    for (int i = 0; i < 30; ++i)
        frame();
    EXPECT_EQ(m_scene->pin()->getScale(), 0.0f);
    EXPECT_FALSE(m_scene->pin()->isVisible());

    releaseFlags();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(pinShown(globeLocationToPoint(48.1f, 11.6f)));
    EXPECT_EQ(m_log.count("VELFlagPinRenderable: startShowAnimation:de"), 1u) << m_log.text();
}

// A new flag address for the country of the site the pin is bound for (a
// site list pushed meanwhile) still brings the pin up there, with the new
// flag: whether it comes while the hidden pin waits for the site's flag,
// while the pin hides with the flag in hand, or was itself on its way when
// the site came.
TEST_F(GlobeScene, ANewFlagAddressWhileThePinWaitsStillShowsIt)
{
    enum When { AfterTheHide, DuringTheHide, BeforeTheSite };
    const struct {
        const char* name;
        const char* country;
        bool shownInTheCountry; // on another site of the country before
        When refresh;
    } rows[] = {
        {"the site's flag on its way", "de", false, AfterTheHide},
        {"hiding with the flag in hand", "fi", true, DuringTheHide},
        {"the new flag on its way when the site comes", "fr", true, BeforeTheSite},
    };
    const auto pin = m_scene->pin();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string country = row.country;
        if (row.shownInTheCountry) {
            m_scene->setLocation(country + " before", country, 10.0f, 20.0f, 500, false);
            ASSERT_TRUE(settle());
            ASSERT_TRUE(pinShown(globeLocationToPoint(10.0f, 20.0f)));
        }
        const std::string shows = "VELFlagPinRenderable: startShowAnimation:" + country;
        const size_t showsBefore = m_log.count(shows);
        // The same picture at another address.
        const std::string newUri = ":/images/flags/flag_" + country + ".png";

        holdFlags();
        if (row.refresh == BeforeTheSite) {
            m_scene->setCountryFlagUri(country, newUri);
            frame();
        }
        m_scene->setLocation(country + " site", country, 40.0f, 30.0f, 500, false);
        if (row.refresh == DuringTheHide) {
            frame();
            m_scene->setCountryFlagUri(country, newUri);
        }
        // Well past the pin's hide: hidden, waiting for a flag.
        for (int i = 0; i < 30; ++i)
            frame();
        if (row.refresh == AfterTheHide)
            m_scene->setCountryFlagUri(country, newUri);
        EXPECT_EQ(pin->getScale(), 0.0f);
        EXPECT_TRUE(pin->isLoadingFlag());

        releaseFlags();
        ASSERT_TRUE(settle());
        EXPECT_TRUE(pinShown(globeLocationToPoint(40.0f, 30.0f))) << "scale " << pin->getScale();
        EXPECT_TRUE(pin->isVisible());
        EXPECT_EQ(pin->getCurrentFlagUri(), newUri);
        EXPECT_EQ(m_log.count(shows), showsBefore + 1) << m_log.text();
    }
}

// A new flag address for the country of the pin standing on its site only
// reloads the flag: the pin neither hides nor pops up again.
TEST_F(GlobeScene, ANewFlagAddressForTheShownSiteOnlyRefreshesTheFlag)
{
    m_scene->setLocation("berlin", "de", 52.5f, 13.4f, 500, false);
    ASSERT_TRUE(settle());
    const auto pin = m_scene->pin();
    ASSERT_TRUE(pinShown(globeLocationToPoint(52.5f, 13.4f)));
    const std::string shows = "VELFlagPinRenderable: startShowAnimation:de";
    const size_t showsBefore = m_log.count(shows);

    m_scene->setCountryFlagUri("de", ":/images/flags/flag_de.png");
    ASSERT_TRUE(pin->isLoadingFlag());
    bool alwaysWhole = true;
    ASSERT_TRUE(framesUntil([&] {
        alwaysWhole = alwaysWhole && pin->getScale() == 1.0f;
        return !m_scene->engineRenderer()->isAnimating() && !pin->isLoadingFlag();
    }));
    EXPECT_TRUE(alwaysWhole);
    EXPECT_TRUE(pinShown(globeLocationToPoint(52.5f, 13.4f)));
    EXPECT_EQ(pin->getCurrentFlagUri(), ":/images/flags/flag_de.png");
    EXPECT_EQ(m_log.count(shows), showsBefore) << m_log.text();
    EXPECT_TRUE(m_log.contains("VELFlagPinRenderable: refreshCurrentOnly:1")) << m_log.text();
}

// Flag pixels that do not cover width x height RGBA pixels are refused:
// the pin shows its white window instead of reading past them.
TEST_F(GlobeScene, AFlagShorterThanItsRgbaPixelsShowsWhite)
{
    m_scene->setLocation("berlin", "de", 52.5f, 13.4f, 500, false);
    ASSERT_TRUE(settle());
    const auto pin = m_scene->pin();
    OM3DBitmap shortFlag;
    shortFlag.width = 4;
    shortFlag.height = 4;
    shortFlag.pixels = std::make_shared<std::vector<uint8_t>>(4 * 4, 0x40); // one byte a pixel
    pin->deliverFlag(pin->getCurrentFlagUri(), "de", shortFlag);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(m_log.contains("VELFlagPinRenderable: Failed to load bitmap")) << m_log.text();

    glBindTexture(GL_TEXTURE_2D, pin->getFlagTexture());
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    ASSERT_EQ(width, 8);
    ASSERT_EQ(height, 8);
    std::vector<uint8_t> texels(8 * 8 * 4, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(texels, std::vector<uint8_t>(8 * 8 * 4, 255));
}

// A flag goes into the pin's square window with its own proportions: of a
// wide flag (the usual 4:3) or a tall one, the middle square, so a disc
// stays round; a square flag whole.
TEST_F(GlobeScene, AFlagKeepsItsProportionsInThePinsWindow)
{
    m_scene->setLocation("berlin", "de", 52.5f, 13.4f, 500, false);
    ASSERT_TRUE(settle());
    const auto pin = m_scene->pin();
    const struct {
        const char* name;
        int width;
        int height;
    } flags[] = {{"wide", 40, 30}, {"tall", 30, 48}, {"square", 16, 16}};
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.name);
        // Each pixel tells where it lies: red its column, green its row.
        OM3DBitmap bitmap;
        bitmap.width = flag.width;
        bitmap.height = flag.height;
        bitmap.pixels = std::make_shared<std::vector<uint8_t>>();
        for (int y = 0; y < flag.height; ++y)
            for (int x = 0; x < flag.width; ++x)
                bitmap.pixels->insert(bitmap.pixels->end(),
                                      {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0x80, 0xff});
        pin->deliverFlag(pin->getCurrentFlagUri(), "de", bitmap);
        pin->uploadPendingFlag();

        const int side = std::min(flag.width, flag.height);
        glBindTexture(GL_TEXTURE_2D, pin->getFlagTexture());
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        std::vector<uint8_t> texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(width, side);
        ASSERT_EQ(height, side);
        const int left = (flag.width - side) / 2;
        const int top = (flag.height - side) / 2;
        const std::pair<int, int> corners[] = {{0, 0}, {side - 1, 0}, {side / 2, side / 2}, {0, side - 1}, {side - 1, side - 1}};
        for (const auto& [x, y] : corners) {
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)) * 4u;
            EXPECT_EQ(texels[at], left + x) << x << "," << y;
            EXPECT_EQ(texels[at + 1], top + y) << x << "," << y;
        }
    }
}

// The flag shows through the pin's round window and nowhere else. Drawn with
// a country's flag from the application's pictures, on a globe of one
// colour, every point of the pin's quad outside the window (the white ring,
// the corners of the flag's square that reach past the round head, the rest
// of the pin) looks as the pin does with nothing in its window; inside the
// window, the flag's own colours. Only the window's soft edge is left out.
// The frame is large, so that the corners past the head are pixels wide.
TEST_F(GlobeScene, AFlagShowsOnlyThroughThePinsWindow)
{
    constexpr int kBig = 1024;
    // The pin picture's head, in the quad's (u, v), v from the bottom: its
    // window out to 0.225, its ring out to 0.3; the window's antialiased
    // edge lies within the band.
    const glm::vec2 head(0.5f, 0.65f);
    constexpr float kWindowInside = 0.205f;
    constexpr float kWindowOutside = 0.245f;
    constexpr float kHead = 0.3f;

    QOpenGLFramebufferObject big(kBig, kBig, QOpenGLFramebufferObject::CombinedDepthStencil);
    ASSERT_TRUE(big.isValid());
    ASSERT_TRUE(big.bind());
    m_scene->resize(kBig, kBig);
    // Land and sea alike, and like no colour of the flags.
    const glm::vec4 globeColour(0.2f, 0.4f, 0.8f, 1.0f);
    m_scene->setForegroundColor(globeColour);
    m_scene->setBackgroundColor(globeColour);

    const auto drawAndRead = [&] {
        frame();
        std::vector<uint8_t> rgba(static_cast<size_t>(kBig) * kBig * 4u);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kBig, kBig, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    };
    const auto differs = [](const uint8_t* a, const uint8_t* b, int channels, int tolerance) {
        for (int i = 0; i < channels; ++i) {
            if (std::abs(int(a[i]) - int(b[i])) > tolerance)
                return true;
        }
        return false;
    };

    const struct {
        const char* site;
        const char* country;
        float latitude;
        float longitude;
    } rows[] = {
        {"helsinki", "fi", 60.17f, 24.94f}, // white corners
        {"berlin", "de", 52.52f, 13.40f},   // black and gold corners
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.country);
        m_scene->setLocation(row.site, row.country, row.latitude, row.longitude, 500, false);
        ASSERT_TRUE(settle());
        const std::vector<uint8_t> withFlag = drawAndRead();

        // The same pin with nothing in its window: a transparent flag.
        const auto pin = m_scene->pin();
        OM3DBitmap clear;
        clear.width = 8;
        clear.height = 8;
        clear.pixels = std::make_shared<std::vector<uint8_t>>(8 * 8 * 4, 0);
        pin->deliverFlag(pin->getCurrentFlagUri(), row.country, clear);
        ASSERT_TRUE(settle());
        ASSERT_EQ(pin->getScale(), 1.0f);
        const std::vector<uint8_t> pinAlone = drawAndRead();

        // The flag's middle square, as the pin shows it, top row first.
        const QImage flag = QImage(QStringLiteral(":/images/flags/flag_%1.png").arg(QLatin1String(row.country)))
                                .convertToFormat(QImage::Format_RGBA8888);
        ASSERT_FALSE(flag.isNull());
        const int side = std::min(flag.width(), flag.height());
        const int left = (flag.width() - side) / 2;
        const int top = (flag.height() - side) / 2;
        const auto flagTexel = [&](int x, int y) {
            return flag.constScanLine(top + std::clamp(y, 0, side - 1)) + 4 * (left + std::clamp(x, 0, side - 1));
        };

        OM3DCamera& camera = m_scene->engineRenderer()->getCamera();
        const glm::mat4 world = pin->transform.worldMatrix();
        int outside = 0, pastTheHead = 0, inside = 0;
        int wrongOutside = 0, wrongInside = 0;
        std::ostringstream examples;
        constexpr int kSteps = 400;
        for (int i = 0; i <= kSteps; ++i) {
            for (int j = 0; j <= kSteps; ++j) {
                const glm::vec2 uv(float(i) / kSteps, float(j) / kSteps);
                const float r = glm::length(uv - head);
                if (r > kWindowInside && r < kWindowOutside)
                    continue;
                const glm::vec3 screen =
                    camera.worldToScreen(glm::vec3(world * glm::vec4(-0.25f + 0.5f * uv.x, 0.5f * uv.y, 0.0f, 1.0f)));
                const int x = static_cast<int>(std::floor(screen.x));
                const int y = static_cast<int>(std::floor(screen.y));
                ASSERT_TRUE(x >= 0 && x < kBig && y >= 0 && y < kBig) << uv.x << ", " << uv.y;
                const size_t at = (static_cast<size_t>(y) * kBig + static_cast<size_t>(x)) * 4u;
                const uint8_t* drawn = &withFlag[at];
                // Where the point lies in the flag's square.
                const glm::vec2 f(2.0f * uv.x - 0.5f, 2.0f * uv.y - 0.8f);
                if (r >= kWindowOutside) {
                    ++outside;
                    const bool inSquare = f.x >= 0.0f && f.x <= 1.0f && f.y >= 0.0f && f.y <= 1.0f;
                    if (inSquare && r > kHead)
                        ++pastTheHead;
                    if (differs(drawn, &pinAlone[at], 4, 2) && wrongOutside++ < 5)
                        examples << " outside (" << uv.x << ", " << uv.y << ") r " << r << ": " << int(drawn[0])
                                 << "," << int(drawn[1]) << "," << int(drawn[2]) << " against the pin's "
                                 << int(pinAlone[at]) << "," << int(pinAlone[at + 1]) << ","
                                 << int(pinAlone[at + 2]) << ";";
                    continue;
                }
                // Inside the window: where the flag is of one colour around
                // the point, that colour.
                const int fx = static_cast<int>(std::floor(f.x * side));
                const int fy = static_cast<int>(std::floor((1.0f - f.y) * side));
                const uint8_t* expected = flagTexel(fx, fy);
                bool even = true;
                for (int dy = -2; dy <= 2 && even; ++dy)
                    for (int dx = -2; dx <= 2 && even; ++dx)
                        even = !differs(flagTexel(fx + dx, fy + dy), expected, 3, 8);
                if (!even)
                    continue;
                ++inside;
                if (differs(drawn, expected, 3, 12) && wrongInside++ < 5)
                    examples << " inside (" << uv.x << ", " << uv.y << "): " << int(drawn[0]) << "," << int(drawn[1])
                             << "," << int(drawn[2]) << " against the flag's " << int(expected[0]) << ","
                             << int(expected[1]) << "," << int(expected[2]) << ";";
            }
        }
        EXPECT_GT(pastTheHead, 500);
        EXPECT_GT(inside, 5000);
        EXPECT_EQ(wrongOutside, 0) << "of " << outside << examples.str();
        EXPECT_EQ(wrongInside, 0) << "of " << inside << examples.str();
    }
}

} // namespace
