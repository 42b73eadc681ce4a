/* Bounded formatting and string duplication. Copies are released with
 * om_free. */
#ifndef OM_OMSTRING_H
#define OM_OMSTRING_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the length the complete output needs (negative on a format
 * error); the buffer is always terminated when size is above 0. */
int om_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int om_vsnprintf(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

char* om_strdup(const char* string);
/* At most n bytes, up to the first NUL, always terminated. */
char* om_strndup(const char* string, size_t n);
/* Only the ASCII capitals are lowered; other bytes, UTF-8 included, are kept. */
char* om_strdup_lowercase(const char* string);
char* om_strndup_lowercase(const char* string, size_t n);
/* Newly allocated formatted text, or null. */
char* om_strdupf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* om_vstrdupf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

#ifdef __cplusplus
}
#endif

#endif
