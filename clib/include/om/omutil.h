/* Text and number utilities of the C library: Base64 and hexadecimal,
 * range-limited conversions, 64-bit integers to and from decimal text and
 * bounded string functions. Functions that hand out memory allocate it with
 * the runtime's allocators (release with om_free); on a failure their output
 * pointers are null and their lengths 0. Codes are OM_ERROR_ values. */
#ifndef OM_OMUTIL_H
#define OM_OMUTIL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest unsigned int and size_t. */
unsigned int om_limit_max_unsigned_int(void);
size_t om_limit_max_size_t(void);

/* Padded Base64 without line breaks; an empty input gives an empty text. */
char* om_base64_encode(const void* buf, size_t len);
/* Whitespace (TAB, LF, VT, FF, CR, SPACE) is skipped anywhere; padding is
 * optional, at most two '=' and nothing but whitespace after them. The
 * result is NUL-terminated after its length. */
int om_base64_decode(unsigned char** destptr, size_t* destlenptr, const char* source, size_t len);

/* Lower-case hexadecimal text of the bytes. */
char* om_bin2hex(const void* buf, size_t length);
/* An even number of digits of either case: 214 for an odd length, 34 for a
 * character that is no digit. The bytes are NUL-terminated after their
 * length. */
int om_hex2bin(const char* hexstring, unsigned char** destptr, size_t* destlenptr);

/* Stores the value, or 4294967295 and returns 1 when it is larger. */
int om_convert_uint_from_size_t_and_limit(unsigned int* destptr, size_t src);
/* Rounds half away from zero (2.5 gives 3, -2.5 gives -3); values outside
 * the 64-bit range saturate, NaN gives 0. */
int64_t om_convert_i64_from_double_round(double value);
void om_convert_cstr_from_custr(const char** destptr, const unsigned char* src);

/* Decimal text of the value, or null. */
char* om_i64tostr(int64_t value);
/* Leading whitespace, one optional sign, decimal digits: 0; 209 without a
 * digit; 34 outside the signed 64-bit range; 214 when other characters
 * follow the digits (the value read so far is stored). */
int om_strtoi64(const char* str, int64_t* out);

/* A copy of len bytes (one byte is allocated for 0), or null. */
void* om_memdup(const void* memory, size_t len);

/* Byte comparisons after tolower, like strcmp and strncmp. */
int om_strcasecmp(const char* s1, const char* s2);
int om_strncasecmp(const char* s1, const char* s2, size_t len);
/* Looks at exactly count bytes; a NUL does not end the search. */
const char* om_strnchr(const char* string, size_t count, int character);
/* Copies at most n - 1 bytes and always terminates (n = 0 writes nothing). */
char* om_strncpy(char* dest, const char* src, size_t n);
/* Narrows the counted string by the whitespace at both ends, without
 * writing to it; returns the new length. */
size_t om_strptrstrip(const char** strptr, size_t* strlenptr);

#ifdef __cplusplus
}
#endif

#endif
