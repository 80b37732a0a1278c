/*
 * libtessel: the bounds-checking functions of ISO C11 Annex K.
 *
 * A runtime-constraint violation never aborts the process and calls no
 * handler: the function returns non-zero and leaves the destination as the
 * standard prescribes. Error values are errno codes: EINVAL for a null
 * pointer, an overlap, an unterminated destination, %n or a null %s
 * argument; ERANGE for a size of zero (where the function forbids it), above
 * TESSEL_RSIZE_MAX, or too small for the result; EILSEQ for an encoding
 * error. The formatting functions return them negated.
 *
 * - memcpy_s, memmove_s: on a violation a destination that is non-null and
 *   not larger than TESSEL_RSIZE_MAX is zero-filled over destsz bytes.
 *   memcpy_s also refuses overlapping ranges. count 0 copies nothing.
 * - memset_s: never optimised away. When count > destsz the whole
 *   destination is filled and ERANGE returned.
 * - strcpy_s, strncpy_s, strcat_s, strncat_s: the result must fit with its
 *   terminator; otherwise, and on any violation, dest[0] = 0 (when dest is
 *   non-null and 0 < destsz <= TESSEL_RSIZE_MAX). Sources are read no
 *   further than the destination could hold. The strn* forms copy at most
 *   count characters and always terminate.
 * - vsnprintf_s: truncates to destsz - 1 characters and returns the length
 *   the whole result would have had, so the output is complete if and only
 *   if 0 <= result < destsz. Negative on a violation, with dest[0] = 0.
 * - sprintf_s: a result that does not fit is a violation: dest[0] = 0 and a
 *   negative return. Every other violation returns negative too (the
 *   standard returns 0 for some of them, which reads as an empty success).
 * - sscanf_s: %c, %s and %[ take, after the pointer, an rsize_t argument
 *   giving the capacity of the destination in characters (including the
 *   terminator for %s and %[); a suppressed (%*) conversion takes neither.
 *   A field that does not fit is a matching failure: the scan stops, the
 *   destination is emptied (dest[0] = 0 when the capacity is non-zero) and
 *   the items assigned so far are returned. EOF when input ends before the
 *   first conversion, and on a violation (null text, format or pointer
 *   argument, capacity above TESSEL_RSIZE_MAX). %n is accepted. Wide
 *   conversions (%lc, %ls, %l[) are not supported: they stop the scan.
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
int sscanf_s(const char *text, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
