/*
 * The generator behind the random padding of RSA blocks (and the session
 * key the request composer takes from its seed).
 */
#ifndef TEV_RSA_RANDOM_H
#define TEV_RSA_RANDOM_H

#include "sdbupdate.h"

/* Padding generator: blocks are the MD5 of a 16-byte counter seeded from
 * the host's random source. */
typedef struct tagOST_RANDOM_STRUCT_S {
    OST_UINT32 ulBytesNeed; /* seed bytes still missing; 0 for generation */
    OST_UINT8 ucState[16];
    OST_UINT32 ulAvailableDest;
    OST_UINT8 pszDest[16];
} OST_RANDOM_STRUCT_S;

extern "C" {
/* Seeds from the host's random source: 0, or 1 when it failed. */
OST_INT32 RUV_RandomCreate(OST_RANDOM_STRUCT_S *pstRandom);
OST_INT32 RUV_GenerateBytes(OST_UINT8 *pucOut, OST_UINT32 ulLen, OST_RANDOM_STRUCT_S *pstRandom);
void RUV_SubGenerateBytes(OST_UINT8 *pucOut, OST_UINT32 ulLen, OST_RANDOM_STRUCT_S *pstRandom);
}

#endif
