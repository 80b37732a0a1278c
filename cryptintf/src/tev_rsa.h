/*
 * The channel's public-key cipher: raw RSA on 32-bit-digit big numbers,
 * moduli of at most 2048 bits, with RFC 2313 (PKCS#1 v1.5) block types 1
 * and 2 around it.
 *
 * Digit arrays are least significant digit first; byte strings are
 * big-endian and right-aligned in their fields. Big numbers live on the
 * stack (65 digits, products 130, division 131); nothing is allocated.
 * Key copies and padding blocks are wiped before the functions return.
 */
#ifndef TEV_RSA_H
#define TEV_RSA_H

#include "sdbupdate.h"
#include "sdbupdate_errors.h" /* OST_RSA_ERROR_CODE_E */

#define RUV_RSA_MAX_DIGITS 65 /* a 2048-bit modulus and one spare digit */
#define RUV_RSA_MOD_DIGITS 64
#define RUV_RSA_MAX_BYTES 256
#define RUV_RSA_MAX_PRIME_LEN 128

typedef struct tagOST_RSA_PRIVATE_KEY_S {
    OST_UINT32 ulBits;
    OST_UINT8 pszMod[RUV_RSA_MAX_BYTES];
    OST_UINT8 pszPubExp[RUV_RSA_MAX_BYTES];
    OST_UINT8 pszExp[RUV_RSA_MAX_BYTES];
    OST_UINT8 pszPrime[2][RUV_RSA_MAX_PRIME_LEN];    /* p, q */
    OST_UINT8 pszPrimeExp[2][RUV_RSA_MAX_PRIME_LEN]; /* d mod (p-1), d mod (q-1) */
    OST_UINT8 pszCoEfficient[RUV_RSA_MAX_PRIME_LEN]; /* q^-1 mod p */
} OST_RSA_PRIVATE_KEY_S;
static_assert(sizeof(OST_RSA_PRIVATE_KEY_S) == 1412);
static_assert(offsetof(OST_RSA_PRIVATE_KEY_S, pszPrime) == 772);
static_assert(offsetof(OST_RSA_PRIVATE_KEY_S, pszCoEfficient) == 1284);

typedef struct tagOST_RSA_CRYPT_PARAM_S {
    const OST_UINT8 *pszKey; /* key record */
    const OST_UINT8 *pszIn;
    OST_UINT32 uiInLen;
    OST_UINT8 *pszOut;
    OST_UINT32 *puiOutLen;
} OST_RSA_CRYPT_PARAM_S;

/* Padding generator: blocks are the MD5 of a 16-byte counter seeded from
 * the host's random source. */
typedef struct tagOST_RANDOM_STRUCT_S {
    OST_UINT32 ulBytesNeed; /* seed bytes still missing; 0 for generation */
    OST_UINT8 ucState[16];
    OST_UINT32 ulAvailableDest;
    OST_UINT8 pszDest[16];
} OST_RANDOM_STRUCT_S;

typedef struct tagOST_RSA_ERROR_PAIR_S {
    OST_UINT32 ulCode;
    const OST_INT8 *pszText;
} OST_RSA_ERROR_PAIR_S;

extern "C" {
extern const OST_RSA_ERROR_PAIR_S g_tevc_s_RSAErrTbl[8];

/* Byte-level operations, arguments in the order (out, out length, in, in
 * length, key record, key record length). A result is always the modulus
 * length k, so plain forms need k bytes of room; the Cap forms check a
 * capacity instead and return OST_RSA_ERR_OUT_LEN, writing nothing, when k
 * exceeds it.
 * Codes: 0; 1 environment missing; 2 key or length unusable; 3, 4, 6 bad
 * block; 5 raw operation failed; 7 the random source failed. */
OST_INT32 RUVApi_PublicEncrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                               const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                               OST_UINT32 ulKeyLen);
OST_INT32 RUVApi_PublicDecrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                               const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                               OST_UINT32 ulKeyLen);
OST_INT32 RUVApi_PrivateEncrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                                const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                                OST_UINT32 ulKeyLen);
OST_INT32 RUVApi_PrivateDecrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                                const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                                OST_UINT32 ulKeyLen);
OST_INT32 RUVApi_PublicEncryptCap(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                                  OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                                  const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen);
OST_INT32 RUVApi_PublicDecryptCap(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                                  OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                                  const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen);

/* Block formatting: type 2 (random, non-zero) for public encryption, type 1
 * (0xFF) for private encryption. The type-2 form fails with 7 when the
 * random source does. */
OST_INT32 RUV_RSAPublicAddPadding(OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen,
                                  const OST_UINT8 *pucIn, OST_UINT32 ulInLen);
void RUV_RSAPrivateAddPadding(OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen, const OST_UINT8 *pucIn,
                              OST_UINT32 ulInLen);
/* Expects type 1 / type 2; the data is copied out when it fits ulOutCap. */
OST_INT32 RUV_RSAPublicDelPadding(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                                  const OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen);
OST_INT32 RUV_RSAPrivateDelPadding(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                                   const OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen);
/* m^e mod n on whole blocks; 1 refuses an input that is not smaller than n. */
OST_INT32 RUV_RSAPublicCrypt(OST_RSA_CRYPT_PARAM_S *pstParam);
OST_INT32 RUV_RSAPrivateCrypt(OST_RSA_CRYPT_PARAM_S *pstParam);

OST_INT32 RUV_RandomCreate(OST_RANDOM_STRUCT_S *pstRandom);
OST_INT32 RUV_GenerateBytes(OST_UINT8 *pucOut, OST_UINT32 ulLen, OST_RANDOM_STRUCT_S *pstRandom);
void RUV_SubGenerateBytes(OST_UINT8 *pucOut, OST_UINT32 ulLen, OST_RANDOM_STRUCT_S *pstRandom);

/* Non-zero (the default) lets the exponentiation use the processor's MULX
 * and ADX instructions where it has them; 0 keeps the portable kernel, so
 * tests can check both on one machine. */
void RUV_RsaAllowWideMultiply(OST_UINT32 ulAllow);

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
