// Trees on different threads share the process-wide pools of bodies and
// quadrants and the generator of the push between merged bodies; run under
// ThreadSanitizer too.
#include "gui/render3d/BHNode.h"
#include "gui/render3d/BHQuad.h"
#include "gui/render3d/BHTree.h"
#include "gui/render3d/OM3DLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(BHTreeConcurrency, TreesOnTwoThreadsShareThePools)
{
    om3dLogLevel = OM3DLogLevelWarning;
    auto work = [](unsigned seed, bool& finite) {
        std::mt19937 generator(seed);
        std::uniform_real_distribution<float> position(-50.0f, 50.0f);
        BHTree tree;
        tree.init({-50.0f, -50.0f}, {50.0f, 50.0f}, 1.0f);
        for (int round = 0; round < 30; ++round) {
            tree.setBounds({-50.0f, -50.0f}, {50.0f, 50.0f});
            std::vector<glm::vec2> points;
            for (int i = 0; i < 300; ++i) {
                points.push_back({position(generator), position(generator)});
                EXPECT_TRUE(tree.insert(points.back().x, points.back().y, 1.0f));
                // Every tenth body a second time: merged bodies push at random.
                if (i % 10 == 0) {
                    EXPECT_TRUE(tree.insert(points.back().x, points.back().y, 1.0f));
                }
            }
            for (const glm::vec2& point : points) {
                const glm::vec2 force = tree.computeForce(point.x, point.y, 1.0f);
                finite = finite && std::isfinite(force.x) && std::isfinite(force.y);
            }
        }
    };
    bool finiteA = true;
    bool finiteB = true;
    std::thread a(work, 1u, std::ref(finiteA));
    std::thread b(work, 2u, std::ref(finiteB));
    a.join();
    b.join();
    EXPECT_TRUE(finiteA && finiteB);
    // Both trees are gone and emptied the pools on their way out.
    EXPECT_EQ(BHNode::poolSize(), 0u);
    EXPECT_EQ(BHQuad::poolSize(), 0u);
}

} // namespace
