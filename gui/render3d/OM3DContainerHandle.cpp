#include "gui/render3d/OM3DContainerHandle.h"

#include <stdexcept>

glm::mat4& OM3DContainerHandle::get() const
{
    const auto owner = container.lock();
    if (!owner || index < 0 || static_cast<uint64_t>(index) >= owner->size())
        throw std::out_of_range("OM3DContainerHandle: no slot " + std::to_string(index));
    // The array lives on with its owner; the reference stays valid while it does.
    return (*owner)[static_cast<size_t>(index)];
}

bool OM3DContainerHandle::valid() const
{
    const auto owner = container.lock();
    return owner && index >= 0 && static_cast<uint64_t>(index) < owner->size();
}
