// One instance of a sprite renderer: a transform node whose world matrix
// lives in the renderer's per-instance matrix array (the slot index is the
// particle's position in the renderer, -1 once removed), and optionally the
// atlas node whose image it shows. Owned through a shared handle; the
// renderer's reference keeps it alive until it is removed there.
#pragma once

#include "gui/render3d/OM3DContainerHandle.h"
#include "gui/render3d/OM3DTransformNode.h"
#include "gui/render3d/OM3DTypes.h"

#include <memory>

class OM3DParticle : public std::enable_shared_from_this<OM3DParticle> {
public:
    OM3DParticle(const std::shared_ptr<OM3DSpriteRenderer>& renderer, const OM3DContainerHandle& handle);
    virtual ~OM3DParticle();
    OM3DParticle(const OM3DParticle&) = delete;
    OM3DParticle& operator=(const OM3DParticle&) = delete;

    // Takes the transform out of its parent node, if it has one.
    virtual void detachTransform();

    // Shows the node's image: its uvs go into the renderer's slot of this
    // particle. Without a live renderer, a slot there or a node, the call is
    // logged and changes nothing.
    void setTextureNode(const std::shared_ptr<OM3DTextureAtlasNode>& node);
    std::shared_ptr<OM3DTextureAtlasNode> getTextureNode() const { return m_textureNode.lock(); }
    std::shared_ptr<OM3DSpriteRenderer> getRenderer() const { return m_renderer.lock(); }
    int64_t getInstanceIndex() const { return transform.worldHandle.index; }

    OM3DTransformNode transform;

private:
    friend class OM3DSpriteRenderer;

    std::weak_ptr<OM3DSpriteRenderer> m_renderer;
    std::weak_ptr<OM3DTextureAtlasNode> m_textureNode;
};
