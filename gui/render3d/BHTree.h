// A two-dimensional Barnes-Hut tree: bodies with masses inserted into nested
// quadrants, then the force that all of them exert on a point, with far
// quadrants taken as single bodies (O(n log n) for all n bodies). The layout
// rebuilds it on every step: setBounds recycles the previous tree into the
// process-wide pools, so a rebuild allocates nothing once they are warm.
//
// Positions outside the root are clamped onto its border. Bodies closer than
// FLT_EPSILON on both axes merge into one with the summed mass; so do bodies
// that still share a quadrant at kMaxDepth, where float rounding can leave a
// quadrant's child with the parent's own bounds and two bodies a few ulps
// apart would otherwise be split forever.
//
// One tree is used by one thread at a time; the pools it shares with other
// trees are locked.
#pragma once

#include "gui/render3d/LockedPointerList.h"

#include <glm/vec2.hpp>

#include <vector>

struct BHNode;
struct BHQuad;

class BHTree {
public:
    // Quadrants below the root at which bodies that would be split are merged.
    static constexpr int kMaxDepth = 64;

    BHTree() = default;
    // Releases the root, then empties both process-wide pools (for every tree).
    ~BHTree();
    BHTree(const BHTree&) = delete;
    BHTree& operator=(const BHTree&) = delete;

    // Stores theta (the opening threshold: a quadrant whose width over its
    // distance is at most theta counts as one body) and starts an empty tree
    // with these bounds.
    void init(const glm::vec2& minCorner, const glm::vec2& maxCorner, float theta);
    // The same without changing theta.
    void setBounds(const glm::vec2& minCorner, const glm::vec2& maxCorner);

    // False (logged) when the point is NaN or cannot be placed; a failed
    // insertion leaves the bodies already in the tree as they were and gives
    // its own body and work items back.
    bool insert(float x, float y, float mass);

    // The force of all bodies on the point (clamped into the root), pointing
    // towards them; the querying body's own share, found at its own spot,
    // adds nothing.
    glm::vec2 computeForce(float x, float y, float ownMass);

    // The root's centre of mass as of the last force query.
    glm::vec2 centerOfMass() const;

    const BHQuad* root() const { return m_root; }
    float theta() const { return m_theta; }
    bool dirty() const { return m_dirty; }

private:
    struct WorkItem {
        BHQuad* quad = nullptr;
        BHNode* body = nullptr;
        int depth = 0;
    };

    WorkItem* takeWorkItem(BHQuad* quad, BHNode* body, int depth);
    void giveBack(WorkItem* item);
    // Routes `body` into the child of `quad` at `index` (0..3), made when missing.
    void queueIntoChild(BHQuad* quad, int index, BHNode* body, int depth);
    void failInsertion(BHNode* unplaced);

    bool m_dirty = true;
    BHQuad* m_root = nullptr;
    float m_theta = 0.0f;
    LockedPointerList<WorkItem> m_freeItems;
    // The insertion's first-in first-out queue; its storage is kept between
    // insertions.
    std::vector<WorkItem*> m_queue;
    size_t m_queueHead = 0;
};
