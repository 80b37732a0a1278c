/*
 * Encrypts and decrypts byte buffers with AES-128 in CBC mode, optionally carrying the ciphertext
 * as Base64 text. The lookup tables are computed at compile time, first the S-boxes and then the
 * round tables built from them, and are also exported as C arrays. The four public entry points
 * funnel into AesRun, which copies the input to a scratch area, expands the key, pads or decodes,
 * runs the CBC pass and copies the result out last. A key schedule serves one direction only, so
 * it must be built for the same direction as the CBC routine that uses it.
 */
#include "tev_aes.h"

#include "tev_cryptenv.h"
#include "tev_base64_encode.h"

namespace {

/* ---- Tables, computed at compile time from the field arithmetic -------- */

constexpr OST_UINT8 Xtime(OST_UINT8 x) {
    // Doubling in GF(2^8): when bit 7 is set the shift overflows the byte and 0x1B reduces it. For
    // 0x80 the shift gives 0x100, the XOR 0x11B, and the cast leaves 0x1B.
    return static_cast<OST_UINT8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication in which addition is XOR: each set bit of b adds the matching
// doubling of a. With b = 3 the result is a ^ Xtime(a).
constexpr OST_UINT8 GfMul(OST_UINT8 a, OST_UINT8 b) {
    OST_UINT8 r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = Xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr OST_UINT8 Rotl8(OST_UINT8 x, int s) {
    // The operand is promoted to int, so the cast is what drops the bits shifted above bit 7.
    return static_cast<OST_UINT8>((x << s) | (x >> (8 - s)));
}

// The forward substitution box and its inverse, with inv[s[v]] == v for each byte v.
struct SBoxes {
    OST_UINT8 s[256];
    OST_UINT8 inv[256];
};

constexpr SBoxes MakeSBoxes() {
    /* Powers and logarithms of the generator 3 give each inverse in one
     * look-up, cheap enough for any compiler's constant evaluation. */
    OST_UINT8 power[255] = {};
    // Zero has no logarithm, so log[0] just keeps its initial 0 and the loop below must treat v =
    // 0 separately.
    OST_UINT8 log[256] = {};
    OST_UINT8 x = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = x;
        log[x] = static_cast<OST_UINT8>(i);
        x = static_cast<OST_UINT8>(x ^ Xtime(x)); /* x * 3 */
    }
    SBoxes boxes{};
    for (int v = 0; v < 256; ++v) {
        // The inverse of 3^n is 3^(255-n). For v = 3 the logarithm is 1, and power[254] is 0xF6.
        // The modulo matters for v = 1 alone, whose logarithm 0 would otherwise index one past the
        // end of power.
        const OST_UINT8 inv = v == 0 ? 0 : power[(255 - log[v]) % 255];
        // The affine step of the S-box. For v = 1 the inverse is 1, the five rotations combine to
        // 0x1F, and the XOR with 0x63 gives 0x7C; v = 0 gives 0x63 itself.
        const OST_UINT8 s = static_cast<OST_UINT8>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^
                                                   Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        boxes.s[v] = s;
        // The S-box is a permutation, so writing through s fills each entry of inv exactly once.
        boxes.inv[s] = static_cast<OST_UINT8>(v);
    }
    return boxes;
}

constexpr SBoxes kBoxes = MakeSBoxes();

// s must lie in 1 to 31, because a shift by 32 would be undefined.
constexpr OST_UINT32 Rotr32(OST_UINT32 x, int s) {
    return (x >> s) | (x << (32 - s));
}

// Packs four bytes with a as the most significant one, matching the byte order of LoadBe32.
constexpr OST_UINT32 Word(OST_UINT8 a, OST_UINT8 b, OST_UINT8 c, OST_UINT8 d) {
    return (static_cast<OST_UINT32>(a) << 24) | (static_cast<OST_UINT32>(b) << 16) |
           (static_cast<OST_UINT32>(c) << 8) | d;
}

// Rows 0 to 3 hold substitution and column mixing merged into one word, one row for each byte
// position within a column. Row 4 holds the plain substituted byte repeated four times, so that a
// mask can pick it at whichever position is needed.
struct Tables {
    OST_UINT32 t[5][256];
};

constexpr Tables MakeTe() {
    Tables te{};
    for (int x = 0; x < 256; ++x) {
        const OST_UINT8 s = kBoxes.s[x];
        // One column of MixColumns applied to the substituted byte. For x = 0, s is 0x63 and the
        // word is 0xC66363A5; the other three rows are byte rotations of it, 0xA5C66363 being the
        // first.
        const OST_UINT32 w = Word(GfMul(s, 2), s, s, GfMul(s, 3));
        te.t[0][x] = w;
        te.t[1][x] = Rotr32(w, 8);
        te.t[2][x] = Rotr32(w, 16);
        te.t[3][x] = Rotr32(w, 24);
        te.t[4][x] = Word(s, s, s, s);
    }
    return te;
}

constexpr Tables MakeTd() {
    Tables td{};
    for (int x = 0; x < 256; ++x) {
        const OST_UINT8 s = kBoxes.inv[x];
        // The inverse counterpart, with the InvMixColumns coefficients applied to the inverse
        // S-box. For x = 0, s is 0x52 and the word is 0x51F4A750.
        const OST_UINT32 w = Word(GfMul(s, 0x0E), GfMul(s, 0x09), GfMul(s, 0x0D), GfMul(s, 0x0B));
        td.t[0][x] = w;
        td.t[1][x] = Rotr32(w, 8);
        td.t[2][x] = Rotr32(w, 16);
        td.t[3][x] = Rotr32(w, 24);
        td.t[4][x] = Word(s, s, s, s);
    }
    return td;
}

constexpr Tables kTe = MakeTe();
constexpr Tables kTd = MakeTd();

// Assembling the word byte by byte makes the result independent of the host's byte order and of
// the alignment of p.
inline OST_UINT32 LoadBe32(const OST_UINT8 *p) {
    return (static_cast<OST_UINT32>(p[0]) << 24) | (static_cast<OST_UINT32>(p[1]) << 16) |
           (static_cast<OST_UINT32>(p[2]) << 8) | p[3];
}

inline void StoreBe32(OST_UINT8 *p, OST_UINT32 v) {
    p[0] = static_cast<OST_UINT8>(v >> 24);
    p[1] = static_cast<OST_UINT8>(v >> 16);
    p[2] = static_cast<OST_UINT8>(v >> 8);
    p[3] = static_cast<OST_UINT8>(v);
}

// Byte n of a state word counted from the most significant end, so B(0x11223344, 0) is 0x11. n
// must be 0 to 3.
inline OST_UINT32 B(OST_UINT32 w, int n) {
    return (w >> (24 - 8 * n)) & 0xFF;
}

/* The capacity meaning "the caller ensured the room". */
constexpr OST_UINT32 kUnbounded = 0xFFFFFFFFu;

}  // namespace

/* The tables are exported under their customary names. */
#define TEV_AES_ROW(tab, k, i)                                                       \
    tab.t[k][i], tab.t[k][i + 1], tab.t[k][i + 2], tab.t[k][i + 3], tab.t[k][i + 4], \
        tab.t[k][i + 5], tab.t[k][i + 6], tab.t[k][i + 7]
// The macros spell out each element because a C array cannot be initialised from another array.
// The index i is the first of the run, and the runs must join without gaps: 8, then 32, then 256
// entries.
#define TEV_AES_ROW32(tab, k, i)                                                     \
    TEV_AES_ROW(tab, k, i), TEV_AES_ROW(tab, k, i + 8), TEV_AES_ROW(tab, k, i + 16), \
        TEV_AES_ROW(tab, k, i + 24)
#define TEV_AES_TABLE(tab, k)                                                                  \
    {                                                                                          \
        TEV_AES_ROW32(tab, k, 0), TEV_AES_ROW32(tab, k, 32), TEV_AES_ROW32(tab, k, 64),        \
            TEV_AES_ROW32(tab, k, 96), TEV_AES_ROW32(tab, k, 128), TEV_AES_ROW32(tab, k, 160), \
            TEV_AES_ROW32(tab, k, 192), TEV_AES_ROW32(tab, k, 224)                             \
    }
// A constexpr object at namespace scope would have internal linkage by default; the extern
// declarations in the header are what make these arrays visible to other translation units.
extern "C" constexpr OST_UINT32 g_tevc_s_AES_uiTe[5][256] = {
    TEV_AES_TABLE(kTe, 0), TEV_AES_TABLE(kTe, 1), TEV_AES_TABLE(kTe, 2), TEV_AES_TABLE(kTe, 3),
    TEV_AES_TABLE(kTe, 4)};
extern "C" constexpr OST_UINT32 g_tevc_s_AES_uiTd[5][256] = {
    TEV_AES_TABLE(kTd, 0), TEV_AES_TABLE(kTd, 1), TEV_AES_TABLE(kTd, 2), TEV_AES_TABLE(kTd, 3),
    TEV_AES_TABLE(kTd, 4)};
#undef TEV_AES_TABLE
#undef TEV_AES_ROW32
#undef TEV_AES_ROW

// Round constants of the key expansion: successive doublings in GF(2^8), held in the top byte.
// After 0x80 the reduction sets in and gives 0x1B, then 0x36.
extern "C" constexpr OST_UINT32 g_tevc_s_AesRcon[10] = {
    0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
    0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000,
};

// 64 alphabet characters plus the terminator of the literal, hence 65.
extern "C" constexpr OST_INT8 g_tevc_base64tab[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
// Inverts the Base64 alphabet: 'A' yields 0 and '/' yields 63. Deriving it from g_tevc_base64tab
// keeps encoder alphabet and decoder in step.
constexpr auto MakeB64Decode() {
    struct {
        OST_UINT8 v[256];
    } table{};
    // The marker has to be set everywhere first: an entry left at 0 would decode as 'A'. 255
    // cannot clash with a real value, as those end at 63.
    for (int i = 0; i < 256; ++i) {
        table.v[i] = 255;
    }
    for (int i = 0; i < 64; ++i) {
        table.v[static_cast<OST_UINT8>(g_tevc_base64tab[i])] = static_cast<OST_UINT8>(i);
    }
    return table;
}
constexpr auto kB64Decode = MakeB64Decode();
}  // namespace

// Sixteen consecutive entries from i on; the table below needs sixteen such rows to cover all byte
// values.
#define TEV_B64_ROW(i)                                                                        \
    kB64Decode.v[i], kB64Decode.v[i + 1], kB64Decode.v[i + 2], kB64Decode.v[i + 3],           \
        kB64Decode.v[i + 4], kB64Decode.v[i + 5], kB64Decode.v[i + 6], kB64Decode.v[i + 7],   \
        kB64Decode.v[i + 8], kB64Decode.v[i + 9], kB64Decode.v[i + 10], kB64Decode.v[i + 11], \
        kB64Decode.v[i + 12], kB64Decode.v[i + 13], kB64Decode.v[i + 14], kB64Decode.v[i + 15]
extern "C" constexpr OST_UINT8 g_tevc_b64_decode_table[256] = {
    TEV_B64_ROW(0),   TEV_B64_ROW(16),  TEV_B64_ROW(32),  TEV_B64_ROW(48),
    TEV_B64_ROW(64),  TEV_B64_ROW(80),  TEV_B64_ROW(96),  TEV_B64_ROW(112),
    TEV_B64_ROW(128), TEV_B64_ROW(144), TEV_B64_ROW(160), TEV_B64_ROW(176),
    TEV_B64_ROW(192), TEV_B64_ROW(208), TEV_B64_ROW(224), TEV_B64_ROW(240)};
#undef TEV_B64_ROW

/* ---- Block cipher ------------------------------------------------------- */

OST_INT32 RUV_AesSetCryptKey(OST_UINT32 ulInfoId, const OST_UINT8 *pucKey, OST_AESKEY_S *pstAesKey,
                             OST_BOOL bDecrypt) {
    // This early exit returns 1 without a TevCryptError call, unlike the argument check after it.
    if (!TevCryptReady()) {
        return 1;
    }
    if (pucKey == nullptr || pstAesKey == nullptr) {
        return TevCryptError(ulInfoId, "RUV_AesSetCryptKey: Invalid args.", 1);
    }
    const auto &Te4 = kTe.t[4];
    OST_UINT32 *rk = pstAesKey->szRoundKey;
    for (int i = 0; i < 4; ++i) {
        rk[i] = LoadBe32(pucKey + 4 * i);
    }
    // Each pass derives four words from the previous four, so ten passes extend words 0 to 3 up to
    // word 43.
    for (int i = 0; i < 10; ++i, rk += 4) {
        const OST_UINT32 temp = rk[3];
        // The last word is rotated by one byte and substituted: taking bytes 1, 2, 3, 0 does the
        // rotation, and the masks on row 4 put each substituted byte in its place.
        rk[4] = rk[0] ^ (Te4[B(temp, 1)] & 0xFF000000) ^ (Te4[B(temp, 2)] & 0x00FF0000) ^
                (Te4[B(temp, 3)] & 0x0000FF00) ^ (Te4[B(temp, 0)] & 0x000000FF) ^
                g_tevc_s_AesRcon[i];
        // The order matters, since each word depends on the one computed just before it.
        rk[5] = rk[1] ^ rk[4];
        rk[6] = rk[2] ^ rk[5];
        rk[7] = rk[3] ^ rk[6];
    }
    pstAesKey->uiRoundNum = 10;
    if (bDecrypt) {
        /* Equivalent inverse cipher: round keys in reverse order, and
         * InvMixColumns on all but the first and the last. */
        rk = pstAesKey->szRoundKey;
        // Swaps whole round keys of four words from both ends. The loop stops when i and j meet at
        // 20, so the middle round key stays where it is.
        for (int i = 0, j = 40; i < j; i += 4, j -= 4) {
            for (int k = 0; k < 4; ++k) {
                const OST_UINT32 t = rk[i + k];
                rk[i + k] = rk[j + k];
                rk[j + k] = t;
            }
        }
        // The Td rows contain the inverse S-box, so passing each byte through the S-box first
        // cancels it and leaves only InvMixColumns. Words 0 to 3 and 40 to 43 are left out because
        // no column mixing takes place next to them.
        for (int i = 4; i < 40; ++i) {
            const OST_UINT32 w = rk[i];
            rk[i] = kTd.t[0][Te4[B(w, 0)] & 0xFF] ^ kTd.t[1][Te4[B(w, 1)] & 0xFF] ^
                    kTd.t[2][Te4[B(w, 2)] & 0xFF] ^ kTd.t[3][Te4[B(w, 3)] & 0xFF];
        }
    }
    return 0;
}

// Needs a schedule built with bDecrypt = 0. There is no status to return: with a null argument the
// output is left untouched.
void RUV_AesEncrypt(OST_UINT32 ulInfoId, const OST_UINT8 *pucIn, const OST_AESKEY_S *pstAesKey,
                    OST_UINT8 *pucOut) {
    if (pucIn == nullptr || pstAesKey == nullptr || pucOut == nullptr) {
        (void)TevCryptError(ulInfoId, "RUV_AesEncrypt: Invalid args.", 0);
        return;
    }
    const auto &T = kTe.t;
    const OST_UINT32 *rk = pstAesKey->szRoundKey;
    // The whole block is loaded into s0 to s3 before anything is stored, which is what allows
    // pucOut to equal pucIn.
    OST_UINT32 s0 = LoadBe32(pucIn) ^ rk[0];
    OST_UINT32 s1 = LoadBe32(pucIn + 4) ^ rk[1];
    OST_UINT32 s2 = LoadBe32(pucIn + 8) ^ rk[2];
    OST_UINT32 s3 = LoadBe32(pucIn + 12) ^ rk[3];
    for (OST_UINT32 r = 1; r < 10; ++r) { /* only 128-bit keys: always 10 rounds */
        rk += 4;
        // Taking byte 1 from the next column, byte 2 from the one after and byte 3 from the third
        // performs ShiftRows. The results go to t0 to t3 since all four columns must still read
        // the old state.
        const OST_UINT32 t0 =
            T[0][B(s0, 0)] ^ T[1][B(s1, 1)] ^ T[2][B(s2, 2)] ^ T[3][B(s3, 3)] ^ rk[0];
        const OST_UINT32 t1 =
            T[0][B(s1, 0)] ^ T[1][B(s2, 1)] ^ T[2][B(s3, 2)] ^ T[3][B(s0, 3)] ^ rk[1];
        const OST_UINT32 t2 =
            T[0][B(s2, 0)] ^ T[1][B(s3, 1)] ^ T[2][B(s0, 2)] ^ T[3][B(s1, 3)] ^ rk[2];
        const OST_UINT32 t3 =
            T[0][B(s3, 0)] ^ T[1][B(s0, 1)] ^ T[2][B(s1, 2)] ^ T[3][B(s2, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // Moves on to words 40 to 43, the last round key.
    rk += 4;
    const auto &S = T[4];
    // The final round has no MixColumns, so it uses the plain S-box bytes of row 4, each masked to
    // its own position, and then adds the key word k.
    auto last = [&](OST_UINT32 a, OST_UINT32 b, OST_UINT32 c, OST_UINT32 d, OST_UINT32 k) {
        return (S[B(a, 0)] & 0xFF000000) ^ (S[B(b, 1)] & 0x00FF0000) ^ (S[B(c, 2)] & 0x0000FF00) ^
               (S[B(d, 3)] & 0x000000FF) ^ k;
    };
    StoreBe32(pucOut, last(s0, s1, s2, s3, rk[0]));
    StoreBe32(pucOut + 4, last(s1, s2, s3, s0, rk[1]));
    StoreBe32(pucOut + 8, last(s2, s3, s0, s1, rk[2]));
    StoreBe32(pucOut + 12, last(s3, s0, s1, s2, rk[3]));
}

// Mirrors RUV_AesEncrypt but requires a schedule built with bDecrypt set; only then are the round
// keys reversed and transformed as the merged tables expect.
void RUV_AesDecrypt(OST_UINT32 ulInfoId, const OST_UINT8 *pucIn, const OST_AESKEY_S *pstAesKey,
                    OST_UINT8 *pucOut) {
    if (pucIn == nullptr || pstAesKey == nullptr || pucOut == nullptr) {
        (void)TevCryptError(ulInfoId, "RUV_AesDecrypt: Invalid args.", 0);
        return;
    }
    const auto &T = kTd.t;
    const OST_UINT32 *rk = pstAesKey->szRoundKey;
    OST_UINT32 s0 = LoadBe32(pucIn) ^ rk[0];
    OST_UINT32 s1 = LoadBe32(pucIn + 4) ^ rk[1];
    OST_UINT32 s2 = LoadBe32(pucIn + 8) ^ rk[2];
    OST_UINT32 s3 = LoadBe32(pucIn + 12) ^ rk[3];
    for (OST_UINT32 r = 1; r < 10; ++r) {
        rk += 4;
        // The columns are taken in the opposite direction to encryption, s3 before s2 and s1,
        // which undoes ShiftRows.
        const OST_UINT32 t0 =
            T[0][B(s0, 0)] ^ T[1][B(s3, 1)] ^ T[2][B(s2, 2)] ^ T[3][B(s1, 3)] ^ rk[0];
        const OST_UINT32 t1 =
            T[0][B(s1, 0)] ^ T[1][B(s0, 1)] ^ T[2][B(s3, 2)] ^ T[3][B(s2, 3)] ^ rk[1];
        const OST_UINT32 t2 =
            T[0][B(s2, 0)] ^ T[1][B(s1, 1)] ^ T[2][B(s0, 2)] ^ T[3][B(s3, 3)] ^ rk[2];
        const OST_UINT32 t3 =
            T[0][B(s3, 0)] ^ T[1][B(s2, 1)] ^ T[2][B(s1, 2)] ^ T[3][B(s0, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto &S = T[4];
    // As in encryption, the last round only substitutes and shifts, here with the inverse S-box
    // from row 4 of the Td tables.
    auto last = [&](OST_UINT32 a, OST_UINT32 b, OST_UINT32 c, OST_UINT32 d, OST_UINT32 k) {
        return (S[B(a, 0)] & 0xFF000000) ^ (S[B(b, 1)] & 0x00FF0000) ^ (S[B(c, 2)] & 0x0000FF00) ^
               (S[B(d, 3)] & 0x000000FF) ^ k;
    };
    StoreBe32(pucOut, last(s0, s3, s2, s1, rk[0]));
    StoreBe32(pucOut + 4, last(s1, s0, s3, s2, rk[1]));
    StoreBe32(pucOut + 8, last(s2, s1, s0, s3, rk[2]));
    StoreBe32(pucOut + 12, last(s3, s2, s1, s0, rk[3]));
}

/* ---- CBC and padding ---------------------------------------------------- */

OST_INT32 RUV_AesCbc128Encrypt(OST_UINT32 ulInfoId, OST_CBC_CRYPT_PARAM_S *p) {
    if (!TevCryptReady()) {
        return 1;
    }
    if (p == nullptr || p->pstAesKey == nullptr || p->pszIn == nullptr || p->pszOut == nullptr ||
        p->pszIvec == nullptr) {
        return TevCryptError(ulInfoId, "RUV_AesCbc128Encrypt: Invalid args.", 1);
    }
    // Points at the value to XOR into the next block: the IV at first, then the ciphertext block
    // just written. With a zero length the loop is skipped and the IV stays as it was.
    const OST_UINT8 *chain = p->pszIvec;
    while (p->uiLen != 0) {
        const OST_UINT32 n = p->uiLen < RUV_AES_BLOCK ? p->uiLen : RUV_AES_BLOCK;
        /* Missing plaintext bytes of a final partial block count as zero. */
        for (OST_UINT32 i = 0; i < RUV_AES_BLOCK; ++i) {
            p->pszOut[i] = static_cast<OST_UINT8>((i < n ? p->pszIn[i] : 0) ^ chain[i]);
        }
        // Encrypts in place: the output block already holds plaintext XOR chain.
        RUV_AesEncrypt(ulInfoId, p->pszOut, p->pstAesKey, p->pszOut);
        chain = p->pszOut;
        // The length is added to, not assigned, so the caller must set it to 0 beforehand.
        if (p->puiOutLen != nullptr) {
            *p->puiOutLen += RUV_AES_BLOCK;
        }
        // Input advances by the bytes consumed, output by a whole block: 20 input bytes are taken
        // as 16 and 4 and produce 32.
        p->pszIn += n;
        p->uiLen -= n;
        p->pszOut += RUV_AES_BLOCK;
    }
    // Leaves the last ciphertext block in the IV buffer, so a further call with the same
    // parameters would continue the chain.
    if (chain != p->pszIvec) {
        TevCryptCopy(p->pszIvec, RUV_AES_BLOCK, chain, RUV_AES_BLOCK);
    }
    return 0;
}

OST_INT32 RUV_AesCbc128Decrypt(OST_UINT32 ulInfoId, OST_CBC_CRYPT_PARAM_S *p) {
    if (!TevCryptReady()) {
        return 1;
    }
    if (p == nullptr || p->pstAesKey == nullptr || p->pszIn == nullptr || p->pszOut == nullptr ||
        p->pszIvec == nullptr) {
        return TevCryptError(ulInfoId, "RUV_AesCbc128Decrypt: Invalid args.", 1);
    }
    // Recorded before the loop counts uiLen down to 0. Decryption reports exactly the input
    // length; padding is still included.
    if (p->puiOutLen != nullptr) {
        *p->puiOutLen = p->uiLen;
    }
    OST_UINT8 block[RUV_AES_BLOCK];
    TevCryptWipe wipeBlock(block, sizeof(block));
    while (p->uiLen != 0) {
        /* A final partial block is decrypted whole: the caller's working
         * area holds zero bytes behind the input. Only n bytes are written. */
        const OST_UINT32 n = p->uiLen < RUV_AES_BLOCK ? p->uiLen : RUV_AES_BLOCK;
        // Reads 16 bytes of input even when n is smaller, so the input buffer must extend to the
        // block boundary.
        RUV_AesDecrypt(ulInfoId, p->pszIn, p->pstAesKey, block);
        for (OST_UINT32 i = 0; i < n; ++i) {
            block[i] ^= p->pszIvec[i];
        }
        // The order is essential: the XOR above needs the previous ciphertext block, and this one
        // has to be saved before the output is written, which could overwrite it if both pointers
        // were equal.
        TevCryptCopy(p->pszIvec, RUV_AES_BLOCK, p->pszIn, RUV_AES_BLOCK);
        TevCryptCopy(p->pszOut, n, block, n);
        p->pszIn += n;
        p->uiLen -= n;
        p->pszOut += n;
    }
    return 0;
}

// The buffer must have up to 16 bytes of room behind the data. An empty buffer is left without
// padding.
void RUV_AesAddPadding(OST_UINT8 *pucBuf, OST_UINT32 *pulLen) {
    if (pucBuf == nullptr || pulLen == nullptr || *pulLen == 0) {
        return;
    }
    // A length of 20 gives 12 and a new length of 32. A length of 32 gives 16, a full extra block,
    // so that the last byte is a pad count in either case.
    const OST_UINT32 pad = RUV_AES_BLOCK - (*pulLen % RUV_AES_BLOCK);
    for (OST_UINT32 i = 0; i < pad; ++i) {
        pucBuf[*pulLen + i] = static_cast<OST_UINT8>(pad);
    }
    *pulLen += pad;
}

void RUV_AesDelPadding(const OST_UINT8 *pucBuf, OST_UINT32 *pulLen) {
    if (pucBuf == nullptr || pulLen == nullptr || *pulLen == 0) {
        return;
    }
    // The last byte states how many bytes to remove: with 12 at the end of 32 bytes, 20 remain
    // once all twelve have been checked.
    const OST_UINT32 pad = pucBuf[*pulLen - 1];
    // The comparison with the length also keeps the start index of the loop below from wrapping
    // around.
    if (pad < 1 || pad > RUV_AES_BLOCK || pad > *pulLen) {
        return;
    }
    for (OST_UINT32 i = *pulLen - pad; i < *pulLen; ++i) {
        if (pucBuf[i] != pad) {
            return;
        }
    }
    *pulLen -= pad;
}

/* ---- Lenient Base64 ----------------------------------------------------- */

OST_INT32 RUV_MF_AUDIT_EncodeBase64(const OST_UINT8 *pucIn, OST_UINT32 ulLen, OST_INT8 *pszOut) {
    // A missing output is the one failure reported. A missing input is encoded as zero bytes,
    // whatever ulLen says.
    if (pszOut == nullptr) {
        return 0;
    }
    (void)tev::Base64Encode(pucIn, pucIn == nullptr ? 0 : ulLen, pszOut);
    return 1;
}

OST_UINT32 RUV_MF_AUDIT_DecodeBase64(OST_UINT8 *pucBuf, OST_UINT32 ulLen) {
    if (pucBuf == nullptr || !TevCryptReady()) {
        return 0;
    }
    /* Decoded bytes never overtake the text being read: 127 staged bytes
     * come from at least 169 characters, so a flush writes only over text
     * already consumed. */
    OST_UINT8 staging[128];
    OST_UINT32 staged = 0;
    OST_UINT32 written = 0;
    // Phase is the position within a group of four characters, and previous holds the last 6-bit
    // value, whose low bits belong to the next byte.
    OST_UINT32 phase = 0;
    OST_UINT32 previous = 0;
    for (OST_UINT32 i = 0; i < ulLen; ++i) {
        const OST_UINT32 value = g_tevc_b64_decode_table[pucBuf[i]];
        // A skipped byte leaves phase and previous alone, so a line break inside a group does no
        // harm to it. '=' is skipped like the rest and does not end the decoding.
        if (value == 255) {
            continue;
        }
        // The first character of a group yields no byte, the other three yield one each. "TWFu"
        // has the values 19, 22, 5, 46 and gives 77, 97, 110, that is "Man"; the casts discard the
        // bits already used.
        switch (phase) {
            case 0:
                break;
            case 1:
                staging[staged++] = static_cast<OST_UINT8>((previous << 2) | (value >> 4));
                break;
            case 2:
                staging[staged++] = static_cast<OST_UINT8>((previous << 4) | ((value >> 2) & 0x0F));
                break;
            default:
                staging[staged++] = static_cast<OST_UINT8>((previous << 6) | value);
                break;
        }
        previous = value;
        phase = (phase + 1) & 3u;
        if (staged == 127) {
            TevCryptCopy(pucBuf + written, ulLen - written, staging, staged);
            written += staged;
            staged = 0;
        }
    }
    // Writes the remainder below 127 bytes. Leftover bits of an incomplete group are dropped, so
    // "TQ==" yields the single byte 'M'.
    TevCryptCopy(pucBuf + written, ulLen - written, staging, staged);
    written += staged;
    TevCryptZero(staging, sizeof(staging));
    return written;
}

OST_UINT32 RUV_AES_Strlen(const OST_INT8 *pszText) {
    OST_UINT32 n = 0;
    while (pszText != nullptr && pszText[n] != '\0') {
        ++n;
    }
    return n;
}

/* ---- Byte-buffer operations --------------------------------------------- */

namespace {

// Trace and error texts for one direction, which let AesRun serve both. The two constants below
// are initialised by position, so their strings must follow the field order.
struct AesNames {
    const char *entering;
    const char *exiting;
    const char *invalid;
    const char *keyTooLong;
    const char *mallocFailed;
    const char *setKeyFailed;
    const char *cryptFailed;
    const char *tooSmall;
};

constexpr AesNames kEncryptNames = {
    "RUVApi_AesEncrypt: Entering 0.",
    "RUVApi_AesEncrypt: Exiting 0.",
    "RUVApi_AesEncrypt: Invalid args.",
    "RUVApi_AesEncrypt: keydatalength > RUV_MAX_KEY_LEN(16).",
    "RUVApi_AesEncrypt: malloc outBuf failed.",
    "RUV_CipherCrypt: AesSetEncryptKey failed.",
    "RUVApi_AesEncrypt: CipherCrypt failed.",
    "RUVApi_AesEncrypt: output does not fit the output buffer.",
};

constexpr AesNames kDecryptNames = {
    "RUVApi_AesDecrypt: Entering 0.",
    "RUVApi_AesDecrypt: Exiting 0.",
    "RUVApi_AesDecrypt: Invalid args.",
    "RUVApi_AesDecrypt: keydatalength > RUV_MAX_KEY_LEN(16).",
    "RUVApi_AesDecrypt: malloc outBuf failed.",
    "RUV_CipherCrypt: AesSetDecryptKey failed.",
    "RUVApi_AesDecrypt: CipherCrypt failed.",
    "RUVApi_AesDecrypt: output does not fit the output buffer.",
};

/* Size of one half of the working area: the input plus 512 bytes, or more
 * when the Base64 text of the padded ciphertext and its terminator need it.
 * 0 when the area would not fit the allocator's 32-bit size. */
OST_UINT32 HalfSize(OST_UINT32 ulInLen) {
    // Padding adds at least one byte, so the count is rounded up to the next block even for exact
    // multiples. The 64-bit type keeps the sums from wrapping for lengths near the 32-bit limit.
    const OST_UINT64 padded =
        (static_cast<OST_UINT64>(ulInLen) / RUV_AES_BLOCK + 1) * RUV_AES_BLOCK;
    // Four characters per three bytes begun, plus the terminator. An input of 100 gives 112 padded
    // and 153 of text, so 612 wins; an input of 2000 gives 2016 and 2689, which exceeds 2512.
    const OST_UINT64 text = 4 * ((padded + 2) / 3) + 1;
    OST_UINT64 half = static_cast<OST_UINT64>(ulInLen) + 512;
    if (text > half) {
        half = text;
    }
    // The doubled size is tested because the caller allocates two halves in one piece.
    return 2 * half > 0xFFFFFFFFull ? 0 : static_cast<OST_UINT32>(half);
}

// Runs either direction from validation to copying out. Nothing is written to pucOut or pulOutLen
// before the last steps, so both are unchanged after a failure.
OST_INT32 AesRun(bool decrypt, OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType,
                 const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn,
                 OST_UINT32 ulInLen, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                 OST_UINT32 *pulOutLen) {
    if (!TevCryptReady()) {
        return 1;
    }
    const AesNames &names = decrypt ? kDecryptNames : kEncryptNames;
    TevCryptTrace(ulInfoId, names.entering);
    // Empty input is rejected in both directions, so the padding routines are not called with a
    // length of 0 from here.
    if (pucKey == nullptr || ulKeyLen == 0 || pucIn == nullptr || ulInLen == 0 ||
        pucOut == nullptr || pulOutLen == nullptr || ulEncodeType >= OST_LAST_ENCODE_TYPE) {
        return TevCryptError(ulInfoId, names.invalid, 1);
    }
    if (ulKeyLen > RUV_MAX_KEY_LEN) {
        return TevCryptError(ulInfoId, names.keyTooLong, 1);
    }

    // Both structures are cleared before use: that supplies the zero bytes behind a short key and
    // the zero IV.
    OST_CRYPTKEY_INFO_S stKeyInfo;
    OST_AESKEY_S stAesKey;
    TevCryptWipe wipeKeyInfo(&stKeyInfo, sizeof(stKeyInfo));
    TevCryptWipe wipeAesKey(&stAesKey, sizeof(stAesKey));
    TevCryptZero(&stKeyInfo, sizeof(stKeyInfo));
    TevCryptZero(&stAesKey, sizeof(stAesKey));

    const OST_UINT32 half = HalfSize(ulInLen);
    TevCryptBuffer area(2 * half);
    // A half of 0 means HalfSize refused the length; it must be ruled out before the pointers into
    // the area are formed.
    if (half == 0 || !area) {
        return TevCryptError(ulInfoId, names.mallocFailed, 1);
    }
    OST_UINT8 *first = area.get();
    OST_UINT8 *second = area.get() + half;
    // The work is done on a copy because decoding and padding both modify the buffer, while the
    // caller's input is const.
    TevCryptCopy(first, half, pucIn, ulInLen);
    TevCryptCopy(stKeyInfo.szKey, sizeof(stKeyInfo.szKey), pucKey, ulKeyLen);
    // The length is fixed at 16 whatever the caller passed; a key of 5 bytes is used with 11 zero
    // bytes behind it.
    stKeyInfo.ulKeyLen = RUV_MAX_KEY_LEN;
    stKeyInfo.ulIvLen = RUV_AES_BLOCK;

    OST_UINT32 ulLen = ulInLen;
    if (decrypt && ulEncodeType == OST_ENCODE_BASE64) {
        ulLen = RUV_MF_AUDIT_DecodeBase64(first, ulInLen);
        // Text that decodes to no bytes, such as line breaks alone, ends here with 1 and no
        // message.
        if (ulLen == 0) {
            return 1;
        }
        /* Bytes behind the ciphertext complete a partial final block. */
        TevCryptZero(first + ulLen, half - ulLen);
    }
    if (RUV_AesSetCryptKey(ulInfoId, stKeyInfo.szKey, &stAesKey, decrypt ? 1 : 0) != 0) {
        return TevCryptError(ulInfoId, names.setKeyFailed, 1);
    }
    if (!decrypt) {
        // Up to 16 bytes are appended in place, which fits because a half is at least 512 bytes
        // longer than the input.
        RUV_AesAddPadding(first, &ulLen);
    }
    // Must start at 0, as the encrypting pass adds each block to it.
    OST_UINT32 ulOutLen = 0;
    OST_CBC_CRYPT_PARAM_S stCbc = {&stAesKey, first, ulLen, second, &ulOutLen, stKeyInfo.szIv};
    const OST_INT32 rc =
        decrypt ? RUV_AesCbc128Decrypt(ulInfoId, &stCbc) : RUV_AesCbc128Encrypt(ulInfoId, &stCbc);
    if (rc != 0) {
        return TevCryptError(ulInfoId, names.cryptFailed, 1);
    }

    OST_UINT8 *result = second;
    OST_UINT32 ulCopy = ulOutLen;
    if (decrypt) {
        // Invalid padding is not an error here: the length then stays at the full decrypted size
        // and the call still succeeds.
        RUV_AesDelPadding(second, &ulOutLen);
        ulCopy = ulOutLen;
    } else if (ulEncodeType == OST_ENCODE_BASE64) {
        // The ciphertext moves to the first half so that the encoder reads from one half and
        // writes its longer text to the other.
        TevCryptCopy(first, half, second, ulOutLen);
        TevCryptZero(second, half);
        if (RUV_MF_AUDIT_EncodeBase64(first, ulOutLen, reinterpret_cast<OST_INT8 *>(second)) != 1) {
            return 1;
        }
        // The reported length excludes the terminator while the copied length includes it: 20
        // input bytes become 32 of ciphertext and 44 characters, so 45 bytes are copied.
        ulOutLen = RUV_AES_Strlen(reinterpret_cast<const OST_INT8 *>(second));
        ulCopy = ulOutLen + 1; /* the text goes out with its terminator */
    }
    // With kUnbounded this cannot trigger, since no 32-bit length exceeds it.
    if (ulCopy > ulOutCap) {
        return TevCryptError(ulInfoId, names.tooSmall, 1);
    }
    TevCryptCopy(pucOut, ulOutCap, result, ulCopy);
    *pulOutLen = ulOutLen;
    TevCryptTrace(ulInfoId, names.exiting);
    return 0;
}

}  // namespace

// No capacity is known here, so the caller must size pucOut for the padded ciphertext or for its
// Base64 text with the terminator.
OST_INT32 RUVApi_AesEncrypt(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType, const OST_UINT8 *pucKey,
                            OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                            OST_UINT8 *pucOut, OST_UINT32 *pulOutLen) {
    return AesRun(false, ulInfoId, ulEncodeType, pucKey, ulKeyLen, pucIn, ulInLen, pucOut,
                  kUnbounded, pulOutLen);
}

// The plaintext is written without a terminator, in Base64 mode too, so callers must rely on
// pulOutLen.
OST_INT32 RUVApi_AesDecrypt(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType, const OST_UINT8 *pucKey,
                            OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                            OST_UINT8 *pucOut, OST_UINT32 *pulOutLen) {
    return AesRun(true, ulInfoId, ulEncodeType, pucKey, ulKeyLen, pucIn, ulInLen, pucOut,
                  kUnbounded, pulOutLen);
}

// In Base64 mode the capacity must cover the terminator as well: 44 characters need 45 bytes, and
// a capacity of 44 fails.
OST_INT32 RUVApi_AesEncryptCap(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType,
                               const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn,
                               OST_UINT32 ulInLen, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                               OST_UINT32 *pulOutLen) {
    return AesRun(false, ulInfoId, ulEncodeType, pucKey, ulKeyLen, pucIn, ulInLen, pucOut, ulOutCap,
                  pulOutLen);
}

// The capacity is compared after the padding has been removed, so 20 bytes suffice for a 20-byte
// message although its ciphertext has 32.
OST_INT32 RUVApi_AesDecryptCap(OST_UINT32 ulInfoId, OST_UINT32 ulEncodeType,
                               const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen, const OST_UINT8 *pucIn,
                               OST_UINT32 ulInLen, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                               OST_UINT32 *pulOutLen) {
    return AesRun(true, ulInfoId, ulEncodeType, pucKey, ulKeyLen, pucIn, ulInLen, pucOut, ulOutCap,
                  pulOutLen);
}
