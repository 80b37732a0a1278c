#include "tev_base64.h"

#include "tev_base64_encode.h"

extern "C" {
const OST_INT8 g_acTevEncTabBase64[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/',
};

const signed char g_acTevDecTabBase64[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x00
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x10
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62, -1, -1, -1, 63,  // 0x20 '+' '/'
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -1, -1, -1, -1, -1, -1,  // 0x30 digits
    -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 0x40 capitals
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1, -1, -1, -1, -1,  // 0x50
    -1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 0x60 small letters
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,  // 0x70
};

OST_UINT8 g_ucDecodeNum = 1;
}

namespace {

/* 6-bit value of an alphabet character, -1 for any other byte (including
 * "=", white space and bytes from 0x80 on). */
inline int Value(OST_INT8 c) {
    const auto u = static_cast<OST_UINT8>(c);
    return u < 128 ? g_acTevDecTabBase64[u] : -1;
}

}  // namespace

OST_INT32 Tev_Base64Encode(const OST_UINT8 *pucData, OST_INT32 lLen, OST_INT8 *pszOut) {
    if (pucData == nullptr || pszOut == nullptr || lLen <= 0) {
        return 0;
    }
    return static_cast<OST_INT32>(
        tev::Base64Encode(pucData, static_cast<OST_UINT32>(lLen), pszOut));
}

/* Three decoders stay apart because their inputs differ: this one reads
 * terminated text and honours g_ucDecodeNum; the block-file reader's has the
 * same rules over counted text that may fill its buffer; the AES
 * interface's skips what is not alphabet instead of failing. */
OST_INT32 Tev_Base64Decode(const OST_INT8 *pszText, OST_UINT8 *pucOut, OST_UINT32 ulCap) {
    if (pszText == nullptr || pucOut == nullptr || ulCap == 0) {
        return 0;
    }
    OST_UINT32 ulFree = ulCap - 1; /* one byte of the capacity is never used */
    OST_INT32 written = 0;
    const OST_INT8 *p = pszText;
    while (g_ucDecodeNum != 0) {
        if (p[0] == '\0') {
            return written;
        }
        const int v0 = Value(p[0]);
        if (v0 < 0) {
            return -1;
        }
        const int v1 = Value(p[1]); /* a terminator gives -1 as well */
        if (v1 < 0 || ulFree == 0) {
            return -1;
        }
        pucOut[written++] = static_cast<OST_UINT8>((v0 << 2) | (v1 >> 4));
        --ulFree;

        if (p[2] == '\0') {
            return -1;
        }
        if (p[2] == '=') {
            if (p[3] != '=') {
                return -1;
            }
            p += 4;
            continue;
        }
        const int v2 = Value(p[2]);
        if (v2 < 0 || ulFree == 0) {
            return -1;
        }
        pucOut[written++] = static_cast<OST_UINT8>(((v1 & 0x0F) << 4) | (v2 >> 2));
        --ulFree;

        if (p[3] == '\0') {
            return -1;
        }
        if (p[3] == '=') {
            p += 4;
            continue;
        }
        const int v3 = Value(p[3]);
        if (v3 < 0 || ulFree == 0) {
            return -1;
        }
        pucOut[written++] = static_cast<OST_UINT8>(((v2 & 0x03) << 6) | v3);
        --ulFree;
        p += 4;
    }
    return written;
}
