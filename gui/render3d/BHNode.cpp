#include "gui/render3d/BHNode.h"

#include "gui/render3d/LockedPointerList.h"
#include "gui/render3d/OM3DLog.h"

namespace {

using BHNodePool = LockedPointerList<BHNode>;

// Made on first use and never destroyed: trees may still give bodies back
// while static objects are being torn down.
BHNodePool& nodePool()
{
    static BHNodePool* const instance = new BHNodePool();
    return *instance;
}

} // namespace

BHNode* BHNode::create(float x, float y, float mass)
{
    BHNode* node = nodePool().pop();
    if (!node)
        node = new BHNode();
    node->x = x;
    node->y = y;
    node->mass = mass;
    return node;
}

void BHNode::release(BHNode* node)
{
    if (node)
        nodePool().push(node);
}

void BHNode::clearPool()
{
    const size_t count = nodePool().size();
    OM3DLogDebug("BHNode", "BHNode pool size: %u, bytes:%u", static_cast<unsigned>(count),
                 static_cast<unsigned>(count * sizeof(BHNode)));
    nodePool().deleteAll();
}

size_t BHNode::poolSize()
{
    return nodePool().size();
}
