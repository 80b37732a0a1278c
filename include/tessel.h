/*
 * libtessel: the bounds-checking functions of ISO C11 Annex K.
 *
 * A runtime-constraint violation never aborts the process: the function
 * returns non-zero (a negative value for the formatting functions) and
 * leaves the destination as the standard prescribes (emptied or zero-filled
 * where it can be written safely).
 */
#ifndef TESSEL_H
#define TESSEL_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TESSEL_ERRNO_T_DEFINED
#define TESSEL_ERRNO_T_DEFINED
typedef int errno_t;
typedef size_t rsize_t;
#endif

/* Largest size accepted as an object size; larger values are violations. */
#define TESSEL_RSIZE_MAX ((rsize_t)(~(size_t)0 >> 1))

errno_t memcpy_s(void *dest, rsize_t destsz, const void *src, rsize_t count);
errno_t memmove_s(void *dest, rsize_t destsz, const void *src, rsize_t count);
errno_t memset_s(void *dest, rsize_t destsz, int ch, rsize_t count);
errno_t strcpy_s(char *dest, rsize_t destsz, const char *src);
errno_t strncpy_s(char *dest, rsize_t destsz, const char *src, rsize_t count);
errno_t strcat_s(char *dest, rsize_t destsz, const char *src);
errno_t strncat_s(char *dest, rsize_t destsz, const char *src, rsize_t count);
int sprintf_s(char *dest, rsize_t destsz, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf_s(char *dest, rsize_t destsz, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
/* %s, %c and %[ take a following rsize_t argument: the capacity of the
 * destination in characters (including the terminator for %s and %[). */
int sscanf_s(const char *text, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
