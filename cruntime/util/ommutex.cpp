// Wraps a default pthread mutex in a heap object; creation reports failure as null, while errors
// in the other calls are asserted.
#define OM_ASSERT_SOURCE "util/ommutex"
#include "cruntime/util/omassert.h"
#include "om/ommutex.h"

#include <cstdlib>
#include <pthread.h>

struct om_mutex {
    pthread_mutex_t mutex;
};

extern "C" {

om_mutex* om_mutex_create(void)
{
    auto* ommutex = static_cast<om_mutex*>(std::calloc(1, sizeof(om_mutex)));
    if (!ommutex)
        return nullptr;
    // The memory is released here because a failed initialisation leaves no mutex to destroy.
    if (pthread_mutex_init(&ommutex->mutex, nullptr) != 0) {
        std::free(ommutex);
        return nullptr;
    }
    return ommutex;
}

// The mutex must be unlocked and no longer used by any thread.
void om_mutex_destroy(om_mutex* ommutex)
{
    OM_ASSERT(ommutex != NULL);
    int err = pthread_mutex_destroy(&ommutex->mutex);
    OM_ASSERT(err == 0);
    std::free(ommutex);
}

int om_mutex_lock(om_mutex* ommutex)
{
    OM_ASSERT(ommutex != NULL);
    int err = pthread_mutex_lock(&ommutex->mutex);
    OM_ASSERT(err == 0);
    return 0;
}

int om_mutex_unlock(om_mutex* ommutex)
{
    OM_ASSERT(ommutex != NULL);
    int err = pthread_mutex_unlock(&ommutex->mutex);
    OM_ASSERT(err == 0);
    return 0;
}

} // extern "C"
