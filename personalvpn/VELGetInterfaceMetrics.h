// VELGetInterfaceMetrics: the sent and received byte counters of one network
// interface, for the engine's traffic report of the tunnel interface.
//
// Returns 0 on success, with the output (sent) counter in *sent and the input
// (received) counter in *received; both are left untouched when no interface
// of that name is listed. Returns -1 with the errno in *error when the
// interface list cannot be read, and 12 with ENOMEM in *error when memory for
// the list is short. Null output pointers are skipped.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int VELGetInterfaceMetrics(const char* name, uint64_t* sent,
                                                                   uint64_t* received, int* error);

#ifdef __cplusplus
}
#endif
