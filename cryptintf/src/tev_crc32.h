/* CRC-32: the reflected polynomial 0xEDB88320, initial value and final
 * exclusive-or 0xFFFFFFFF (check value of "123456789": 0xCBF43926). */
#ifndef TEV_CRC32_H
#define TEV_CRC32_H

#include "sdbupdate.h"

extern "C" {
extern const unsigned long g_tevc_crctab[256];

/* The CRC of len bytes; 0 when data is missing. */
OST_UINT32 RUV_CalCrc32Value(const OST_UINT8 *pucData, OST_UINT32 ulLen);
/* Running form: the CRC of everything fed so far, starting from 0, so data
 * streamed in pieces gets the CRC of the whole. */
OST_UINT32 RUV_Crc32Update(OST_UINT32 ulCrc, const OST_UINT8 *pucData, OST_UINT32 ulLen);
/* Writes the CRC least significant byte first; 0, or 1 (nothing written)
 * for missing data, a zero length or a CRC of 0. */
OST_INT32 RUV_DigestCrc32Code(const OST_UINT8 *pucData, OST_UINT32 ulLen, OST_UINT8 *pucOut);
}

#endif
