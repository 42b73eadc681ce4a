/* The processor extensions the module's algorithms use: the SHA-1 and
 * SHA-256 rounds, the AES rounds and the wide multiply-add of the
 * big-integer kernels. They are detected once; every algorithm keeps its
 * portable code, and the module setting below makes every call take it, so
 * the known-answer tests and the self-tests can run both forms. */
#ifndef OMCLM_FRAME_CLMCPU_H
#define OMCLM_FRAME_CLMCPU_H

#include "clib/crypto/omcpu.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CLM_CPU_SHA = OM_CPU_SHA, CLM_CPU_AES = OM_CPU_AES, CLM_CPU_MULX_ADX = OM_CPU_MULX_ADX,
       CLM_CPU_IFMA = OM_CPU_IFMA };

/* The extensions this processor has and the module may use now. */
unsigned clmCpuFeatures(void);
/* 1 (the default) lets the module use the extensions, 0 keeps it on its
 * portable code. Returns the setting it replaced. */
int clmSetCpuAcceleration(int enabled);

#ifdef __cplusplus
}
#endif

#endif
