// Helpers for the parts an object holds: each is freed through its own
// Free(), which keeps the library's reference counting in one place.
#pragma once

namespace OMKora2 {

// Frees a held part, if any, and clears the pointer.
template <typename T>
void release(T*& part)
{
    if (part)
        part->Free();
    part = nullptr;
}

} // namespace OMKora2
