/*
 * Multi-precision arithmetic on arrays of 32-bit digits, least significant
 * digit first, the one RSA is built on. Numbers live in fixed arrays on the
 * caller's stack (65 digits, products 130, division 131); nothing is
 * allocated.
 */
#ifndef TEV_BIGNUM_H
#define TEV_BIGNUM_H

#include "sdbupdate.h"

#define RUV_RSA_MAX_DIGITS 65 /* a 2048-bit modulus and one spare digit */
#define RUV_RSA_MOD_DIGITS 64

extern "C" {
/* Digit arithmetic. Counts of digits are the caller's. */
OST_UINT32 RUV_DigitDecode(OST_UINT32 *a, OST_UINT32 digits, const OST_UINT8 *b, OST_UINT32 len);
void RUV_DigitEncode(OST_UINT8 *a, OST_UINT32 len, const OST_UINT32 *b, OST_UINT32 digits);
OST_UINT32 RUV_GetDigitsLen(const OST_UINT32 *a, OST_UINT32 digits);
OST_UINT32 RUV_GetBitsNum(OST_UINT32 a);
void RUV_IntMemset(OST_UINT32 *a, OST_UINT32 value, OST_UINT32 digits);
void RUV_IntMemcpy(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 digits);
OST_INT32 RUV_IntMemrcmp(const OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 digits);
/* Type 0 adds, type 1 subtracts c from b into a; returns what carries out. */
OST_UINT32 RUV_GetDigitalCodeSumDiff(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                                     OST_UINT32 digits, OST_UINT32 type);
/* a = b << bits (type 0) or b >> bits (type 1), bits 0..31; the bits shifted out. */
OST_UINT32 RUV_GetShiftDigitalCode(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 bits,
                                   OST_UINT32 digits, OST_UINT32 type);
void RUV_GetDigitProduct(OST_UINT32 *a /* 2 digits */, OST_UINT32 b, OST_UINT32 c);
OST_UINT32 RUV_GetDigitQuotient(const OST_UINT32 *b /* 2 digits */, OST_UINT32 c);
/* a = b + c * d (type 0) or b - c * d (type 1) for one digit c. */
OST_UINT32 RUV_GetDigitalMult(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 c, const OST_UINT32 *d,
                              OST_UINT32 digits, OST_UINT32 type);
/* a (2 * digits) = b * c. */
void RUV_GetDigitalCodeProduct(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                               OST_UINT32 digits);
/* a (cDigits) = c div d, b (dDigits) = c mod d; nothing for d = 0. */
void RUV_GetDigitalCodeQuotient(OST_UINT32 *a, OST_UINT32 *b, const OST_UINT32 *c,
                                OST_UINT32 cDigits, const OST_UINT32 *d, OST_UINT32 dDigits);
/* a (cDigits) = b mod c. */
void RUV_GetDigitalCodeMod(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 bDigits,
                           const OST_UINT32 *c, OST_UINT32 cDigits);
/* a = b * c mod d. */
void RUV_GetDigitalCodeModProduct(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                                  const OST_UINT32 *d, OST_UINT32 digits);
/* a = b^c mod d (b below d); a zero exponent gives 1 mod d. */
void RUV_GetDigitalCodeModExp(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                              OST_UINT32 cDigits, const OST_UINT32 *d, OST_UINT32 dDigits);
}

#endif
