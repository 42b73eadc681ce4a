// A force-directed layout of a graph in the plane. Links are springs of rest
// length 5, every node repels every other (through a Barnes-Hut tree rebuilt
// on each step), a weak pull draws everything towards the origin, and damped
// velocities let the layout settle. The owner adds nodes and links, fixes the
// nodes it places itself, calls step once per frame and reads totalVelocity
// to see how much the layout still moves.
//
// One thread (the owner's) adds to and steps a graph. Nodes and links stay
// owned by the graph until it is destroyed.
#pragma once

#include "gui/render3d/BHTree.h"
#include "gui/render3d/LockedPointerList.h"

#include <cstdint>
#include <vector>

struct PDGraphNode {
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    // Accumulated during a step, cleared by its integration.
    float fx = 0.0f;
    float fy = 0.0f;
    uint64_t linkCount = 0;
    bool fixed = false;
    float mass = 1.0f;

    // A fixed node is not moved by steps; its force is still cleared.
    static void setFixed(PDGraphNode* node, bool fixed);
};

struct PDGraphLink {
    PDGraphNode* a = nullptr;
    PDGraphNode* b = nullptr;
    void* user = nullptr;
};

class PDGraph {
public:
    // An empty graph whose first tree spans (-size/2, -size/2)..(size/2, size/2).
    explicit PDGraph(float size);
    ~PDGraph();
    PDGraph(const PDGraph&) = delete;
    PDGraph& operator=(const PDGraph&) = delete;

    PDGraphNode* addNode(float x, float y, float mass);
    PDGraphLink* addLink(PDGraphNode* a, PDGraphNode* b, void* user);

    // Springs, repulsion, then the integration over `dt` seconds.
    void step(float dt);
    void applySprings();
    void applyRepulsion();
    void integrate(float dt);

    // The length of the summed displacement of the last integration.
    float totalVelocity() const;
    // The centre of mass of all nodes as of the last repulsion pass.
    void getCenterOfMass(float& x, float& y) const;

    const std::vector<PDGraphNode*>& nodes() const { return m_nodes; }
    const std::vector<PDGraphLink*>& links() const { return m_links; }
    // The box the next step's tree is built on: the positions before the last
    // move together with the origin (the constructor's box before any step).
    float minX() const { return m_minX; }
    float minY() const { return m_minY; }
    float maxX() const { return m_maxX; }
    float maxY() const { return m_maxY; }

    float damping = 0.95f;
    float repulsion = 400.0f;

private:
    LockedPointerList<PDGraphNode> m_freeNodes;
    LockedPointerList<PDGraphLink> m_freeLinks;
    std::vector<PDGraphNode*> m_nodes;
    std::vector<PDGraphLink*> m_links;
    BHTree m_tree;
    float m_displacementX = 0.0f;
    float m_displacementY = 0.0f;
    float m_minX = 0.0f;
    float m_minY = 0.0f;
    float m_maxX = 0.0f;
    float m_maxY = 0.0f;
};
