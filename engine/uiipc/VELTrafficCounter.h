// VELTrafficCounter: the running totals of bytes through the tunnel.
//
// The active protocol reports its raw cumulative counters (in, out). The
// totals grow by the difference to the last report; a raw counter below the
// remembered one means the counter restarted (a new tunnel), so its whole new
// value is added. While connecting, a report only moves the baseline: the
// counters of a tunnel being built are not traffic the user sent.
//
// The engine loads the stored totals at start ("TrafficCounterIn",
// "TrafficCounterOut") and stores them after each change.
#pragma once

#include <cstdint>

class VELTrafficCounter {
public:
    // Sets the totals; both baselines start at 0.
    void load(int64_t totalIn, int64_t totalOut);
    // True when the totals were updated (not while connecting).
    bool report(uint64_t rawIn, uint64_t rawOut, bool connecting);
    // The tunnel is gone: the next tunnel's counters start from 0.
    void restartBaseline();

    int64_t totalIn() const { return m_totalIn; }
    int64_t totalOut() const { return m_totalOut; }
    // Both directions together, as clients see it.
    int64_t total() const;

private:
    static int64_t add(int64_t total, uint64_t raw, uint64_t baseline);

    int64_t m_totalIn = 0;
    int64_t m_totalOut = 0;
    uint64_t m_lastIn = 0;
    uint64_t m_lastOut = 0;
};
