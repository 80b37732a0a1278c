/*
 * Does unsigned big-number arithmetic, from byte conversion up to b^c mod d. Bytes enter through
 * RUV_DigitDecode and leave through RUV_DigitEncode; RUV_GetDigitalCodeModExp sits on top and is
 * built from modular products, which multiply into double width and then reduce by long division.
 * Odd moduli that fit are handed to the Montgomery code once the base is reduced, so the division
 * mainly serves the others. No state is kept between calls, and callers must keep digit counts
 * within the scratch arrays.
 */
#include "tev_bignum.h"

#include "tev_cryptenv.h"
#include "tev_montgomery.h"

namespace {

using Digit = OST_UINT32;
using Wide = OST_UINT64;

constexpr OST_UINT32 kMax = RUV_RSA_MAX_DIGITS;
constexpr OST_UINT32 kDigitBits = 32;

}  // namespace

// Reads a big-endian byte string from its last byte backwards, so the lowest digit is filled
// first. Bytes 01 02 03 04 05 give a[0] = 0x02030405, a[1] = 0x01 and a return of 2. Leading zero
// bytes count towards the result; high bytes that find no room in a are dropped.
OST_UINT32 RUV_DigitDecode(OST_UINT32 *a, OST_UINT32 digits, const OST_UINT8 *b, OST_UINT32 len) {
    RUV_IntMemset(a, 0, digits);
    OST_UINT32 i = 0;
    OST_LONG u = static_cast<OST_LONG>(len) - 1;
    for (; i < digits && u >= 3; ++i, u -= 4) { /* whole digits first */
        a[i] = static_cast<Digit>(b[u]) | static_cast<Digit>(b[u - 1]) << 8 |
               static_cast<Digit>(b[u - 2]) << 16 | static_cast<Digit>(b[u - 3]) << 24;
    }
    for (; i < digits && u >= 0; ++i) {
        Digit t = 0;
        for (OST_UINT32 j = 0; u >= 0 && j < kDigitBits; j += 8, --u) {
            t |= static_cast<Digit>(b[u]) << j;
        }
        a[i] = t;
    }
    return i;
}

// Writes the number right-aligned and big-endian, with zeros in front when it is shorter than len.
// If len is too small the most significant bytes are lost, so the caller must choose it to fit.
void RUV_DigitEncode(OST_UINT8 *a, OST_UINT32 len, const OST_UINT32 *b, OST_UINT32 digits) {
    for (OST_UINT32 k = 0; k < len; ++k) {
        a[k] = 0;
    }
    OST_LONG u = static_cast<OST_LONG>(len) - 1;
    OST_UINT32 i = 0;
    for (; i < digits && u >= 3; ++i, u -= 4) {
        const Digit t = b[i];
        a[u] = static_cast<OST_UINT8>(t);
        a[u - 1] = static_cast<OST_UINT8>(t >> 8);
        a[u - 2] = static_cast<OST_UINT8>(t >> 16);
        a[u - 3] = static_cast<OST_UINT8>(t >> 24);
    }
    for (; i < digits && u >= 0; ++i) {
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

// Goes from the lowest digit up and reads b[i] and c[i] before writing a[i], so a may be the same
// array as either operand, which the division relies on.
OST_UINT32 RUV_GetDigitalCodeSumDiff(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                                     OST_UINT32 digits, OST_UINT32 type) {
    Wide carry = 0;
    for (OST_UINT32 i = 0; i < digits; ++i) {
        if (type == 0) {
            const Wide s = static_cast<Wide>(b[i]) + c[i] + carry;
            a[i] = static_cast<Digit>(s);
            carry = s >> 32;
        } else {
            // A negative difference wraps in 64 bits and fills the upper half with ones, so bit 32
            // is the borrow: 0 - 1 leaves the digit 0xFFFFFFFF and a borrow of 1.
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
            // Shifting a digit by 32 is undefined in C++, so a shift of 0 is handled apart and
            // carries nothing.
            carry = bits != 0 ? t >> (kDigitBits - bits) : 0;
        }
    } else {
        for (OST_UINT32 i = digits; i-- > 0;) {
            const Digit t = b[i];
            a[i] = (t >> bits) | carry;
            carry = bits != 0 ? t << (kDigitBits - bits) : 0;
        }
        if (bits != 0) {
            // The dropped bits sit at the top of carry and are moved down for the return: shifting
            // 0x1F right by 4 leaves 0xF0000000 here and yields 0xF.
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
        // The carry always fits one digit: the largest p is 0xFFFFFFFF * 0x100000000, whose high
        // half is 0xFFFFFFFF and whose low half is 0, so the step below then adds nothing to it.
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
        // Row i is the first to reach t[i + cDigits], so that digit is still 0 and takes the row's
        // carry without overflow.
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
    // The bits shifted out of the top become one extra digit, hence the + 1 in the size of cc.
    // Once both shifts are done c and d are not read again, so a and b may overlap them.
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
        // Happens when the top remainder digit equals t. The largest digit is used instead and
        // rhat is recomputed to match; it may then exceed 32 bits, which ends the refinement at
        // once.
        if (qhat > 0xFFFFFFFFu) {
            qhat = 0xFFFFFFFFu;
            rhat = top - qhat * t;
        }
        // The bound on rhat keeps rhat << 32 from overflowing; beyond it the estimate would pass
        // the test anyway. A one-digit divisor needs no refinement, as t is then the whole
        // divisor.
        while (ddDigits >= 2 && rhat <= 0xFFFFFFFFu &&
               qhat * dd[ddDigits - 2] > ((rhat << 32) | cc[i + ddDigits - 2])) {
            --qhat;
            rhat += t;
        }
        Digit ai = static_cast<Digit>(qhat);
        const Digit borrow = RUV_GetDigitalMult(&cc[i], &cc[i], ai, dd, ddDigits, 1);
        // The product was larger than the remainder, so one divisor is added back. The carry of
        // that addition cancels the borrow: with 2 on top, a borrow of 3 and a carry of 1, the top
        // digit ends as 2 - 3 + 1 = 0.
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

void RUV_GetDigitalCodeModExp(OST_UINT32 *a, const OST_UINT32 *b, const OST_UINT32 *c,
                              OST_UINT32 cDigits, const OST_UINT32 *d, OST_UINT32 dDigits) {
    const OST_UINT32 dLen = RUV_GetDigitsLen(d, dDigits);
    if (dLen == 0 || dDigits > kMax) {
        return;
    }
    Digit base[kMax] = {};
    TevCryptWipe wipeBase(base, sizeof(base));
    RUV_GetDigitalCodeMod(base, b, dDigits, d, dDigits);
    // With leading zero digits gone the top exponent digit is non-zero, without which the loop
    // that skips zero pairs would not end.
    cDigits = RUV_GetDigitsLen(c, cDigits);
    if (cDigits == 0) {
        /* b^0 = 1, reduced for the modulus 1. */
        Digit one[kMax] = {1};
        RUV_GetDigitalCodeMod(a, one, dDigits, d, dDigits);
        return;
    }
    // Montgomery reduction needs an odd modulus; the limit counts two digits per limb. An odd
    // modulus too long for it takes the division path below.
    if ((d[0] & 1u) != 0 && dLen <= 2 * RUV_MONT_MAX_LIMBS) {
        tevmont::ModExp(a, base, c, cDigits, d, dLen, dDigits);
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
            // Skips leading zero pairs. For the exponent 5, binary 01 01, two pairs remain: the
            // first turns 1 into b, the second squares twice to b^4 and multiplies to b^5.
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
