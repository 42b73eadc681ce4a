// VELIpSecReconnectBackoff: how long the IKEv2 protocol waits before it asks
// the agent for another connect while the engine stays in "connecting".
//
// Fresh (no reconnect started since the last sleep): the wait is a random
// whole number of seconds in [15, 25], so many machines woken by the same
// network change do not all reconnect at once. After the first reconnect was
// started each wait is the previous one plus 10 s, at most 60 s. Only sleep
// makes it fresh again.
//
// The random source is a seam: by default one process-wide Mersenne Twister,
// seeded once from the system's random device, drawn under a lock. A plain
// record otherwise: its holder uses it from one thread.
#pragma once

#include <cstdint>
#include <functional>

class VELIpSecReconnectBackoff {
public:
    static constexpr int32_t kFirstWaitMin = 15;
    static constexpr int32_t kFirstWaitMax = 25;
    static constexpr int32_t kStepSeconds = 10;
    static constexpr int32_t kMaxWaitSeconds = 60;

    // Draws a whole number from [min, max].
    using RandomSource = std::function<int32_t(int32_t min, int32_t max)>;

    explicit VELIpSecReconnectBackoff(RandomSource random = processRandom());

    // Chooses the next wait in seconds and remembers it.
    int32_t nextWaitSeconds();
    // A reconnect was started: from now on the waits grow. A counter at its
    // maximum starts over at 1, never at 0, so it never looks fresh again.
    void reconnectStarted();
    // Sleep: fresh again.
    void reset();

    uint64_t attempts() const { return m_attempts; }
    int32_t waitSeconds() const { return m_waitSeconds; }

    // The process-wide generator behind the default source.
    static RandomSource processRandom();

private:
    RandomSource m_random;
    uint64_t m_attempts = 0;
    int32_t m_waitSeconds = kMaxWaitSeconds;
};
