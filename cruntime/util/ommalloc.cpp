#include "cruntime/util/ommallocfail_internal.h"
#include "om/ommemory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// -1 until the first allocation looks at the environment, then 0 or 1.
std::atomic<int> gFailMode{-1};

bool failModeOn()
{
    int mode = gFailMode.load(std::memory_order_acquire);
    if (mode < 0) {
        // Failure injection is for test runs: a set-id program (secure_getenv)
        // takes no such switch from its user.
        mode = ::secure_getenv("OMMALLOC_FAILMODE") ? 1 : 0;
        int unknown = -1;
        if (gFailMode.compare_exchange_strong(unknown, mode) && mode == 1)
            std::fprintf(stderr, "OMMALLOC_FAILMODE enabled!\n");
        mode = gFailMode.load(std::memory_order_acquire);
    }
    return mode == 1;
}

} // namespace

extern "C" {

void* om_malloc(size_t size)
{
    if (failModeOn())
        return om_mallocfail_malloc(size);
    return std::malloc(size);
}

void* om_calloc(size_t count, size_t size)
{
    if (failModeOn())
        return om_mallocfail_calloc(count, size);
    return std::calloc(count, size);
}

void* om_cmalloc(size_t size)
{
    if (failModeOn())
        return om_mallocfail_calloc(1, size);
    return std::calloc(1, size);
}

void* om_realloc(void* memory, size_t size)
{
    // realloc(p, 0) may free the block and return null; callers expect a live block.
    return std::realloc(memory, size == 0 ? 1 : size);
}

void om_free(void* memory)
{
    std::free(memory);
}

void* om_malloc_uninit(void)
{
    return om_mallocfail_uninit();
}

} // extern "C"

void om_mallocfail_reset_mode_for_testing()
{
    gFailMode.store(-1);
}
