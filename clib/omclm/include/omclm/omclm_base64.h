/* Base64 (RFC 4648 alphabet, "=" padding) with optional line breaks on
 * output and a lenient decoder that skips NUL, LF, CR and "*". Plain
 * functions: they need no module initialisation.
 *
 * Output lengths are in-out: in, the room at dst; out, the length written
 * (the encoder counts the terminating NUL) or needed. A null dst with room 0
 * answers 1070 with the needed length; too little room answers 1004 with the
 * needed length. Failures write nothing to dst. */
#ifndef OMCLM_BASE64_H
#define OMCLM_BASE64_H

#include "omclm/omclm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The room the text of n bytes needs with its NUL (0 for n = 0). 1001 for a
 * null out; 1004 when the length does not fit in 32 bits. */
int omclm_GetBase64Length(unsigned n, unsigned* out, unsigned lineLen, int crlf);
/* A break (CR LF when crlf, else LF) follows every lineLen-th character but
 * the last; lineLen 0 writes one line. */
int omclm_EncodeBase64(const unsigned char* data, unsigned n, char* dst, unsigned* dstLen, unsigned lineLen,
                       int crlf);
/* 1002 for an empty text, 1015 for one of 1 to 3 bytes, 1025 for an invalid
 * one. */
int omclm_DecodeBase64(const unsigned char* src, unsigned srcLen, unsigned char* dst, unsigned* dstLen);

#ifdef __cplusplus
}
#endif

#endif
