// A quadrant of the Barnes-Hut tree: a box split on demand into four
// children around its centre, holding either one body (a leaf) or the bodies
// routed into its children, with the total mass and centre of mass of all of
// them once computeMassDistribution has run. Quadrants come from one
// process-wide pool like the bodies (BHNode).
//
// Children by index, for a point (x, y) and the centre (cx, cy):
//   0: x <= cx, y <= cy    1: x >= cx, y <= cy
//   2: x <= cx, y >= cy    3: x >= cx, y >= cy
// A point on a centre line takes the first of 0, 2, 3, 1 that holds.
#pragma once

#include <glm/vec2.hpp>

#include <cstddef>

struct BHNode;

struct BHQuad {
    BHQuad* children[4] = {nullptr, nullptr, nullptr, nullptr};
    int count = 0;
    glm::vec2 center{0.0f, 0.0f};
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = 0.0f;
    float maxY = 0.0f;
    glm::vec2 centerOfMass{0.0f, 0.0f};
    float mass = 0.0f;
    BHNode* body = nullptr;

    // An empty quadrant from the pool with these bounds.
    static BHQuad* create(const glm::vec2& minCorner, const glm::vec2& maxCorner);
    // Deletes every pooled quadrant.
    static void clearPool();
    static size_t poolSize();

    // Gives the children (recursively) and the body back to their pools, then
    // this quadrant.
    void release();
    // Gives the children (recursively) and the body back; the quadrant stays.
    void releaseChildren();

    // The child index of the point, or -1 (logged) when it lies outside the
    // bounds (a NaN coordinate counts as outside) or fits no child.
    int getQuadrant(float x, float y) const;
    // A new quadrant with the bounds of child `index`; null for another index.
    BHQuad* createChild(int index) const;

    // Masses and centres of mass of this quadrant and all below it.
    void computeMassDistribution();
    // Adds the force that the bodies of this quadrant exert on the point:
    // towards them, falling off with the square of the distance. A quadrant
    // seen at width / distance <= theta counts as one body.
    void accumulateForce(float x, float y, float ownMass, float theta, glm::vec2& force) const;
};
