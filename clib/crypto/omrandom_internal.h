/* The random context's fields, for the module and its tests. */
#ifndef CLIB_CRYPTO_OMRANDOM_INTERNAL_H
#define CLIB_CRYPTO_OMRANDOM_INTERNAL_H

#include "om/omrandom.h"
#include "om/omsha256.h"

#define OM_RANDOM_POOL_SIZE 1024

struct om_random {
    om_sha256* mixer;
    size_t poolsize;
    unsigned char* pool;
    int seeded;
    size_t addpos;
    size_t readpos;
};

#endif
