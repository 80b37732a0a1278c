/*
 * Turns a byte range into its 16-byte MD5 digest, and on request into text, by running the Init,
 * Update and Final sequence on a context local to the call.
 */
#include "tev_digcalc.h"

#include "tev_cryptenv.h"
#include "tev_md5.h"

void RUV_CvtHexForUpperCase(const OST_UINT8 *pucBin, OST_INT8 *pszHex) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (pucBin == nullptr || pszHex == nullptr) {
        return;
    }
    for (int i = 0; i < 16; ++i) {
        pszHex[2 * i] = kHex[pucBin[i] >> 4];
        pszHex[2 * i + 1] = kHex[pucBin[i] & 0x0F];
    }
    pszHex[32] = '\0';
}

void RUV_DigestCalcHA1(const OST_UINT8 *pucData, OST_UINT32 ulLen, OST_UINT8 *pucOut) {
    if (pucData == nullptr || pucOut == nullptr) {
        return;
    }
    OST_MD5_CONTEXT_S stCtx;
    RUV_MD5Init(&stCtx);
    RUV_MD5Update(&stCtx, pucData, ulLen);
    RUV_MD5Final(pucOut, &stCtx);
}

void RUV_DigestCalcHA1ForText(const OST_UINT8 *pucData, OST_UINT32 ulLen, OST_INT8 *pszOut) {
    // Without the ready check, Update and Final would do nothing and the uninitialised digest
    // would be printed as text.
    if (pucData == nullptr || ulLen == 0 || pszOut == nullptr || !TevCryptReady()) {
        return;
    }
    OST_HASH digest;
    RUV_DigestCalcHA1(pucData, ulLen, digest);
    RUV_CvtHexForUpperCase(digest, pszOut);
}
