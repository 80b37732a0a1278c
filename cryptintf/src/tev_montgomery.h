/*
 * Modular exponentiation in Montgomery form for odd moduli of up to 2048
 * bits, on 64-bit limbs made of pairs of the 32-bit digits.
 */
#ifndef TEV_MONTGOMERY_H
#define TEV_MONTGOMERY_H

#include "sdbupdate.h"

#define RUV_MONT_MAX_LIMBS 32

namespace tevmont {

/* a (dDigits digits) = b^c mod d, for an odd d whose significant digits
 * number dLen (at most 2 * RUV_MONT_MAX_LIMBS) and b below d. */
[[gnu::visibility("hidden")]] void ModExp(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                                          OST_UINT32 cDigits, const OST_UINT32 *d, OST_UINT32 dLen,
                                          OST_UINT32 dDigits);

}  // namespace tevmont

extern "C" {
/* Non-zero (the default) lets the exponentiation use the processor's MULX
 * and ADX instructions where it has them; 0 keeps the portable kernel, so
 * tests can check both on one machine. */
void RUV_RsaAllowWideMultiply(OST_UINT32 ulAllow);
}

#endif
