/*
 * Places bodies into nested quadrants and answers force queries against them. An insertion runs a
 * queue of work items instead of recursing: each item either fills an empty quadrant, merges into
 * the body there, or moves on to a child. Changes to the tree set a dirty flag, and the next force
 * query then recomputes all masses before it walks the quadrants. Bounds must be set before the
 * first insertion.
 */
#include "gui/render3d/BHTree.h"

#include "gui/render3d/BHNode.h"
#include "gui/render3d/BHQuad.h"
#include "gui/render3d/OM3DLog.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

BHTree::~BHTree()
{
    // The root goes back before the pools are emptied; the other way round, its quadrants and
    // bodies would be left sitting in them.
    if (m_root)
        m_root->release();
    m_root = nullptr;
    BHQuad::clearPool();
    BHNode::clearPool();
    // Items before the head are already in the free list, so starting at 0 would delete them
    // twice.
    for (size_t i = m_queueHead; i < m_queue.size(); ++i)
        delete m_queue[i];
    m_freeItems.deleteAll();
}

void BHTree::init(const glm::vec2& minCorner, const glm::vec2& maxCorner, float theta)
{
    m_theta = theta;
    setBounds(minCorner, maxCorner);
}

void BHTree::setBounds(const glm::vec2& minCorner, const glm::vec2& maxCorner)
{
    if (m_root)
        m_root->release();
    // Releasing comes first so that the old tree's quadrants are in the pool when the new root is
    // taken from it.
    m_root = BHQuad::create(minCorner, maxCorner);
    m_dirty = true;
}

BHTree::WorkItem* BHTree::takeWorkItem(BHQuad* quad, BHNode* body, int depth)
{
    WorkItem* item = m_freeItems.pop();
    if (!item)
        item = new WorkItem();
    item->quad = quad;
    item->body = body;
    item->depth = depth;
    return item;
}

void BHTree::giveBack(WorkItem* item)
{
    m_freeItems.push(item);
}

void BHTree::queueIntoChild(BHQuad* quad, int index, BHNode* body, int depth)
{
    // A reference to the slot, so that a newly made child is stored in the parent as well as
    // queued.
    BHQuad*& child = quad->children[index];
    if (!child)
        child = quad->createChild(index);
    m_queue.push_back(takeWorkItem(child, body, depth + 1));
}

void BHTree::failInsertion(BHNode* unplaced)
{
    BHNode::release(unplaced);
    // Bodies still queued were taken out of their quadrant by a split that
    // then failed further down; they can no longer be placed.
    for (size_t i = m_queueHead; i < m_queue.size(); ++i) {
        // Only items from the head on still own a body; earlier ones have been given back and may
        // have been reused.
        BHNode::release(m_queue[i]->body);
        giveBack(m_queue[i]);
    }
    m_queue.clear();
    m_queueHead = 0;
}

bool BHTree::insert(float x, float y, float mass)
{
    if (!m_root) {
        OM3DLogError("BHTree", "insert before init");
        return false;
    }
    // std::min/max keep a NaN coordinate as it is (it compares false).
    const float cx = std::min(m_root->maxX, std::max(m_root->minX, x));
    const float cy = std::min(m_root->maxY, std::max(m_root->minY, y));
    // For a NaN, std::max returns its first argument, the lower bound, so the raw coordinate is
    // put back here for getQuadrant to refuse.
    const float px = std::isnan(x) ? x : cx;
    const float py = std::isnan(y) ? y : cy;
    m_dirty = true;
    // A NaN body would poison every centre of mass above it: refuse it before
    // it is placed, even in an empty root.
    if (m_root->getQuadrant(px, py) < 0)
        return false;

    BHNode* placing = BHNode::create(px, py, mass);
    m_queue.clear();
    m_queueHead = 0;
    m_queue.push_back(takeWorkItem(m_root, placing, 0));

    while (m_queueHead < m_queue.size()) {
        WorkItem* item = m_queue[m_queueHead++];
        BHQuad* quad = item->quad;
        BHNode* body = item->body;
        const int depth = item->depth;
        // The fields were copied out first, because the next takeWorkItem may hand this same item
        // out again.
        giveBack(item);

        if (quad->count == 0) {
            quad->body = body;
            quad->count = 1;
            continue;
        }
        if (quad->count == 1) {
            BHNode* existing = quad->body;
            const bool coincident =
                std::fabs(existing->x - body->x) < FLT_EPSILON && std::fabs(existing->y - body->y) < FLT_EPSILON;
            if (coincident || depth >= kMaxDepth) {
                // The merged body keeps the existing position and the count stays 1, so the
                // quadrant is still a leaf to the mass and force passes.
                existing->mass += body->mass;
                BHNode::release(body);
                continue;
            }
            // Both places are found before the quadrant changes, so a failure
            // leaves the existing body where it was.
            const int existingIndex = quad->getQuadrant(existing->x, existing->y);
            const int bodyIndex = quad->getQuadrant(body->x, body->y);
            if (existingIndex < 0 || bodyIndex < 0) {
                failInsertion(body);
                return false;
            }
            // The leaf becomes an inner quadrant and both bodies move down. In a box from 0 to 8
            // on both axes, (1, 1) and (3, 3) both go to child 0; the first fills it, the second
            // splits it again around (2, 2), and they part into its children 0 and 3.
            quad->body = nullptr;
            quad->count += 1;
            queueIntoChild(quad, existingIndex, existing, depth);
            queueIntoChild(quad, bodyIndex, body, depth);
            continue;
        }
        const int bodyIndex = quad->getQuadrant(body->x, body->y);
        if (bodyIndex < 0) {
            failInsertion(body);
            return false;
        }
        queueIntoChild(quad, bodyIndex, body, depth);
        // The count covers every body routed through here, including ones that merge further down,
        // so a value above 1 marks an inner quadrant.
        quad->count += 1;
    }
    m_queue.clear();
    m_queueHead = 0;
    return true;
}

glm::vec2 BHTree::computeForce(float x, float y, float ownMass)
{
    glm::vec2 force{0.0f, 0.0f};
    if (!m_root)
        return force;
    // The first query after a change pays for the full mass pass; later ones reuse its result.
    if (m_dirty) {
        m_root->computeMassDistribution();
        m_dirty = false;
    }
    const float px = std::min(m_root->maxX, std::max(m_root->minX, x));
    const float py = std::min(m_root->maxY, std::max(m_root->minY, y));
    m_root->accumulateForce(px, py, ownMass, m_theta, force);
    return force;
}

glm::vec2 BHTree::centerOfMass() const
{
    return m_root ? m_root->centerOfMass : glm::vec2{0.0f, 0.0f};
}
