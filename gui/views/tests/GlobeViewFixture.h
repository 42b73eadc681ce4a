// The globe as the application shows it: a QQuickView of Qt Quick's
// threaded render loop on an X server of the test's own (Mesa's llvmpipe),
// the engine hooked up as the start-up hooks it, the globe item from QML.
// Frames are grabbed from the window; the GUI thread's events are pumped
// while a test waits.
#pragma once

#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/views/GlobeViewRenderer.h"
#include "gui/views/VELFlagPinRenderable.h"
#include "gui/views/VELGlobeRenderable.h"
#include "gui/views/VELGlobeView.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTimerEvent>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

static inline void initGlobeTestScenes()
{
    Q_INIT_RESOURCE(views_tests);
}

namespace globetest {

using namespace std::chrono_literals;

// The window's background behind the globe.
const QColor kBackground(0x1e, 0x6b, 0x52);

// Counts the timer events the globe gets: its frame ticks.
class TickCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++ticks;
        return false;
    }
    std::atomic<int> ticks{0};
};

class GlobeViewFixture : public ::testing::Test {
protected:
    // Screen of the X server; a scale other than 1 becomes Qt's device pixel
    // ratio.
    void start(const QSize& size = QSize(400, 400), double scale = 1.0, const char* scene = "qrc:/qml/GlobeScene.qml")
    {
        ASSERT_TRUE(m_display.running()) << m_display.output();
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", m_display.display()));
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        m_env.push_back(std::make_unique<testsupport::ScopedEnv>("QSG_RENDER_LOOP", "threaded"));
        if (scale != 1.0)
            m_env.push_back(std::make_unique<testsupport::ScopedEnv>("QT_SCALE_FACTOR", std::to_string(scale)));
        ::unsetenv("SESSION_MANAGER");
        initGlobeTestScenes();
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
        om3dInstallAppHooks(false);
        registerGlobeViewQmlType();

        m_view = std::make_unique<QQuickView>();
        m_view->setColor(kBackground);
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->setSource(QUrl(QString::fromUtf8(scene)));
        ASSERT_EQ(m_view->status(), QQuickView::Ready);
        m_view->resize(size);
        m_globe = m_view->rootObject()->findChild<VELGlobeView*>("globe");
        ASSERT_NE(m_globe, nullptr);
        m_globe->installEventFilter(&m_ticks);
        {
            std::lock_guard<std::mutex> lock(m_swapLock);
            m_swapGlobe = m_globe;
            m_swappedPaints = 0;
        }
        // On the render thread, right after the swap.
        QObject::connect(m_view.get(), &QQuickWindow::frameSwapped, [this] {
            ++m_swaps;
            std::lock_guard<std::mutex> lock(m_swapLock);
            if (m_swapGlobe)
                m_swappedPaints = m_swapGlobe->paintedFrames();
        });
        m_view->show();
        ASSERT_TRUE(pump("the globe's first frame", [&] { return m_globe->paintedFrames() > 0; }, 30s));
    }

    void TearDown() override
    {
        forgetGlobeAtSwaps();
        m_view.reset();
        m_app.reset();
    }

    // Waits, bounded, pumping the GUI thread's events.
    ::testing::AssertionResult pump(const std::string& what, const std::function<bool()>& condition,
                                    std::chrono::milliseconds limit = 20s)
    {
        return testsupport::eventually(
            what,
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return condition();
            },
            limit, 1ms);
    }
    // The globe goes while its window stays.
    void deleteGlobe()
    {
        forgetGlobeAtSwaps();
        delete m_globe;
        m_globe = nullptr;
    }
    // n more frame ticks of the globe.
    ::testing::AssertionResult waitTicks(int n)
    {
        const int until = m_ticks.ticks + n;
        return pump("frame ticks", [&] { return m_ticks.ticks >= until; });
    }
    // Until the turn and the pin's animations have ended, the pin's flag has
    // come and the globe's last frame is on the screen. A flag still with
    // the loader runs no animation, so an idle scene alone may yet have a
    // show to come; and the scene turns idle while its last frame is being
    // painted, before the window swaps it. (A grab paints without a swap:
    // grab a settled globe.)
    ::testing::AssertionResult settle(std::chrono::milliseconds limit = 20s)
    {
        return pump(
            "the globe settles",
            [&] {
                const bool atRest = withScene([](GlobeViewRenderer& scene) {
                    return scene.isIdle() && !(scene.pin() && scene.pin()->isLoadingFlag());
                });
                return atRest && m_swappedPaints.load() == m_globe->paintedFrames();
            },
            limit);
    }

    // Under the scene's lock.
    template <class F>
    auto withScene(F f) -> decltype(f(std::declval<GlobeViewRenderer&>()))
    {
        std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
        return f(*m_globe->sceneRenderer());
    }
    // Where the globe's current turn puts a place (ideally (0, 0, -1)).
    glm::vec3 turned(float latitude, float longitude)
    {
        return withScene([&](GlobeViewRenderer& scene) {
            return glm::mat3(scene.globe()->transform.localMatrix) * globeLocationToPoint(latitude, longitude);
        });
    }

    QImage grab() { return m_view->grabWindow(); }
    static std::string show(const QColor& c)
    {
        return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) +
               ")";
    }
    static bool near(const QColor& a, const QColor& b, int tolerance)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    testsupport::PrivateDisplay m_display{"1280x1100x24"};
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    int m_argc = 1;
    char m_name[16] = "globe_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
    std::unique_ptr<QQuickView> m_view;
    VELGlobeView* m_globe = nullptr;
    TickCounter m_ticks;
    std::atomic<int> m_swaps{0};
    // The globe's painted frames as of the window's last swap.
    std::atomic<uint64_t> m_swappedPaints{0};

private:
    // The render thread reads the globe at each swap: a globe about to go
    // is taken from it first.
    void forgetGlobeAtSwaps()
    {
        std::lock_guard<std::mutex> lock(m_swapLock);
        m_swapGlobe = nullptr;
    }
    std::mutex m_swapLock;
    VELGlobeView* m_swapGlobe = nullptr;
};

#define EXPECT_COLOR_NEAR(image, x, y, expected, tolerance)                                                          \
    do {                                                                                                               \
        const QColor actualColor((image).pixel((x), (y)));                                                             \
        EXPECT_TRUE(near(actualColor, (expected), (tolerance)))                                                        \
            << "at (" << (x) << ", " << (y) << "): " << show(actualColor) << " expected " << show(expected);           \
    } while (0)

} // namespace globetest
