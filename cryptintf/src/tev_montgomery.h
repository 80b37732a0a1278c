/*
 * Modular exponentiation in Montgomery form for odd moduli of up to 2048
 * bits, on 64-bit limbs made of pairs of the 32-bit digits.
 */
#ifndef TEV_MONTGOMERY_H
#define TEV_MONTGOMERY_H

#include "sdbupdate.h"

#define RUV_MONT_MAX_LIMBS 32
#define RUV_MONT_MOD_BYTES 256

/* What the public operation derives from its modulus, kept while the next
 * operation's modulus field is the same byte for byte. ulLimbs 0: empty.
 * Process-wide and unguarded like the key blocks: one RSA operation at a
 * time per process. */
typedef struct tagOST_RSA_MONT_CACHE_S {
    OST_UINT8 aucModulus[RUV_MONT_MOD_BYTES]; /* the field it was derived from */
    OST_UINT64 aullMod[RUV_MONT_MAX_LIMBS];
    OST_UINT64 aullR2[RUV_MONT_MAX_LIMBS]; /* R^2 mod n, R = 2^(64 ulLimbs) */
    OST_UINT64 ullN0;                      /* -n^-1 mod 2^64 */
    OST_UINT32 ulLimbs;
    OST_UINT32 ulReserved;
} OST_RSA_MONT_CACHE_S;
static_assert(sizeof(OST_RSA_MONT_CACHE_S) == 784);
static_assert(offsetof(OST_RSA_MONT_CACHE_S, ullN0) == 768);

namespace tevmont {

/* a (dDigits digits) = b^c mod d, for an odd d whose significant digits
 * number dLen (at most 2 * RUV_MONT_MAX_LIMBS) and b below d. */
[[gnu::visibility("hidden")]] void ModExp(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                                          OST_UINT32 cDigits, const OST_UINT32 *d, OST_UINT32 dLen,
                                          OST_UINT32 dDigits);

/* The same for a public modulus d whose field (RUV_MONT_MOD_BYTES, big-endian)
 * is pucModulus, through g_stRsaMontCache. False, with nothing written, for
 * an even or zero modulus or a zero exponent, which the digit arithmetic
 * takes instead. */
[[gnu::visibility("hidden")]] bool CachedModExp(OST_UINT32 *a, const OST_UINT32 *b,
                                                const OST_UINT32 *c, OST_UINT32 cDigits,
                                                const OST_UINT32 *d, OST_UINT32 dDigits,
                                                const OST_UINT8 *pucModulus);

}  // namespace tevmont

extern "C" {
extern OST_RSA_MONT_CACHE_S g_stRsaMontCache;

/* Wipes g_stRsaMontCache; the next public operation derives afresh. */
void RUV_RsaClearCache(void);

/* Non-zero (the default) lets the exponentiation use the processor's MULX
 * and ADX instructions where it has them; 0 keeps the portable kernel, so
 * tests can check both on one machine. */
void RUV_RsaAllowWideMultiply(OST_UINT32 ulAllow);
}

#endif
