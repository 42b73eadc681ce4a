/*
 * Runs the tracker graph scene: reports of trackers and malicious sites become sprites, layout
 * nodes and links, and each tick moves them and the camera before draw renders the result. The
 * maps of sites, trackers and unsafe sites are keyed by display name and tie each sprite to its
 * layout node. A report updates the counts first, then the masses and labels derived from them,
 * and restarts the clock by which the layout settles. Textures are set up on the first draw, so
 * nodes can be added before that and their atlas data waits for upload.
 */
#include "gui/views/VELTrackersGraphView.h"

#include "gui/features/VELTrackingData.h"
#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DEmptyEntity.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DGestureHandler.h"
#include "gui/render3d/OM3DLineEntity.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderLayer.h"
#include "gui/views/VELSiteInfoEntity.h"
#include "gui/render3d/OM3DRenderPass.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/PDGraph.h"
#include "gui/views/VELPunycode.h"
#include "gui/views/VELSiteNodeEntity.h"
#include "gui/views/VELTrackersGraphViewPrivate.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace VELTrackersGraph;

using namespace VELTrackersGraphShared;

namespace {
constexpr uint32_t kLinearMipmapLinear = 0x2703; // GL_LINEAR_MIPMAP_LINEAR
constexpr float kLineWidth = 0.04f;
// The least height (pixels of the view, at its pixel ratio 1) at which a
// node's label is drawn: smaller, its letters are a smear nobody reads.
constexpr float kMinLabelPixels = 10.0f;

std::shared_ptr<OM3DSpriteRenderer> addSprites(OM3DRenderable& parent, const std::weak_ptr<OM3DRenderer>& renderer,
                                               const char* name, const char* fragmentShader)
{
    // The shader name is set before the renderer is initialised, which happens on the first draw.
    auto sprites = parent.addChildOf(new OM3DSpriteRenderer(renderer));
    sprites->name = name;
    sprites->fragmentShaderName = fragmentShader;
    return sprites;
}

void setLocation(int location, float value)
{
    // A location below 0 means that the shader has no such active uniform.
    if (location >= 0)
        glUniform1f(location, value);
}

// The blur passes read the amount from the scene at each draw.
OM3DRenderPass* blurPass(const char* shader, const float* amount)
{
    return new OM3DRenderPass("shaders/basic.vert", shader, [amount](OM3DRenderLayer& layer, OM3DRenderPass& pass) {
        const int at = pass.getProgram()->locations.u_resolution;
        const auto& size = layer.getSize();
        // The uniform receives the blur amount in fractions of the layer: an amount of 2 on a
        // layer 400 wide gives 0.005. An empty layer is skipped, which avoids a division by zero.
        if (at >= 0 && size[0] > 0 && size[1] > 0)
            glUniform2f(at, *amount / static_cast<float>(size[0]), *amount / static_cast<float>(size[1]));
    });
}

// Names as the user reads them: punycode labels decoded, the name kept as
// it came when it does not decode.
std::string displayName(const std::string& name)
{
    std::string decoded;
    return VELPunycode::toUnicode(name, decoded) ? decoded : name;
}
} // namespace

VELTrackersGraphView::VELTrackersGraphView(VELTrackersGraphViewDelegate* delegate, const Config& config)
    : m_delegate(delegate), m_config(config)
{
    const int atlasSize = static_cast<int>(config.atlasSize);
    m_shapeAtlas = std::make_unique<OM3DTextureAtlas>(atlasSize, atlasSize, om3dgl::kLuminance);
    m_siteIconAtlas = std::make_unique<OM3DTextureAtlas>(atlasSize, atlasSize, om3dgl::kLuminance);
    m_trackerLabelAtlas = std::make_unique<OM3DTextureAtlas>(atlasSize, atlasSize, om3dgl::kLuminance);
    d = std::make_shared<VELTrackersGraphViewPrivate>(*this);
    // The scene's shared pointer has to exist before it can be handed to listen, so this cannot be
    // done while it is being constructed.
    d->listen(d);
    for (auto* atlas : {m_shapeAtlas.get(), m_siteIconAtlas.get(), m_trackerLabelAtlas.get()})
        atlas->setMinFilter(kLinearMipmapLinear);

    m_layout = std::make_unique<PDGraph>(100.0f);
    // A fixed node at the origin; malicious sites are linked to it, as they have no trackers to
    // hold them in the graph.
    m_rootNode = m_layout->addNode(0.0f, 0.0f, 1.0f);
    m_rootNode->mass = 2.0f;
    PDGraphNode::setFixed(m_rootNode, true);

    m_renderer = std::make_shared<OM3DRenderer>();
    m_renderer->setPixelRatio(m_config.pixelRatio);
    m_previousFrameMicros = OM3DUtils::monotonicMicros();
    // The camera starts at height 30, the nearest that applyCameraInertia allows, looking straight
    // at the origin.
    m_renderer->getCamera().movePosition(glm::vec3(0.0f, 0.0f, 30.0f));
    m_renderer->getCamera().setTarget(glm::vec3(0.0f));

    m_baseLayer = m_renderer->addRenderableOf(new OM3DRenderLayer(m_renderer));
    m_baseLayer->name = "m_baseLayer";
    // This layer is a child of the base layer, so its blur and dimming touch only the unselected
    // lines and nodes, while the base blur covers the selected ones as well.
    m_backgroundItemBlurLayer = m_baseLayer->addChildOf(new OM3DRenderLayer(m_renderer));
    m_backgroundItemBlurLayer->name = "m_backgroundItemBlurLayer";

    m_lineRenderer = addSprites(*m_backgroundItemBlurLayer, m_renderer, "lineRenderer", "shaders/line.frag");
    m_trackerNodeRenderer =
        addSprites(*m_backgroundItemBlurLayer, m_renderer, "trackerNodeRenderer", "shaders/circle.frag");
    m_siteNodeRenderer = addSprites(*m_backgroundItemBlurLayer, m_renderer, "siteNodeRenderer", "shaders/circle.frag");

    m_backgroundItemBlurLayer->addPass(new OM3DRenderPass(
        "shaders/basic.vert", "shaders/pass-dim.frag", [this](OM3DRenderLayer&, OM3DRenderPass& pass) {
            // Dimming follows the background blur: a blur of 4 gives an opacity of 0.5, and no
            // blur gives 1.
            setLocation(pass.getProgram()->locations.u_opacity, 1.0f - 0.125f * m_backgroundBlur);
        }));
    // The passes are added here once. They hold pointers to the two blur amounts, so those members
    // must live as long as the layers do.
    if (m_config.blurEnabled) {
        m_baseLayer->addPass(blurPass("shaders/gblur-horizontal.frag", &m_baseBlur));
        m_baseLayer->addPass(blurPass("shaders/gblur-vertical.frag", &m_baseBlur));
        m_backgroundItemBlurLayer->addPass(blurPass("shaders/gblur-horizontal.frag", &m_backgroundBlur));
        m_backgroundItemBlurLayer->addPass(blurPass("shaders/gblur-vertical.frag", &m_backgroundBlur));
    }
    m_baseBlur = 0.0f;
    m_baseLayer->setEnabled(false);
    m_backgroundBlur = 0.0f;
    m_backgroundItemBlurLayer->setEnabled(false);

    // The renderers for selected items hang directly under the base layer, out of reach of the
    // background's blur and dimming.
    m_selectedTrackerLineRenderer =
        addSprites(*m_baseLayer, m_renderer, "selectedTrackerLineRenderer", "shaders/line.frag");
    m_selectedTrackerNodeRenderer =
        addSprites(*m_baseLayer, m_renderer, "selectedTrackerNodeRenderer", "shaders/circle.frag");
    m_selectedSiteRenderer = addSprites(*m_baseLayer, m_renderer, "", "shaders/circle.frag");

    // The cards get a root of their own outside both layers, so neither blur affects them.
    m_overlayRoot = m_renderer->addRenderableOf(new OM3DEmptyEntity(m_renderer));
    d->infoCard = m_overlayRoot->addChildOf(new VELSiteInfoEntity(m_renderer));
    d->hoverCard = m_overlayRoot->addChildOf(new VELSiteInfoEntity(m_renderer));

    OM3DLoadBitmapOptions options;
    // One component per pixel, to match the luminance atlases.
    options.components = 1;
    const OM3DBitmap circle = OM3DUtils::loadBitmap("trackers/circlenode.png", options);
    const OM3DBitmap block = OM3DUtils::loadBitmap("trackers/blocknode.png", options);
    const OM3DBitmap bug = OM3DUtils::loadBitmap("trackers/bug.png", options);
    // An image that fails the check leaves its pointer null, and the code that uses the shape or
    // icon then goes without it.
    if (validGraphBitmap(circle))
        m_siteOrTrackerBg = m_shapeAtlas->addBitmap(circle);
    if (validGraphBitmap(block))
        m_unsafeBg = m_shapeAtlas->addBitmap(block);
    if (validGraphBitmap(bug))
        m_unsafeBugBg = m_siteIconAtlas->addBitmap(bug);

    m_gestureHandler = std::make_unique<OM3DGestureHandler>();
    // The handler's inputs are reduced to type and position before onGesture sees them. The
    // handler is driven from tick.
    m_gestureHandler->callback = [this](OM3DGestureHandler::OnGestureArgs& args) {
        std::vector<PointerInput> inputs;
        for (const auto& input : args.snapshot.inputs)
            inputs.push_back({input.type, input.x, input.y});
        onGesture(args.type, inputs, args.pinchDelta);
    };

    // The ring is created before any site sprite, so it comes first in this renderer and the site
    // nodes are drawn over it.
    d->selectionRing = m_siteNodeRenderer->createParticle<OM3DParticle>();
    if (m_siteOrTrackerBg)
        d->selectionRing->setTextureNode(m_siteOrTrackerBg);
    const auto ring = static_cast<size_t>(d->selectionRing->getInstanceIndex());
    m_siteNodeRenderer->backgroundColors[ring] = glm::vec4(0.0f);
    m_siteNodeRenderer->foregroundColors[ring] = glm::vec4(0.0f);
    // The ring is hidden by a scale that is tiny but not 0: a column of length 0 has lost its
    // direction and could not be scaled up again by a factor.
    d->selectionRing->transform.localMatrix =
        glm::scale(glm::mat4(1.0f), glm::vec3(std::numeric_limits<float>::min()));
    d->selectionRing->transform.dirty = true;
}

VELTrackersGraphView::~VELTrackersGraphView()
{
    // The selected renderers and the tracker renderer draw from textures the
    // site and tracker renderers own: they forget them, so that each texture
    // is deleted once, by its owner.
    m_selectedSiteRenderer->setTexture(0, 0);
    m_selectedTrackerNodeRenderer->setTexture(0, 0);
    m_selectedTrackerNodeRenderer->setTexture(1, 0);
    m_trackerNodeRenderer->setTexture(1, 0);
    // These are stopped before anything they change is released.
    for (auto* animation : {&m_cameraAnimation, &m_hoverCardAnimation}) {
        if (*animation)
            (*animation)->stop();
        animation->reset();
    }
    // Animations hold the scene by a raw pointer: none may step once it goes.
    for (const auto& animation : {m_selectionAnimation, m_initialAnimation, d->selectionInfoFade})
        if (animation)
            animation->stop();
    // getTrackingData gives out shared ownership, so the data may outlive the view; without a
    // listener its later changes no longer reach this scene.
    d->trackingData->setListener({});
    // The scene and the view's own handles on the layers go first, and the renderer that they were
    // built with goes last.
    d.reset();
    m_baseLayer.reset();
    m_backgroundItemBlurLayer.reset();
    m_selectedSiteRenderer.reset();
    m_overlayRoot.reset();
    m_renderer->releaseAll();
    m_renderer.reset();
    OM3DLogVerbose(kGraphTag, "~VELTrackersGraphView");
}

void VELTrackersGraphView::setConfig(const Config& config)
{
    m_config = config;
    // Only the pixel ratio takes effect at once. The layer scale is read at the next resize, and
    // the atlases and blur passes stay as the constructor made them.
    m_renderer->setPixelRatio(config.pixelRatio);
}

bool VELTrackersGraphView::resize(int width, int height)
{
    // Returns false for a size under 2 either way and leaves everything as it was.
    if (width < 2 || height < 2)
        return false;
    m_renderer->resize(width, height);
    const auto& viewport = m_renderer->getCamera().getViewportSize();
    // The layers may be drawn coarser than the view: a viewport 1080 wide with a layer scale of
    // 0.5 gives 540. If a side comes out as 0 or 1, the layers keep their former size and the
    // result is false.
    const auto w = static_cast<uint32_t>(static_cast<float>(viewport[0]) * m_config.layerScale);
    const auto h = static_cast<uint32_t>(static_cast<float>(viewport[1]) * m_config.layerScale);
    if (w > 1 && h > 1) {
        m_baseLayer->resize(w, h);
        m_backgroundItemBlurLayer->resize(w, h);
        return true;
    }
    OM3DLogWarning(kGraphTag, "Invalid size for layers");
    return false;
}

void VELTrackersGraphView::addTracker(const std::string& siteName, const std::string& trackerName, uint64_t blocks,
                                      uint64_t cookies, bool incremental)
{
    // The decoded name is the map key, so the punycode and the readable spelling of a site end in
    // one entry.
    std::string site = displayName(siteName);
    const std::string trackerShown = displayName(trackerName);
    // Restarts the settling clock that stepLayout reads, for a report on known nodes too.
    d->lastChangeMs = OM3DUtils::nowMs();
    if (site.empty())
        site = "Unknown";

    auto siteIt = m_sites.find(site);
    const bool newSite = siteIt == m_sites.end();
    if (newSite) {
        auto entry = std::make_shared<SiteEntry>();
        entry->name = site;
        auto sprite = m_siteNodeRenderer->createParticle<VELSiteNodeEntity>();
        sprite->setType(VELTrackerNodeEntity::Site, m_siteOrTrackerBg);
        // Until this succeeds nothing is stored in the map or the layout, so a full atlas is
        // undone by removing the sprite alone: detachTransform takes out its companions and
        // removeParticle the sprite itself.
        if (!updateSiteIcon(site, *sprite)) {
            sprite->detachTransform();
            m_siteNodeRenderer->removeParticle(sprite);
            OM3DLogError(kGraphTag, "texture atlas is full, maximum site limit reached");
            return;
        }
        // Comes after setType, because the palette colour is only given to a sprite already marked
        // as a site.
        sprite->setName(site);
        // The random starting place scales with the present extent of the layout.
        const float w = std::fabs(m_layout->maxX() - m_layout->minX());
        const float h = std::fabs(m_layout->maxY() - m_layout->minY());
        const float x = d->randomCoordinate(w / 2.0f);
        const float y = d->randomCoordinate(h);
        entry->node = m_layout->addNode(x, y, 1.0f);
        entry->sprite = sprite;
        siteIt = m_sites.emplace(site, entry).first;
        setupAnimationForNewNode(sprite);
    }
    SiteEntry& siteEntry = *siteIt->second;

    auto trackerIt = m_trackers.find(trackerShown);
    if (trackerIt == m_trackers.end()) {
        // An atlas of 1024 gives cells of 64 pixels, so at most 256 trackers get a label cell.
        const int cell = static_cast<int>(m_config.atlasSize / 16);
        // The cell is reserved before the sprite is created, so there is no tracker sprite to take
        // back when the atlas is full.
        const auto label = m_trackerLabelAtlas->allocateNode(cell, cell);
        if (!label) {
            OM3DLogError(kGraphTag, "texture atlas is full, maximum tracker limit reached");
            return;
        }
        auto entry = std::make_shared<TrackerEntry>();
        entry->name = trackerShown;
        auto sprite = m_trackerNodeRenderer->createParticle<VELTrackerNodeEntity>();
        sprite->setType(VELTrackerNodeEntity::Tracker, m_siteOrTrackerBg);
        sprite->setName(trackerShown);
        // A new tracker starts close to its site, so the link between them does not begin
        // stretched across the graph.
        const float x = siteEntry.node->x + d->randomCoordinate(1.0f) - 0.5f;
        const float y = siteEntry.node->y + d->randomCoordinate(1.0f) - 0.5f;
        entry->node = m_layout->addNode(x, y, 1.0f);
        // The cell must be in place before setCount below, which draws the number into it.
        sprite->setLabelTexture(label);
        entry->sprite = sprite;
        trackerIt = m_trackers.emplace(trackerShown, entry).first;
        setupAnimationForNewNode(sprite);
    } else if (newSite) {
        // The tracker already has its place in the graph, so the new site gives up its random
        // position and starts beside it.
        const PDGraphNode* near = trackerIt->second->node;
        siteEntry.node->x = near->x + d->randomCoordinate(1.0f) - 0.5f;
        siteEntry.node->y = near->y + d->randomCoordinate(1.0f) - 0.5f;
    }
    const auto& tracker = trackerIt->second;

    // Indexing creates an empty pointer for an unknown pair, and that marks the link as new.
    auto& link = tracker->links[site];
    const bool newLink = !link;
    if (newLink) {
        link = std::make_shared<LinkEntry>();
        auto line = m_lineRenderer->createParticle<OM3DLineEntity>();
        m_lineRenderer->backgroundColors[static_cast<size_t>(line->getInstanceIndex())] =
            OM3DUtils::colorFromRgba(kGraphLineColor);
        line->setWidth(kLineWidth);
        // The line refers to the transforms of both sprites, so it follows them as they move, and
        // both have to outlive it.
        line->setFrom(&siteEntry.sprite->transform);
        line->setTo(&tracker->sprite->transform);
        line->setTag(trackerShown + "_" + site);
        link->line = line;
        // The layout gets a plain pointer to the line, while the link entry shares its ownership.
        m_layout->addLink(tracker->node, siteEntry.node, line.get());
        // Done only for a new link, so a site lists each tracker once and siteSum does not count
        // it twice.
        siteEntry.trackers.push_back(tracker);
    }
    applyLinkCounts(*tracker, *link, blocks, cookies, incremental);

    // The masses and labels below are derived from the counts, so they follow applyLinkCounts.
    tracker->node->mass = trackerMass(*tracker);
    siteEntry.node->mass = siteMass(siteEntry);
    siteEntry.sprite->setCount(siteSum(siteEntry));
    const bool siteSelected = d->selectedNode == siteEntry.sprite;
    // While its site is selected, a tracker shows the attempts on that site alone, for example 3
    // out of a total of 10.
    tracker->sprite->setCount(siteSelected ? link->blocks + link->cookies : tracker->total);
    // Only a flag is set, so several reports between two ticks lead to one message to the
    // delegate.
    if (siteSelected || d->selectedNode == tracker->sprite)
        d->detailsDirty = true;
}

void VELTrackersGraphView::addUnsafeSite(const std::string& siteName, uint64_t count, bool incremental)
{
    const std::string site = displayName(siteName);
    d->lastChangeMs = OM3DUtils::nowMs();
    auto it = m_unsafeSites.find(site);
    if (it == m_unsafeSites.end()) {
        auto entry = std::make_shared<UnsafeSiteEntry>();
        entry->name = site;
        auto sprite = m_siteNodeRenderer->createParticle<VELSiteNodeEntity>();
        // The type comes first, because it decides the red background and keeps setName from
        // replacing it with a palette colour.
        sprite->setType(VELTrackerNodeEntity::UnsafeSite, m_unsafeBg);
        // As for a plain site, a full atlas is handled before anything but the sprite exists.
        if (!updateSiteIcon(site, *sprite)) {
            sprite->detachTransform();
            m_siteNodeRenderer->removeParticle(sprite);
            OM3DLogError(kGraphTag, "texture atlas is full, maximum site limit reached");
            return;
        }
        sprite->setName(site);
        const float w = std::fabs(m_layout->maxX() - m_layout->minX());
        const float h = std::fabs(m_layout->maxY() - m_layout->minY());
        const float x = d->randomCoordinate(w / 2.0f);
        const float y = d->randomCoordinate(h / 2.0f);
        entry->node = m_layout->addNode(x, y, 1.0f);
        // The link has no line, so it pulls the node towards the centre without being drawn.
        m_layout->addLink(m_rootNode, entry->node, nullptr);
        if (m_unsafeBugBg)
            sprite->setIcon(m_unsafeBugBg);
        entry->sprite = sprite;
        it = m_unsafeSites.emplace(site, entry).first;
        setupAnimationForNewNode(sprite);
    }
    UnsafeSiteEntry& entry = *it->second;
    // A count of 0 keeps the stored value. With 3 stored, a report of 2 gives 5 when incremental
    // and 2 when it replaces.
    if (count != 0)
        entry.count = incremental ? entry.count + count : count;
    entry.sprite->setCount(entry.count);
    entry.node->mass = unsafeSiteMass(entry);
    if (d->selectedNode == entry.sprite)
        d->detailsDirty = true;
}

// Advances the scene by one frame. Pending reports are applied first, so the details sent next
// already contain them; gestures come before the inertia they may feed, and labels are judged
// after the camera has moved.
void VELTrackersGraphView::tick()
{
    const int64_t now = OM3DUtils::monotonicMicros();
    const int64_t previous = m_previousFrameMicros;
    m_previousFrameMicros = now;

    d->applyPendingUpdates();
    if (d->detailsDirty) {
        // Cleared before sending, so a change made during the callback is kept for the next tick.
        d->detailsDirty = false;
        sendSelectedNodeDetails();
    }
    m_gestureHandler->tick();
    applyCameraInertia();
    stepLayout();
    showReadableLabels();

    if (d->selectedNode) {
        const auto renderer = d->selectionRing->getRenderer();
        const int64_t index = d->selectionRing->getInstanceIndex();
        if (renderer && index >= 0) {
            // The ring pulses over 3 seconds: its alpha starts at 0.2, reaches 0.6 after 1.5
            // seconds and falls back to 0.2.
            const double phase = static_cast<double>(OM3DUtils::nowMs() % 3000) / 3000.0;
            renderer->backgroundColors[static_cast<size_t>(index)].a =
                static_cast<float>(0.2 + 0.4 * std::sin(phase * M_PI));
        }
    }

    // Covers the work of this tick up to here; the renderer's own update is not included.
    m_lastFrameWorkMicros = OM3DUtils::monotonicMicros() - now;
    // The second argument is the time since the previous tick, in seconds.
    m_renderer->update(m_lastFrameWorkMicros, static_cast<float>(static_cast<double>(now - previous) / 1e6));
}

void VELTrackersGraphView::applyCameraInertia()
{
    if (glm::length(m_cameraVelocity) <= kGraphEpsilon)
        return;
    OM3DCamera& camera = m_renderer->getCamera();
    // The velocity is a distance per tick, not per second, and shrinks by the same factor each
    // time: 10, then 7, then 4.9, until it falls to the epsilon.
    glm::vec3 eye = camera.getPosition() + m_cameraVelocity;
    m_cameraVelocity *= 0.7f;
    const float b = cameraBound();
    for (int axis = 0; axis < 2; ++axis) {
        if (eye[axis] <= -b || eye[axis] >= b) {
            eye[axis] = std::clamp(eye[axis], -b, b);
            // Only the axis that hit the bound stops, so the camera can still glide along the
            // edge.
            m_cameraVelocity[axis] = 0.0f;
        }
    }
    // The camera's height stays within 30 to 500.
    if (eye.z <= 30.0f || eye.z >= 500.0f) {
        eye.z = std::clamp(eye.z, 30.0f, 500.0f);
        m_cameraVelocity.z = 0.0f;
    }
    camera.setPosition(eye);
    // The target is kept right below the eye, so the view stays perpendicular to the plane of the
    // nodes; showReadableLabels depends on that.
    camera.setTarget(glm::vec3(eye.x, eye.y, 0.0f));
    camera.updateViewMatrix();
}

float VELTrackersGraphView::cameraBound() const
{
    const auto& viewport = m_renderer->getCamera().getViewportSize();
    // The larger side of the layout counts, but never less than an eighth of the viewport: 800 by
    // 400 with a layout 240 wide gives 240, and with a tiny layout 100.
    const float layoutSize =
        std::max(std::fabs(m_layout->maxX() - m_layout->minX()), std::fabs(m_layout->maxY() - m_layout->minY()));
    return std::max({static_cast<float>(viewport[0]) / 8.0f, static_cast<float>(viewport[1]) / 8.0f, layoutSize});
}

float VELTrackersGraphView::getLayoutDamping() const
{
    return m_layout->damping;
}

// Lets the graph settle after a change: full motion for 5 seconds, then a fade, and rest after 10
// seconds at the latest. The fade ends early once the nodes hardly move.
void VELTrackersGraphView::stepLayout()
{
    const int64_t elapsed = OM3DUtils::nowMs() - d->lastChangeMs;
    bool step = false;
    if (elapsed < 5001) {
        m_layout->damping = 0.95f;
        step = true;
    } else if (elapsed > 10000) {
        m_layout->damping = 0.0f;
    } else if (m_layout->totalVelocity() < 0.01f) {
        // The damping is already 0 on later ticks, so the pause is logged once.
        if (m_layout->damping != 0.0f)
            OM3DLogVerbose(kGraphTag, "Total velocity low, pause");
        m_layout->damping = 0.0f;
    } else {
        // The damping falls in a straight line from 0.95 at 5 seconds to 0 at 10; at 7.5 seconds
        // it is 0.475.
        m_layout->damping = (1.0f - static_cast<float>(elapsed - 5000) / 5000.0f) * 0.95f;
        step = m_layout->damping > kGraphEpsilon;
    }
    if (!step)
        return;
    // Three short steps per tick move the simulation by 0.09 in smaller pieces than one long step
    // would.
    for (int i = 0; i < 3; ++i)
        m_layout->step(0.03f);

    auto copy = [this](const std::shared_ptr<VELTrackerNodeEntity>& sprite, PDGraphNode* node) {
        // The selected node is left out in both directions: its sprite is not moved by the layout,
        // nor its layout node by the sprite.
        if (!node || !sprite || sprite == d->selectedNode)
            return;
        glm::mat4& local = sprite->transform.localMatrix;
        // For other sprites marked as selected the sprite leads: the layout node takes over its
        // position and loses its motion, so it does not jump when released.
        if (sprite->isSelected()) {
            node->x = local[3].x;
            node->y = local[3].y;
            node->vx = node->vy = node->fx = node->fy = 0.0f;
            return;
        }
        local[3].x = node->x;
        local[3].y = node->y;
        sprite->transform.dirty = true;
        // The label and icon hang under the node, so their world matrices have to be computed
        // again as well.
        sprite->transform.markChildrenDirty();
    };
    for (const auto& tracker : m_trackers)
        copy(tracker.second->sprite, tracker.second->node);
    for (const auto& site : m_sites)
        copy(site.second->sprite, site.second->node);
    for (const auto& site : m_unsafeSites)
        copy(site.second->sprite, site.second->node);
}

void VELTrackersGraphView::draw()
{
    // Set up on the first draw, since creating textures needs a current GL context.
    if (!m_glInitialized)
        initRendering();
    // Has to follow initRendering, which tells each atlas the texture it uploads to.
    uploadAtlases();
    m_renderer->draw();
}

void VELTrackersGraphView::initRendering()
{
    m_renderer->init();
    m_renderer->update(0, 0.0f);
    // Restarts the frame clock, so the time spent on setup does not count as elapsed time in the
    // next tick.
    m_previousFrameMicros = OM3DUtils::monotonicMicros();
    m_glInitialized = true;
    // One shape texture serves slot 1 of these three renderers.
    const uint32_t shapes = OM3DUtils::createTexture();
    m_siteNodeRenderer->setTexture(1, shapes);
    m_trackerNodeRenderer->setTexture(1, shapes);
    m_selectedTrackerNodeRenderer->setTexture(1, shapes);
    // The selected renderers draw from the atlases of the plain ones.
    for (const auto& pair : {std::make_pair(m_selectedTrackerNodeRenderer, m_trackerNodeRenderer),
                             std::make_pair(m_selectedSiteRenderer, m_siteNodeRenderer)}) {
        const uint32_t own = pair.first->getTexture(0);
        // The texture that the selected renderer got for itself would be lost once slot 0 is
        // replaced, so it is deleted, unless it is already the shared one.
        if (own != 0 && own != pair.second->getTexture(0))
            glDeleteTextures(1, &own);
        pair.first->setTexture(0, pair.second->getTexture(0));
    }
    // Slot 0 carries the tracker labels or the site images, slot 1 the shapes. A texture filled
    // through one renderer is seen by the others that share it.
    m_trackerLabelAtlas->setTexture(om3dgl::kTexture2D, m_trackerNodeRenderer->getTexture(0));
    m_siteIconAtlas->setTexture(om3dgl::kTexture2D, m_siteNodeRenderer->getTexture(0));
    m_shapeAtlas->setTexture(om3dgl::kTexture2D, m_siteNodeRenderer->getTexture(1));
}

void VELTrackersGraphView::uploadAtlases()
{
    for (auto* atlas : {m_trackerLabelAtlas.get(), m_siteIconAtlas.get(), m_shapeAtlas.get()})
        if (!atlas->getNodes().empty() && atlas->pendingCount() != 0)
            atlas->upload();
}

std::shared_ptr<VELTrackingData> VELTrackersGraphView::getTrackingData() const
{
    return d->trackingData;
}

std::array<float, 4> VELTrackersGraphView::getCenteringMargins() const
{
    return d->margins;
}

void VELTrackersGraphView::setCenteringMargins(float left, float top, float right, float bottom)
{
    // Only stores the margins; the camera is not moved here.
    d->margins = {{left, top, right, bottom}};
}

bool VELTrackersGraphView::isSelectionInfoVisible() const
{
    return d->selectionInfoVisible;
}

int VELTrackersGraphView::getAnimationState() const
{
    return d->animationState;
}

std::shared_ptr<VELTrackerNodeEntity> VELTrackersGraphView::getSelectedNode() const
{
    return d->selectedNode;
}

PDGraphNode* VELTrackersGraphView::layoutNodeForEntity(const VELTrackerNodeEntity& sprite) const
{
    // The lookup goes by type and name, so the sprite must carry the same display name that its
    // entry is stored under.
    return d->findLayoutNode(sprite.getType(), sprite.getName());
}

void VELTrackersGraphView::setAnimationState(int state)
{
    const int from = d->animationState;
    if (from == state)
        return;
    // Stored before the delegate is told, so a delegate that asks for the state gets the new one.
    d->animationState = state;
    if (m_delegate)
        m_delegate->onAnimationStateChanged(*this, from, state);
}

void VELTrackersGraphView::sendSelectedNodeDetails()
{
    if (!d->selectedNode) {
        // Empty details tell the delegate that nothing is selected. When the details of a selected
        // node cannot be found, nothing is sent.
        m_delegate->onNodeDetails(*this, VELTrackersGraphViewDelegate::NodeDetails());
        return;
    }
    VELTrackersGraphViewDelegate::NodeDetails details;
    if (!d->fillNodeDetails(*d->selectedNode, details)) {
        OM3DLogError(kGraphTag, "Failed to get node details");
        return;
    }
    m_delegate->onNodeDetails(*this, details);
}

void VELTrackersGraphView::enableFPSOverlay(bool show)
{
    m_renderer->enableFPSOverlay(show);
}

void VELTrackersGraphView::showReadableLabels()
{
    // The nodes lie on the plane z = 0, which the camera looks straight at:
    // one world unit there is this many pixels of the view.
    OM3DCamera& camera = m_renderer->getCamera();
    // The difference of two projected points, so any offset of the camera cancels out.
    const float unit = std::fabs(camera.worldToScreen(glm::vec3(0.0f, 1.0f, 0.0f)).y
                                 - camera.worldToScreen(glm::vec3(0.0f, 0.0f, 0.0f)).y);
    const float least = kMinLabelPixels * m_config.pixelRatio;
    const auto apply = [&](VELTrackerNodeEntity& node) {
        // With 4 pixels to a unit and a pixel ratio of 1, a site's name of scale 1.3 is 10.4
        // pixels high and shown, while a count of scale 1.2 is 9.6 and hidden.
        const bool readable = 2.0f * node.getLabelScale() * unit >= least;
        // Colours are written only when the state changes, not on each tick.
        if (readable != node.isLabelShown())
            node.setLabelShown(readable);
    };
    for (const auto& site : m_sites)
        apply(*site.second->sprite);
    for (const auto& site : m_unsafeSites)
        apply(*site.second->sprite);
    for (const auto& tracker : m_trackers)
        apply(*tracker.second->sprite);
}

std::vector<VELTrackersGraphView::LabelPlace> VELTrackersGraphView::labelPlaces()
{
    OM3DCamera& camera = m_renderer->getCamera();
    const float height = static_cast<float>(camera.getViewportSize()[1]);
    std::vector<LabelPlace> places;
    // Adds the screen rectangle of one node's label; a node whose label has no texture or has not
    // been placed yet is left out.
    const auto place = [&](const VELTrackerNodeEntity& node, const std::string& text) {
        const auto& label = node.getLabel();
        if (!label || !label->getTextureNode())
            return;
        // The part of the label's quad (half a unit each way) its text takes,
        // where the last frame drew it: through the world matrix that frame
        // wrote and the camera it drew with, so the places match its picture
        // while nodes still move.
        if (label->getInstanceIndex() < 0 || !label->transform.worldHandle.valid())
            return;
        const glm::mat4 world = label->transform.worldMatrix();
        LabelPlace at;
        at.text = text;
        at.shown = node.isLabelShown();
        // Starting from the extremes lets the first corner set all four sides.
        at.left = at.top = std::numeric_limits<float>::max();
        at.right = at.bottom = std::numeric_limits<float>::lowest();
        const float w = 0.5f * node.labelContentWidth();
        const float h = 0.5f * node.labelContentHeight();
        for (const float x : {-w, w})
            for (const float y : {-h, h}) {
                const glm::vec3 screen = camera.worldToScreen(glm::vec3(world * glm::vec4(x, y, 0.0f, 1.0f)));
                at.left = std::min(at.left, screen.x);
                at.right = std::max(at.right, screen.x);
                // Screen y is turned round to count from the top: in a view 600 high, 500 becomes
                // 100.
                at.top = std::min(at.top, height - screen.y);
                at.bottom = std::max(at.bottom, height - screen.y);
            }
        places.push_back(at);
    };
    for (const auto& site : m_sites)
        place(*site.second->sprite, site.first);
    for (const auto& site : m_unsafeSites)
        place(*site.second->sprite, site.first);
    // A count of 0 is reported as 1, the same as the digit drawn in the label.
    for (const auto& tracker : m_trackers)
        place(*tracker.second->sprite, std::to_string(std::max<uint64_t>(tracker.second->sprite->getCount(), 1)));
    return places;
}

void VELTrackersGraphView::getTrackingStatistics(TrackingStatistics& out) const
{
    fillTrackingStatistics(m_sites, m_unsafeSites, out);
    // The entries know nothing of this value, so it is added from the tracking data.
    out.next = static_cast<int64_t>(d->trackingData->getNext());
}

std::string VELTrackersGraphView::getHumanReadableTextStats() const
{
    return humanReadableTextStats(m_sites, m_unsafeSites);
}

const std::shared_ptr<VELSiteInfoEntity>& VELTrackersGraphView::getInfoCard() const
{
    return d->infoCard;
}

const std::shared_ptr<VELSiteInfoEntity>& VELTrackersGraphView::getHoverCard() const
{
    return d->hoverCard;
}

glm::vec3 VELTrackersGraphView::cameraEye() const
{
    return m_renderer->getCamera().getPosition();
}
