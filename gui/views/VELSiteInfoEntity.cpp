/*
 * Shows a small card under the selected node of the graph: a site gets its name and a line with
 * its count, a tracker only its name. setSite and setTracker fill in the texts, size the
 * background around them and drop the other kind of node, so at most one is held. update then
 * moves the card below that node in screen coordinates. draw switches the camera to a flat view
 * for the card's children, and drawAfterChildren puts the scene's view back. Whether the card
 * shows depends on its opacity, its node and the selection flag together.
 */
#include "gui/views/VELSiteInfoEntity.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DQuadEntity.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextEntity.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/views/VELTrackerNodeEntity.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <limits>
#include <string>

namespace {

constexpr uint32_t kBackgroundColor = 0xEDEDEDFF;
constexpr uint32_t kTrackerTitleColor = 0x666666FF;
constexpr uint32_t kUnsafeTitleColor = 0xFB3636FF;
const glm::vec4 kSubtitleColor(0.66f, 0.66f, 0.66f, 1.0f);

// The camera the card's screen-space subtree replaces while it draws.
glm::vec3 savedPosition(0.0f);
glm::vec3 savedTarget(0.0f);

float widthOf(const OM3DTextEntity& text)
{
    return text.bounds[2] - text.bounds[0];
}

// Top minus bottom: y points up in the text bounds.
float heightOf(const OM3DTextEntity& text)
{
    return text.bounds[1] - text.bounds[3];
}

// Replaces the first three columns and leaves the position in the fourth, while moveTo does the
// reverse, so the two can be called in either order. A rotation would be lost.
void scaleTo(OM3DTransformNode& node, float x, float y)
{
    node.localMatrix[0] = glm::vec4(x, 0.0f, 0.0f, 0.0f);
    node.localMatrix[1] = glm::vec4(0.0f, y, 0.0f, 0.0f);
    node.localMatrix[2] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    node.dirty = true;
    node.markChildrenDirty();
}

void moveTo(OM3DTransformNode& node, const glm::vec3& at)
{
    node.localMatrix[3] = glm::vec4(at, 1.0f);
    node.dirty = true;
    node.markChildrenDirty();
}

} // namespace

VELSiteInfoEntity::VELSiteInfoEntity(std::weak_ptr<OM3DRenderer> renderer) : OM3DRenderable(renderer)
{
    opacity = 0.0f;
    hidden = true;
    // The base class has already taken its own copy of the handle, so the parameter can be moved
    // from.
    m_background = std::make_shared<OM3DQuadEntity>(std::move(renderer));
}

VELSiteInfoEntity::~VELSiteInfoEntity() = default;

bool VELSiteInfoEntity::init()
{
    insertChild(m_background);
    // The texts hang from these anchors and not from the background, whose scale would otherwise
    // stretch them.
    transform.addChild(&m_titleAnchor);
    transform.addChild(&m_subtitleAnchor);
    return true;
}

std::shared_ptr<OM3DTextEntity> VELSiteInfoEntity::makeText(OM3DTransformNode& anchor)
{
    auto text = std::make_shared<OM3DTextEntity>(rendererHandle());
    insertChild(text);
    anchor.addChild(&text->transform);
    return text;
}

void VELSiteInfoEntity::hide()
{
    hidden = true;
    for (const auto& text : {m_title, m_subtitle})
        if (text)
            text->hidden = !m_selectionInfoVisible;
}

// The node must be stored before the final setOpacity, since applyVisibility hides a card without
// one. The colours must be set before it too, as it rewrites their alpha.
void VELSiteInfoEntity::setSite(const std::shared_ptr<VELTrackerNodeEntity>& site)
{
    if (!site) {
        m_site.reset();
        hide();
        return;
    }
    if (!m_title) {
        m_title = makeText(m_titleAnchor);
        m_title->fontSize = kBaseTextSize + 2.0f;
        m_title->bold = true;
        m_title->alignment = 1;
    }
    if (!m_subtitle) {
        m_subtitle = makeText(m_subtitleAnchor);
        m_subtitle->italic = true;
    }
    m_subtitle->fontSize = kBaseTextSize;
    m_subtitle->alignment = 1;
    m_tracker.reset();
    m_site = site;

    glm::vec4 colour(1.0f);
    const auto sprites = site->getRenderer();
    const int64_t index = site->getInstanceIndex();
    // The index is tested for being negative before the cast, which would turn -1 into a huge
    // number. Without a usable sprite colour the title stays white.
    if (sprites && index >= 0 && static_cast<size_t>(index) < sprites->backgroundColors.size())
        colour = sprites->backgroundColors[static_cast<size_t>(index)];
    m_title->setTextColor(colour);
    m_title->setText(site->getName());
    // Capped at the largest int; a plain cast of a larger count could come out negative.
    const int count = static_cast<int>(std::min<uint64_t>(site->getCount(), std::numeric_limits<int>::max()));
    m_subtitle->setText(OM3DUtils::Formatter::createTranslated("tracking_protection_log_graph_site_info_subtitle", count)
                            ->arg(std::to_string(count))
                            ->str());
    m_subtitle->setTextColor(kSubtitleColor);

    // Measured after the text is set, as the bounds depend on it.
    const float titleHeight = heightOf(*m_title);
    moveTo(m_titleAnchor, glm::vec3(0.0f, titleHeight / 2.0f, 0.0f));
    moveTo(m_subtitleAnchor,
           glm::vec3(0.0f, titleHeight / 2.0f - 1.25f * static_cast<float>(OM3DUtils::pointsToPixels(kBaseTextSize)),
                     0.0f));
    // Padding grows with the text height. A title of 100 by 20 over a subtitle of 140 by 16 gives
    // h = 36 and a background of 140 + 18 = 158 by 54.
    const float h = titleHeight + heightOf(*m_subtitle);
    scaleTo(m_background->transform, std::max(widthOf(*m_title), widthOf(*m_subtitle)) + h / 2.0f, 1.5f * h);

    m_background->setBackgroundColor(OM3DUtils::colorFromRgba(kBackgroundColor));
    hidden = !m_selectionInfoVisible;
    m_title->hidden = !m_selectionInfoVisible;
    m_subtitle->hidden = !m_selectionInfoVisible;
    setOpacity(m_selectionInfoVisible ? 1.0f : 0.0f);
}

void VELSiteInfoEntity::setTracker(const std::shared_ptr<VELTrackerNodeEntity>& node)
{
    if (!node) {
        m_tracker.reset();
        hide();
        return;
    }
    if (!m_title)
        m_title = makeText(m_titleAnchor);
    m_background->setBackgroundColor(OM3DUtils::colorFromRgba(kBackgroundColor));
    m_title->fontSize = kBaseTextSize;
    m_title->alignment = 1;
    if (m_subtitle) {
        // A tracker has no second line. The child is removed while the pointer still names it;
        // setSite makes a new one when needed.
        removeChild(m_subtitle);
        m_subtitle.reset();
    }
    m_site.reset();
    m_tracker = node;
    m_title->hidden = false;
    m_title->setTextColor(
        OM3DUtils::colorFromRgba(node->getType() == VELTrackerNodeEntity::Tracker ? kTrackerTitleColor : kUnsafeTitleColor));
    m_title->setText(node->getName());
    const float h = heightOf(*m_title);
    moveTo(m_titleAnchor, glm::vec3(0.0f, h / 2.0f, 0.0f));
    // A name of 100 by 20 gets a background of 120 by 40.
    scaleTo(m_background->transform, widthOf(*m_title) + h, 2.0f * h);
    setOpacity(m_selectionInfoVisible ? 1.0f : 0.0f);
}

// Changes only the alpha of the colours, and the background stays slightly see-through: 0.5 gives
// the texts 0.5 and the background 0.475.
void VELSiteInfoEntity::setOpacity(float value)
{
    opacity = std::clamp(value, 0.0f, 1.0f);
    glm::vec4 background = m_background->getBackgroundColor();
    background.a = 0.95f * value;
    m_background->setBackgroundColor(background);
    for (const auto& text : {m_title, m_subtitle}) {
        if (!text)
            continue;
        glm::vec4 colour = text->textColor;
        colour.a = value;
        text->setTextColor(colour);
    }
    applyVisibility();
}

void VELSiteInfoEntity::applyVisibility()
{
    if (opacity == 0.0f || (!m_site && !m_tracker)) {
        hide();
        return;
    }
    // Values too small to see count as hidden, not just an exact zero.
    hidden = opacity <= std::numeric_limits<float>::epsilon();
    for (const auto& text : {m_title, m_subtitle})
        if (text)
            text->hidden = hidden ? !m_selectionInfoVisible : false;
}

// Opacity is not changed here. A card given its node while the flag was false has opacity 0 and
// stays hidden until setOpacity raises it.
void VELSiteInfoEntity::setSelectionInfoVisible(bool visible)
{
    m_selectionInfoVisible = visible;
    applyVisibility();
}

void VELSiteInfoEntity::update(float seconds)
{
    OM3DRenderable::update(seconds);
    const auto& node = m_site ? m_site : m_tracker;
    if (!node)
        return;
    const glm::mat4& local = node->transform.localMatrix;
    glm::vec3 at(local[3]);
    // The length of the y column is the node's height scale. For a node at y = 5 with scale 2, the
    // point lies at 5 - 1.2 = 3.8, just below the node.
    at.y -= 0.6f * glm::length(glm::vec3(local[1]));
    // Needs the scene's own camera, so this must not run between draw and drawAfterChildren.
    const glm::vec3 screen = getCamera().worldToScreen(at);
    const float backgroundHeight = glm::length(glm::vec3(m_background->transform.localMatrix[1]));
    // The card is placed by its centre; moving it down by half its height puts its top edge at the
    // point found.
    moveTo(transform, glm::vec3(screen.x, screen.y - backgroundHeight / 2.0f, 0.0f));
}

void VELSiteInfoEntity::draw(OM3DCamera& camera)
{
    // The saved view is shared by all cards, so each draw must be followed by its
    // drawAfterChildren before another card draws.
    savedPosition = camera.getPosition();
    savedTarget = camera.getTarget();
    camera.setTarget(glm::vec3(0.0f));
    camera.setPosition(glm::vec3(0.0f, 0.0f, 10.0f));
    camera.setOrthographic();
}

void VELSiteInfoEntity::drawAfterChildren(OM3DCamera& camera)
{
    camera.setPosition(savedPosition);
    camera.setTarget(savedTarget);
    // The projection is set outright, not restored from a saved value: the scene's camera is taken
    // to be a perspective one.
    camera.setPerspective();
    camera.updateViewMatrix();
}
