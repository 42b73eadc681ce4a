// A node of the placement tree: a local matrix and a parent, the world matrix
// (parent world x local) recomputed lazily while the node is dirty. The world
// matrix lives in a slot of a matrix array addressed by a handle: a
// particle's slot lies in its sprite renderer's instance array, so updating
// the node writes straight into what the batch upload sends; a renderable's
// node owns a one-slot array of its own.
//
// Nodes are embedded by value in their owners; parent and children are
// plain pointers kept in step (n is in p's children exactly when n's parent
// is p). Whoever writes localMatrix directly sets dirty and calls
// markChildrenDirty, as the operations here do. Render thread only.
#pragma once

#include "gui/render3d/OM3DContainerHandle.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <vector>

class OM3DTransformNode {
public:
    // With ownContainer the node gets its own one-matrix array (identity).
    explicit OM3DTransformNode(bool ownContainer = false);
    explicit OM3DTransformNode(const OM3DContainerHandle& handle);
    // Children become roots; the node leaves its parent.
    ~OM3DTransformNode();
    OM3DTransformNode(const OM3DTransformNode&) = delete;
    OM3DTransformNode& operator=(const OM3DTransformNode&) = delete;

    // Moves `node` under this node (from any other parent) and marks it and
    // its descendants dirty.
    void addChild(OM3DTransformNode* node);
    // Unlinks `node` when this node is its parent; nothing otherwise.
    void detachFrom(OM3DTransformNode* node);
    void removeFromParent();
    OM3DTransformNode* getParent() const { return parent; }
    void markChildrenDirty();

    // Brings the world matrix up to date along the chain of dirty ancestors.
    // Throws std::out_of_range when a slot on that chain does not exist.
    void updateWorldMatrix();
    // The same for the render thread's draw: false, with nothing written,
    // when a slot on the dirty chain does not exist.
    bool tryUpdateWorldMatrix();
    // The slot's current value (throws as OM3DContainerHandle::get).
    const glm::mat4& worldMatrix() const { return worldHandle.get(); }

    // localMatrix = localMatrix x rotation(angle radians about axis).
    void rotate(const glm::vec3& axis, float angle);
    // Points the node at another slot, carrying the current world matrix
    // over when the old slot is valid.
    void setMatrixHandle(const OM3DContainerHandle& handle);

    OM3DTransformNode* parent = nullptr;
    std::vector<OM3DTransformNode*> children;
    bool dirty = true;
    glm::mat4 localMatrix{1.0f};
    OM3DContainerHandle worldHandle;
    std::shared_ptr<OM3DContainerHandle::Container> ownMatrices;

private:
    bool chainValid() const;
    void unlinkChild(OM3DTransformNode* node);
};
