/*
 * The strict Base64 codec (RFC 4648, standard alphabet, "=" padding), used
 * for the key blocks the host supplies. The lenient in-place decoder of the
 * AES interface lives in tev_aes.h.
 */
#ifndef TEV_BASE64_H
#define TEV_BASE64_H

#include "sdbupdate.h"

extern "C" {
extern const OST_INT8 g_acTevEncTabBase64[64];
extern const signed char g_acTevDecTabBase64[128]; /* -1 outside the alphabet */
/* Read before each group of four characters; 0 ends decoding there. */
extern OST_UINT8 g_ucDecodeNum;

/* Writes 4 * ceil(len / 3) characters and a terminator (the caller provides
 * the room); returns the characters written, 0 for missing arguments or a
 * length of 0 or below. */
OST_INT32 Tev_Base64Encode(const OST_UINT8 *pucData, OST_INT32 lLen, OST_INT8 *pszOut);
/* Decodes zero-terminated text into at most ulCap - 1 bytes; the bytes
 * written, 0 for missing arguments or a capacity of 0, -1 for a character
 * outside the alphabet, missing padding or too small an output. Bytes
 * written before a failure stay; no terminator is written. */
OST_INT32 Tev_Base64Decode(const OST_INT8 *pszText, OST_UINT8 *pucOut, OST_UINT32 ulCap);
}

#endif
