#include "tev_montgomery.h"

#include "tev_bignum.h"
#include "tev_cryptenv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace {

using Digit = OST_UINT32;
using Wide = OST_UINT64;
__extension__ typedef unsigned __int128 Wide2;

constexpr OST_UINT32 kDigitBits = 32;
constexpr OST_UINT32 kMontLimbs = RUV_MONT_MAX_LIMBS;

/* A modulus in limbs, with what the reduction needs of it. */
struct Mont {
    const Wide *n;
    Wide n0; /* -n^-1 mod 2^64 */
    OST_UINT32 limbs;
};

/* -x^-1 mod 2^64 for an odd x. */
Wide NegInverse(Wide x) {
    Wide inv = x; /* correct to 3 bits for an odd number; Newton doubles it */
    for (int i = 0; i < 5; ++i) {
        inv *= 2 - x * inv;
    }
    return 0 - inv;
}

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

/* The kernels below work in the caller's scratch of kScratchLimbs limbs,
 * which holds powers of the block: the exponentiation wipes it once at the
 * end rather than each kernel on every call. */
constexpr OST_UINT32 kScratchLimbs = 2 * kMontLimbs + 1;

/* r = a * b / 2^(64 limbs) mod n; r may alias a or b. Multiplication and
 * reduction share one pass per limb of b (two independent carry chains). */
void MontMul(Wide *r, const Wide *a, const Wide *b, const Mont &m, Wide *t) {
    const OST_UINT32 n = m.limbs;
    for (OST_UINT32 j = 0; j <= n; ++j) {
        t[j] = 0;
    }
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
    "adcxq " #OFF "(%[t]), %[lo]\n\t"                     \
    "adoxq %[" HIN "], %[lo]\n\t"                         \
    "movq %[lo], " #OFF "(%[t])\n\t"
/* The carry out: the last high half plus both flags (mov leaves them alone). */
#define TEV_ADX_END(HLAST)                                \
    "movl $0, %k[x]\n\t"                                  \
    "adcxq %[x], %[" HLAST "]\n\t"                        \
    "adoxq %[x], %[" HLAST "]"
/* t[0..len) += a[0..len) * b + c for any len, the two carry chains running
 * unbroken through whole chunks of eight limbs and then the rest: lea, mov
 * and jrcxz leave the flags alone.
 * t + a b + c < 2^(64 (len + 1)), so the carry out always fits one limb. */
inline Wide AddMulRowAdx(Wide *t, const Wide *a, OST_UINT32 len, Wide b, Wide c) {
    Wide lo, h0, h1, x;
    Wide n = len / 8;
    /* The last len % 8 limbs as a block of four, of two and a single one,
     * each taken or skipped by jrcxz on a count of 0 or 1. */
    const Wide four = (len >> 2) & 1, two = (len >> 1) & 1, one = len & 1;
    __asm__("movq %[c], %[h1]\n\t"
            "xorl %k[x], %k[x]\n\t" /* clears CF and OF */
            "jmp 2f\n\t" /* jrcxz reaches only 127 bytes: the loop tests at the bottom */
            "1:\n\t"
            TEV_ADX_STEP(0, "h1", "h0")  TEV_ADX_STEP(8, "h0", "h1")
            TEV_ADX_STEP(16, "h1", "h0") TEV_ADX_STEP(24, "h0", "h1")
            TEV_ADX_STEP(32, "h1", "h0") TEV_ADX_STEP(40, "h0", "h1")
            TEV_ADX_STEP(48, "h1", "h0") TEV_ADX_STEP(56, "h0", "h1")
            "leaq 64(%[t]), %[t]\n\t"
            "leaq 64(%[a]), %[a]\n\t"
            "leaq -1(%[n]), %[n]\n\t"
            "2:\n\t"
            "jrcxz 3f\n\t"
            "jmp 1b\n\t"
            "3:\n\t"
            "movq %[four], %[n]\n\t"
            "jrcxz 4f\n\t"
            TEV_ADX_STEP(0, "h1", "h0")  TEV_ADX_STEP(8, "h0", "h1")
            TEV_ADX_STEP(16, "h1", "h0") TEV_ADX_STEP(24, "h0", "h1")
            "leaq 32(%[t]), %[t]\n\t"
            "leaq 32(%[a]), %[a]\n\t"
            "4:\n\t"
            "movq %[two], %[n]\n\t"
            "jrcxz 5f\n\t"
            TEV_ADX_STEP(0, "h1", "h0")  TEV_ADX_STEP(8, "h0", "h1")
            "leaq 16(%[t]), %[t]\n\t"
            "leaq 16(%[a]), %[a]\n\t"
            "5:\n\t"
            "movq %[one], %[n]\n\t"
            "jrcxz 6f\n\t"
            TEV_ADX_STEP(0, "h1", "h0")
            "movq %[h0], %[h1]\n\t"
            "6:\n\t"
            TEV_ADX_END("h1")
            : [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [x] "=&r"(x), [t] "+r"(t),
              [a] "+r"(a), [n] "+c"(n)
            : "d"(b), [c] "r"(c), [four] "r"(four), [two] "r"(two), [one] "r"(one)
            : "cc", "memory");
    return h1;
}

/* The same for rows of 32 limbs (2048-bit moduli) written out whole: the
 * rows of the reduction are nearly all the work, and the loop's own
 * instructions are a sixth of a looped row's. */
inline Wide AddMulRow32Adx(Wide *t, const Wide *a, Wide b, Wide c) {
    Wide lo, h0, h1, x;
    __asm__("xorl %k[x], %k[x]\n\t"
            TEV_ADX_STEP(0, "c", "h0") TEV_ADX_STEP(8, "h0", "h1")
            TEV_ADX_STEP(16, "h1", "h0") TEV_ADX_STEP(24, "h0", "h1")
            TEV_ADX_STEP(32, "h1", "h0") TEV_ADX_STEP(40, "h0", "h1")
            TEV_ADX_STEP(48, "h1", "h0") TEV_ADX_STEP(56, "h0", "h1")
            TEV_ADX_STEP(64, "h1", "h0") TEV_ADX_STEP(72, "h0", "h1")
            TEV_ADX_STEP(80, "h1", "h0") TEV_ADX_STEP(88, "h0", "h1")
            TEV_ADX_STEP(96, "h1", "h0") TEV_ADX_STEP(104, "h0", "h1")
            TEV_ADX_STEP(112, "h1", "h0") TEV_ADX_STEP(120, "h0", "h1")
            TEV_ADX_STEP(128, "h1", "h0") TEV_ADX_STEP(136, "h0", "h1")
            TEV_ADX_STEP(144, "h1", "h0") TEV_ADX_STEP(152, "h0", "h1")
            TEV_ADX_STEP(160, "h1", "h0") TEV_ADX_STEP(168, "h0", "h1")
            TEV_ADX_STEP(176, "h1", "h0") TEV_ADX_STEP(184, "h0", "h1")
            TEV_ADX_STEP(192, "h1", "h0") TEV_ADX_STEP(200, "h0", "h1")
            TEV_ADX_STEP(208, "h1", "h0") TEV_ADX_STEP(216, "h0", "h1")
            TEV_ADX_STEP(224, "h1", "h0") TEV_ADX_STEP(232, "h0", "h1")
            TEV_ADX_STEP(240, "h1", "h0") TEV_ADX_STEP(248, "h0", "h1")
            TEV_ADX_END("h1")
            : [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [x] "=&r"(x)
            : [t] "r"(t), [a] "r"(a), "d"(b), [c] "r"(c)
            : "cc", "memory");
    return h1;
}

/* t[0..2n) = 2 t + the squares of a[0..n) on the diagonal: the doubling
 * runs on the carry flag (x + x + CF), the squares on the overflow flag.
 * The sum is a square below 2^(128 n), so neither flag is left set. */
inline void DoubleAddSquaresAdx(Wide *t, const Wide *a, OST_UINT32 n) {
    Wide lo, hi, x, y;
    Wide count = n;
    /* volatile: its work is all in memory, which an asm without used outputs
     * could otherwise be dropped with. */
    __asm__ volatile("xorl %k[x], %k[x]\n\t"
            "jmp 2f\n\t"
            "1:\n\t"
            "movq (%[a]), %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "movq (%[t]), %[x]\n\t"
            "movq 8(%[t]), %[y]\n\t"
            "adcxq %[x], %[x]\n\t"
            "adoxq %[lo], %[x]\n\t"
            "adcxq %[y], %[y]\n\t"
            "adoxq %[hi], %[y]\n\t"
            "movq %[x], (%[t])\n\t"
            "movq %[y], 8(%[t])\n\t"
            "leaq 16(%[t]), %[t]\n\t"
            "leaq 8(%[a]), %[a]\n\t"
            "leaq -1(%[n]), %[n]\n\t"
            "2:\n\t"
            "jrcxz 3f\n\t"
            "jmp 1b\n\t"
            "3:"
            : [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x), [y] "=&r"(y), [t] "+r"(t),
              [a] "+r"(a), [n] "+c"(count)
            :
            : "rdx", "cc", "memory");
}
// clang-format on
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
inline Wide AddMulRowAdx(Wide *, const Wide *, OST_UINT32, Wide, Wide c) {
    return c;
}
inline Wide AddMulRow32Adx(Wide *, const Wide *, Wide, Wide c) {
    return c;
}
inline void DoubleAddSquaresAdx(Wide *, const Wide *, OST_UINT32) {}
bool CpuHasAdx() {
    return false;
}
#endif

inline Wide AddMulRow(Wide *t, const Wide *a, OST_UINT32 k, Wide b, Wide c, bool adx) {
    if (adx) {
        return k == 32 ? AddMulRow32Adx(t, a, b, c) : AddMulRowAdx(t, a, k, b, c);
    }
    for (OST_UINT32 j = 0; j < k; ++j) {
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
        const Wide q = t[i] * m.n0; /* column i becomes 0 */
        const Wide carry = AddMulRow(t + i, m.n, n, q, 0, adx);
        const Wide2 s = static_cast<Wide2>(t[i + n]) + carry + top;
        t[i + n] = static_cast<Wide>(s);
        top = static_cast<Wide>(s >> 64);
    }
    Reduced(r, t + n, top, m);
}

/* MontMul on the row kernel: the whole product first, then the reduction. */
void MontMulRows(Wide *r, const Wide *a, const Wide *b, const Mont &m, bool adx, Wide *t) {
    const OST_UINT32 n = m.limbs;
    for (OST_UINT32 j = 0; j < n; ++j) {
        t[j] = 0;
    }
    for (OST_UINT32 i = 0; i < n; ++i) {
        t[i + n] = AddMulRow(t + i, a, n, b[i], 0, adx);
    }
    MontReduceWide(r, t, m, adx);
}

/* r = a * a / 2^(64 limbs) mod n for a below n; r may alias a. Each cross
 * product is taken once and the sum doubled, so the square needs about half
 * the multiplications of a product. */
void MontSqr(Wide *r, const Wide *a, const Mont &m, bool adx, Wide *t) {
    const OST_UINT32 n = m.limbs;
    for (OST_UINT32 j = 0; j < n; ++j) { /* the rest is written before it is added to */
        t[j] = 0;
    }
    t[2 * n - 1] = 0;
    for (OST_UINT32 i = 0; i + 1 < n; ++i) {
        t[i + n] = AddMulRow(t + 2 * i + 1, a + i + 1, n - 1 - i, a[i], 0, adx);
    }
    if (adx) {
        DoubleAddSquaresAdx(t, a, n);
    } else {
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
    }
    MontReduceWide(r, t, m, adx);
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

/* a = b^c mod n in Montgomery form, with r2 = R^2 mod n; c non-zero. */
void Exp(Digit *a, const Digit *b, const Digit *c, OST_UINT32 cDigits, OST_UINT32 dLen,
         OST_UINT32 dDigits, const Mont &m, const Wide *r2) {
    /* The base is the padded block, which carries the session key. */
    Wide plain[kMontLimbs], base[kMontLimbs], acc[kMontLimbs];
    TevCryptWipe wipePlain(plain, sizeof(plain));
    TevCryptWipe wipeBase(base, sizeof(base));
    TevCryptWipe wipeAcc(acc, sizeof(acc));
    Wide t[kScratchLimbs];
    TevCryptWipe wipeT(t, sizeof(t));
    const bool adx = CpuHasAdx();
    auto multiply = [&](Wide *r, const Wide *x, const Wide *y) {
        if (adx) {
            MontMulRows(r, x, y, m, true, t);
        } else {
            MontMul(r, x, y, m, t);
        }
    };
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
        MontSqr(acc, acc, m, adx, t);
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

bool SameModulus(const OST_UINT8 *a, const OST_UINT8 *b) {
    OST_UINT8 diff = 0;
    for (OST_UINT32 i = 0; i < RUV_MONT_MOD_BYTES; ++i) {
        diff |= static_cast<OST_UINT8>(a[i] ^ b[i]);
    }
    return diff == 0;
}

}  // namespace

OST_RSA_MONT_CACHE_S g_stRsaMontCache = {};

namespace tevmont {

void ModExp(Digit *a, const Digit *b, const Digit *c, OST_UINT32 cDigits, const Digit *d,
            OST_UINT32 dLen, OST_UINT32 dDigits) {
    /* The modulus may be a secret prime: nothing derived from it is kept. */
    Wide n[kMontLimbs], r2[kMontLimbs];
    TevCryptWipe wipeN(n, sizeof(n));
    TevCryptWipe wipeR2(r2, sizeof(r2));
    const OST_UINT32 limbs = (dLen + 1) / 2;
    ToLimbs(n, d, dLen, limbs);
    const Mont m = {n, NegInverse(n[0]), limbs};
    MontR2(r2, m);
    Exp(a, b, c, cDigits, dLen, dDigits, m, r2);
}

bool CachedModExp(Digit *a, const Digit *b, const Digit *c, OST_UINT32 cDigits, const Digit *d,
                  OST_UINT32 dDigits, const OST_UINT8 *pucModulus) {
    const OST_UINT32 dLen = RUV_GetDigitsLen(d, dDigits);
    cDigits = RUV_GetDigitsLen(c, cDigits);
    if (dLen == 0 || dLen > 2 * kMontLimbs || (d[0] & 1u) == 0 || cDigits == 0) {
        return false;
    }
    OST_RSA_MONT_CACHE_S &cache = g_stRsaMontCache;
    if (cache.ulLimbs == 0 || !SameModulus(cache.aucModulus, pucModulus)) {
        RUV_RsaClearCache();
        const OST_UINT32 limbs = (dLen + 1) / 2;
        ToLimbs(cache.aullMod, d, dLen, limbs);
        cache.ullN0 = NegInverse(cache.aullMod[0]);
        MontR2(cache.aullR2, Mont{cache.aullMod, cache.ullN0, limbs});
        TevCryptCopy(cache.aucModulus, sizeof(cache.aucModulus), pucModulus, RUV_MONT_MOD_BYTES);
        cache.ulLimbs = limbs;
    }
    Exp(a, b, c, cDigits, dLen, dDigits, Mont{cache.aullMod, cache.ullN0, cache.ulLimbs},
        cache.aullR2);
    return true;
}

}  // namespace tevmont

void RUV_RsaAllowWideMultiply(OST_UINT32 ulAllow) {
    s_ulAllowAdx = ulAllow != 0 ? 1 : 0;
}

void RUV_RsaClearCache(void) {
    /* Volatile stores, which no optimiser drops, rather than the host's fill:
     * registration calls this, and a host may not serve calls until it
     * returns. */
    volatile OST_UINT64 *p = reinterpret_cast<volatile OST_UINT64 *>(&g_stRsaMontCache);
    for (OST_UINT32 i = 0; i < sizeof(g_stRsaMontCache) / sizeof(OST_UINT64); ++i) {
        p[i] = 0;
    }
}
