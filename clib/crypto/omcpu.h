/* The processor's instruction-set extensions that the hashes, AES and the
 * big-integer kernels can use, asked once through cpuid. Every caller keeps
 * a portable path for processors (and builds) without them. */
#ifndef CLIB_CRYPTO_OMCPU_H
#define CLIB_CRYPTO_OMCPU_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    OM_CPU_SHA = 1,      /* SHA-1 and SHA-256 rounds (with SSSE3 and SSE4.1) */
    OM_CPU_AES = 2,      /* AES rounds (with SSSE3) */
    OM_CPU_MULX_ADX = 4, /* flag-free multiply and the two carry chains */
    OM_CPU_IFMA = 8      /* 52-bit multiply-add on 512-bit vectors, with the
                          * system saving the vector state */
};

/* The bits above that this processor has; 0 on other architectures. */
unsigned om_cpu_features(void);

#ifdef __cplusplus
}
#endif

#endif
