/*
 * Reads monotonic time through one process-wide function pointer, loaded afresh on each call, so a
 * replaced source serves later readings; the atomic allows swapping while other threads read, but
 * orders no other memory.
 */
#include "clib/util/omclock.h"

#include <atomic>
#include <ctime>

namespace {

uint64_t systemMonotonic()
{
    struct timespec now;
    // CLOCK_MONOTONIC cannot fail with a valid pointer on Linux.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<om_clock_source> gSource{systemMonotonic};

} // namespace

extern "C" {

uint64_t om_clock_monotonic_ns(void)
{
    return gSource.load(std::memory_order_relaxed)();
}

void om_clock_set_monotonic_source(om_clock_source source)
{
    gSource.store(source ? source : systemMonotonic, std::memory_order_relaxed);
}

} // extern "C"
