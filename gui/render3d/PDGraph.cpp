/*
 * Moves the nodes of a graph step by step until spring, repulsion and centring forces balance. The
 * force passes add to each node's fx and fy, and the integration turns those sums into velocity
 * and movement and then clears them. It also measures the box from which the next repulsion pass
 * sizes its tree. The passes therefore share state and depend on running in the order step gives
 * them.
 */
#include "gui/render3d/PDGraph.h"

#include "gui/render3d/BHFastDistance.h"
#include "gui/render3d/OM3DLog.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr float kSpringLength = 5.0f;
constexpr float kSpringStiffness = 40.0f;
// Links touching a node with more links than this alternate between half and
// full stiffness, so a hub's many springs do not overpower the rest.
constexpr uint64_t kBusyNodeLinks = 7;
constexpr float kSmallestSpringForce = 0.005f;
// Negative so that the force points back to the origin: a node at x = 8 gets -2.
constexpr float kCentering = -0.25f;
constexpr float kMaxVelocityChange = 2.0f;
constexpr float kSlowSpeed = 1.0f;
constexpr float kStopDamping = 0.05f;
constexpr float kTheta = 1.0f;

// Keeps divisors away from zero. Two nodes at the same spot have dx and dy of 0, so their
// direction becomes 0 and the spring adds no force instead of NaN.
float nonZero(float value)
{
    return value == 0.0f ? FLT_EPSILON : value;
}

} // namespace

void PDGraphNode::setFixed(PDGraphNode* node, bool fixed)
{
    if (node)
        node->fixed = fixed;
}

PDGraph::PDGraph(float size)
    : m_minX(-size / 2.0f), m_minY(-size / 2.0f), m_maxX(size / 2.0f), m_maxY(size / 2.0f)
{
    m_tree.init({m_minX, m_minY}, {m_maxX, m_maxY}, kTheta);
}

// The user pointers of the links are not freed; they remain their provider's concern.
PDGraph::~PDGraph()
{
    m_freeNodes.deleteAll();
    for (PDGraphNode* node : m_nodes)
        delete node;
    m_nodes.clear();
    for (PDGraphLink* link : m_links)
        delete link;
    m_links.clear();
    m_freeLinks.deleteAll();
    // The tree (a member) drains the shared body and quadrant pools after this.
}

// The box is not widened for the new node here. The next repulsion pass still uses the old bounds,
// and only the integration after it takes this position in.
PDGraphNode* PDGraph::addNode(float x, float y, float mass)
{
    PDGraphNode* node = m_freeNodes.pop();
    if (!node)
        node = new PDGraphNode();
    node->mass = mass;
    node->x = x;
    node->y = y;
    m_nodes.push_back(node);
    return node;
}

// Both nodes must be non-null. Their link counts rise here, and applySprings uses those counts to
// find busy nodes.
PDGraphLink* PDGraph::addLink(PDGraphNode* a, PDGraphNode* b, void* user)
{
    PDGraphLink* link = m_freeLinks.pop();
    if (!link)
        link = new PDGraphLink();
    link->a = a;
    link->b = b;
    link->user = user;
    a->linkCount += 1;
    b->linkCount += 1;
    m_links.push_back(link);
    return link;
}

void PDGraph::step(float dt)
{
    applySprings();
    applyRepulsion();
    integrate(dt);
}

void PDGraph::applySprings()
{
    uint64_t position = 0;
    for (PDGraphLink* link : m_links) {
        // Counted before any link is skipped, so a link keeps the same parity, and thus the same
        // stiffness, from step to step.
        ++position;
        PDGraphNode* a = link->a;
        PDGraphNode* b = link->b;
        const float dx = a->x - b->x;
        const float dy = a->y - b->y;
        const float length = bhFastDistance(dx * dx + dy * dy);
        const float ux = dx / nonZero(length);
        const float uy = dy / nonZero(length);
        float stiffness = kSpringStiffness;
        // For a busy node, odd positions divide by 2 and get 20, while even positions divide by 1
        // and keep 40.
        if (a->linkCount > kBusyNodeLinks || b->linkCount > kBusyNodeLinks)
            stiffness = kSpringStiffness / static_cast<float>((position % 2) + 1);
        // The direction runs from b to a. At length 8 the factor is (5 - 8) x 40 = -120, which
        // pulls a towards b; at length 3 it is +80 and pushes them apart.
        float fx = ux * (kSpringLength - length) * stiffness;
        float fy = uy * (kSpringLength - length) * stiffness;
        const float forceLength = bhFastDistance(fx * fx + fy * fy);
        // Scaling by its own length squares a small force: 0.5 becomes about 0.25, and 0.06
        // becomes about 0.0036, which is under the limit and dropped.
        if (forceLength <= 1.0f) {
            // Small forces shrink further, and the smallest are dropped, so a
            // nearly relaxed spring stops trembling.
            fx *= forceLength;
            fy *= forceLength;
            if (bhFastDistance(fx * fx + fy * fy) < kSmallestSpringForce)
                continue;
        }
        const float massA = nonZero(a->mass);
        const float massB = nonZero(b->mass);
        // Both ends get the same force in opposite directions, divided by their own mass, so fx
        // and fy act as accelerations and heavy nodes react less.
        a->fx += fx / massA;
        a->fy += fy / massA;
        b->fx -= fx / massB;
        b->fy -= fy / massB;
    }
}

void PDGraph::applyRepulsion()
{
    // Makes the box symmetric about the origin: an x range of -3 to 10 becomes -10 to 10.
    const float ex = std::max(std::fabs(m_minX), std::fabs(m_maxX));
    const float ey = std::max(std::fabs(m_minY), std::fabs(m_maxY));
    m_tree.setBounds({-ex, -ey}, {ex, ey});
    for (const PDGraphNode* node : m_nodes) {
        if (!m_tree.insert(node->x, node->y, node->mass)) {
            OM3DLogError("PDGraph", "something is wrong, aborting. Node out of bounds?");
            // Leaving here skips both repulsion and centring for all nodes. The spring forces
            // already added still reach the integration.
            return;
        }
    }
    // A second loop because the tree must hold every node before a force is computed from it.
    for (PDGraphNode* node : m_nodes) {
        const glm::vec2 force = m_tree.computeForce(node->x, node->y, node->mass);
        node->fx += -repulsion * force.x + kCentering * node->x;
        node->fy += -repulsion * force.y + kCentering * node->y;
    }
}

void PDGraph::integrate(float dt)
{
    m_displacementX = 0.0f;
    m_displacementY = 0.0f;
    // Starting from 0 keeps the origin inside the box even when all nodes lie to one side of it.
    m_minX = m_minY = m_maxX = m_maxY = 0.0f;
    for (PDGraphNode* node : m_nodes) {
        m_minX = std::min(m_minX, node->x);
        m_minY = std::min(m_minY, node->y);
        m_maxX = std::max(m_maxX, node->x);
        m_maxY = std::max(m_maxY, node->y);
        if (node->fixed) {
            // Otherwise the forces of many steps would pile up and throw the node away once it is
            // released.
            node->fx = 0.0f;
            node->fy = 0.0f;
            continue;
        }
        // Limits each axis separately: a force of 200 over 0.05 s would add 10 but adds only 2, so
        // one strong push cannot fling a node far.
        node->vx += std::clamp(node->fx * dt, -kMaxVelocityChange, kMaxVelocityChange);
        node->vy += std::clamp(node->fy * dt, -kMaxVelocityChange, kMaxVelocityChange);
        const float speed = bhFastDistance(node->vx * node->vx + node->vy * node->vy);
        float damp = damping;
        // Slow nodes are braked harder. With the default damping, speed 0.5 gives 0.95 x 0.25,
        // about 0.24; speed 0.2 gives 0.038, which is under the limit and stops the node.
        if (speed < kSlowSpeed) {
            damp *= speed * speed;
            if (damp < kStopDamping)
                damp = 0.0f;
        }
        node->vx *= damp;
        node->vy *= damp;
        node->fx = 0.0f;
        node->fy = 0.0f;
        // Uses the velocity after damping, so a node stopped above does not move at all in this
        // step.
        const float moveX = node->vx * dt;
        const float moveY = node->vy * dt;
        node->x += moveX;
        node->y += moveY;
        m_displacementX += moveX;
        m_displacementY += moveY;
    }
}

// Opposite moves cancel: one node going +1 and another -1 on the same axis add up to 0. The sum is
// a distance per step, so it also grows with dt.
float PDGraph::totalVelocity() const
{
    return bhFastDistance(m_displacementX * m_displacementX + m_displacementY * m_displacementY);
}

// Read from the tree, so nodes added since the last repulsion pass do not count yet.
void PDGraph::getCenterOfMass(float& x, float& y) const
{
    const glm::vec2 center = m_tree.centerOfMass();
    x = center.x;
    y = center.y;
}
