/* MD5 wrappers: the digest in binary or as upper-case hexadecimal text. */
#ifndef TEV_DIGCALC_H
#define TEV_DIGCALC_H

#include "sdbupdate.h"

typedef OST_UINT8 OST_HASH[16];
typedef OST_INT8 OST_HASHHEX[33];

extern "C" {
/* 32 upper-case hexadecimal characters, high nibble first, and a terminator. */
void RUV_CvtHexForUpperCase(const OST_UINT8 *pucBin, OST_INT8 *pszHex);
/* MD5 of exactly len bytes (0 allowed); nothing for missing data or output. */
void RUV_DigestCalcHA1(const OST_UINT8 *pucData, OST_UINT32 ulLen, OST_UINT8 *pucOut);
/* Hexadecimal MD5 into 33 bytes; nothing for missing data, output or a zero length. */
void RUV_DigestCalcHA1ForText(const OST_UINT8 *pucData, OST_UINT32 ulLen, OST_INT8 *pszOut);
}

#endif
