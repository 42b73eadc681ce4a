#include "common/VELBackoffDelay.h"

#include <algorithm>

VELBackoffDelay::VELBackoffDelay()
{
    std::random_device device;
    m_random.seed(device());
}

int64_t VELBackoffDelay::delay()
{
    int64_t base = 0;
    // A large attempt count or step saturates at the maximum instead of
    // overflowing into a negative or tiny delay.
    if (__builtin_mul_overflow(static_cast<int64_t>(attemptCount), step, &base))
        base = maximum;
    int64_t result = std::min(maximum, base);
    if (jitterOn && jitterUpperBound > 0 && jitterLowerBound < jitterUpperBound) {
        std::uniform_int_distribution<int64_t> draw(jitterLowerBound, jitterUpperBound);
        result += draw(m_random);
    }
    return result;
}
