// The renderer's frame-rate overlay: its statistics and its place on screen.
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DRendererPrivate.h"
#include "gui/render3d/OM3DTextEntity.h"
#include "gui/render3d/OM3DUIText.h"
#include "gui/render3d/OM3DUtils.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>

namespace {

constexpr const char* kStatsTag = "OM3DRenderer";
constexpr int kStatisticsPeriod = 30;

// Shared by every renderer of the process.
std::atomic<int64_t> smoothedInterval{30};
// Counts updates of all overlays in the process, so two renderers showing one advance the same
// count towards the next report.
std::atomic<int> overlayFrameCounter{0};

// Averages the first n slots, so n must not exceed 60; the division drops the fraction, and n == 0
// gives 0 instead of dividing by zero.
int64_t meanOf(const std::array<int64_t, 60>& ring, uint64_t n)
{
    if (n == 0)
        return 0;
    int64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i)
        sum += ring[static_cast<size_t>(i)];
    return sum / static_cast<int64_t>(n);
}

} // namespace

void OM3DRenderer::enableFPSOverlay(bool on)
{
    if (on && !d->fpsOverlay) {
        d->fpsOverlay = std::shared_ptr<OM3DUIText>(new OM3DUIText(std::weak_ptr<OM3DRenderer>(shared_from_this())));
        if (d->initialized)
            layoutFPSOverlay();
    } else if (!on && d->fpsOverlay) {
        if (d->fpsOverlay->getParent())
            d->fpsOverlay->removeFromParent();
        d->fpsOverlay.reset();
    }
}

void OM3DRenderer::placeFPSOverlay(float margin)
{
    OM3DTransformNode& node = d->fpsOverlay->transform;
    const float height = static_cast<float>(d->camera.getViewportSize()[1]);
    // Column 3 of a glm matrix is the translation: with a viewport 600 high and a margin of 24 the
    // text sits at x = 8, y = 576.
    node.localMatrix[3] = glm::vec4(8.0f, height - margin, 0.0f, 1.0f);
    // The matrix was written directly, so the node and its children are marked by hand for their
    // world matrices to be recomputed.
    node.dirty = true;
    node.markChildrenDirty();
}

void OM3DRenderer::layoutFPSOverlay()
{
    initTree(*d->fpsOverlay);
    if (const auto& text = d->fpsOverlay->getTextEntity()) {
        text->fontSize = 12.0f;
        text->alignment = 2;
        text->setTextColor(glm::vec4(0.5f, 0.0f, 0.5f, 1.0f));
    }
    placeFPSOverlay(static_cast<float>(OM3DUtils::pointsToPixels(12.0f)));
}

void OM3DRenderer::updateFPSStatistics()
{
    const int64_t now = OM3DUtils::monotonicMicros();
    const int64_t interval = now - d->lastFrameTime;
    // Stored before the early return below, so the interval spans a single frame and not the
    // thirty between two reports.
    d->lastFrameTime = now;
    if (++overlayFrameCounter % kStatisticsPeriod != 0)
        return;
    // Each report moves halfway to the latest interval: from 30, an interval of 16000 gives 8015,
    // and another one gives 12007.
    const int64_t smoothed =
        static_cast<int64_t>(std::trunc(static_cast<double>(interval) * 0.5 + static_cast<double>(smoothedInterval) * 0.5));
    smoothedInterval = smoothed;
    const uint64_t n = std::min<uint64_t>(m_frameCount, m_updateTimes.size());
    const int64_t avgUpdate = meanOf(m_updateTimes, n);
    const int64_t avgDraw = meanOf(m_drawTimes, n);
    // The frame rate below divides by this value.
    if (smoothed <= 0)
        return;

    int renderables = 0;
    int particles = 0;
    for (const auto& renderable : d->renderables) {
        // countTree counts descendants only, so the top-level renderable is added here.
        ++renderables;
        countTree(*renderable, renderables, particles);
    }
    // Frames too quick for the clock to see have no potential rate to show.
    const int64_t work = avgDraw + avgUpdate;
    // Both means are in microseconds: 2000 of update and 3000 of drawing give 200 frames per
    // second.
    const int64_t potential = work > 0 ? 1000000 / work : 0;
    std::ostringstream text;
    text.precision(4);
    text << "fps:" << 1000000 / smoothed << " potential fps:" << potential << " update:" << avgUpdate / 1000.0 << "ms"
         << " draw:" << avgDraw / 1000.0 << "ms" << " renderables:" << renderables << " particles:" << particles
         << " draws:" << drawCallCount;
    if (const auto& entity = d->fpsOverlay->getTextEntity())
        entity->setText(text.str());
    OM3DLogVerboseString(kStatsTag, text.str());
}
