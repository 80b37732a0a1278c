/*
 * Computes MD5 incrementally: Init sets the chaining state, Update digests full 64-byte blocks and
 * keeps the remainder in the context buffer, and Final pads, appends the bit length and writes the
 * digest. All block work goes through Md5Blocks, which reads either the caller's data or that
 * buffer. The buffer's fill level is not stored but derived from the bit count, so the count and
 * the buffer must change together. A context has to be initialised again after Final before it can
 * take another message.
 */
#include "tev_md5.h"

#include "tev_cryptenv.h"

// Entry i is added in step i of the 64 steps, so the order matters as much as the values.
extern "C" const OST_UINT32 g_tev_Md5TransValue[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

namespace {

// s must lie between 1 and 31, because a shift by 32 is undefined; the steps here use 4 to 23.
inline OST_UINT32 Rotl(OST_UINT32 x, int s) {
    return (x << s) | (x >> (32 - s));
}

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters: 01 02 03 04 gives 0x04030201.
inline OST_UINT32 LoadLe32(const OST_UINT8 *p) {
    return static_cast<OST_UINT32>(p[0]) | (static_cast<OST_UINT32>(p[1]) << 8) |
           (static_cast<OST_UINT32>(p[2]) << 16) | (static_cast<OST_UINT32>(p[3]) << 24);
}

inline void StoreLe32(OST_UINT8 *p, OST_UINT32 v) {
    p[0] = static_cast<OST_UINT8>(v);
    p[1] = static_cast<OST_UINT8>(v >> 8);
    p[2] = static_cast<OST_UINT8>(v >> 16);
    p[3] = static_cast<OST_UINT8>(v >> 24);
}

/* The round functions; F in the form that needs one operation less, G in
 * MD5_GSTEP below. */
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
/* G with its two disjoint halves added separately: the half that does not
 * involve b is ready early, which shortens the chain through b. */
#define MD5_GSTEP(a, b, c, d, x, t, s) \
    (a) += (~(d) & (c)) + (x) + (t);   \
    (a) += (d) & (b);                  \
    (a) = Rotl((a), (s)) + (b);
// Only a changes; callers rotate the variable names from step to step instead of moving values.
// The expansion is two statements with their own semicolons, so it cannot be the body of an
// unbraced if.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = Rotl((a), (s)) + (b);

/* Digests whole 64-byte blocks straight from the caller's data. */
void Md5Blocks(OST_UINT32 state[4], const OST_UINT8 *p, OST_UINT32 blocks) {
    const OST_UINT32 *T = g_tev_Md5TransValue;
    // The state stays in locals across all blocks and is written back once at the end; zero blocks
    // leave it unchanged.
    OST_UINT32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        OST_UINT32 X[16];
        for (int i = 0; i < 16; ++i) {
            X[i] = LoadLe32(p + 4 * i);
        }
        // The values from before the block are added back after the 64 steps, which chains each
        // block to the ones before it.
        const OST_UINT32 aa = a, bb = b, cc = c, dd = d;
        // Round one takes the words in order. The later rounds start at words 1, 5 and 0 and
        // advance by 5, 3 and 7 modulo 16, so each round uses every word once.
        MD5_STEP(MD5_F, a, b, c, d, X[0], T[0], 7)
        MD5_STEP(MD5_F, d, a, b, c, X[1], T[1], 12)
        MD5_STEP(MD5_F, c, d, a, b, X[2], T[2], 17)
        MD5_STEP(MD5_F, b, c, d, a, X[3], T[3], 22)
        MD5_STEP(MD5_F, a, b, c, d, X[4], T[4], 7)
        MD5_STEP(MD5_F, d, a, b, c, X[5], T[5], 12)
        MD5_STEP(MD5_F, c, d, a, b, X[6], T[6], 17)
        MD5_STEP(MD5_F, b, c, d, a, X[7], T[7], 22)
        MD5_STEP(MD5_F, a, b, c, d, X[8], T[8], 7)
        MD5_STEP(MD5_F, d, a, b, c, X[9], T[9], 12)
        MD5_STEP(MD5_F, c, d, a, b, X[10], T[10], 17)
        MD5_STEP(MD5_F, b, c, d, a, X[11], T[11], 22)
        MD5_STEP(MD5_F, a, b, c, d, X[12], T[12], 7)
        MD5_STEP(MD5_F, d, a, b, c, X[13], T[13], 12)
        MD5_STEP(MD5_F, c, d, a, b, X[14], T[14], 17)
        MD5_STEP(MD5_F, b, c, d, a, X[15], T[15], 22)

        MD5_GSTEP(a, b, c, d, X[1], T[16], 5)
        MD5_GSTEP(d, a, b, c, X[6], T[17], 9)
        MD5_GSTEP(c, d, a, b, X[11], T[18], 14)
        MD5_GSTEP(b, c, d, a, X[0], T[19], 20)
        MD5_GSTEP(a, b, c, d, X[5], T[20], 5)
        MD5_GSTEP(d, a, b, c, X[10], T[21], 9)
        MD5_GSTEP(c, d, a, b, X[15], T[22], 14)
        MD5_GSTEP(b, c, d, a, X[4], T[23], 20)
        MD5_GSTEP(a, b, c, d, X[9], T[24], 5)
        MD5_GSTEP(d, a, b, c, X[14], T[25], 9)
        MD5_GSTEP(c, d, a, b, X[3], T[26], 14)
        MD5_GSTEP(b, c, d, a, X[8], T[27], 20)
        MD5_GSTEP(a, b, c, d, X[13], T[28], 5)
        MD5_GSTEP(d, a, b, c, X[2], T[29], 9)
        MD5_GSTEP(c, d, a, b, X[7], T[30], 14)
        MD5_GSTEP(b, c, d, a, X[12], T[31], 20)

        MD5_STEP(MD5_H, a, b, c, d, X[5], T[32], 4)
        MD5_STEP(MD5_H, d, a, b, c, X[8], T[33], 11)
        MD5_STEP(MD5_H, c, d, a, b, X[11], T[34], 16)
        MD5_STEP(MD5_H, b, c, d, a, X[14], T[35], 23)
        MD5_STEP(MD5_H, a, b, c, d, X[1], T[36], 4)
        MD5_STEP(MD5_H, d, a, b, c, X[4], T[37], 11)
        MD5_STEP(MD5_H, c, d, a, b, X[7], T[38], 16)
        MD5_STEP(MD5_H, b, c, d, a, X[10], T[39], 23)
        MD5_STEP(MD5_H, a, b, c, d, X[13], T[40], 4)
        MD5_STEP(MD5_H, d, a, b, c, X[0], T[41], 11)
        MD5_STEP(MD5_H, c, d, a, b, X[3], T[42], 16)
        MD5_STEP(MD5_H, b, c, d, a, X[6], T[43], 23)
        MD5_STEP(MD5_H, a, b, c, d, X[9], T[44], 4)
        MD5_STEP(MD5_H, d, a, b, c, X[12], T[45], 11)
        MD5_STEP(MD5_H, c, d, a, b, X[15], T[46], 16)
        MD5_STEP(MD5_H, b, c, d, a, X[2], T[47], 23)

        MD5_STEP(MD5_I, a, b, c, d, X[0], T[48], 6)
        MD5_STEP(MD5_I, d, a, b, c, X[7], T[49], 10)
        MD5_STEP(MD5_I, c, d, a, b, X[14], T[50], 15)
        MD5_STEP(MD5_I, b, c, d, a, X[5], T[51], 21)
        MD5_STEP(MD5_I, a, b, c, d, X[12], T[52], 6)
        MD5_STEP(MD5_I, d, a, b, c, X[3], T[53], 10)
        MD5_STEP(MD5_I, c, d, a, b, X[10], T[54], 15)
        MD5_STEP(MD5_I, b, c, d, a, X[1], T[55], 21)
        MD5_STEP(MD5_I, a, b, c, d, X[8], T[56], 6)
        MD5_STEP(MD5_I, d, a, b, c, X[15], T[57], 10)
        MD5_STEP(MD5_I, c, d, a, b, X[6], T[58], 15)
        MD5_STEP(MD5_I, b, c, d, a, X[13], T[59], 21)
        MD5_STEP(MD5_I, a, b, c, d, X[4], T[60], 6)
        MD5_STEP(MD5_I, d, a, b, c, X[11], T[61], 10)
        MD5_STEP(MD5_I, c, d, a, b, X[2], T[62], 15)
        MD5_STEP(MD5_I, b, c, d, a, X[9], T[63], 21)
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace

// Works without the crypto environment, unlike Update and Final, so a successful Init does not
// mean that data will be accepted.
void RUV_MD5Init(OST_MD5_CONTEXT_S *pstCtx) {
    if (pstCtx == nullptr) {
        return;
    }
    pstCtx->ulState[0] = 0x67452301;
    pstCtx->ulState[1] = 0xefcdab89;
    pstCtx->ulState[2] = 0x98badcfe;
    pstCtx->ulState[3] = 0x10325476;
    pstCtx->Nl = 0;
    pstCtx->Nh = 0;
    for (OST_UINT8 &byte : pstCtx->szBuffer) {
        byte = 0;
    }
}

// Digests one 64-byte block without touching the bit count or the buffer, so a later Final would
// not include this block in the length.
void RUV_MD5_Transform(OST_MD5_CONTEXT_S *pstCtx, const OST_UINT8 *pucBlock) {
    if (pstCtx != nullptr && pucBlock != nullptr) {
        Md5Blocks(pstCtx->ulState, pucBlock, 1);
    }
}

void RUV_MD5Update(OST_MD5_CONTEXT_S *pstCtx, const OST_UINT8 *pucData, OST_UINT32 ulLen) {
    if (!TevCryptReady() || pstCtx == nullptr || pucData == nullptr || ulLen == 0) {
        return;
    }
    // Bytes already waiting in the buffer, 0 to 63; this must be read before the count is
    // advanced.
    OST_UINT32 ulHave = (pstCtx->Nl >> 3) & 63u;
    const OST_UINT32 ulBits = ulLen << 3;
    pstCtx->Nl += ulBits;
    // A sum smaller than what was added means the low word wrapped: 0xFFFFFFF8 plus 16 gives 8,
    // and the carry goes to Nh.
    if (pstCtx->Nl < ulBits) {
        ++pstCtx->Nh;
    }
    // These are the three bits that the shift by 3 pushed out of ulBits: a length of 0x20000000
    // bytes gives ulBits 0 and adds 1 here.
    pstCtx->Nh += ulLen >> 29;

    // Buffered bytes come first in the message, so they must be completed to a block before new
    // data is digested directly. With 60 waiting and 100 arriving, 4 fill the buffer, 64 are
    // digested in place and 32 are kept.
    if (ulHave != 0) {
        const OST_UINT32 ulNeed = 64 - ulHave;
        if (ulLen < ulNeed) {
            TevCryptCopy(pstCtx->szBuffer + ulHave, ulNeed, pucData, ulLen);
            return;
        }
        TevCryptCopy(pstCtx->szBuffer + ulHave, ulNeed, pucData, ulNeed);
        Md5Blocks(pstCtx->ulState, pstCtx->szBuffer, 1);
        pucData += ulNeed;
        ulLen -= ulNeed;
    }
    if (ulLen >= 64) {
        Md5Blocks(pstCtx->ulState, pucData, ulLen / 64);
        pucData += ulLen & ~63u;
        ulLen &= 63u;
    }
    // The buffer is empty or already digested at this point, so the remainder of 0 to 63 bytes
    // starts at offset 0.
    TevCryptCopy(pstCtx->szBuffer, sizeof(pstCtx->szBuffer), pucData, ulLen);
}

// When a check fails, the digest is left unwritten and the context is not cleared.
void RUV_MD5Final(OST_UINT8 *pucDigest, OST_MD5_CONTEXT_S *pstCtx) {
    if (!TevCryptReady() || pucDigest == nullptr || pstCtx == nullptr) {
        return;
    }
    OST_UINT8 szTail[8];
    // The length goes in low word first. The padding below is written straight to the buffer, not
    // through Update, so it is never counted.
    StoreLe32(szTail, pstCtx->Nl);
    StoreLe32(szTail + 4, pstCtx->Nh);

    OST_UINT32 ulHave = (pstCtx->Nl >> 3) & 63u;
    // At most 63 bytes are waiting, so the marker byte always fits.
    pstCtx->szBuffer[ulHave++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte tail becomes 56 with the marker and
    // still fits; a 56-byte tail becomes 57, so this block is zero-filled and digested, and the
    // length goes into a second one.
    if (ulHave > 56) {
        TevCryptZero(pstCtx->szBuffer + ulHave, 64 - ulHave);
        Md5Blocks(pstCtx->ulState, pstCtx->szBuffer, 1);
        ulHave = 0;
    }
    TevCryptZero(pstCtx->szBuffer + ulHave, 56 - ulHave);
    TevCryptCopy(pstCtx->szBuffer + 56, 8, szTail, 8);
    Md5Blocks(pstCtx->ulState, pstCtx->szBuffer, 1);
    for (int i = 0; i < 4; ++i) {
        // Each state word is stored low byte first, which makes the digest the same on any host.
        StoreLe32(pucDigest + 4 * i, pstCtx->ulState[i]);
    }
    TevCryptZero(pstCtx, sizeof(*pstCtx));
}
