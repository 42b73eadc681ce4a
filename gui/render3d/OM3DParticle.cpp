#include "gui/render3d/OM3DParticle.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"

OM3DParticle::OM3DParticle(const std::shared_ptr<OM3DSpriteRenderer>& renderer, const OM3DContainerHandle& handle)
    : transform(handle), m_renderer(renderer)
{
}

OM3DParticle::~OM3DParticle()
{
    detachTransform();
}

void OM3DParticle::detachTransform()
{
    if (transform.getParent())
        transform.getParent()->detachFrom(&transform);
}

void OM3DParticle::setTextureNode(const std::shared_ptr<OM3DTextureAtlasNode>& node)
{
    if (!node) {
        OM3DLogError("OM3DParticle", "setTextureNode without a node");
        return;
    }
    // Remembered in any case: a particle stored later takes the node's uvs
    // into its new slot.
    m_textureNode = node;
    const auto renderer = m_renderer.lock();
    const int64_t index = getInstanceIndex();
    // The slot must be this particle's own: one removed from its renderer may
    // still carry the index of a slot another particle holds now.
    if (!renderer || index < 0 || static_cast<uint64_t>(index) >= renderer->particles.size() ||
        renderer->particles[static_cast<size_t>(index)].get() != this) {
        OM3DLogWarning("OM3DParticle", "setTextureNode on a particle without a slot (index %lld)",
                       static_cast<long long>(index));
        return;
    }
    (*renderer->uvs)[static_cast<size_t>(index)] = node->uv;
}
