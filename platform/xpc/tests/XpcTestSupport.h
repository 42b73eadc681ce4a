// Small helpers for the connection tests: a thread-safe record of what the
// handlers saw, with bounded waits (the test kit's journal under the names
// these tests use).
#pragma once

#include "tests/support/Journal.h"

#include <chrono>
#include <string>
#include <vector>

namespace XpcTest {

class Events : public testsupport::Journal {
public:
    // Waits (at most `limit`) until `count` events were recorded.
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        return waitForCount(count, limit);
    }
    std::vector<std::string> all() const { return entries(); }
};

}  // namespace XpcTest
