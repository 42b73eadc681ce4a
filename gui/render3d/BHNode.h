// A body of the Barnes-Hut tree: a point with a mass. Bodies live in one
// process-wide pool (never destroyed, guarded by its recursive mutex), so a
// tree rebuilt on every layout step allocates none once the pool is warm.
#pragma once

#include <cstddef>

struct BHNode {
    float mass = 1.0f;
    float x = 0.0f;
    float y = 0.0f;

    // A body from the pool (allocated when the pool is empty) with these values.
    static BHNode* create(float x, float y, float mass);
    // Gives the body back to the pool; null is ignored.
    static void release(BHNode* node);
    // Logs the pool's size and deletes every pooled body.
    static void clearPool();
    // Bodies waiting in the pool.
    static size_t poolSize();
};
