// The bounded wait as a GoogleTest assertion, so a failure says which
// condition did not come true instead of only "false".
#pragma once

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The same wait as an assertion whose failure says what did not happen:
//   ASSERT_TRUE(eventually("the engine's socket appears", [&] { ... }, 20s));
inline ::testing::AssertionResult eventually(const std::string& what, const std::function<bool()>& condition,
                                             std::chrono::milliseconds limit,
                                             std::chrono::milliseconds interval = std::chrono::milliseconds(10))
{
    if (waitUntil(condition, limit, interval))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": not within " << limit.count() << " ms";
}

} // namespace testsupport
