/*
 * Runs the scene frame by frame: update steps the animations and then the node trees, and draw
 * sets up GL, uploads the text atlas and draws the trees into the framebuffer bound on entry.
 * Scene, camera and settings live in one state object, d, which releaseAll exchanges for a new
 * one. A nonzero errorState in it makes both update and draw return false at once; otherwise their
 * result tells whether another frame is wanted. Framebuffers pushed during drawing stack on top of
 * the caller's and come off in reverse order.
 */
#include "gui/render3d/OM3DRenderer.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderable.h"
#include "gui/render3d/OM3DRendererPrivate.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextAtlas.h"
#include "gui/render3d/OM3DTextureAtlasManager.h"
#include "gui/render3d/OM3DUIText.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <limits>

std::recursive_mutex om3dGlobalMutex;
int OM3DRenderer::drawCallCount = 0;

namespace {

constexpr const char* kRendererTag = "OM3DRenderer";
constexpr int kMinViewport = 64;
constexpr int kMaxTextAtlasSize = 1024;

// One of the two bits is enough. Nodes pass them up when setting them, so asking the root of a
// tree also covers its descendants.
bool wantsFrames(const OM3DRenderable& renderable)
{
    return renderable.hasFlag(OM3DRenderable::Changed | OM3DRenderable::Redraw);
}

// Raises, then caps, then rounds down to even, so the cap wins over the minimum. With a maximum of
// 4096, 10 gives 64, 1081 gives 1080 and 5000 gives 4096.
int clampDimension(int value, int maximum)
{
    value = std::max(value, kMinViewport);
    // No answer from GL (no context): no upper bound to apply.
    if (maximum > 0)
        value = std::min(value, maximum);
    return value - value % 2;
}

} // namespace

OM3DRenderer::OM3DRenderer() : d(std::make_shared<OM3DRendererPrivate>()) {}

OM3DRenderer::~OM3DRenderer()
{
    OM3DLogDebug(kRendererTag, "destroying");
    // releaseAll leaves a new state in d, hence the reset after it. The nodes give back their
    // programs there, so the program cache is emptied later. Their weak handles to this renderer
    // no longer lock at this point.
    releaseAll();
    d.reset();
    m_shaderCache.clear();
    m_programCache.clear();
    OM3DLogDebug(kRendererTag, "destroyed");
}

bool OM3DRenderer::init()
{
    OM3DLogInfo(kRendererTag, "GL_VERSION:%s", OMGL::getString(GL_VERSION).c_str());
    OM3DLogInfo(kRendererTag, "GL_SHADING_LANGUAGE_VERSION:%s", OMGL::getString(GL_SHADING_LANGUAGE_VERSION).c_str());
    OM3DLogInfo(kRendererTag, "GL_MAX_VERTEX_ATTRIBS:%d", OMGL::getInteger(GL_MAX_VERTEX_ATTRIBS));
    OM3DLogInfo(kRendererTag, "GL_MAX_FRAGMENT_UNIFORM_VECTORS:%d", OMGL::getInteger(GL_MAX_FRAGMENT_UNIFORM_VECTORS));
    OM3DLogInfo(kRendererTag, "GL_MAX_VERTEX_UNIFORM_VECTORS:%d", OMGL::getInteger(GL_MAX_VERTEX_UNIFORM_VECTORS));
    const int maxTexture = OMGL::getInteger(GL_MAX_TEXTURE_SIZE);
    OM3DLogInfo(kRendererTag, "GL_MAX_TEXTURE_SIZE:%d", maxTexture);
    const auto viewportDims = OMGL::getInteger2(GL_MAX_VIEWPORT_DIMS);
    OM3DLogInfo(kRendererTag, "GL_MAX_VIEWPORT_DIMS:%dx%d", viewportDims[0], viewportDims[1]);
    OM3DLogInfo(kRendererTag, "Pixel scaling ratio:%f", static_cast<double>(d->pixelRatio));

    // A GL limit of 4096 gives 1024, a limit of 512 gives 512. The atlas is made before the nodes'
    // init so that they can already fetch it. shared_from_this needs the renderer to be owned by a
    // shared_ptr.
    const int atlasSize = std::min(maxTexture, kMaxTextAtlasSize);
    d->textAtlas = std::make_shared<OM3DTextAtlas>(std::weak_ptr<OM3DRenderer>(shared_from_this()), atlasSize,
                                                   atlasSize);
    // A copy, because an init may call addRenderable. A node added that way is not initialized at
    // once, as the initialized flag is still false; NeedsInit leaves it to a later update or draw.
    const auto renderables = d->renderables;
    for (const auto& renderable : renderables)
        initTree(*renderable);
    d->lastFrameTime = OM3DUtils::monotonicMicros();
    if (d->fpsOverlay)
        layoutFPSOverlay();
    d->initialized = true;
    return true;
}

bool OM3DRenderer::update(int64_t extraMicros, float seconds)
{
    // Keeps this state alive should a callback run releaseAll and replace d.
    const auto state = d;
    if (state->errorState != 0)
        return false;
    const int64_t t0 = OM3DUtils::monotonicMicros();
    {
        // The mutex is recursive so that a callback can call addAnimation, which takes it again.
        // Other threads calling addAnimation wait until the stepping is over.
        std::lock_guard<std::recursive_mutex> lock(m_animationLock);
        // A callback may start further animations: they join the set and are
        // stepped from the next update on.
        const std::vector<std::shared_ptr<OM3DAnimation>> running(state->animations.begin(), state->animations.end());
        std::vector<std::shared_ptr<OM3DAnimation>> completed;
        for (const auto& animation : running) {
            animation->update();
            if (animation->getState() == OM3DAnimation::Completed)
                completed.push_back(animation);
        }
        // The count is refreshed here only when something finished, since addAnimation refreshes
        // it on its own.
        if (!completed.empty()) {
            OM3DLogVerbose(kRendererTag, "%d animations completed", static_cast<int>(completed.size()));
            for (const auto& animation : completed)
                state->animations.erase(animation);
            m_animationCount = state->animations.size();
        }
    }

    bool changed = false;
    const auto renderables = state->renderables;
    for (const auto& renderable : renderables) {
        if (!updateTree(*renderable, seconds)) {
            OM3DLogError(kRendererTag, "Failed to init renderable on update");
            state->errorState = 2;
            return false;
        }
        // Read after the tree's update, so flags set during it count in this frame's answer.
        changed = changed || wantsFrames(*renderable);
    }
    const bool animating = isAnimating();
    // Only draw advances m_frameCount, so several updates without a draw overwrite the same slot.
    // The index wraps to 0 at the array's size.
    m_updateTimes[m_frameCount % m_updateTimes.size()] = extraMicros + (OM3DUtils::monotonicMicros() - t0);
    // Updated after the time is taken, so the overlay's cost stays out of the figure. Its result
    // is not used: a failing overlay does not stop the scene.
    if (state->fpsOverlay)
        updateTree(*state->fpsOverlay, seconds);
    return animating || changed;
}

bool OM3DRenderer::draw()
{
    if (d->errorState != 0)
        return false;
    // Starts anew each frame from what the host has bound, which need not be framebuffer 0. A push
    // left over from an earlier frame is forgotten.
    m_framebuffers.clear();
    m_framebuffers.push_back(static_cast<uint32_t>(OMGL::getInteger(GL_FRAMEBUFFER_BINDING)));
    // GL calls need a current context, so init can wait for the first draw. The zero-length update
    // gives the nodes one update before they are drawn.
    if (!d->initialized) {
        init();
        update(0, 0.0f);
    }
    const int64_t t0 = OM3DUtils::monotonicMicros();
    drawCallCount = 0;

    glEnable(GL_DEPTH_TEST);
    OMGL::checkError("enable");
    // glClear obeys the depth mask, so writing must be on before it or old depths would stay.
    // GL_LEQUAL lets a later fragment at equal depth pass, so coplanar surfaces show in drawing
    // order.
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    // Colours must arrive already multiplied by their alpha: half-opaque red is (0.5, 0, 0, 0.5)
    // and gives (1, 0.5, 0.5) over white.
    glEnable(GL_BLEND);
    OMGL::checkError("enable");
    // Premultiplied alpha throughout.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    OMGL::checkError("enable");
    glClearColor(d->clearColor.r, d->clearColor.g, d->clearColor.b, d->clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Comes after the updates and before the trees, so that nodes sampling the atlas see what the
    // updates changed in it.
    if (d->textAtlas && !d->textAtlas->getManager().upload()) {
        OM3DLogFatal(kRendererTag, "Failed to upload text atlas");
        d->errorState = 3;
        return false;
    }

    bool changed = false;
    const auto renderables = d->renderables;
    for (const auto& renderable : renderables) {
        drawTree(*renderable, d->camera);
        changed = changed || wantsFrames(*renderable);
    }
    m_drawTimes[m_frameCount % m_drawTimes.size()] = OM3DUtils::monotonicMicros() - t0;
    ++m_frameCount;
    // Drawn after the time is stored and the answer settled, so the overlay neither adds to the
    // measured time nor asks for more frames.
    if (d->fpsOverlay) {
        updateFPSStatistics();
        drawTree(*d->fpsOverlay, d->camera);
    }
    return changed;
}

void OM3DRenderer::resize(int width, int height)
{
    const auto maximum = OMGL::getInteger2(GL_MAX_VIEWPORT_DIMS);
    const auto w = static_cast<uint32_t>(clampDimension(width, maximum[0]));
    const auto h = static_cast<uint32_t>(clampDimension(height, maximum[1]));
    const auto& current = d->camera.getViewportSize();
    // Compares the clamped size: asking for a height of 1081 when it is 1080 changes nothing.
    if (current[0] == w && current[1] == h)
        return;
    d->camera.setViewportSize(w, h);
    if (d->fpsOverlay)
        placeFPSOverlay(12.0f);
}

// The camera is part of the state object, so the reference must not be kept across releaseAll.
OM3DCamera& OM3DRenderer::getCamera()
{
    return d->camera;
}

void OM3DRenderer::setClearColor(const glm::vec4& color)
{
    d->clearColor = color;
}

void OM3DRenderer::setPixelRatio(float ratio)
{
    OM3DLogInfo(kRendererTag, "pixelratio:%f", static_cast<double>(ratio));
    d->pixelRatio = ratio;
}

float OM3DRenderer::getPixelRatio() const
{
    return d->pixelRatio;
}

std::shared_ptr<OM3DRenderable> OM3DRenderer::addRenderable(OM3DRenderable* renderable)
{
    // Wrapped before init, because a node that attaches children there needs shared_from_this to
    // work.
    std::shared_ptr<OM3DRenderable> handle(renderable);
    // Before the renderer's init the node just waits in the list; afterwards it is initialized
    // here, so the call needs a current GL context.
    if (d->initialized)
        initTree(*handle);
    d->renderables.push_back(handle);
    return handle;
}

const std::vector<std::shared_ptr<OM3DRenderable>>& OM3DRenderer::getRenderables() const
{
    return d->renderables;
}

void OM3DRenderer::addAnimation(const std::shared_ptr<OM3DAnimation>& animation)
{
    // Guards d as well as the set, since releaseAll swaps the state under this lock.
    std::lock_guard<std::recursive_mutex> lock(m_animationLock);
    d->animations.insert(animation);
    m_animationCount = d->animations.size();
}

// Meets the ray through the screen point with the plane z = centre.z and measures how far from the
// centre it lands. With the eye at z 10, the centre at z 0 and n = (0, 0, -1), t is (0 - 10) / -1
// = 10.
bool OM3DRenderer::hitTest(float x, float y, const glm::vec3& centre, float radius)
{
    OM3DCamera& camera = d->camera;
    const glm::vec3 eye = camera.getPosition();
    const glm::vec3 n = glm::normalize(camera.screenToWorldRay(x, y));
    const float denominator = n.z;
    // Turns away rays heading towards higher z. Written as a negation, the test also catches NaN,
    // which normalizing a zero-length ray produces.
    if (!(denominator < std::numeric_limits<float>::epsilon()))
        return false;
    const float t = (centre.z - eye.z) / denominator;
    const glm::vec3 hit = eye + n * t;
    return glm::length(hit - centre) <= radius;
}

// Pairs with popFramebuffer: with the host's 1 at the bottom, pushing 5 gives {1, 5}, and the pop
// binds 1 again and returns 5.
void OM3DRenderer::pushFramebuffer(uint32_t framebuffer)
{
    m_framebuffers.push_back(framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    OMGL::checkError("bindFramebuffer");
}

uint32_t OM3DRenderer::popFramebuffer()
{
    // The bottom entry is the host's framebuffer: it is never popped.
    if (m_framebuffers.size() < 2) {
        OM3DLogError(kRendererTag, "popFramebuffer without a pushed framebuffer");
        return 0;
    }
    const uint32_t popped = m_framebuffers.back();
    m_framebuffers.pop_back();
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers.back());
    OMGL::checkError("bindFramebuffer");
    return popped;
}

// Answers from the stack without asking GL: it is 0 before the first draw, and a direct
// glBindFramebuffer does not show here.
int32_t OM3DRenderer::getCurrentFramebuffer() const
{
    return m_framebuffers.empty() ? 0 : static_cast<int32_t>(m_framebuffers.back());
}

std::shared_ptr<OM3DTextAtlas> OM3DRenderer::getTextAtlas() const
{
    return d->textAtlas;
}

void OM3DRenderer::releaseAll()
{
    // Moved out first, so a node whose release reaches back to the renderer finds an empty list
    // and not the one being walked.
    const auto renderables = std::move(d->renderables);
    d->renderables.clear();
    for (const auto& renderable : renderables)
        renderable->releaseResources();
    if (d->fpsOverlay) {
        d->fpsOverlay->releaseResources();
        d->fpsOverlay.reset();
    }
    // Built before locking, so the lock covers just the swap. Clear colour, pixel ratio and camera
    // start again from the new state's defaults.
    auto fresh = std::make_shared<OM3DRendererPrivate>();
    std::shared_ptr<OM3DRendererPrivate> previous;
    {
        std::lock_guard<std::recursive_mutex> lock(m_animationLock);
        previous = std::move(d);
        d = std::move(fresh);
        m_animationCount = 0;
    }
    // The old state (its text atlas's textures among it) goes here, on the
    // render thread, outside the lock.
    previous.reset();
}

int OM3DRenderer::getErrorState() const
{
    return d->errorState;
}

bool OM3DRenderer::isInitialized() const
{
    return d->initialized;
}

void OM3DRenderer::initTree(OM3DRenderable& renderable)
{
    if (renderable.hasFlag(OM3DRenderable::NeedsInit)) {
        renderable.init();
        renderable.clearFlag(OM3DRenderable::NeedsInit);
    }
    // Copied after init, so children the node added there are initialized in the same pass, and
    // later changes to its list cannot upset the loop.
    const auto children = renderable.getChildren();
    for (const auto& child : children)
        initTree(*child);
}

// Parents are updated before their children. A failed init leaves NeedsInit set and ends the walk,
// so the nodes after it are not visited.
bool OM3DRenderer::updateTree(OM3DRenderable& renderable, float seconds)
{
    if (renderable.hasFlag(OM3DRenderable::NeedsInit)) {
        if (!renderable.init())
            return false;
        renderable.clearFlag(OM3DRenderable::NeedsInit);
    }
    renderable.update(seconds);
    const auto children = renderable.getChildren();
    for (const auto& child : children) {
        if (!updateTree(*child, seconds))
            return false;
    }
    return true;
}

void OM3DRenderer::drawTree(OM3DRenderable& renderable, OM3DCamera& camera)
{
    // Catches a node attached since the last update. This comes before the hidden test, so a
    // hidden root is initialized too, but its subtree is not drawn.
    if (renderable.hasFlag(OM3DRenderable::NeedsInit))
        initTree(renderable);
    if (renderable.hidden)
        return;
    renderable.draw(camera);
    const auto children = renderable.getChildren();
    for (const auto& child : children) {
        if (!child->hidden)
            drawTree(*child, camera);
    }
    // Runs once for each draw above, so a node can redirect its children's drawing in draw and
    // undo that here.
    renderable.drawAfterChildren(camera);
}

// Adds to both counters, so the caller sets their start values. The node itself is not counted
// among the renderables: a root with two children, one of which has a child, adds 3. Its own
// particles do count.
void OM3DRenderer::countTree(const OM3DRenderable& renderable, int& renderables, int& particles)
{
    if (const auto* sprites = dynamic_cast<const OM3DSpriteRenderer*>(&renderable))
        particles += static_cast<int>(sprites->particles.size());
    for (const auto& child : renderable.getChildren()) {
        ++renderables;
        countTree(*child, renderables, particles);
    }
}
