// The one module context of the process (C++ side of the frame).
#pragma once

#include "clib/omclm/frame/clmModule.h"

#include <atomic>

namespace clm {

struct ModuleContext {
    std::atomic<int> state{OMCLM_STATE_UNINITIALIZED};
    std::atomic<int> fipsMode{0};
    std::atomic<int> errorCode{0};
    unsigned rsaBlindingFlags = 0;
    clmObjListEntry** objList = nullptr; // 997 bucket heads, under objListLock
    clmSyncObject moduleLock{PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, {}};
    clmSyncObject objListLock{};
    clmSyncObject prngLock{};
    clmSyncObject precompLock{};
};

ModuleContext& module();

} // namespace clm
