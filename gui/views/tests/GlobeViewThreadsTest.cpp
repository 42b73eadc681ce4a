// The globe's threads: QML on the GUI thread hands over sites and colours
// as fast as its timer runs while the render thread draws the frames, and
// globes go while their flags load on the engine's loader threads. Run
// under ThreadSanitizer and AddressSanitizer, a race on the scene or a use
// of a freed scene is reported here.
#include "gui/views/tests/GlobeViewFixture.h"

#include <glm/geometric.hpp>

#include "gui/views/tests/QtThreadSanitizerSuppressions.h"

namespace globetest {
namespace {

using GlobeViewThreads = GlobeViewFixture;

TEST_F(GlobeViewThreads, QmlHandsOverSitesAndColoursWhileFramesRender)
{
    start(QSize(300, 300), 1.0, "qrc:/qml/GlobeBusyScene.qml");
    QObject* root = m_view->rootObject();
    QObject* busy = root->findChild<QObject*>("busy");
    ASSERT_NE(busy, nullptr);
    const uint64_t frames = m_globe->paintedFrames();
    busy->setProperty("running", true);
    ASSERT_TRUE(pump("QML's calls among frames",
                     [&] { return root->property("calls").toInt() >= 150 && m_globe->paintedFrames() >= frames + 30; },
                     120s));
    busy->setProperty("running", false);
    ASSERT_TRUE(settle(60s));
    // The last site QML handed over is the one in front.
    const struct {
        float latitude;
        float longitude;
    } sites[] = {{52.5f, 13.4f}, {59.3f, 18.1f}, {35.7f, 139.7f}, {-15.8f, -47.9f}};
    const auto& last = sites[(root->property("calls").toInt() - 1) % 4];
    EXPECT_LT(glm::length(turned(last.latitude, last.longitude) - glm::vec3(0.0f, 0.0f, -1.0f)), 1e-3f);
}

TEST_F(GlobeViewThreads, AGlobeGoesWhileItsFlagLoads)
{
    start(QSize(300, 300));
    QQuickItem* root = m_view->rootObject();
    const char* const countries[] = {"se", "fi", "dk", "no", "ee", "zz"};
    for (const char* country : countries) {
        SCOPED_TRACE(country);
        auto* globe = new VELGlobeView(root);
        globe->setSize(QSizeF(300, 300));
        ASSERT_TRUE(pump("the new globe's first frame", [&] { return globe->paintedFrames() > 0; }));
        // The flag's load starts here and is still on its way when the globe
        // goes.
        globe->setNode(country, country, 60.0, 20.0);
        delete globe;
    }
    // The window draws on with the globe it had.
    const uint64_t frames = m_globe->paintedFrames();
    m_globe->setNode("reykjavik", "is", 64.1, -21.9);
    ASSERT_TRUE(settle());
    EXPECT_GT(m_globe->paintedFrames(), frames);
}

} // namespace
} // namespace globetest
