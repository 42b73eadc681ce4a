// A slot in a shared array of 4x4 matrices: a sprite renderer's per-instance
// model matrices, or a node's own one-matrix array. The handle holds the
// array weakly, so a slot whose owner has gone is told apart from a live one.
#pragma once

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <memory>
#include <vector>

class OM3DContainerHandle {
public:
    using Container = std::vector<glm::mat4>;

    OM3DContainerHandle() = default;
    OM3DContainerHandle(int64_t slot, std::weak_ptr<Container> owner) : index(slot), container(std::move(owner)) {}

    // The matrix in the slot. Throws std::out_of_range when the index is not
    // inside the array or the array no longer exists: callers on the render
    // thread ask valid() first.
    glm::mat4& get() const;
    // Whether get() would find the slot.
    bool valid() const;

    int64_t index = -1;
    std::weak_ptr<Container> container;
};
