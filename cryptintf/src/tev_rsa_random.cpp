/*
 * Produces a byte stream by hashing a 16-byte state that is stepped after each hash.
 * RUV_RandomCreate must succeed before bytes are drawn, and hash output left over from one request
 * serves the next.
 */
#include "tev_rsa_random.h"

#include "tev_cryptenv.h"
#include "tev_digcalc.h"
#include "tev_rsa.h"

OST_INT32 RUV_RandomCreate(OST_RANDOM_STRUCT_S *pstRandom) {
    if (!TevCryptReady() || pstRandom == nullptr) {
        return 1;
    }
    // With no bytes available, the first request hashes the fresh seed before handing anything
    // out.
    TevCryptZero(pstRandom, sizeof(*pstRandom));
    pstRandom->ulBytesNeed = 0;
    pstRandom->ulAvailableDest = 0;
    return g_stVELAPIEnv.TevCrypt_GetRandNumber(pstRandom->ucState, sizeof(pstRandom->ucState)) == 0
               ? 0
               : 1;
}

void RUV_SubGenerateBytes(OST_UINT8 *pucOut, OST_UINT32 ulLen, OST_RANDOM_STRUCT_S *pstRandom) {
    OST_UINT32 avail = pstRandom->ulAvailableDest;
    while (ulLen > avail) {
        // The unused bytes are the last avail of pszDest: after 5 of 16 are taken, avail is 11 and
        // reading resumes at index 5.
        TevCryptCopy(pucOut, ulLen, pstRandom->pszDest + (16 - avail), avail);
        pucOut += avail;
        ulLen -= avail;
        RUV_DigestCalcHA1(pstRandom->ucState, sizeof(pstRandom->ucState), pstRandom->pszDest);
        avail = 16;
        /* The counter carries on only past a byte that was 0 before the
         * increment; kept so generated streams stay the same. */
        for (OST_INT32 i = 15; i >= 0; --i) {
            const OST_UINT8 before = pstRandom->ucState[i]++;
            if (before != 0) {
                break;
            }
        }
    }
    TevCryptCopy(pucOut, ulLen, pstRandom->pszDest + (16 - avail), ulLen);
    pstRandom->ulAvailableDest = avail - ulLen;
}

OST_INT32 RUV_GenerateBytes(OST_UINT8 *pucOut, OST_UINT32 ulLen, OST_RANDOM_STRUCT_S *pstRandom) {
    if (!TevCryptReady() || pucOut == nullptr || pstRandom == nullptr) {
        return OST_RSA_ERR_PARAM;
    }
    // A state that still lacks seed bytes is refused.
    if (pstRandom->ulBytesNeed != 0) {
        return OST_RSA_ERR_NEED_RANDOM;
    }
    RUV_SubGenerateBytes(pucOut, ulLen, pstRandom);
    return OST_RSA_OK;
}
