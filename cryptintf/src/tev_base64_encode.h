/*
 * The one Base64 encoder of libsdbupdate (RFC 4648, standard alphabet, "="
 * padding, no line breaks). The named encoders of the crypto unit, the proxy
 * client and the block-file reader are thin wrappers that differ only in
 * their argument checks and results.
 *
 * Header-only and free of any call, so the adapter can share it without
 * depending on the rest of the crypto unit; hidden, so it adds no name to
 * the library's exports.
 */
#ifndef TEV_BASE64_ENCODE_H
#define TEV_BASE64_ENCODE_H

#include "sdbupdate.h"

namespace tev {

/* The character for a 6-bit value; "=" for anything above 63. */
[[gnu::visibility("hidden")]] inline OST_INT8 Base64Char(OST_UINT32 ulValue) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return ulValue < 64 ? kAlphabet[ulValue] : '=';
}

/* Encodes ulLen bytes (pucData may be null when ulLen is 0) into pszOut,
 * which must hold 4 * ceil(ulLen / 3) + 1 bytes; writes the terminator and
 * returns the characters before it. */
[[gnu::visibility("hidden")]] inline OST_UINT32 Base64Encode(const OST_UINT8 *pucData,
                                                             OST_UINT32 ulLen, OST_INT8 *pszOut) {
    OST_UINT32 n = 0;
    for (OST_UINT32 i = 0; i < ulLen; i += 3) {
        const OST_UINT32 left = ulLen - i;
        /* A short final group is filled with zero bits; '=' marks the rest. */
        const OST_UINT32 v = (static_cast<OST_UINT32>(pucData[i]) << 16) |
                             (left > 1 ? static_cast<OST_UINT32>(pucData[i + 1]) << 8 : 0) |
                             (left > 2 ? static_cast<OST_UINT32>(pucData[i + 2]) : 0);
        pszOut[n++] = Base64Char(v >> 18);
        pszOut[n++] = Base64Char((v >> 12) & 63);
        pszOut[n++] = left > 1 ? Base64Char((v >> 6) & 63) : '=';
        pszOut[n++] = left > 2 ? Base64Char(v & 63) : '=';
    }
    pszOut[n] = '\0';
    return n;
}

}  // namespace tev

#endif
