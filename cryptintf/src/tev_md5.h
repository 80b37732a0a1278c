/*
 * MD5 (RFC 1321). A context is initialised, fed any number of times and
 * finished once; finishing overwrites it with zeros. Update and Final do
 * nothing while the crypto environment is not installed.
 */
#ifndef TEV_MD5_H
#define TEV_MD5_H

#include "sdbupdate.h"

typedef struct tagOST_MD5_CONTEXT_S {
    OST_UINT32 ulState[4]; /* chaining variables A, B, C, D */
    OST_UINT32 Nl;         /* low 32 bits of the message length in bits */
    OST_UINT32 Nh;         /* high 32 bits */
    OST_UINT8 szBuffer[64];
} OST_MD5_CONTEXT_S;
typedef OST_MD5_CONTEXT_S OST_MD5_CTX_S;
static_assert(sizeof(OST_MD5_CONTEXT_S) == 88);

extern "C" {
extern const OST_UINT32 g_tev_Md5TransValue[64];

void RUV_MD5Init(OST_MD5_CONTEXT_S *pstCtx);
void RUV_MD5Update(OST_MD5_CONTEXT_S *pstCtx, const OST_UINT8 *pucData, OST_UINT32 ulLen);
void RUV_MD5Final(OST_UINT8 *pucDigest, OST_MD5_CONTEXT_S *pstCtx);
void RUV_MD5_Transform(OST_MD5_CONTEXT_S *pstCtx, const OST_UINT8 *pucBlock);
}

#endif
