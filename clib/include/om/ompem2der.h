/* Turns the certificates of a PEM text into DER blocks, one per call. */
#ifndef OM_OMPEM2DER_H
#define OM_OMPEM2DER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_pem2der om_pem2der;

/* Null with 207 in *errorptr (when given) for a text without a certificate
 * marker, or 12 when memory runs out. */
om_pem2der* om_pem2der_create(const char* pembuffer, size_t pembuflen, int* errorptr);
/* 0 with the next certificate's DER bytes (release with om_free); 204 when
 * no certificate is left; 214 for a begin marker without an end marker; the
 * Base64 decoder's code when the body does not decode. */
int om_pem2der_next(om_pem2der* context, unsigned char** bufferptr, size_t* buflenptr);
void om_pem2der_destroy(om_pem2der* context);

#ifdef __cplusplus
}
#endif

#endif
