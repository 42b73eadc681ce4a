// The force-directed layout: spring forces by distance and link position,
// centring, damping, fixed nodes, the tree's bounds from step to step, and a
// NaN node that stops the repulsion of one step.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/BHFastDistance.h"
#include "gui/render3d/PDGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace render3dtest {
namespace {

// The spring force on node a of one link from a at (0, 0) to b at (distance, 0).
float springForceAt(float distance)
{
    PDGraph graph(100.0f);
    PDGraphNode* a = graph.addNode(0.0f, 0.0f, 1.0f);
    PDGraphNode* b = graph.addNode(distance, 0.0f, 1.0f);
    graph.addLink(a, b, nullptr);
    graph.applySprings();
    EXPECT_EQ(a->fx, -b->fx) << distance;
    EXPECT_EQ(a->fy, 0.0f);
    EXPECT_EQ(b->fy, 0.0f);
    return a->fx;
}

TEST(PDGraph, SpringsPushApartBelowTheirLengthAndPullBeyondIt)
{
    // a moves away from b (negative x) when closer than 5, towards it beyond.
    EXPECT_NEAR(springForceAt(4.0f), -40.0f, 0.4f);
    EXPECT_NEAR(springForceAt(6.0f), 40.0f, 0.4f);
    EXPECT_NEAR(springForceAt(3.0f), -80.0f, 0.4f);
    // Lengths are measured by the fast distance, which reads 5 as about
    // 5.008: the spring pulls a little there, and rests a hair closer.
    const float fastFive = bhFastDistance(25.0f);
    const float pullAtFive = springForceAt(5.0f);
    EXPECT_GT(pullAtFive, 0.0f);
    EXPECT_NEAR(pullAtFive, std::pow((fastFive - 5.0f) * 40.0f, 2.0f), 1e-3f);
    EXPECT_EQ(springForceAt(5.0f * 5.0f / fastFive), 0.0f);
}

TEST(PDGraph, SmallSpringForcesAreSquaredAndTheSmallestDropped)
{
    const float rest = 5.0f * 5.0f / bhFastDistance(25.0f);
    // 40 * 0.01 = 0.4 shrinks to 0.16; 40 * 0.001 = 0.04 to 0.0016, dropped.
    EXPECT_NEAR(springForceAt(rest * 1.002f), 0.16f, 0.01f);
    EXPECT_EQ(springForceAt(rest * 1.0002f), 0.0f);
    EXPECT_EQ(springForceAt(rest * 0.9998f), 0.0f);
}

TEST(PDGraph, LinksOfBusyNodesAlternateBetweenHalfAndFullStiffness)
{
    for (int hubLinks : {7, 8}) {
        PDGraph graph(100.0f);
        PDGraphNode* hub = graph.addNode(0.0f, 0.0f, 1.0f);
        std::vector<PDGraphNode*> leaves;
        for (int i = 0; i < hubLinks; ++i) {
            const float angle = static_cast<float>(i) * 0.7f;
            leaves.push_back(graph.addNode(4.0f * std::cos(angle), 4.0f * std::sin(angle), 1.0f));
            graph.addLink(hub, leaves.back(), nullptr);
        }
        graph.applySprings();
        for (int i = 0; i < hubLinks; ++i) {
            const float push = std::hypot(leaves[i]->fx, leaves[i]->fy);
            // Link positions count from 1: odd positions get 20 on a busy hub.
            const float stiffness = (hubLinks > 7 && i % 2 == 0) ? 20.0f : 40.0f;
            EXPECT_NEAR(push, stiffness, stiffness * 0.01f) << hubLinks << " links, link " << i + 1;
        }
    }
}

TEST(PDGraph, ForcesAreDividedByTheNodesMasses)
{
    PDGraph graph(100.0f);
    PDGraphNode* a = graph.addNode(0.0f, 0.0f, 4.0f);
    PDGraphNode* b = graph.addNode(6.0f, 0.0f, 0.0f);
    graph.addLink(a, b, nullptr);
    graph.applySprings();
    EXPECT_NEAR(a->fx, 10.0f, 0.1f);
    EXPECT_TRUE(std::isfinite(b->fx));
    EXPECT_LT(b->fx, -1e6f);
}

TEST(PDGraph, ALoneNodeFeelsOnlyTheCentring)
{
    PDGraph graph(100.0f);
    PDGraphNode* node = graph.addNode(10.0f, 0.0f, 1.0f);
    graph.applySprings();
    graph.applyRepulsion();
    EXPECT_EQ(node->fx, -2.5f);
    EXPECT_EQ(node->fy, 0.0f);
}

TEST(PDGraph, NodesRepelEachOther)
{
    PDGraph graph(100.0f);
    PDGraphNode* a = graph.addNode(-1.0f, 0.0f, 1.0f);
    PDGraphNode* b = graph.addNode(1.0f, 0.0f, 1.0f);
    graph.applyRepulsion();
    // 400 / 2^2 apart, plus the centring of 0.25 per unit from the origin.
    EXPECT_NEAR(a->fx, -100.0f + 0.25f, 0.6f);
    EXPECT_NEAR(b->fx, 100.0f - 0.25f, 0.6f);
    float cx = 1.0f, cy = 1.0f;
    graph.getCenterOfMass(cx, cy);
    EXPECT_EQ(cx, 0.0f);
    EXPECT_EQ(cy, 0.0f);
}

TEST(PDGraph, SlowNodesAreDampedToAStop)
{
    const struct {
        float speed;
        float factor;  // of the speed kept
    } rows[] = {
        {0.2f, 0.0f},                                                       // 0.95 * 0.04 < 0.05
        {0.5f, 0.95f * 0.25f},                                              // slow: damped by speed squared
        {3.0f, 0.95f},                                                      // plain damping
    };
    for (const auto& row : rows) {
        PDGraph graph(100.0f);
        PDGraphNode* node = graph.addNode(1.0f, 1.0f, 1.0f);
        node->vx = row.speed;
        graph.integrate(0.5f);
        EXPECT_NEAR(node->vx, row.speed * row.factor, row.speed * row.factor * 0.005f) << row.speed;
        EXPECT_NEAR(node->x, 1.0f + node->vx * 0.5f, 1e-6f);
        EXPECT_NEAR(graph.totalVelocity(), node->vx * 0.5f, node->vx * 0.5f * 0.002f + 1e-9f);
    }
}

TEST(PDGraph, VelocityChangesAreLimitedPerStep)
{
    PDGraph graph(100.0f);
    PDGraphNode* node = graph.addNode(0.0f, 0.0f, 1.0f);
    node->fx = 1000.0f;
    node->fy = -1000.0f;
    graph.integrate(1.0f);
    EXPECT_NEAR(node->vx, 2.0f * 0.95f, 1e-5f);
    EXPECT_NEAR(node->vy, -2.0f * 0.95f, 1e-5f);
    EXPECT_EQ(node->fx, 0.0f);
}

TEST(PDGraph, FixedNodesNeverMoveAndLoseTheirForce)
{
    PDGraph graph(100.0f);
    PDGraphNode* anchor = graph.addNode(3.0f, 4.0f, 2.0f);
    PDGraphNode::setFixed(anchor, true);
    PDGraphNode* other = graph.addNode(20.0f, 4.0f, 1.0f);
    graph.addLink(anchor, other, nullptr);
    for (int i = 0; i < 20; ++i) {
        graph.step(0.03f);
        EXPECT_EQ(anchor->x, 3.0f);
        EXPECT_EQ(anchor->y, 4.0f);
        EXPECT_EQ(anchor->fx, 0.0f);
        EXPECT_EQ(anchor->fy, 0.0f);
    }
    EXPECT_LT(other->x, 20.0f);
}

TEST(PDGraph, TheTreeSpansTheFirstBoxThenThePreviousPositions)
{
    PDGraph graph(10.0f);
    EXPECT_EQ(graph.minX(), -5.0f);
    EXPECT_EQ(graph.maxY(), 5.0f);
    graph.addNode(30.0f, 2.0f, 1.0f);
    graph.step(0.03f);
    // The first tree clamps the node onto the constructor's box.
    float x = 0.0f, y = 0.0f;
    graph.getCenterOfMass(x, y);
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(y, 2.0f);
    // The next box holds the node where it was before it moved, and the origin.
    EXPECT_EQ(graph.minX(), 0.0f);
    EXPECT_EQ(graph.maxX(), 30.0f);
    EXPECT_EQ(graph.minY(), 0.0f);
    EXPECT_EQ(graph.maxY(), 2.0f);
    const float before = graph.nodes()[0]->x;
    graph.step(0.03f);
    graph.getCenterOfMass(x, y);
    EXPECT_EQ(x, before);
}

TEST(PDGraph, ANaNNodeStopsTheRepulsionOfItsStep)
{
    EngineLogRecorder log;
    PDGraph graph(100.0f);
    PDGraphNode* a = graph.addNode(10.0f, 0.0f, 1.0f);
    PDGraphNode* b = graph.addNode(16.0f, 0.0f, 1.0f);
    graph.addLink(a, b, nullptr);
    graph.addNode(std::nanf(""), 0.0f, 1.0f);
    graph.applySprings();
    const float springOnly = a->fx;
    graph.applyRepulsion();
    EXPECT_EQ(a->fx, springOnly);
    const auto record = log.find("something is wrong, aborting. Node out of bounds?");
    EXPECT_EQ(record.level, OM3DLogLevelError) << log.text();
    EXPECT_EQ(record.tag, "PDGraph");
    // The integration still moves the linked nodes.
    graph.integrate(0.03f);
    EXPECT_GT(a->x, 10.0f);
}

TEST(PDGraph, ARandomGraphSettles)
{
    PDGraph graph(100.0f);
    std::vector<PDGraphNode*> nodes;
    unsigned state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % 1000;
    };
    for (int i = 0; i < 200; ++i)
        nodes.push_back(graph.addNode(static_cast<float>(next()) / 20.0f - 25.0f,
                                      static_cast<float>(next()) / 20.0f - 25.0f, 1.0f));
    for (int i = 0; i < 300; ++i)
        graph.addLink(nodes[next() % 200], nodes[next() % 200], nullptr);
    auto meanSpeed = [&nodes] {
        float sum = 0.0f;
        for (const PDGraphNode* node : nodes)
            sum += std::hypot(node->vx, node->vy);
        return sum / static_cast<float>(nodes.size());
    };
    graph.step(0.03f);
    const float moving = meanSpeed();
    for (int i = 0; i < 3000; ++i)
        graph.step(0.03f);
    for (const PDGraphNode* node : nodes) {
        ASSERT_TRUE(std::isfinite(node->x) && std::isfinite(node->y));
    }
    EXPECT_GT(moving, 1.0f);
    EXPECT_LT(meanSpeed(), 0.01f);
    EXPECT_LT(graph.totalVelocity(), 0.01f);
}

} // namespace
} // namespace render3dtest
