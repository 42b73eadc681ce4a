// VELBackoffDelay: a growing retry delay with random jitter.
//
// delay() = min(maximum, attemptCount × step) ms, plus, when jitter is on and
// jitterLowerBound < jitterUpperBound with the upper bound above 0, a whole
// number drawn uniformly from [jitterLowerBound, jitterUpperBound]. Holders
// compute the delay, then raise attemptCount, and set it back to 1 when their
// activity succeeds. A plain record: holders synchronise their own use.
#pragma once

#include <cstdint>
#include <random>

class VELBackoffDelay {
public:
    VELBackoffDelay();

    int64_t delay();

    int32_t attemptCount = 1;
    bool jitterOn = true;
    int64_t maximum = 120000;
    int64_t step = 5000;
    int64_t jitterLowerBound = 2000;
    int64_t jitterUpperBound = 12000;

private:
    std::mt19937 m_random;
};
