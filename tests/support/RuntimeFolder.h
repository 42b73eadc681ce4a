// A runtime folder (XDG_RUNTIME_DIR) for a Qt application that the test
// program makes itself. Without one, Qt makes /tmp/runtime-<user> on the
// application's start and leaves it there after the test. Call it before
// the application is made; the folder lives as long as the program and goes
// at its exit. A folder the environment names already is used as it is.
#pragma once

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace testsupport {

inline void ensureRuntimeFolder()
{
    static const std::unique_ptr<TempDir> folder = []() -> std::unique_ptr<TempDir> {
        if (std::getenv("XDG_RUNTIME_DIR"))
            return nullptr;
        auto made = std::make_unique<TempDir>("omvpn-runtime");
        // Qt takes only a folder of the user's own that nobody else reads.
        ::chmod(made->path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", made->path().c_str(), 1);
        return made;
    }();
}

} // namespace testsupport
