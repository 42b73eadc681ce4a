/* A small ASN.1 DER encoder and decoder for the elements the key formats
 * and signature encodings need: INTEGER, BIT STRING, OCTET STRING, NULL,
 * OBJECT IDENTIFIER and SEQUENCE.
 *
 * Encoders build one element into a heap encoding (DER_FreeDEREncoding).
 * Decoders read the element at p from at most len bytes and never read
 * beyond them; a damaged element gives 1024. SEQUENCE splits its content
 * into copies of its elements (DER_FreeDERDecoding). */
#ifndef OMCLM_DER_H
#define OMCLM_DER_H

#include "omclm/omclm_bigint.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DEREncoding {
    uint32_t length; /* tag, length field and content */
    unsigned char* data;
} DEREncoding;

typedef struct DERDecoding {
    uint32_t count;
    unsigned char** elements; /* each a complete element */
    uint32_t* lengths;
} DERDecoding;

int DER_EncodeInteger(DEREncoding** out, int value);
/* Non-negative values only (1003 otherwise). */
int DER_EncodeBigInteger(DEREncoding** out, const OmclmBigInt* n);
int DER_EncodeBitString(DEREncoding** out, const unsigned char* bytes, unsigned bitCount);
int DER_EncodeOctetString(DEREncoding** out, const unsigned char* bytes, unsigned len);
int DER_EncodeNULL(DEREncoding** out);
int DER_EncodeOID(DEREncoding** out, const unsigned* arcs, unsigned count);
/* The items stay the caller's. */
int DER_EncodeSequence(DEREncoding** out, DEREncoding** items, unsigned count);
void DER_FreeDEREncoding(DEREncoding* enc);

int DER_DecodeInteger(const unsigned char* p, unsigned len, int* value);
/* 1003 for a negative INTEGER. */
int DER_DecodeBigInteger(const unsigned char* p, unsigned len, OmclmBigInt* n);
int DER_DecodeBitString(const unsigned char* p, unsigned len, unsigned char** bytes, unsigned* bitCount);
int DER_DecodeOctetString(const unsigned char* p, unsigned len, unsigned char** bytes, unsigned* dataLen);
/* The arcs are released with omclm_free; contentLen may be null. */
int DER_DecodeOID(const unsigned char* p, unsigned len, unsigned** arcs, unsigned* count, unsigned* contentLen);
int DER_DecodeSequence(const unsigned char* p, unsigned len, DERDecoding** list, unsigned* contentLen);
void DER_FreeDERDecoding(DERDecoding* list);

#ifdef __cplusplus
}
#endif

#endif
