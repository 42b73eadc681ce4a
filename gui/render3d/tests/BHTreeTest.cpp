// The Barnes-Hut tree against sums over all pairs written here, its
// placement rules (merging, clamping, child indexes), its failures and its
// recycling of bodies and quadrants through the shared pools.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/BHFastDistance.h"
#include "gui/render3d/BHNode.h"
#include "gui/render3d/BHQuad.h"
#include "gui/render3d/BHTree.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <vector>

namespace render3dtest {
namespace {

struct Body {
    float x;
    float y;
    float mass;
};

std::vector<Body> randomBodies(size_t count, float half, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> position(-half, half);
    std::uniform_real_distribution<float> mass(0.5f, 2.0f);
    std::vector<Body> bodies;
    for (size_t i = 0; i < count; ++i)
        bodies.push_back({position(generator), position(generator), mass(generator)});
    return bodies;
}

// Every body's pull on body i, summed in double. `fast` measures distances as
// the tree does, otherwise exactly.
glm::dvec2 pairwiseForce(const std::vector<Body>& bodies, size_t i, bool fast)
{
    glm::dvec2 sum{0.0, 0.0};
    for (size_t j = 0; j < bodies.size(); ++j) {
        if (j == i)
            continue;
        const float dx = bodies[j].x - bodies[i].x;
        const float dy = bodies[j].y - bodies[i].y;
        const double squared = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
        const double dist = fast ? bhFastDistance(dx * dx + dy * dy) : std::sqrt(squared);
        const double d3 = dist * dist * dist;
        sum += glm::dvec2(bodies[j].mass * dx / d3, bodies[j].mass * dy / d3);
    }
    return sum;
}

// The magnitude the terms of body i's sum add up to, for a rounding bound.
double termScale(const std::vector<Body>& bodies, size_t i)
{
    double scale = 0.0;
    for (size_t j = 0; j < bodies.size(); ++j) {
        if (j == i)
            continue;
        const double dx = bodies[j].x - bodies[i].x;
        const double dy = bodies[j].y - bodies[i].y;
        scale += bodies[j].mass / (dx * dx + dy * dy);
    }
    return scale;
}

void insertAll(BHTree& tree, const std::vector<Body>& bodies)
{
    for (const Body& body : bodies)
        ASSERT_TRUE(tree.insert(body.x, body.y, body.mass));
}

// Bodies held by the leaves under `quad`, and the depth of the deepest quadrant.
void collect(const BHQuad* quad, int depth, std::vector<const BHNode*>& bodies, int& deepest)
{
    deepest = std::max(deepest, depth);
    if (quad->body)
        bodies.push_back(quad->body);
    for (const BHQuad* child : quad->children) {
        if (child)
            collect(child, depth + 1, bodies, deepest);
    }
}

TEST(BHFastDistance, StaysWithinTwoTenthsOfAPercent)
{
    for (float length : {1e-3f, 0.5f, 1.0f, 2.0f, 4.0f, 7.3f, 100.0f, 12345.0f}) {
        const float fast = bhFastDistance(length * length);
        EXPECT_NEAR(fast, length, length * 0.002f) << length;
    }
}

TEST(BHTree, OpenedEverywhereItIsThePairwiseSum)
{
    const auto bodies = randomBodies(300, 50.0f, 11);
    BHTree tree;
    tree.init({-50.0f, -50.0f}, {50.0f, 50.0f}, 0.0f);
    insertAll(tree, bodies);
    for (size_t i = 0; i < bodies.size(); ++i) {
        const glm::vec2 force = tree.computeForce(bodies[i].x, bodies[i].y, bodies[i].mass);
        const glm::dvec2 expected = pairwiseForce(bodies, i, true);
        // Only the order of the float additions differs.
        const double bound = termScale(bodies, i) * 1e-5;
        EXPECT_NEAR(force.x, expected.x, bound) << i;
        EXPECT_NEAR(force.y, expected.y, bound) << i;
    }
}

TEST(BHTree, WithThetaOneItStaysCloseToTheExactSum)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto bodies = randomBodies(1000, 100.0f, seed);
        BHTree tree;
        tree.init({-100.0f, -100.0f}, {100.0f, 100.0f}, 1.0f);
        insertAll(tree, bodies);
        double squaredError = 0.0;
        double squaredForce = 0.0;
        double worst = 0.0;
        for (size_t i = 0; i < bodies.size(); ++i) {
            const glm::vec2 force = tree.computeForce(bodies[i].x, bodies[i].y, bodies[i].mass);
            const glm::dvec2 exact = pairwiseForce(bodies, i, false);
            const double error = glm::length(glm::dvec2(force) - exact);
            squaredError += error * error;
            squaredForce += glm::dot(exact, exact);
            worst = std::max(worst, error / termScale(bodies, i));
        }
        // Over all bodies the error stays near 1 % of the force; single
        // bodies, whose pulls nearly cancel, may be off by a larger share of
        // the pulls they add up.
        EXPECT_LT(std::sqrt(squaredError / squaredForce), 0.02) << "seed " << seed;
        EXPECT_LT(worst, 0.4) << "seed " << seed;
    }
}

TEST(BHTree, OneBodyPullsWithTheInverseSquareOfItsDistance)
{
    BHTree tree;
    tree.init({-10.0f, -10.0f}, {10.0f, 10.0f}, 1.0f);
    ASSERT_TRUE(tree.insert(3.0f, 1.0f, 5.0f));
    const glm::vec2 force = tree.computeForce(1.0f, 1.0f, 1.0f);
    EXPECT_NEAR(force.x, 5.0f / 4.0f, 5.0f / 4.0f * 0.006f);
    EXPECT_EQ(force.y, 0.0f);
    EXPECT_EQ(tree.centerOfMass(), glm::vec2(3.0f, 1.0f));
    // The body itself feels nothing from its own spot.
    EXPECT_EQ(tree.computeForce(3.0f, 1.0f, 5.0f), glm::vec2(0.0f, 0.0f));
}

TEST(BHTree, FarQuadrantCountsAsOneBodyUpToTheta)
{
    // In (0, 0)..(8, 8) the bodies share child 3, (4, 4)..(8, 8), whose centre
    // of mass (6, 6) is 5 away from the query: width over distance 0.8.
    auto forceWith = [](float theta) {
        BHTree tree;
        tree.init({0.0f, 0.0f}, {8.0f, 8.0f}, theta);
        EXPECT_TRUE(tree.insert(5.0f, 5.0f, 1.0f));
        EXPECT_TRUE(tree.insert(7.0f, 7.0f, 1.0f));
        return tree.computeForce(1.0f, 6.0f, 1.0f);
    };
    const glm::vec2 lumped = forceWith(1.0f);
    const float d3 = std::pow(bhFastDistance(25.0f), 3.0f);
    EXPECT_FLOAT_EQ(lumped.x, 2.0f * 5.0f / d3);
    EXPECT_EQ(lumped.y, 0.0f);

    const glm::vec2 opened = forceWith(0.5f);
    const glm::dvec2 exact = pairwiseForce({{1.0f, 6.0f, 1.0f}, {5.0f, 5.0f, 1.0f}, {7.0f, 7.0f, 1.0f}}, 0, true);
    EXPECT_NEAR(opened.x, exact.x, 1e-6);
    EXPECT_NEAR(opened.y, exact.y, 1e-6);
    EXPECT_LT(opened.y, -0.005f);
}

TEST(BHTree, CoincidentBodiesMergeWithTheirMasses)
{
    BHTree tree;
    tree.init({-10.0f, -10.0f}, {10.0f, 10.0f}, 1.0f);
    ASSERT_TRUE(tree.insert(2.0f, 2.0f, 1.5f));
    ASSERT_TRUE(tree.insert(2.0f + 5e-8f, 2.0f, 2.5f));
    const BHQuad* root = tree.root();
    EXPECT_EQ(root->count, 1);
    ASSERT_NE(root->body, nullptr);
    EXPECT_EQ(root->body->mass, 4.0f);
    for (const BHQuad* child : root->children)
        EXPECT_EQ(child, nullptr);
    const glm::vec2 force = tree.computeForce(-2.0f, 2.0f, 1.0f);
    EXPECT_NEAR(force.x, 4.0f / 16.0f, 0.25f * 0.006f);
}

TEST(BHTree, BodiesAnUlpApartAtTheBorderMergeAtTheDepthLimit)
{
    // Halving (-1.1, 1.1) in floats ends in a quadrant whose child has its own
    // bounds; bodies at its two ends, one ulp (FLT_EPSILON here) apart, would
    // be split into that child forever.
    const float border = 1.1f;
    const float inside = std::nextafter(-border, 0.0f);
    ASSERT_EQ(inside + border, std::numeric_limits<float>::epsilon());

    auto result = std::async(std::launch::async, [&] {
        BHTree tree;
        tree.init({-border, -border}, {border, border}, 1.0f);
        const bool first = tree.insert(-border, 0.0f, 1.0f);
        const bool second = tree.insert(inside, 0.0f, 2.0f);
        std::vector<const BHNode*> bodies;
        int deepest = 0;
        collect(tree.root(), 0, bodies, deepest);
        EXPECT_TRUE(first && second);
        EXPECT_LE(deepest, BHTree::kMaxDepth);
        EXPECT_EQ(bodies.size(), 1u);
        if (bodies.size() == 1) {
            EXPECT_EQ(bodies[0]->mass, 3.0f);
            EXPECT_EQ(bodies[0]->x, -border);
        }
        tree.computeForce(0.0f, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(tree.root()->mass, 3.0f);
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "insertion did not end";
        // The insertion's thread cannot be stopped; leave without joining it.
        std::_Exit(1);
    }
    result.get();
}

TEST(BHTree, PointsOutsideTheRootLandOnItsBorder)
{
    BHTree tree;
    tree.init({-10.0f, -10.0f}, {10.0f, 10.0f}, 1.0f);
    ASSERT_TRUE(tree.insert(100.0f, 3.0f, 1.0f));
    ASSERT_NE(tree.root()->body, nullptr);
    EXPECT_EQ(tree.root()->body->x, 10.0f);
    EXPECT_EQ(tree.root()->body->y, 3.0f);
    ASSERT_TRUE(tree.insert(-4.0f, -1e9f, 1.0f));
    std::vector<const BHNode*> bodies;
    int deepest = 0;
    collect(tree.root(), 0, bodies, deepest);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(),
                            [](const BHNode* body) { return body->x == -4.0f && body->y == -10.0f; }));
}

TEST(BHQuad, ChildIndexesIncludingTheCentreLines)
{
    BHQuad* quad = BHQuad::create({0.0f, 0.0f}, {4.0f, 4.0f});
    const struct {
        float x, y;
        int index;
    } rows[] = {
        {1, 1, 0}, {3, 1, 1}, {1, 3, 2}, {3, 3, 3},  // inside each child
        {2, 2, 0},                                   // the centre itself
        {2, 1, 0}, {2, 3, 2}, {1, 2, 0}, {3, 2, 3},  // on a centre line
        {0, 0, 0}, {4, 4, 3}, {4, 0, 1}, {0, 4, 2},  // the corners belong
    };
    for (const auto& row : rows)
        EXPECT_EQ(quad->getQuadrant(row.x, row.y), row.index) << row.x << ", " << row.y;

    EngineLogRecorder log;
    EXPECT_EQ(quad->getQuadrant(4.5f, 1.0f), -1);
    EXPECT_EQ(quad->getQuadrant(std::nanf(""), 1.0f), -1);
    EXPECT_EQ(log.count("out of bounds [", "BHQuad"), 2u) << log.text();
    EXPECT_EQ(log.find("out of bounds [").level, OM3DLogLevelWarning);

    BHQuad* child = quad->createChild(1);
    EXPECT_EQ(child->minX, 2.0f);
    EXPECT_EQ(child->minY, 0.0f);
    EXPECT_EQ(child->maxX, 4.0f);
    EXPECT_EQ(child->maxY, 2.0f);
    EXPECT_EQ(child->centerOfMass, glm::vec2(3.0f, 1.0f));
    EXPECT_EQ(quad->createChild(4), nullptr);
    child->release();
    quad->release();

    // Infinite bounds have no centre to route by.
    const float inf = std::numeric_limits<float>::infinity();
    BHQuad* endless = BHQuad::create({-inf, -inf}, {inf, inf});
    EXPECT_EQ(endless->getQuadrant(1.0f, 2.0f), -1);
    const auto error = log.find("unable to get corner. center:[");
    EXPECT_EQ(error.level, OM3DLogLevelError) << log.text();
    EXPECT_NE(error.message.find("position:[1.000000, 2.000000]"), std::string::npos);
    endless->release();
}

TEST(BHTree, NaNBodiesAreRefusedAndTheTreeStaysUsable)
{
    EngineLogRecorder log;
    BHTree tree;
    tree.init({-10.0f, -10.0f}, {10.0f, 10.0f}, 1.0f);
    EXPECT_FALSE(tree.insert(std::nanf(""), 1.0f, 1.0f));  // into the empty root
    ASSERT_TRUE(tree.insert(2.0f, 0.0f, 1.0f));
    EXPECT_FALSE(tree.insert(1.0f, std::nanf(""), 1.0f));  // beside a body
    EXPECT_GE(log.count("out of bounds [", "BHQuad"), 2u) << log.text();
    const glm::vec2 force = tree.computeForce(-2.0f, 0.0f, 1.0f);
    EXPECT_NEAR(force.x, 1.0f / 16.0f, 1.0f / 16.0f * 0.006f);
    EXPECT_EQ(tree.centerOfMass(), glm::vec2(2.0f, 0.0f));
}

TEST(BHTree, EveryBodyAndQuadrantGoesBackToThePools)
{
    auto bodies = randomBodies(201, 10.0f, 5);
    BHTree tree;
    tree.init({-10.0f, -10.0f}, {10.0f, 10.0f}, 1.0f);
    insertAll(tree, bodies);
    tree.setBounds({-10.0f, -10.0f}, {10.0f, 10.0f});
    EXPECT_EQ(BHNode::poolSize(), bodies.size());
    const size_t pooledQuads = BHQuad::poolSize();

    // The same bodies again take their quadrants from the pool.
    insertAll(tree, bodies);
    EXPECT_EQ(BHNode::poolSize(), 0u);
    EXPECT_EQ(BHQuad::poolSize(), 0u);

    // With one body to spare in the pool, a refused insertion keeps none.
    EngineLogRecorder log;
    bodies.pop_back();
    tree.setBounds({-10.0f, -10.0f}, {10.0f, 10.0f});
    insertAll(tree, bodies);
    ASSERT_EQ(BHNode::poolSize(), 1u);
    EXPECT_FALSE(tree.insert(std::nanf(""), 0.0f, 1.0f));
    tree.setBounds({-10.0f, -10.0f}, {10.0f, 10.0f});
    EXPECT_EQ(BHNode::poolSize(), bodies.size() + 1);
    EXPECT_EQ(BHQuad::poolSize(), pooledQuads);
}

TEST(BHTree, DestroyingATreeEmptiesThePools)
{
    EngineLogRecorder log;
    {
        BHTree tree;
        tree.init({-10.0f, -10.0f}, {10.0f, 10.0f}, 1.0f);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(tree.insert(static_cast<float>(i) - 5.0f, 1.0f, 1.0f));
        tree.setBounds({-1.0f, -1.0f}, {1.0f, 1.0f});
        EXPECT_EQ(BHNode::poolSize(), 10u);
    }
    EXPECT_EQ(BHNode::poolSize(), 0u);
    EXPECT_EQ(BHQuad::poolSize(), 0u);
    const auto record = log.find("BHNode pool size");
    EXPECT_EQ(record.message, "BHNode pool size: 10, bytes:120");
    EXPECT_EQ(record.level, OM3DLogLevelDebug);
    EXPECT_EQ(record.tag, "BHNode");
}

} // namespace
} // namespace render3dtest
