/*
 * Computes CRC-32 over a buffer, whole or piece by piece, from tables built at compile time. The
 * running update does the work, eight bytes per round and the remainder one at a time; the
 * one-shot form starts it from 0, and the digest form stores that result as four bytes. The
 * exported 256-entry table repeats the first of the eight look-up tables.
 */
#include "tev_crc32.h"

namespace {

constexpr OST_UINT32 kPoly = 0xEDB88320u;

struct CrcTables {
    OST_UINT32 t[8][256];
};

/* Slicing-by-8: t[k][b] is the CRC of byte b followed by k zero bytes, so
 * eight input bytes are folded in with eight independent look-ups. */
constexpr CrcTables MakeTables() {
    CrcTables tables{};
    for (OST_UINT32 b = 0; b < 256; ++b) {
        OST_UINT32 c = b;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? (c >> 1) ^ kPoly : c >> 1;
        }
        tables.t[0][b] = c;
    }
    // Runs after the first table is complete, since prev & 0xFF can name any of its entries.
    for (OST_UINT32 b = 0; b < 256; ++b) {
        for (int k = 1; k < 8; ++k) {
            const OST_UINT32 prev = tables.t[k - 1][b];
            tables.t[k][b] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
        }
    }
    return tables;
}

constexpr CrcTables kTables = MakeTables();

// Built from single bytes, so neither alignment nor the host's byte order matters.
inline OST_UINT32 LoadLe32(const OST_UINT8 *p) {
    return static_cast<OST_UINT32>(p[0]) | (static_cast<OST_UINT32>(p[1]) << 8) |
           (static_cast<OST_UINT32>(p[2]) << 16) | (static_cast<OST_UINT32>(p[3]) << 24);
}

}  // namespace

extern "C" constexpr unsigned long g_tevc_crctab[256] = {
#define TEV_CRC_ROW(i)                                                              \
    kTables.t[0][i], kTables.t[0][i + 1], kTables.t[0][i + 2], kTables.t[0][i + 3], \
        kTables.t[0][i + 4], kTables.t[0][i + 5], kTables.t[0][i + 6], kTables.t[0][i + 7]
#define TEV_CRC_ROWS(i) TEV_CRC_ROW(i), TEV_CRC_ROW(i + 8), TEV_CRC_ROW(i + 16), TEV_CRC_ROW(i + 24)
    TEV_CRC_ROWS(0),   TEV_CRC_ROWS(32),  TEV_CRC_ROWS(64),  TEV_CRC_ROWS(96),
    TEV_CRC_ROWS(128), TEV_CRC_ROWS(160), TEV_CRC_ROWS(192), TEV_CRC_ROWS(224),
#undef TEV_CRC_ROWS
#undef TEV_CRC_ROW
};

OST_UINT32 RUV_Crc32Update(OST_UINT32 ulCrc, const OST_UINT8 *pucData, OST_UINT32 ulLen) {
    if (pucData == nullptr) {
        return ulCrc;
    }
    const auto &t = kTables.t;
    // Undoes the final inversion of the previous call, which lets pieces chain; a start of 0
    // becomes 0xFFFFFFFF.
    OST_UINT32 crc = ulCrc ^ 0xFFFFFFFFu;
    for (; ulLen >= 8; ulLen -= 8, pucData += 8) {
        // The running CRC overlaps just the first four bytes. The first byte of the group uses
        // t[7] because seven bytes follow it; the last uses t[0].
        const OST_UINT32 lo = LoadLe32(pucData) ^ crc;
        const OST_UINT32 hi = LoadLe32(pucData + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; ulLen != 0; --ulLen, ++pucData) {
        crc = (crc >> 8) ^ t[0][(crc ^ *pucData) & 0xFF];
    }
    return crc ^ 0xFFFFFFFFu;
}

OST_UINT32 RUV_CalCrc32Value(const OST_UINT8 *pucData, OST_UINT32 ulLen) {
    return pucData == nullptr ? 0 : RUV_Crc32Update(0, pucData, ulLen);
}

OST_INT32 RUV_DigestCrc32Code(const OST_UINT8 *pucData, OST_UINT32 ulLen, OST_UINT8 *pucOut) {
    if (pucData == nullptr || ulLen == 0 || pucOut == nullptr) {
        return 1;
    }
    const OST_UINT32 crc = RUV_CalCrc32Value(pucData, ulLen);
    /* A CRC of 0 is taken as a failure of the digest, as callers expect. */
    if (crc == 0) {
        return 1;
    }
    // A CRC of 0xCBF43926 is stored as 26 39 F4 CB on any host.
    for (int i = 0; i < 4; ++i) {
        pucOut[i] = static_cast<OST_UINT8>(crc >> (8 * i));
    }
    return 0;
}
