/*
 * Answers the CPU feature bits, or zero while a process-wide switch, on at start, is off.
 */
#include "clib/omclm/frame/clmCpu.h"

#include <atomic>

namespace {

std::atomic<int> gAccelerated{1};

} // namespace

extern "C" {

unsigned clmCpuFeatures(void)
{
    return gAccelerated.load(std::memory_order_relaxed) ? om_cpu_features() : 0u;
}

int clmSetCpuAcceleration(int enabled)
{
    // Hands back the previous setting as 0 or 1, so a caller can restore it.
    return gAccelerated.exchange(enabled ? 1 : 0);
}

} // extern "C"
