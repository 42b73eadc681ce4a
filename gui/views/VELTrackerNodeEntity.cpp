/*
 * Keeps a graph node and its companion sprites consistent: colours go straight into the renderer's
 * per-instance arrays, sizes into the transforms. A new count is drawn into the label's atlas cell
 * and then starts an animation that calls setSize on each step. setSize scales the node and
 * counter-scales the label, so a label texture has to be given before the first count.
 */
#include "gui/views/VELTrackerNodeEntity.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <string>

namespace {

const char* const kTag = "VELTrackerNodeEntity";

// Does nothing without a renderer, for a negative index or for one past the colour array, so
// callers may pass a sprite that has no instance at the moment.
void writeColor(const std::shared_ptr<OM3DSpriteRenderer>& renderer, int64_t index, uint32_t rgba, bool background)
{
    if (!renderer || index < 0)
        return;
    auto& colors = background ? renderer->backgroundColors : renderer->foregroundColors;
    if (static_cast<size_t>(index) < colors.size())
        colors[static_cast<size_t>(index)] = OM3DUtils::colorFromRgba(rgba);
}

} // namespace

VELTrackerNodeEntity::VELTrackerNodeEntity(const std::shared_ptr<OM3DSpriteRenderer>& renderer,
                                           const OM3DContainerHandle& handle)
    : OM3DParticle(renderer, handle)
{
    setBackgroundColor(kTrackerColor);
    setForegroundColor(kTransparent);
    m_label = createCompanion();
    writeColor(renderer, m_label->getInstanceIndex(), m_labelColor, false);
    writeColor(renderer, m_label->getInstanceIndex(), kTransparent, true);
    VELTrackerNodeEntity::setSelected(false);
}

VELTrackerNodeEntity::~VELTrackerNodeEntity()
{
    // Its callback refers to this node.
    if (m_countAnimation)
        m_countAnimation->stop();
}

std::shared_ptr<OM3DParticle> VELTrackerNodeEntity::createCompanion()
{
    // The node must already sit in a renderer, as its own index decides the slot: a node at 4 asks
    // for slot 5 for its companion.
    auto renderer = getRenderer();
    auto companion = renderer->createParticle<OM3DParticle>(static_cast<size_t>(getInstanceIndex() + 1));
    transform.addChild(&companion->transform);
    return companion;
}

void VELTrackerNodeEntity::detachTransform()
{
    OM3DParticle::detachTransform();
    // The label is a particle of its own, so it has to be taken out of the renderer separately
    // from the node.
    if (auto renderer = m_label ? m_label->getRenderer() : nullptr)
        renderer->removeParticle(m_label);
}

void VELTrackerNodeEntity::setLabelShown(bool shown)
{
    // Hiding only makes the foreground transparent; the sprite keeps its slot, texture and
    // transform, so showing it again is one colour write.
    m_labelShown = shown;
    if (m_label)
        writeColor(m_label->getRenderer(), m_label->getInstanceIndex(), shown ? m_labelColor : kTransparent, false);
}

void VELTrackerNodeEntity::setBackgroundColor(uint32_t rgba)
{
    writeColor(getRenderer(), getInstanceIndex(), rgba, true);
}

void VELTrackerNodeEntity::setForegroundColor(uint32_t rgba)
{
    writeColor(getRenderer(), getInstanceIndex(), rgba, false);
}

void VELTrackerNodeEntity::setSelected(bool selected)
{
    // Selecting changes no colour here; deselecting restores the grey, whatever colour was set in
    // between.
    if (!selected)
        setBackgroundColor(kTrackerColor);
    m_selected = selected;
}

void VELTrackerNodeEntity::setType(NodeType type, const std::shared_ptr<OM3DTextureAtlasNode>& shape)
{
    m_type = type;
    if (shape)
        setTextureNode(shape);
    // Only the unsafe type brings its own colour; the others keep what the instance holds.
    if (type == UnsafeSite)
        setBackgroundColor(kUnsafeColor);
}

void VELTrackerNodeEntity::setName(const std::string& name)
{
    m_name = name;
}

void VELTrackerNodeEntity::setCount(unsigned long count)
{
    // An unchanged count is neither redrawn nor animated. Zero is let through even when it is
    // already stored, so a new node still gets its "1".
    if (count != 0 && count == m_count)
        return;
    m_count = count;
    const auto cell = m_label ? m_label->getTextureNode() : nullptr;
    if (!cell) {
        OM3DLogError(kTag, "Failed to draw counter");
        return;
    }
    OM3DTextBitmapOptions options;
    // The text is limited to the cell, because the bitmap is written into that one cell of the
    // shared atlas.
    options.maxWidth = cell->width;
    options.maxHeight = cell->height;
    options.family = "Arial";
    options.size = OM3DUtils::pixelsToPoints(cell->height);
    options.bold = true;
    const OM3DBitmap bitmap = OM3DUtils::textToBitmap(count == 0 ? "1" : std::to_string(count), options);
    if (!bitmap.pixels || bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels->size() < static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height)) {
        OM3DLogError(kTag, "Failed to draw counter");
        return;
    }
    cell->clearData();
    cell->setData(bitmap);
    if (cell->width > 0 && cell->height > 0) {
        // A text 16 pixels wide in a cell of 64 gives 0.25; the min keeps the share at 1 or less.
        m_labelContentWidth = static_cast<float>(std::min(bitmap.width, cell->width)) / static_cast<float>(cell->width);
        m_labelContentHeight =
            static_cast<float>(std::min(bitmap.height, cell->height)) / static_cast<float>(cell->height);
    }
    // A running swell is stopped first, otherwise two animations would both set the size.
    if (m_countAnimation)
        m_countAnimation->stop();
    // A count of 200 gives 1.2, so the size runs from 1.8 up to 2.4 and back to 1.8; counts above
    // 1000 are treated as 1000.
    const float target = static_cast<float>(std::min<unsigned long>(count, 1000)) * 0.001f + 1.0f;
    // Starts at 1.5 x target, swells to 2 x half-way, settles at 1.5 x.
    auto animation = std::make_shared<OM3DAnimation>(200, [this, target](OM3DAnimationCallbackArgs_t& args) {
        // Progress 0 to 1 becomes d from -1 to 1, so d * d is 1 at both ends and 0 half-way.
        const float d = 2.0f * args.progress - 1.0f;
        setSize((2.0f - 0.5f * d * d) * target);
    });
    const auto renderer = getRenderer();
    m_countAnimation = renderer ? animation->start(renderer->rendererHandle()) : nullptr;
}

void VELTrackerNodeEntity::rescale(OM3DTransformNode& node, float x, float y)
{
    const float wanted[3] = {x, y, 1.0f};
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec4& column = node.localMatrix[axis];
        // The length of a matrix column is the axis's present scale, so a column of length 2 that
        // should be 3 is multiplied by 1.5. Column 3, the translation, is not touched.
        const float current = glm::length(glm::vec3(column));
        if (current != 0.0f)
            column *= wanted[axis] / current;
    }
    node.dirty = true;
    node.markChildrenDirty();
}

float VELTrackerNodeEntity::textureHeight(const OM3DTextureAtlasNode& node)
{
    return node.uv.uv[3] - node.uv.uv[1];
}

float VELTrackerNodeEntity::textureAspect(const OM3DTextureAtlasNode& node)
{
    const float height = textureHeight(node);
    // This ratio is in atlas coordinates and matches the ratio in pixels as long as the atlas is
    // square. A cell without height counts as square.
    return height > 0.0f ? (node.uv.uv[4] - node.uv.uv[0]) / height : 1.0f;
}

void VELTrackerNodeEntity::setSize(float size)
{
    m_size = size;
    const float s = scaledSize();
    rescale(transform, s, s);
    if (s > 0.0f && m_label) {
        const auto cell = m_label->getTextureNode();
        const float aspect = cell ? textureAspect(*cell) : 1.0f;
        // The label inherits the node's scale, so it is divided out: at size 1.5, s is 3, and a
        // label scale of 1.2 gives 2.4 / 3 = 0.8 locally, which is 2.4 in the world.
        rescale(m_label->transform, aspect * 2.0f * m_labelScale / s, 2.0f * m_labelScale / s);
    }
}

void VELTrackerNodeEntity::setLabelTexture(const std::shared_ptr<OM3DTextureAtlasNode>& node)
{
    const float height = node ? textureHeight(*node) : 0.0f;
    // A null or flat cell leaves the former texture and scale in place.
    if (!(height > 0.0f)) {
        OM3DLogError(kTag, "invalid atlas height %f", static_cast<double>(height));
        return;
    }
    m_label->setTextureNode(node);
    if (m_type == UnsafeSite)
        m_labelScale = 0.8f;
    rescale(m_label->transform, textureAspect(*node) * m_labelScale, m_labelScale);
}

void VELTrackerNodeEntity::moveToRenderer(const std::shared_ptr<OM3DSpriteRenderer>& renderer)
{
    // Holds a reference to the node while it changes renderers; the node must therefore be owned
    // by a shared_ptr.
    const auto self = shared_from_this();
    // The node is appended before its label, which keeps the label later in the order and so drawn
    // over it.
    renderer->takeParticle(self, OM3DSpriteRenderer::kAppend);
    if (m_label)
        renderer->takeParticle(m_label, OM3DSpriteRenderer::kAppend);
}
