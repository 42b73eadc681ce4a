/*
 * Builds, recycles and evaluates the quadrants of a Barnes-Hut tree. A quadrant comes out of a
 * shared, locked pool with its fields reset, and releasing one sends its whole subtree back. Point
 * lookup and child creation agree on one numbering, so a body routed to a child lies within that
 * child's bounds. After bodies change, computeMassDistribution has to run before accumulateForce,
 * which only reads the masses and centres stored by that pass.
 */
#include "gui/render3d/BHQuad.h"

#include "gui/render3d/BHFastDistance.h"
#include "gui/render3d/BHNode.h"
#include "gui/render3d/LockedPointerList.h"
#include "gui/render3d/OM3DLog.h"

#include <cfloat>
#include <mutex>
#include <random>

namespace {

using BHQuadPool = LockedPointerList<BHQuad>;

// Made on first use and never destroyed, like the body pool.
BHQuadPool& quadPool()
{
    static BHQuadPool* const instance = new BHQuadPool();
    return *instance;
}

// Two numbers in [-0.5, 0.5) from one process-wide generator, seeded once
// from the system's random source. Trees on different threads share it, so
// it is drawn under a lock.
glm::vec2 drawJitter()
{
    static std::mutex mutex;
    static std::minstd_rand generator = [] {
        std::random_device device("/dev/urandom");
        // The divisor is the modulus of minstd_rand. A multiplicative generator started at 0 would
        // stay at 0, so 1 takes its place.
        auto seed = static_cast<std::minstd_rand::result_type>(device() % 2147483647u);
        return std::minstd_rand(seed == 0 ? 1 : seed);
    }();
    std::uniform_real_distribution<float> spread(-0.5f, 0.5f);
    std::lock_guard<std::mutex> lock(mutex);
    const float jx = spread(generator);
    const float jy = spread(generator);
    return {jx, jy};
}

} // namespace

BHQuad* BHQuad::create(const glm::vec2& minCorner, const glm::vec2& maxCorner)
{
    BHQuad* quad = quadPool().pop();
    if (!quad)
        quad = new BHQuad();
    // A recycled quadrant still carries the count, bounds and mass of its last use, so they are
    // all set again here.
    for (auto& child : quad->children)
        child = nullptr;
    quad->count = 0;
    quad->body = nullptr;
    quad->minX = minCorner.x;
    quad->minY = minCorner.y;
    quad->maxX = maxCorner.x;
    quad->maxY = maxCorner.y;
    quad->center = {(minCorner.x + maxCorner.x) * 0.5f, (minCorner.y + maxCorner.y) * 0.5f};
    quad->centerOfMass = quad->center;
    quad->mass = 0.0f;
    return quad;
}

void BHQuad::clearPool()
{
    quadPool().deleteAll();
}

size_t BHQuad::poolSize()
{
    return quadPool().size();
}

void BHQuad::release()
{
    // The children go back first, while this quadrant still holds them. After the push another
    // thread may pop it, so nothing may touch it from then on.
    releaseChildren();
    quadPool().push(this);
}

void BHQuad::releaseChildren()
{
    for (auto& child : children) {
        if (!child)
            continue;
        child->release();
        child = nullptr;
    }
    BHNode::release(body);
    body = nullptr;
}

int BHQuad::getQuadrant(float x, float y) const
{
    // Written so that a NaN fails every test and counts as outside.
    if (!(x >= minX && x <= maxX && y >= minY && y <= maxY)) {
        OM3DLogWarning("BHQuad", "out of bounds [%f, %f]", static_cast<double>(x), static_cast<double>(y));
        return -1;
    }
    const float cx = center.x;
    const float cy = center.y;
    // The order of the tests settles ties: with the centre at (4, 4), the point (4, 4) gives 0,
    // (4, 6) gives 2 and (6, 4) gives 3.
    if (x <= cx && y <= cy)
        return 0;
    if (x <= cx && y >= cy)
        return 2;
    if (x >= cx && y >= cy)
        return 3;
    if (x >= cx && y <= cy)
        return 1;
    // Only a NaN centre (bounds at infinity) gets here.
    OM3DLogError("BHQuad", "unable to get corner. center:[%f, %f], position:[%f, %f]", static_cast<double>(cx),
                 static_cast<double>(cy), static_cast<double>(x), static_cast<double>(y));
    return -1;
}

BHQuad* BHQuad::createChild(int index) const
{
    // Bit 0 of the index picks the half with larger x, bit 1 the half with larger y. A box from
    // (0, 0) to (8, 8) gives child 1 the bounds (4, 0) to (8, 4).
    switch (index) {
    case 0:
        return create({minX, minY}, {center.x, center.y});
    case 1:
        return create({center.x, minY}, {maxX, center.y});
    case 2:
        return create({minX, center.y}, {center.x, maxY});
    case 3:
        return create({center.x, center.y}, {maxX, maxY});
    default:
        return nullptr;
    }
}

void BHQuad::computeMassDistribution()
{
    if (count == 0) {
        mass = 0.0f;
        centerOfMass = center;
        return;
    }
    if (count == 1 && body) {
        mass = body->mass;
        centerOfMass = {body->x, body->y};
        return;
    }
    mass = 0.0f;
    glm::vec2 weighted{0.0f, 0.0f};
    // Each child must be finished before it is weighted in. Masses 1 at x = 0 and 3 at x = 4 sum
    // to 4 with a weighted 12, which puts the centre at x = 3.
    for (BHQuad* child : children) {
        if (!child)
            continue;
        child->computeMassDistribution();
        mass += child->mass;
        weighted += child->mass * child->centerOfMass;
    }
    // The epsilon keeps a total mass of zero from dividing by zero.
    centerOfMass = weighted / (mass != 0.0f ? mass : FLT_EPSILON);
}

void BHQuad::accumulateForce(float x, float y, float ownMass, float theta, glm::vec2& force) const
{
    const glm::vec2 d{centerOfMass.x - x, centerOfMass.y - y};
    float dist = bhFastDistance(d.x * d.x + d.y * d.y);
    if (dist < FLT_EPSILON)
        dist = 0.0f;
    float d3 = dist * dist * dist;
    if (d3 == 0.0f)
        d3 = FLT_EPSILON;

    if (count == 1) {
        if (dist <= FLT_EPSILON) {
            // The querying body itself adds nothing; bodies merged at this
            // spot push it in a random direction.
            const float excess = mass - ownMass;
            if (excess != 0.0f)
                force += excess * (centerOfMass + drawJitter());
        } else {
            // d / d3 is the unit direction over the squared distance: mass 8 at d = (2, 0) gives 8
            // * 2 / 8 = 2, the same as 8 / 2².
            force += mass * d / d3;
        }
        return;
    }
    // A box 10 wide seen from 20 away has the ratio 0.5: theta 0.5 takes it as one body, theta 0.4
    // goes down into its children.
    if (dist != 0.0f && theta >= (maxX - minX) / dist) {
        force += mass * d / d3;
        return;
    }
    for (const BHQuad* child : children) {
        if (child)
            child->accumulateForce(x, y, ownMass, theta, force);
    }
}
