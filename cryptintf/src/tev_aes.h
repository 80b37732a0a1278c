/*
 * The business-message cipher: table-driven AES-128 (FIPS-197) chained in
 * CBC mode, PKCS#7 padding, and the Base64 text form with its lenient decoder.
 *
 * State words are big-endian as in FIPS-197. The chain always starts from a
 * zero IV and the schedule is rebuilt per call, so the cipher is
 * deterministic: the same message under the same key encrypts to the same
 * bytes. Schedules and scratch areas are zeroed before they are freed.
 */
#ifndef TEV_AES_H
#define TEV_AES_H

#include "sdbupdate.h"

#define RUV_MAX_KEY_LEN 16
#define RUV_AES_BLOCK 16

typedef struct tagOST_CRYPTKEY_INFO_S {
    OST_UINT8 szKey[RUV_MAX_KEY_LEN]; /* zero-filled behind a shorter key */
    OST_UINT32 ulKeyLen;              /* always 16 */
    OST_UINT8 szIv[RUV_AES_BLOCK];    /* never set: all zero */
    OST_UINT32 ulIvLen;               /* always 16 */
} OST_CRYPTKEY_INFO_S;

typedef struct tagOST_AESKEY_S {
    OST_UINT32 szRoundKey[60]; /* 44 used */
    OST_UINT32 uiRoundNum;     /* always 10 */
} OST_AESKEY_S;

/* Cursor over one CBC pass: each block processed moves both pointers on and
 * shortens the length. */
typedef struct tagOST_CBC_CRYPT_PARAM_S {
    const OST_AESKEY_S *pstAesKey;
    const OST_UINT8 *pszIn;
    OST_UINT32 uiLen;
    OST_UINT8 *pszOut;
    OST_UINT32 *puiOutLen; /* may be null */
    OST_UINT8 *pszIvec;    /* 16 bytes; the last ciphertext block afterwards */
} OST_CBC_CRYPT_PARAM_S;

typedef enum enumOfTevAesEncodeType {
    OST_ENCODE_DEFAULT = 0, /* binary ciphertext */
    OST_ENCODE_BASE64 = 1,  /* ciphertext as Base64 text */
    OST_LAST_ENCODE_TYPE = 2
} OST_AES_ENCODE_TYPE_E;

extern "C" {
extern const OST_UINT32 g_tevc_s_AES_uiTe[5][256];
extern const OST_UINT32 g_tevc_s_AES_uiTd[5][256];
extern const OST_UINT32 g_tevc_s_AesRcon[10];
extern const OST_INT8 g_tevc_base64tab[65];
extern const OST_UINT8 g_tevc_b64_decode_table[256]; /* 255 outside the alphabet */

/* Encrypts (decrypts) and writes the result to pucOut; 0 or 1. The output
 * must have room for the result (input length + 16 bytes; for Base64 its
 * text and a terminator): the length argument is an output only. In Base64
 * form the output is zero-terminated and the length excludes the terminator. */
OST_INT32 RUVApi_AesEncrypt(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType, const OST_UINT8 *pucKey,
                            OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                            OST_UINT8 *pucOut, OST_UINT32 *pulOutLen);
OST_INT32 RUVApi_AesDecrypt(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType, const OST_UINT8 *pucKey,
                            OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                            OST_UINT8 *pucOut, OST_UINT32 *pulOutLen);
/* The same with the capacity of pucOut: a result that does not fit fails
 * with 1 and writes nothing. */
OST_INT32 RUVApi_AesEncryptCap(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType,
                               const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn,
                               OST_UINT32 ulInLen, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                               OST_UINT32 *pulOutLen);
OST_INT32 RUVApi_AesDecryptCap(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType,
                               const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn,
                               OST_UINT32 ulInLen, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                               OST_UINT32 *pulOutLen);

OST_INT32 RUV_AesSetCryptKey(OST_UINT32 ulInfoId, const OST_UINT8 *pucKey, OST_AESKEY_S *pstAesKey,
                             OST_BOOL bDecrypt);
OST_INT32 RUV_AesCbc128Encrypt(OST_UINT32 ulInfoId, OST_CBC_CRYPT_PARAM_S *pstParam);
OST_INT32 RUV_AesCbc128Decrypt(OST_UINT32 ulInfoId, OST_CBC_CRYPT_PARAM_S *pstParam);
/* PKCS#7 with 16-byte blocks: appends 1 to 16 bytes. */
void RUV_AesAddPadding(OST_UINT8 *pucBuf, OST_UINT32 *pulLen);
/* Removes valid PKCS#7 padding; anything else leaves the length unchanged. */
void RUV_AesDelPadding(const OST_UINT8 *pucBuf, OST_UINT32 *pulLen);
/* One block; the output may equal the input. */
void RUV_AesEncrypt(OST_UINT32 ulInfoId, const OST_UINT8 *pucIn, const OST_AESKEY_S *pstAesKey,
                    OST_UINT8 *pucOut);
void RUV_AesDecrypt(OST_UINT32 ulInfoId, const OST_UINT8 *pucIn, const OST_AESKEY_S *pstAesKey,
                    OST_UINT8 *pucOut);

/* Lenient codec: the encoder returns 1 (0 for a missing output) and writes
 * a terminator; the decoder works in place over exactly ulLen bytes,
 * skipping every byte outside the alphabet (padding, white space, line
 * breaks) and returns the bytes decoded. */
OST_INT32 RUV_MF_AUDIT_EncodeBase64(const OST_UINT8 *pucIn, OST_UINT32 ulLen, OST_INT8 *pszOut);
OST_UINT32 RUV_MF_AUDIT_DecodeBase64(OST_UINT8 *pucBuf, OST_UINT32 ulLen);
/* Length of a zero-terminated text; 0 for a missing text. */
OST_UINT32 RUV_AES_Strlen(const OST_INT8 *pszText);
}

#endif
