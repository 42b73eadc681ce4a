/*
 * Keeps a tree of matrices current on demand. Changes mark a node and its whole subtree dirty, and
 * an update walks up through dirty ancestors, writing parents before children. This rests on one
 * rule: below a dirty node everything is dirty, so a clean node can return at once without looking
 * at its ancestors.
 */
#include "gui/render3d/OM3DTransformNode.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

OM3DTransformNode::OM3DTransformNode(bool ownContainer)
{
    if (ownContainer) {
        ownMatrices = std::make_shared<OM3DContainerHandle::Container>(1, glm::mat4(1.0f));
        worldHandle = OM3DContainerHandle(0, ownMatrices);
    }
}

OM3DTransformNode::OM3DTransformNode(const OM3DContainerHandle& handle) : worldHandle(handle) {}

OM3DTransformNode::~OM3DTransformNode()
{
    // Cleared by hand instead of through unlinkChild, which would erase from the vector this loop
    // is walking.
    for (OM3DTransformNode* child : children)
        child->parent = nullptr;
    children.clear();
    removeFromParent();
}

void OM3DTransformNode::unlinkChild(OM3DTransformNode* node)
{
    children.erase(std::remove(children.begin(), children.end(), node), children.end());
    node->parent = nullptr;
}

void OM3DTransformNode::addChild(OM3DTransformNode* node)
{
    // An ancestor must not be passed either: markChildrenDirty would recurse round the loop
    // without end.
    if (!node || node == this)
        return;
    if (node->parent)
        node->parent->unlinkChild(node);
    children.push_back(node);
    node->parent = this;
    node->dirty = true;
    node->markChildrenDirty();
}

void OM3DTransformNode::detachFrom(OM3DTransformNode* node)
{
    if (node && node->parent == this)
        unlinkChild(node);
}

void OM3DTransformNode::removeFromParent()
{
    if (parent)
        parent->unlinkChild(this);
}

void OM3DTransformNode::markChildrenDirty()
{
    for (OM3DTransformNode* child : children) {
        child->dirty = true;
        child->markChildrenDirty();
    }
}

void OM3DTransformNode::updateWorldMatrix()
{
    if (!dirty)
        return;
    glm::mat4& slot = worldHandle.get();
    if (parent) {
        parent->updateWorldMatrix();
        // The local matrix applies first: with an unrotated parent at (1,0,0) and a local shift of
        // (2,0,0), the world position is (3,0,0).
        slot = parent->worldMatrix() * localMatrix;
    } else {
        slot = localMatrix;
    }
    dirty = false;
}

bool OM3DTransformNode::chainValid() const
{
    // Ends at the first clean node, where the update ends too; a clean start node passes without
    // its own slot being checked.
    for (const OM3DTransformNode* node = this; node && node->dirty; node = node->parent) {
        if (!node->worldHandle.valid())
            return false;
        // A clean parent is read, not recomputed: its slot must exist too.
        if (node->parent && !node->parent->dirty && !node->parent->worldHandle.valid())
            return false;
    }
    return true;
}

bool OM3DTransformNode::tryUpdateWorldMatrix()
{
    if (!chainValid())
        return false;
    updateWorldMatrix();
    return true;
}

void OM3DTransformNode::rotate(const glm::vec3& axis, float angle)
{
    // Multiplying on the right turns the node about its own origin: one placed at (5,0,0) stays
    // there.
    localMatrix = glm::rotate(localMatrix, angle, axis);
    dirty = true;
    markChildrenDirty();
}

void OM3DTransformNode::setMatrixHandle(const OM3DContainerHandle& handle)
{
    if (worldHandle.valid()) {
        const glm::mat4 current = worldHandle.get();
        worldHandle = handle;
        if (worldHandle.valid())
            worldHandle.get() = current;
    } else {
        worldHandle = handle;
    }
}
