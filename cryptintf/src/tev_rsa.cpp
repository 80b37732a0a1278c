#include "tev_rsa.h"

#include "tev_cryptenv.h"
#include "tev_digcalc.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

extern "C" const OST_RSA_ERROR_PAIR_S g_tevc_s_RSAErrTbl[8] = {
    {OST_RSA_OK, "INFO RSA arithmetic process succeeds"},
    {OST_RSA_ERR_PARAM, "Input parameters invalid"},
    {OST_RSA_ERR_KEY_LEN, "Key is invalid"},
    {OST_RSA_ERR_BLOCK_LEN, "Length of Block is not ok"},
    {OST_RSA_ERR_BLOCK_DATA, "Block data does not match"},
    {OST_RSA_ERR_CRYPT, "Fail to crypt"},
    {OST_RSA_ERR_OUT_LEN, "Length of output is not ok"},
    {OST_RSA_ERR_NEED_RANDOM, "Need create random before Generating bytes "},
};

namespace {

using Digit = OST_UINT32;
using Wide = OST_UINT64;
__extension__ typedef unsigned __int128 Wide2;

constexpr OST_UINT32 kMax = RUV_RSA_MAX_DIGITS;
constexpr OST_UINT32 kDigitBits = 32;
constexpr OST_UINT32 kPrimeDigits = RUV_RSA_MAX_PRIME_LEN / 4;

const char *RsaText(OST_INT32 code) {
    return (code >= 0 && code < 8) ? g_tevc_s_RSAErrTbl[code].pszText : "unknown";
}

/* ---- Montgomery kernel: 64-bit limbs made of digit pairs --------------- */

constexpr OST_UINT32 kMontLimbs = 32; /* up to 2048-bit odd moduli */

struct Mont {
    Wide n[kMontLimbs];
    Wide n0; /* -n^-1 mod 2^64 */
    OST_UINT32 limbs;
};

void ToLimbs(Wide *out, const Digit *d, OST_UINT32 digits, OST_UINT32 limbs) {
    for (OST_UINT32 i = 0; i < limbs; ++i) {
        const Wide lo = 2 * i < digits ? d[2 * i] : 0;
        const Wide hi = 2 * i + 1 < digits ? d[2 * i + 1] : 0;
        out[i] = lo | (hi << 32);
    }
}

void FromLimbs(Digit *d, OST_UINT32 digits, const Wide *in, OST_UINT32 limbs) {
    for (OST_UINT32 i = 0; i < digits; ++i) {
        d[i] = i / 2 < limbs ? static_cast<Digit>(in[i / 2] >> (32 * (i & 1))) : 0;
    }
}

/* a * b + c + d, which never overflows 128 bits: the low half, and the
 * high half in hi. */
inline Wide MulAdd(Wide a, Wide b, Wide c, Wide d, Wide &hi) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    /* GCC spills the 128-bit temporaries of the portable form to the stack;
     * this keeps the multiply-accumulate in registers and makes the public
     * operation about 1.7 times faster. Clang does better with the portable form. */
    Wide lo = a;
    __asm__(
        "mulq %[b]\n\t"
        "addq %[c], %%rax\n\t"
        "adcq $0, %%rdx\n\t"
        "addq %[d], %%rax\n\t"
        "adcq $0, %%rdx"
        : "+&a"(lo), "=&d"(hi)
        : [b] "r"(b), [c] "r"(c), [d] "r"(d)
        : "cc");
    return lo;
#else
    const Wide2 s = static_cast<Wide2>(a) * b + c + d;
    hi = static_cast<Wide>(s >> 64);
    return static_cast<Wide>(s);
#endif
}

/* r = t - n when the (n + 1)-limb value top:t is not below n, else t; the
 * value is below 2n. */
void Reduced(Wide *r, Wide *t, Wide top, const Mont &m) {
    const OST_UINT32 n = m.limbs;
    bool geq = top != 0;
    if (!geq) {
        geq = true;
        for (OST_UINT32 j = n; j-- > 0;) {
            if (t[j] != m.n[j]) {
                geq = t[j] > m.n[j];
                break;
            }
        }
    }
    if (geq) {
        Wide borrow = 0;
        for (OST_UINT32 j = 0; j < n; ++j) {
            const Wide2 d = static_cast<Wide2>(t[j]) - m.n[j] - borrow;
            t[j] = static_cast<Wide>(d);
            borrow = static_cast<Wide>(d >> 64) & 1;
        }
    }
    for (OST_UINT32 j = 0; j < n; ++j) {
        r[j] = t[j];
    }
}

/* r = a * b / 2^(64 limbs) mod n; r may alias a or b. Multiplication and
 * reduction share one pass per limb of b (two independent carry chains). */
void MontMul(Wide *r, const Wide *a, const Wide *b, const Mont &m) {
    const OST_UINT32 n = m.limbs;
    Wide t[kMontLimbs + 1] = {};
    for (OST_UINT32 i = 0; i < n; ++i) {
        const Wide bi = b[i];
        Wide c1, c2;
        const Wide lo = MulAdd(a[0], bi, t[0], 0, c1);
        const Wide q = lo * m.n0;
        (void)MulAdd(q, m.n[0], lo, 0, c2); /* the low limb becomes 0 */
#pragma GCC unroll 4
        for (OST_UINT32 j = 1; j < n; ++j) {
            const Wide s = MulAdd(a[j], bi, t[j], c1, c1);
            t[j - 1] = MulAdd(q, m.n[j], s, c2, c2);
        }
        const Wide2 top = static_cast<Wide2>(t[n]) + c1 + c2;
        t[n - 1] = static_cast<Wide>(top);
        t[n] = static_cast<Wide>(top >> 64);
    }
    Reduced(r, t, t[n], m);
    TevCryptZero(t, sizeof(t)); /* no power of the block left on the stack */
}

/* ---- Rows: t[0..k) += a[0..k) * b + c, the carry out returned -------- */

#if defined(__x86_64__) && defined(__GNUC__)
/* Rows with MULX, ADCX and ADOX: the low half of each product is added on
 * the carry flag, the high half one limb up on the overflow flag, so the two
 * chains run side by side. A step multiplies limb OFF/8 of a, adds it and the
 * previous high half HIN into t, and leaves its high half in HOUT. */
// clang-format off
#define TEV_ADX_STEP(OFF, HIN, HOUT)                      \
    "mulxq " #OFF "(%[a]), %[lo], %[" HOUT "]\n\t"        \
    "movq " #OFF "(%[t]), %[x]\n\t"                       \
    "adcxq %[lo], %[x]\n\t"                               \
    "adoxq %[" HIN "], %[x]\n\t"                          \
    "movq %[x], " #OFF "(%[t])\n\t"
/* The carry out: the last high half plus both flags (mov leaves them alone). */
#define TEV_ADX_END(HLAST)                                \
    "movl $0, %k[x]\n\t"                                  \
    "adcxq %[x], %[" HLAST "]\n\t"                        \
    "adoxq %[x], %[" HLAST "]"
#define TEV_ADX_OPERANDS                                  \
    : [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [x] "=&r"(x) \
    : [t] "r"(t), [a] "r"(a), "d"(b), [c] "r"(c)          \
    : "cc", "memory"

/* t + a b + c < 2^(64 (limbs + 1)), so the carry out always fits one limb. */
inline Wide AddMulRow8Adx(Wide *t, const Wide *a, Wide b, Wide c) {
    Wide lo, h0, h1, x;
    __asm__("xorl %k[x], %k[x]\n\t" /* clears CF and OF */
            TEV_ADX_STEP(0, "c", "h0")   TEV_ADX_STEP(8, "h0", "h1")
            TEV_ADX_STEP(16, "h1", "h0") TEV_ADX_STEP(24, "h0", "h1")
            TEV_ADX_STEP(32, "h1", "h0") TEV_ADX_STEP(40, "h0", "h1")
            TEV_ADX_STEP(48, "h1", "h0") TEV_ADX_STEP(56, "h0", "h1")
            TEV_ADX_END("h1")
            TEV_ADX_OPERANDS);
    return h1;
}

inline Wide AddMulRow4Adx(Wide *t, const Wide *a, Wide b, Wide c) {
    Wide lo, h0, h1, x;
    __asm__("xorl %k[x], %k[x]\n\t"
            TEV_ADX_STEP(0, "c", "h0")   TEV_ADX_STEP(8, "h0", "h1")
            TEV_ADX_STEP(16, "h1", "h0") TEV_ADX_STEP(24, "h0", "h1")
            TEV_ADX_END("h1")
            TEV_ADX_OPERANDS);
    return h1;
}
// clang-format on
#undef TEV_ADX_OPERANDS
#undef TEV_ADX_END
#undef TEV_ADX_STEP

OST_UINT32 s_ulAllowAdx = 1;

bool CpuHasAdx() {
    static int s_iAdx = -1; /* constant-initialised: no constructor runs */
    if (s_ulAllowAdx == 0) {
        return false;
    }
    if (s_iAdx < 0) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        const bool ok = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0;
        s_iAdx = ok && (ebx & bit_BMI2) != 0 && (ebx & bit_ADX) != 0 ? 1 : 0;
    }
    return s_iAdx == 1;
}
#else
inline Wide AddMulRow8Adx(Wide *, const Wide *, Wide, Wide c) {
    return c;
}
inline Wide AddMulRow4Adx(Wide *, const Wide *, Wide, Wide c) {
    return c;
}
bool CpuHasAdx() {
    return false;
}
#endif

Wide AddMulRow(Wide *t, const Wide *a, OST_UINT32 k, Wide b, Wide c, bool adx) {
    OST_UINT32 j = 0;
    if (adx) {
        for (; j + 8 <= k; j += 8) {
            c = AddMulRow8Adx(t + j, a + j, b, c);
        }
        if (j + 4 <= k) {
            c = AddMulRow4Adx(t + j, a + j, b, c);
            j += 4;
        }
    }
    for (; j < k; ++j) {
        t[j] = MulAdd(a[j], b, t[j], c, c);
    }
    return c;
}

/* The reduction of a double-width t (below n 2^(64 limbs)) to t / 2^(64 limbs)
 * mod n in r, row by row, its carries moving up a limb per row. */
void MontReduceWide(Wide *r, Wide *t, const Mont &m, bool adx) {
    const OST_UINT32 n = m.limbs;
    Wide top = 0;
    for (OST_UINT32 i = 0; i < n; ++i) {
        const Wide carry = AddMulRow(t + i, m.n, n, t[i] * m.n0, 0, adx); /* column i becomes 0 */
        const Wide2 s = static_cast<Wide2>(t[i + n]) + carry + top;
        t[i + n] = static_cast<Wide>(s);
        top = static_cast<Wide>(s >> 64);
    }
    Reduced(r, t + n, top, m);
}

/* MontMul on the row kernel: the whole product first, then the reduction. */
void MontMulRows(Wide *r, const Wide *a, const Wide *b, const Mont &m, bool adx) {
    const OST_UINT32 n = m.limbs;
    Wide t[2 * kMontLimbs] = {};
    for (OST_UINT32 i = 0; i < n; ++i) {
        t[i + n] = AddMulRow(t + i, a, n, b[i], 0, adx);
    }
    MontReduceWide(r, t, m, adx);
    TevCryptZero(t, sizeof(t));
}

/* r = a * a / 2^(64 limbs) mod n for a below n; r may alias a. Each cross
 * product is taken once and the sum doubled, so the square needs about half
 * the multiplications of a product. */
void MontSqr(Wide *r, const Wide *a, const Mont &m, bool adx) {
    const OST_UINT32 n = m.limbs;
    Wide t[2 * kMontLimbs] = {};
    for (OST_UINT32 i = 0; i + 1 < n; ++i) {
        t[i + n] = AddMulRow(t + 2 * i + 1, a + i + 1, n - 1 - i, a[i], 0, adx);
    }
    Wide shifted = 0;
    for (OST_UINT32 k = 0; k < 2 * n; ++k) {
        const Wide next = t[k] >> 63;
        t[k] = (t[k] << 1) | shifted;
        shifted = next;
    }
    Wide c = 0;
    for (OST_UINT32 k = 0; k < n; ++k) {
        Wide hi;
        t[2 * k] = MulAdd(a[k], a[k], t[2 * k], c, hi);
        const Wide2 s = static_cast<Wide2>(t[2 * k + 1]) + hi;
        t[2 * k + 1] = static_cast<Wide>(s);
        c = static_cast<Wide>(s >> 64); /* a below 2^(64 n): nothing leaves the top */
    }
    MontReduceWide(r, t, m, adx);
    TevCryptZero(t, sizeof(t));
}

/* (hi:lo) / d for hi below d; the remainder in rem. */
inline Wide Div128(Wide hi, Wide lo, Wide d, Wide &rem) {
#if defined(__x86_64__) && defined(__GNUC__)
    Wide q;
    __asm__("divq %[d]" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), [d] "r"(d) : "cc");
    return q;
#else
    const Wide2 v = (static_cast<Wide2>(hi) << 64) | lo;
    rem = static_cast<Wide>(v % d);
    return static_cast<Wide>(v / d);
#endif
}

/* R^2 mod n with R = 2^(64 limbs), by long division of 2^(128 limbs) in
 * 64-bit limbs: the divisor is normalised (top bit set) and the remainder
 * takes one zero limb per step, each step one quotient limb (Knuth's
 * algorithm D, with its add-back). */
void MontR2(Wide *r2, const Mont &m) {
    const OST_UINT32 n = m.limbs;
    OST_UINT32 shift = 0;
    while (((m.n[n - 1] << shift) >> 63) == 0) {
        ++shift;
    }
    Wide d[kMontLimbs];
    for (OST_UINT32 j = n; j-- > 0;) {
        d[j] = (m.n[j] << shift) | (shift != 0 && j > 0 ? m.n[j - 1] >> (64 - shift) : 0);
    }
    /* The remainder of 2^(128 limbs + shift) by d is that of 2^(128 limbs)
     * by n, shifted. Start from 2^shift (below d) and take 2n zero limbs. */
    Wide v[kMontLimbs + 1] = {};
    v[0] = Wide{1} << shift;
    OST_UINT32 steps = 2 * n;
    if (shift == 0) {
        /* 2^(64 limbs) - d is already below d: n steps saved. */
        Wide borrow = 0;
        for (OST_UINT32 j = 0; j < n; ++j) {
            const Wide2 t = static_cast<Wide2>(0) - d[j] - borrow;
            v[j] = static_cast<Wide>(t);
            borrow = static_cast<Wide>(t >> 64) & 1;
        }
        steps = n;
    }
    const Wide top = d[n - 1];
    const Wide next = n >= 2 ? d[n - 2] : 0;
    for (OST_UINT32 step = 0; step < steps; ++step) {
        for (OST_UINT32 j = n; j > 0; --j) { /* v = v * 2^64 */
            v[j] = v[j - 1];
        }
        v[0] = 0;
        Wide qhat, rhat;
        bool rhatFits = true;
        if (v[n] >= top) { /* v[n] == top: the quotient limb is at most 2^64 - 1 */
            qhat = ~Wide{0};
            const Wide2 r = static_cast<Wide2>(v[n - 1]) + top;
            rhat = static_cast<Wide>(r);
            rhatFits = (r >> 64) == 0;
        } else {
            qhat = Div128(v[n], v[n - 1], top, rhat);
        }
        while (n >= 2 && rhatFits) {
            const Wide2 lhs = static_cast<Wide2>(qhat) * next;
            const Wide2 rhs = (static_cast<Wide2>(rhat) << 64) | v[n - 2];
            if (lhs <= rhs) {
                break;
            }
            --qhat;
            const Wide2 r = static_cast<Wide2>(rhat) + top;
            rhat = static_cast<Wide>(r);
            rhatFits = (r >> 64) == 0;
        }
        Wide borrow = 0;
        for (OST_UINT32 j = 0; j < n; ++j) {
            Wide hi;
            const Wide lo = MulAdd(qhat, d[j], borrow, 0, hi);
            const Wide before = v[j];
            v[j] = before - lo;
            borrow = hi + (v[j] > before ? 1 : 0);
        }
        const bool negative = borrow > v[n];
        v[n] -= borrow;
        if (negative) { /* one too large: add d back */
            Wide carry = 0;
            for (OST_UINT32 j = 0; j < n; ++j) {
                const Wide2 t = static_cast<Wide2>(v[j]) + d[j] + carry;
                v[j] = static_cast<Wide>(t);
                carry = static_cast<Wide>(t >> 64);
            }
            v[n] += carry;
        }
    }
    for (OST_UINT32 j = 0; j < n; ++j) {
        r2[j] = (v[j] >> shift) | (shift != 0 && j + 1 < n ? v[j + 1] << (64 - shift) : 0);
    }
}

/* a = b^c mod d for an odd d of at most 64 digits; b below d. */
void MontModExp(Digit *a, const Digit *b, const Digit *c, OST_UINT32 cDigits, const Digit *d,
                OST_UINT32 dLen, OST_UINT32 dDigits) {
    Mont m{};
    m.limbs = (dLen + 1) / 2;
    ToLimbs(m.n, d, dLen, m.limbs);
    Wide inv = m.n[0]; /* correct to 3 bits for an odd number; Newton doubles it */
    for (int i = 0; i < 5; ++i) {
        inv *= 2 - m.n[0] * inv;
    }
    m.n0 = 0 - inv;

    /* The base is the padded block, which carries the session key. */
    Wide r2[kMontLimbs], plain[kMontLimbs], base[kMontLimbs], acc[kMontLimbs];
    TevCryptWipe wipePlain(plain, sizeof(plain));
    TevCryptWipe wipeBase(base, sizeof(base));
    TevCryptWipe wipeAcc(acc, sizeof(acc));
    const bool adx = CpuHasAdx();
    auto multiply = [&](Wide *r, const Wide *x, const Wide *y) {
        if (adx) {
            MontMulRows(r, x, y, m, true);
        } else {
            MontMul(r, x, y, m);
        }
    };
    MontR2(r2, m);
    ToLimbs(plain, b, dLen, m.limbs);
    multiply(base, plain, r2);

    OST_INT32 top = static_cast<OST_INT32>(cDigits * kDigitBits) - 1;
    while (top >= 0 && ((c[top / 32] >> (top % 32)) & 1u) == 0) {
        --top;
    }
    for (OST_UINT32 i = 0; i < m.limbs; ++i) {
        acc[i] = base[i];
    }
    bool converted = false;
    for (OST_INT32 bit = top - 1; bit >= 0; --bit) {
        MontSqr(acc, acc, m, adx);
        if ((c[bit / 32] >> (bit % 32)) & 1u) {
            /* A last multiply by the plain base leaves the Montgomery form
             * on the way: x R * b / R = x b, one multiplication saved. */
            converted = bit == 0;
            multiply(acc, acc, converted ? plain : base);
        }
    }
    if (!converted) {
        Wide one[kMontLimbs] = {1};
        multiply(acc, acc, one);
    }
    FromLimbs(a, dDigits, acc, m.limbs);
}

/* Key records are read at most this long; their fields fix the layout. */
constexpr OST_UINT32 kPublicKeyLen = sizeof(OST_RSA_PUBLIC_KEY_S);
constexpr OST_UINT32 kPrivateKeyLen = sizeof(OST_RSA_PRIVATE_KEY_S);

bool AllZero(const OST_UINT8 *p, OST_UINT32 len) {
    OST_UINT8 acc = 0;
    for (OST_UINT32 i = 0; i < len; ++i) {
        acc |= p[i];
    }
    return acc == 0;
}

/* The modulus length in bytes, 0 for a bit count above 2048 or of 0. */
OST_UINT32 ModulusBytes(OST_UINT32 ulBits) {
    return (ulBits == 0 || ulBits > 8 * RUV_RSA_MAX_BYTES) ? 0 : (ulBits + 7) / 8;
}

}  // namespace

/* ---- Digit arithmetic --------------------------------------------------- */

OST_UINT32 RUV_DigitDecode(OST_UINT32 *a, OST_UINT32 digits, const OST_UINT8 *b, OST_UINT32 len) {
    RUV_IntMemset(a, 0, digits);
    OST_UINT32 i = 0;
    OST_LONG u = static_cast<OST_LONG>(len) - 1;
    for (; i < digits && u >= 0; ++i) {
        Digit t = 0;
        for (OST_UINT32 j = 0; u >= 0 && j < kDigitBits; j += 8, --u) {
            t |= static_cast<Digit>(b[u]) << j;
        }
        a[i] = t;
    }
    return i;
}

void RUV_DigitEncode(OST_UINT8 *a, OST_UINT32 len, const OST_UINT32 *b, OST_UINT32 digits) {
    for (OST_UINT32 k = 0; k < len; ++k) {
        a[k] = 0;
    }
    OST_LONG u = static_cast<OST_LONG>(len) - 1;
    for (OST_UINT32 i = 0; i < digits && u >= 0; ++i) {
        const Digit t = b[i];
        for (OST_UINT32 j = 0; u >= 0 && j < kDigitBits; j += 8, --u) {
            a[u] = static_cast<OST_UINT8>(t >> j);
        }
    }
}

OST_UINT32 RUV_GetDigitsLen(const OST_UINT32 *a, OST_UINT32 digits) {
    while (digits > 0 && a[digits - 1] == 0) {
        --digits;
    }
    return digits;
}

OST_UINT32 RUV_GetBitsNum(OST_UINT32 a) {
    OST_UINT32 n = 0;
    for (; a != 0; a >>= 1) {
        ++n;
    }
    return n;
}

void RUV_IntMemset(OST_UINT32 *a, OST_UINT32 value, OST_UINT32 digits) {
    for (OST_UINT32 i = 0; i < digits; ++i) {
        a[i] = value;
    }
}

void RUV_IntMemcpy(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 digits) {
    for (OST_UINT32 i = 0; i < digits; ++i) {
        a[i] = b[i];
    }
}

OST_INT32 RUV_IntMemrcmp(const OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 digits) {
    while (digits-- > 0) {
        if (a[digits] > b[digits]) {
            return 1;
        }
        if (a[digits] < b[digits]) {
            return -1;
        }
    }
    return 0;
}

OST_UINT32 RUV_GetDigitalCodeSumDiff(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                                     OST_UINT32 digits, OST_UINT32 type) {
    Wide carry = 0;
    for (OST_UINT32 i = 0; i < digits; ++i) {
        if (type == 0) {
            const Wide s = static_cast<Wide>(b[i]) + c[i] + carry;
            a[i] = static_cast<Digit>(s);
            carry = s >> 32;
        } else {
            const Wide s = static_cast<Wide>(b[i]) - c[i] - carry;
            a[i] = static_cast<Digit>(s);
            carry = (s >> 32) & 1;
        }
    }
    return static_cast<Digit>(carry);
}

OST_UINT32 RUV_GetShiftDigitalCode(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 bits,
                                   OST_UINT32 digits, OST_UINT32 type) {
    if (bits >= kDigitBits) {
        return 0;
    }
    Digit carry = 0;
    if (type == 0) {
        for (OST_UINT32 i = 0; i < digits; ++i) {
            const Digit t = b[i];
            a[i] = (t << bits) | carry;
            carry = bits != 0 ? t >> (kDigitBits - bits) : 0;
        }
    } else {
        for (OST_UINT32 i = digits; i-- > 0;) {
            const Digit t = b[i];
            a[i] = (t >> bits) | carry;
            carry = bits != 0 ? t << (kDigitBits - bits) : 0;
        }
        if (bits != 0) {
            carry >>= kDigitBits - bits;
        }
    }
    return carry;
}

void RUV_GetDigitProduct(OST_UINT32 *a, OST_UINT32 b, OST_UINT32 c) {
    const Wide p = static_cast<Wide>(b) * c;
    a[0] = static_cast<Digit>(p);
    a[1] = static_cast<Digit>(p >> 32);
}

OST_UINT32 RUV_GetDigitQuotient(const OST_UINT32 *b, OST_UINT32 c) {
    /* With c's top bit set and b[1] below c the quotient fits one digit. */
    if (c == 0) {
        return 0;
    }
    const Wide q = ((static_cast<Wide>(b[1]) << 32) | b[0]) / c;
    return q > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<Digit>(q);
}

OST_UINT32 RUV_GetDigitalMult(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 c, const OST_UINT32 *d,
                              OST_UINT32 digits, OST_UINT32 type) {
    Wide carry = 0;
    if (c == 0) {
        RUV_IntMemcpy(a, b, digits);
        return 0;
    }
    for (OST_UINT32 i = 0; i < digits; ++i) {
        const Wide p = static_cast<Wide>(c) * d[i] + carry;
        const Digit lo = static_cast<Digit>(p);
        carry = p >> 32;
        const Digit bi = b[i];
        if (type == 0) {
            const Digit s = bi + lo;
            carry += s < lo;
            a[i] = s;
        } else {
            const Digit s = bi - lo;
            carry += s > bi;
            a[i] = s;
        }
    }
    return static_cast<Digit>(carry);
}

void RUV_GetDigitalCodeProduct(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                               OST_UINT32 digits) {
    Digit t[2 * kMax] = {};
    const OST_UINT32 bDigits = RUV_GetDigitsLen(b, digits);
    const OST_UINT32 cDigits = RUV_GetDigitsLen(c, digits);
    for (OST_UINT32 i = 0; i < bDigits; ++i) {
        t[i + cDigits] += RUV_GetDigitalMult(&t[i], &t[i], b[i], c, cDigits, 0);
    }
    RUV_IntMemcpy(a, t, 2 * digits);
}

void RUV_GetDigitalCodeQuotient(OST_UINT32 *a, OST_UINT32 *b, const OST_UINT32 *c,
                                OST_UINT32 cDigits, const OST_UINT32 *d, OST_UINT32 dDigits) {
    const OST_UINT32 ddDigits = RUV_GetDigitsLen(d, dDigits);
    if (ddDigits == 0 || cDigits > 2 * kMax || ddDigits > kMax) {
        return;
    }
    Digit cc[2 * kMax + 1] = {};
    Digit dd[kMax] = {};
    TevCryptWipe wipeRemainder(cc, sizeof(cc)); /* the dividend may be secret */
    /* Normalise: the divisor's top digit gets its top bit set. */
    const OST_UINT32 shift = kDigitBits - RUV_GetBitsNum(d[ddDigits - 1]);
    cc[cDigits] = RUV_GetShiftDigitalCode(cc, c, shift, cDigits, 0);
    (void)RUV_GetShiftDigitalCode(dd, d, shift, ddDigits, 0);
    const Digit t = dd[ddDigits - 1];

    RUV_IntMemset(a, 0, cDigits);
    for (OST_LONG i = static_cast<OST_LONG>(cDigits) - ddDigits; i >= 0; --i) {
        /* Estimate the quotient digit from the top two remainder digits and
         * refine it with the next one (Knuth's algorithm D): it is then
         * exact or one too large, which the add-back below repairs. */
        const Wide top = (static_cast<Wide>(cc[i + ddDigits]) << 32) | cc[i + ddDigits - 1];
        Wide qhat = top / t;
        Wide rhat = top % t;
        if (qhat > 0xFFFFFFFFu) {
            qhat = 0xFFFFFFFFu;
            rhat = top - qhat * t;
        }
        while (ddDigits >= 2 && rhat <= 0xFFFFFFFFu &&
               qhat * dd[ddDigits - 2] > ((rhat << 32) | cc[i + ddDigits - 2])) {
            --qhat;
            rhat += t;
        }
        Digit ai = static_cast<Digit>(qhat);
        const Digit borrow = RUV_GetDigitalMult(&cc[i], &cc[i], ai, dd, ddDigits, 1);
        if (borrow > cc[i + ddDigits]) {
            --ai;
            const Digit carry = RUV_GetDigitalCodeSumDiff(&cc[i], &cc[i], dd, ddDigits, 0);
            cc[i + ddDigits] = cc[i + ddDigits] - borrow + carry;
        } else {
            cc[i + ddDigits] -= borrow;
        }
        /* Never taken after the refinement; kept so the remainder is below
         * the divisor whatever the estimate was. */
        while (cc[i + ddDigits] != 0 || RUV_IntMemrcmp(&cc[i], dd, ddDigits) >= 0) {
            ++ai;
            cc[i + ddDigits] -= RUV_GetDigitalCodeSumDiff(&cc[i], &cc[i], dd, ddDigits, 1);
        }
        a[i] = ai;
    }
    RUV_IntMemset(b, 0, dDigits);
    (void)RUV_GetShiftDigitalCode(b, cc, shift, ddDigits, 1);
}

void RUV_GetDigitalCodeMod(OST_UINT32 *a, const OST_UINT32 *b, OST_UINT32 bDigits,
                           const OST_UINT32 *c, OST_UINT32 cDigits) {
    Digit q[2 * kMax];
    RUV_GetDigitalCodeQuotient(q, a, b, bDigits, c, cDigits);
}

void RUV_GetDigitalCodeModProduct(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                                  const OST_UINT32 *d, OST_UINT32 digits) {
    Digit t[2 * kMax];
    RUV_GetDigitalCodeProduct(t, b, c, digits);
    RUV_GetDigitalCodeMod(a, t, 2 * digits, d, digits);
}

void RUV_RsaAllowWideMultiply(OST_UINT32 ulAllow) {
    s_ulAllowAdx = ulAllow != 0 ? 1 : 0;
}

void RUV_GetDigitalCodeModExp(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                              OST_UINT32 cDigits, const OST_UINT32 *d, OST_UINT32 dDigits) {
    const OST_UINT32 dLen = RUV_GetDigitsLen(d, dDigits);
    if (dLen == 0 || dDigits > kMax) {
        return;
    }
    Digit base[kMax] = {};
    TevCryptWipe wipeBase(base, sizeof(base));
    RUV_GetDigitalCodeMod(base, b, dDigits, d, dDigits);
    cDigits = RUV_GetDigitsLen(c, cDigits);
    if (cDigits == 0) {
        /* b^0 = 1, reduced for the modulus 1. */
        Digit one[kMax] = {1};
        RUV_GetDigitalCodeMod(a, one, dDigits, d, dDigits);
        return;
    }
    if ((d[0] & 1u) != 0 && dLen <= 2 * kMontLimbs) {
        MontModExp(a, base, c, cDigits, d, dLen, dDigits);
        return;
    }

    /* Even moduli: left to right, two exponent bits at a time. */
    Digit power[3][kMax] = {};
    TevCryptWipe wipePower(power, sizeof(power));
    RUV_IntMemcpy(power[0], base, dDigits);
    RUV_GetDigitalCodeModProduct(power[1], power[0], base, d, dDigits);
    RUV_GetDigitalCodeModProduct(power[2], power[1], base, d, dDigits);
    Digit t[kMax] = {1};
    TevCryptWipe wipeT(t, sizeof(t));
    for (OST_LONG i = static_cast<OST_LONG>(cDigits) - 1; i >= 0; --i) {
        Digit ci = c[i];
        OST_UINT32 ciBits = kDigitBits;
        if (i == static_cast<OST_LONG>(cDigits) - 1) {
            while ((ci >> (kDigitBits - 2)) == 0) {
                ci <<= 2;
                ciBits -= 2;
            }
        }
        for (OST_UINT32 j = 0; j < ciBits; j += 2, ci <<= 2) {
            RUV_GetDigitalCodeModProduct(t, t, t, d, dDigits);
            RUV_GetDigitalCodeModProduct(t, t, t, d, dDigits);
            const Digit s = ci >> (kDigitBits - 2);
            if (s != 0) {
                RUV_GetDigitalCodeModProduct(t, t, power[s - 1], d, dDigits);
            }
        }
    }
    /* For the modulus 1 the loop never reduced the starting 1. */
    RUV_GetDigitalCodeMod(a, t, dDigits, d, dDigits);
}

/* ---- Random generator --------------------------------------------------- */

OST_INT32 RUV_RandomCreate(OST_RANDOM_STRUCT_S *pstRandom) {
    if (!TevCryptReady() || pstRandom == nullptr) {
        return 1;
    }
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
    if (pstRandom->ulBytesNeed != 0) {
        return OST_RSA_ERR_NEED_RANDOM;
    }
    RUV_SubGenerateBytes(pucOut, ulLen, pstRandom);
    return OST_RSA_OK;
}

/* ---- Block formatting --------------------------------------------------- */

OST_INT32 RUV_RSAPublicAddPadding(OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen,
                                  const OST_UINT8 *pucIn, OST_UINT32 ulInLen) {
    if (pucBlock == nullptr || pucIn == nullptr || ulInLen + 11 > ulBlockLen) {
        return OST_RSA_ERR_PARAM;
    }
    OST_RANDOM_STRUCT_S stRandom;
    TevCryptWipe wipeRandom(&stRandom, sizeof(stRandom));
    /* Without randomness there is no padding: refuse rather than send the
     * data with a predictable block. */
    if (RUV_RandomCreate(&stRandom) != 0) {
        return OST_RSA_ERR_NEED_RANDOM;
    }
    pucBlock[0] = 0x00;
    pucBlock[1] = 0x02;
    const OST_UINT32 dataAt = ulBlockLen - ulInLen;
    /* The padding is the generator's stream with its zero bytes left out;
     * drawing it a block at a time gives the same bytes as one at a time. */
    OST_UINT8 chunk[16];
    TevCryptWipe wipeChunk(chunk, sizeof(chunk));
    for (OST_UINT32 i = 2; i < dataAt - 1;) {
        if (RUV_GenerateBytes(chunk, sizeof(chunk), &stRandom) != OST_RSA_OK) {
            return OST_RSA_ERR_NEED_RANDOM;
        }
        for (OST_UINT32 k = 0; k < sizeof(chunk) && i < dataAt - 1; ++k) {
            if (chunk[k] != 0) {
                pucBlock[i++] = chunk[k];
            }
        }
    }
    pucBlock[dataAt - 1] = 0x00;
    TevCryptCopy(pucBlock + dataAt, ulInLen, pucIn, ulInLen);
    return OST_RSA_OK;
}

void RUV_RSAPrivateAddPadding(OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen, const OST_UINT8 *pucIn,
                              OST_UINT32 ulInLen) {
    if (pucBlock == nullptr || pucIn == nullptr || ulInLen + 11 > ulBlockLen) {
        return;
    }
    pucBlock[0] = 0x00;
    pucBlock[1] = 0x01;
    const OST_UINT32 dataAt = ulBlockLen - ulInLen;
    for (OST_UINT32 i = 2; i < dataAt - 1; ++i) {
        pucBlock[i] = 0xFF;
    }
    pucBlock[dataAt - 1] = 0x00;
    TevCryptCopy(pucBlock + dataAt, ulInLen, pucIn, ulInLen);
}

namespace {

/* Copies the data part of a block out, or 1 when it exceeds the capacity. */
OST_INT32 CopyData(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                   const OST_UINT8 *pucBlock, OST_UINT32 ulStart, OST_UINT32 ulBlockLen) {
    const OST_UINT32 ulLen = ulBlockLen - ulStart;
    if (ulLen + 11 > ulBlockLen) {
        return OST_RSA_ERR_OUT_LEN;
    }
    if (ulLen > ulOutCap) {
        return OST_RSA_ERR_PARAM;
    }
    TevCryptCopy(pucOut, ulOutCap, pucBlock + ulStart, ulLen);
    *pulOutLen = ulLen;
    return OST_RSA_OK;
}

}  // namespace

OST_INT32 RUV_RSAPublicDelPadding(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                                  const OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen) {
    if (pucOut == nullptr || pulOutLen == nullptr || pucBlock == nullptr) {
        return OST_RSA_ERR_PARAM;
    }
    if (ulBlockLen < 11) {
        return OST_RSA_ERR_BLOCK_LEN; /* no valid block is this short */
    }
    if (pucBlock[0] != 0x00 || pucBlock[1] != 0x01) {
        return OST_RSA_ERR_BLOCK_DATA;
    }
    OST_UINT32 i = 2;
    while (i < ulBlockLen - 1 && pucBlock[i] == 0xFF) {
        ++i;
    }
    if (pucBlock[i] != 0x00) {
        return OST_RSA_ERR_BLOCK_DATA;
    }
    return CopyData(pucOut, ulOutCap, pulOutLen, pucBlock, i + 1, ulBlockLen);
}

OST_INT32 RUV_RSAPrivateDelPadding(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                                   const OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen) {
    if (pucOut == nullptr || pulOutLen == nullptr || pucBlock == nullptr) {
        return OST_RSA_ERR_PARAM;
    }
    if (ulBlockLen < 11) {
        return OST_RSA_ERR_BLOCK_LEN;
    }
    if (pucBlock[0] != 0x00 || pucBlock[1] != 0x02) {
        return OST_RSA_ERR_BLOCK_DATA;
    }
    OST_UINT32 i = 2;
    while (i < ulBlockLen - 1 && pucBlock[i] != 0x00) {
        ++i;
    }
    const OST_UINT32 start = pucBlock[i] == 0x00 ? i + 1 : ulBlockLen;
    if (start >= ulBlockLen) {
        return OST_RSA_ERR_BLOCK_LEN;
    }
    return CopyData(pucOut, ulOutCap, pulOutLen, pucBlock, start, ulBlockLen);
}

/* ---- Raw operations ----------------------------------------------------- */

OST_INT32 RUV_RSAPublicCrypt(OST_RSA_CRYPT_PARAM_S *p) {
    if (p == nullptr || p->pszKey == nullptr || p->pszIn == nullptr || p->pszOut == nullptr ||
        p->puiOutLen == nullptr || p->uiInLen > RUV_RSA_MAX_BYTES) {
        return 1;
    }
    OST_RSA_PUBLIC_KEY_S stKey;
    TevCryptWipe wipeKey(&stKey, sizeof(stKey));
    TevCryptCopy(&stKey, sizeof(stKey), p->pszKey, sizeof(stKey));
    const OST_UINT32 k = ModulusBytes(stKey.ulBits);
    Digit c[kMax], n[kMax], e[kMax], m[kMax];
    TevCryptWipe wipeC(c, sizeof(c));
    TevCryptWipe wipeM(m, sizeof(m));
    RUV_DigitDecode(c, kMax, p->pszIn, p->uiInLen);
    RUV_DigitDecode(n, kMax, stKey.pszMod, RUV_RSA_MAX_BYTES);
    RUV_DigitDecode(e, kMax, stKey.pszExp, RUV_RSA_MAX_BYTES);
    if (k == 0 || RUV_IntMemrcmp(c, n, kMax) >= 0) {
        return 1;
    }
    RUV_GetDigitalCodeModExp(m, c, e, RUV_RSA_MOD_DIGITS, n, RUV_RSA_MOD_DIGITS);
    *p->puiOutLen = k;
    RUV_DigitEncode(p->pszOut, k, m, RUV_RSA_MOD_DIGITS);
    return 0;
}

OST_INT32 RUV_RSAPrivateCrypt(OST_RSA_CRYPT_PARAM_S *p) {
    if (p == nullptr || p->pszKey == nullptr || p->pszIn == nullptr || p->pszOut == nullptr ||
        p->puiOutLen == nullptr || p->uiInLen > RUV_RSA_MAX_BYTES) {
        return 1;
    }
    const auto *key = reinterpret_cast<const OST_RSA_PRIVATE_KEY_S *>(p->pszKey);
    const OST_UINT32 k = ModulusBytes(key->ulBits);
    Digit c[kMax], n[kMax], pr[kMax], q[kMax], dP[kMax], dQ[kMax], qInv[kMax];
    Digit cP[kMax], cQ[kMax], mP[kMax], mQ[kMax], t[kMax], h[kMax], m[2 * kMax];
    TevCryptWipe wipes[] = {{c, sizeof(c)},   {pr, sizeof(pr)}, {q, sizeof(q)},
                            {dP, sizeof(dP)}, {dQ, sizeof(dQ)}, {qInv, sizeof(qInv)},
                            {cP, sizeof(cP)}, {cQ, sizeof(cQ)}, {mP, sizeof(mP)},
                            {mQ, sizeof(mQ)}, {t, sizeof(t)},   {h, sizeof(h)},
                            {m, sizeof(m)}};
    RUV_DigitDecode(c, kMax, p->pszIn, p->uiInLen);
    RUV_DigitDecode(n, kMax, key->pszMod, RUV_RSA_MAX_BYTES);
    RUV_DigitDecode(pr, kMax, key->pszPrime[0], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(q, kMax, key->pszPrime[1], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(dP, kMax, key->pszPrimeExp[0], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(dQ, kMax, key->pszPrimeExp[1], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(qInv, kMax, key->pszCoEfficient, RUV_RSA_MAX_PRIME_LEN);
    if (k == 0 || RUV_IntMemrcmp(c, n, kMax) >= 0 || RUV_GetDigitsLen(pr, kMax) == 0 ||
        RUV_GetDigitsLen(q, kMax) == 0) {
        return 1;
    }
    const OST_UINT32 pd = kPrimeDigits + 1;
    RUV_GetDigitalCodeMod(cP, c, kMax, pr, pd);
    RUV_GetDigitalCodeMod(cQ, c, kMax, q, pd);
    RUV_GetDigitalCodeModExp(mP, cP, dP, pd, pr, pd);
    RUV_GetDigitalCodeModExp(mQ, cQ, dQ, pd, q, pd);
    /* h = (mP - mQ) * qInv mod p, with mQ first reduced mod p so the
     * difference is never negative. */
    RUV_IntMemset(t, 0, kMax);
    RUV_GetDigitalCodeMod(t, mQ, pd, pr, pd);
    if (RUV_IntMemrcmp(mP, t, pd) >= 0) {
        (void)RUV_GetDigitalCodeSumDiff(h, mP, t, pd, 1);
    } else {
        (void)RUV_GetDigitalCodeSumDiff(h, mP, pr, pd, 0);
        (void)RUV_GetDigitalCodeSumDiff(h, h, t, pd, 1);
    }
    RUV_GetDigitalCodeModProduct(h, h, qInv, pr, pd);
    /* m = mQ + h * q, over the full product width so no carry is lost. */
    RUV_IntMemset(m, 0, 2 * kMax);
    RUV_GetDigitalCodeProduct(m, h, q, pd);
    Digit mQWide[2 * kMax] = {};
    TevCryptWipe wipeWide(mQWide, sizeof(mQWide));
    RUV_IntMemcpy(mQWide, mQ, pd);
    (void)RUV_GetDigitalCodeSumDiff(m, m, mQWide, 2 * pd, 0);
    *p->puiOutLen = k;
    RUV_DigitEncode(p->pszOut, k, m, kMax);
    return 0;
}

/* ---- Byte-level operations ---------------------------------------------- */

namespace {

struct RsaNames {
    const char *fmt;    /* "[ERROR] <name>: %s\n" */
    const char *lenFmt; /* length refusal */
    const char *ok;     /* success line */
    const char *fitFmt; /* output does not fit: (needed, capacity) when encrypting,
                           (capacity) when decrypting */
};

constexpr RsaNames kPubEnc = {"[ERROR] RUVApi_PublicEncrypt: %s\n",
                              "[ERROR] RUVApi_PublicEncrypt:blockLen=%d, pstPubKey->bits=%d\n",
                              "[INFO ] RUVApi_PublicEncrypt: Public Encrypt OK \n",
                              "[ERROR] RUVApi_PublicEncrypt: output of %u bytes does not fit "
                              "the output buffer of %u.\n"};
constexpr RsaNames kPubDec = {"[ERROR] RUVApi_PublicDecrypt: %s\n",
                              "[ERROR] RUVApi_PublicDecrypt:ulModLen=%d, pstPubKey->ulBits=%d\n",
                              "[INFO ] RUVApi_PublicDecrypt: Public Decrypt OK \n",
                              "[ERROR] RUVApi_PublicDecrypt: data does not fit the output buffer "
                              "of %u bytes.\n"};
constexpr RsaNames kPrivEnc = {"[ERROR] RUVApi_PrivateEncrypt: %s\n",
                               "[ERROR] RUV_RSAPrivateEncrypt:blockLen=%d, privateKey->bits=%d\n",
                               "[INFO ] RUVApi_PrivateEncrypt: Private Encrypt OK \n",
                               "[ERROR] RUVApi_PrivateEncrypt: output of %u bytes does not fit "
                               "the output buffer of %u.\n"};
constexpr RsaNames kPrivDec = {"[ERROR] RUV_RSAPrivateDecrypt: %s\n",
                               "[ERROR] RUV_RSAPrivateDecrypt:modulusLen=%d, privateKey->bits=%d\n",
                               "[INFO ] RUVApi_PrivateDecrypt: Private Decrypt OK \n",
                               "[ERROR] RUV_RSAPrivateDecrypt: data does not fit the output buffer "
                               "of %u bytes.\n"};

OST_INT32 Fail(OST_UINT32 ulInfoId, const RsaNames &names, OST_INT32 code, OST_INT32 result) {
    TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.fmt, RsaText(code));
    return result;
}

enum class Side { Public, Private };

/* The key as both directions check it before any arithmetic, copied into
 * a cleared record that is wiped when it goes out of scope. */
class RsaKey {
  public:
    RsaKey() : m_wipe(&m_record, sizeof(m_record)) { TevCryptZero(&m_record, sizeof(m_record)); }

    /* OST_RSA_OK, or the code to return (the line is logged). */
    OST_INT32 Load(bool pub, const RsaNames &names, OST_UINT32 ulInfoId, const OST_UINT8 *pucOut,
                   const OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                   const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
        if (!TevCryptReady()) {
            return OST_RSA_ERR_PARAM;
        }
        if (ulKeyLen > (pub ? kPublicKeyLen : kPrivateKeyLen)) {
            return Fail(ulInfoId, names, OST_RSA_ERR_KEY_LEN, OST_RSA_ERR_KEY_LEN);
        }
        if (pucOut == nullptr || pulOutLen == nullptr || pucIn == nullptr || ulInLen == 0 ||
            pucKey == nullptr || ulKeyLen == 0) {
            return Fail(ulInfoId, names, OST_RSA_ERR_PARAM, OST_RSA_ERR_KEY_LEN);
        }
        TevCryptCopy(&m_record, sizeof(m_record), pucKey, ulKeyLen);
        /* A bit count above 2048, or a zero exponent (say from a truncated
         * key text), cannot make a valid block: refuse before any arithmetic. */
        const auto *pubKey = reinterpret_cast<const OST_RSA_PUBLIC_KEY_S *>(&m_record);
        if (m_record.ulBits > 8 * RUV_RSA_MAX_BYTES ||
            (pub && AllZero(pubKey->pszExp, RUV_RSA_MAX_BYTES))) {
            return Fail(ulInfoId, names, OST_RSA_ERR_KEY_LEN, OST_RSA_ERR_KEY_LEN);
        }
        return OST_RSA_OK;
    }
    const OST_UINT8 *Bytes() const { return reinterpret_cast<const OST_UINT8 *>(&m_record); }
    OST_UINT32 Bits() const { return m_record.ulBits; }
    OST_UINT32 ModulusLen() const { return ModulusBytes(m_record.ulBits); }

  private:
    OST_RSA_PRIVATE_KEY_S m_record; /* large enough for either record */
    TevCryptWipe m_wipe;
};

/* Encryption: pad to k bytes, then one raw operation into the output. */
OST_INT32 RsaEncrypt(Side side, const RsaNames &names, OST_UINT32 ulInfoId, OST_UINT8 *pucOut,
                     OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn,
                     OST_UINT32 ulInLen, const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    const bool pub = side == Side::Public;
    RsaKey key;
    const OST_INT32 loaded =
        key.Load(pub, names, ulInfoId, pucOut, pulOutLen, pucIn, ulInLen, pucKey, ulKeyLen);
    if (loaded != OST_RSA_OK) {
        return loaded;
    }
    const OST_UINT32 k = key.ModulusLen();
    if (static_cast<OST_UINT64>(ulInLen) + 11 > k) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.lenFmt, static_cast<int>(k),
                      static_cast<int>(key.Bits()));
        return OST_RSA_ERR_KEY_LEN;
    }
    if (k > ulOutCap) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.fitFmt, k, ulOutCap);
        return OST_RSA_ERR_PARAM;
    }
    OST_UINT8 block[RUV_RSA_MAX_BYTES];
    TevCryptWipe wipeBlock(block, sizeof(block));
    if (pub) {
        const OST_INT32 rc = RUV_RSAPublicAddPadding(block, k, pucIn, ulInLen);
        if (rc != OST_RSA_OK) {
            return Fail(ulInfoId, names, rc, rc);
        }
    } else {
        RUV_RSAPrivateAddPadding(block, k, pucIn, ulInLen);
    }
    OST_UINT8 result[RUV_RSA_MAX_BYTES];
    OST_UINT32 ulLen = 0;
    OST_RSA_CRYPT_PARAM_S stParam = {key.Bytes(), block, k, result, &ulLen};
    const OST_INT32 raw = pub ? RUV_RSAPublicCrypt(&stParam) : RUV_RSAPrivateCrypt(&stParam);
    if (raw != 0) {
        return Fail(ulInfoId, names, raw, OST_RSA_ERR_CRYPT);
    }
    TevCryptCopy(pucOut, ulOutCap, result, ulLen);
    *pulOutLen = ulLen;
    TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, "%s", names.ok);
    return OST_RSA_OK;
}

/* Decryption: one raw operation into a private block, then the padding. */
OST_INT32 RsaDecrypt(Side side, const RsaNames &names, OST_UINT32 ulInfoId, OST_UINT8 *pucOut,
                     OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn,
                     OST_UINT32 ulInLen, const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    const bool pub = side == Side::Public;
    RsaKey key;
    const OST_INT32 loaded =
        key.Load(pub, names, ulInfoId, pucOut, pulOutLen, pucIn, ulInLen, pucKey, ulKeyLen);
    if (loaded != OST_RSA_OK) {
        return loaded;
    }
    const OST_UINT32 k = key.ModulusLen();
    if (ulInLen > k) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.lenFmt, static_cast<int>(ulInLen),
                      static_cast<int>(key.Bits()));
        return OST_RSA_ERR_KEY_LEN;
    }
    OST_UINT8 block[RUV_RSA_MAX_BYTES];
    TevCryptWipe wipeBlock(block, sizeof(block));
    OST_UINT32 ulBlockLen = 0;
    OST_RSA_CRYPT_PARAM_S stParam = {key.Bytes(), pucIn, ulInLen, block, &ulBlockLen};
    const OST_INT32 raw = pub ? RUV_RSAPublicCrypt(&stParam) : RUV_RSAPrivateCrypt(&stParam);
    if (raw != 0) {
        return Fail(ulInfoId, names, OST_RSA_ERR_CRYPT, OST_RSA_ERR_CRYPT);
    }
    const OST_INT32 rc = pub ? RUV_RSAPublicDelPadding(pucOut, ulOutCap, pulOutLen, block, k)
                             : RUV_RSAPrivateDelPadding(pucOut, ulOutCap, pulOutLen, block, k);
    if (rc == OST_RSA_ERR_PARAM) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.fitFmt, ulOutCap);
        return rc;
    }
    if (rc != OST_RSA_OK) {
        return Fail(ulInfoId, names, rc, rc);
    }
    TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, "%s", names.ok);
    return OST_RSA_OK;
}

constexpr OST_UINT32 kUnbounded = 0xFFFFFFFFu;

}  // namespace

OST_INT32 RUVApi_PublicEncrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                               const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                               OST_UINT32 ulKeyLen) {
    return RsaEncrypt(Side::Public, kPubEnc, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}

OST_INT32 RUVApi_PublicEncryptCap(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                                  OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                                  const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    return RsaEncrypt(Side::Public, kPubEnc, ulInfoId, pucOut, ulOutCap, pulOutLen, pucIn, ulInLen,
                      pucKey, ulKeyLen);
}

OST_INT32 RUVApi_PublicDecrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                               const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                               OST_UINT32 ulKeyLen) {
    return RsaDecrypt(Side::Public, kPubDec, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}

OST_INT32 RUVApi_PublicDecryptCap(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                                  OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                                  const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    return RsaDecrypt(Side::Public, kPubDec, ulInfoId, pucOut, ulOutCap, pulOutLen, pucIn, ulInLen,
                      pucKey, ulKeyLen);
}

OST_INT32 RUVApi_PrivateEncrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                                const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                                OST_UINT32 ulKeyLen) {
    return RsaEncrypt(Side::Private, kPrivEnc, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}

OST_INT32 RUVApi_PrivateDecrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                                const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                                OST_UINT32 ulKeyLen) {
    return RsaDecrypt(Side::Private, kPrivDec, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}
