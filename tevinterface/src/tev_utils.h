/*
 * String and number helpers used by the core instead of the C library.
 *
 * All work on NUL-terminated strings of 8-bit characters, allocate nothing
 * and keep no state. Character classes are plain ASCII, independent of any
 * locale. A missing argument is reported through BaseFunc_DebugOut (info id
 * 0, "[ERROR] <function>: Invalid args.") and yields the failure value.
 */
#ifndef TEV_UTILS_H
#define TEV_UTILS_H

#include "sdbupdate.h"

extern "C" {
/* Class tests: 1 or 0; values outside 0..0xFF are never members. */
OST_INT32 RUV_Isspace(OST_INT32 ch); /* space, tab, CR, LF (not VT, FF) */
OST_INT32 RUV_Isdigit(OST_INT32 ch);
OST_INT32 RUV_Isalpha(OST_INT32 ch);
OST_INT32 RUV_Isupper(OST_INT32 ch);

/* First byte equal to ucFind (0 finds the terminator), or null. */
OST_INT8 *RUV_Strchr(OST_INT8 *pcSrc, OST_UINT8 ucFind);
/* Last byte equal to ucFind; null for an empty pcSrc whatever ucFind is. */
OST_INT8 *RUV_Strrchr(OST_INT8 *pcSrc, OST_UINT8 ucFind);
/* Where pcFind first occurs in pcSrc. Empty needles match at once, except in
 * an empty haystack, which holds nothing. */
OST_INT8 *RUV_Strstr(OST_INT8 *pcSrc, OST_INT8 *pcFind);
/* Length of the leading run of bytes from pcAccept into *pIndex; 1, or 0
 * on invalid arguments. */
OST_UINT32 RUV_Strspn(OST_INT8 *pcSrc, OST_INT8 *pcAccept, OST_UINT32 *pIndex);
OST_INT8 *RUV_Strpbrk(OST_INT8 *pcSrc, OST_INT8 *pcAccept);
/* Tokenizer with the cursor in the caller's *ppcSrc; no empty tokens. The
 * cursor becomes null after the last token. */
OST_INT8 *RUV_Strtok(OST_INT8 **ppcSrc, OST_INT8 *pcSeps);
/* Compares at most count bytes as unsigned values; 65535 on invalid arguments. */
OST_INT32 RUV_StrncmpOther(OST_INT8 *first, OST_INT8 *last, OST_INT32 count);
OST_INT8 *RUV_Strupr(OST_INT8 *pcSrc);
OST_INT8 *RUV_StrLower(OST_INT8 *pcSrc);
/* Decimal text to integer, modulo 2^32, no overflow detection. */
OST_INT32 RUV_Atoi(OST_INT8 *pcSrc);
/* value in radix 2..36 (capitals), minus sign only for negative values.
 * str needs room for a sign, up to 32 digits and the terminator. */
OST_INT8 *RUV_Itoa(OST_INT32 value, OST_INT8 *str, OST_UINT32 radix);
/* Text to a saturated signed 32-bit value, delivered in the low 32 bits
 * (sign-extended). endptr and *endptr must be non-null on entry. */
OST_ULONG RUV_Strtol(const OST_INT8 *nptr, OST_INT8 **endptr, OST_INT32 base);
/* Parses a decimal floating-point number; scan_end receives where parsing
 * stopped, so it (and *scan_end) must be valid pointers. */
OST_DOUBLE RUV_Strtod(const OST_INT8 *str, OST_INT8 **scan_end);
/* Strips leading and trailing white space and double quotes in place; 0, or
 * 1 on invalid arguments. */
OST_INT32 RUV_TrimString(OST_INT8 *pcTrimString);
}

#endif
