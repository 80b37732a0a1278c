/*
 * The channel's public-key cipher: raw RSA for moduli of up to 2048 bits,
 * wrapped in the block types 1 and 2 of RFC 2313 (PKCS#1 v1.5).
 *
 * Numbers travel as big-endian bytes, padded on the left to their field's
 * width; the arithmetic underneath is in tev_bignum and tev_montgomery, the
 * padding's generator in tev_rsa_random. Key copies and padding blocks are
 * wiped before the functions return.
 */
#ifndef TEV_RSA_H
#define TEV_RSA_H

#include "sdbupdate.h"
#include "sdbupdate_errors.h" /* OST_RSA_ERROR_CODE_E */
#include "tev_bignum.h"
#include "tev_rsa_random.h"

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
}

#endif
