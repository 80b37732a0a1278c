/*
 * Scans, edits and converts NUL-terminated text in the caller's own buffers, one byte at a time.
 * The pointer-taking entry points test their arguments first and leave through InvalidArgs when
 * one is unusable. Searches compare bytes as unsigned values, and set membership goes through one
 * shared helper, on which the span, break and token functions build. Number parsers share the
 * character-class tests and report where they stopped through an end pointer, except the plain
 * decimal one. Case conversion, trimming and tokenizing write into the text they are given, so it
 * must be writable.
 */
#include "tev_utils.h"

#include "tev_base.h"

namespace {

// Callers name T explicitly because a bare nullptr failure value would not deduce as a character
// pointer.
template <typename T>
T InvalidArgs(const char *text, T failure) {
    return TevError(0, text, failure);
}

// Without this step, bytes above 0x7F would turn negative wherever the character type is signed,
// and would then never equal an unsigned search byte such as ucFind.
inline OST_UINT8 Byte(const OST_INT8 *p) {
    return static_cast<OST_UINT8>(*p);
}

/* Digit value of an alphanumeric byte (0-9, then letters of either case 10-35); 36 otherwise. */
OST_UINT32 DigitValue(OST_UINT8 c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10u;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10u;
    }
    // 36 is not below any base RUV_Strtol accepts, so its digit >= base test also stops at the
    // terminator and at punctuation.
    return 36;
}

// The terminator of the set ends the loop before it is compared, so a zero byte is never a member
// and an empty set matches nothing.
bool InSet(OST_UINT8 c, const OST_INT8 *set) {
    for (; *set != '\0'; ++set) {
        if (Byte(set) == c) {
            return true;
        }
    }
    return false;
}

/* Exponents beyond this only turn the value into infinity or zero; capping
 * them keeps a hostile "1e999999999" from looping for seconds. */
constexpr OST_INT32 kStrtodExponentCap = 4000;

}  // namespace

OST_INT32 RUV_Isspace(OST_INT32 ch) {
    return (ch == 0x20 || ch == 0x09 || ch == 0x0D || ch == 0x0A) ? 1 : 0;
}

OST_INT32 RUV_Isdigit(OST_INT32 ch) {
    return (ch >= 0x30 && ch <= 0x39) ? 1 : 0;
}

OST_INT32 RUV_Isupper(OST_INT32 ch) {
    return (ch >= 0x41 && ch <= 0x5A) ? 1 : 0;
}

OST_INT32 RUV_Isalpha(OST_INT32 ch) {
    return (RUV_Isupper(ch) != 0 || (ch >= 0x61 && ch <= 0x7A)) ? 1 : 0;
}

OST_INT8 *RUV_Strchr(OST_INT8 *pcSrc, OST_UINT8 ucFind) {
    if (pcSrc == nullptr) {
        return InvalidArgs<OST_INT8 *>("RUV_Strchr: Invalid args.", nullptr);
    }
    for (;; ++pcSrc) {
        // Tested before the end of the text, so that a search for 0 returns the terminator instead
        // of null.
        if (Byte(pcSrc) == ucFind) {
            return pcSrc;
        }
        if (*pcSrc == '\0') {
            return nullptr;
        }
    }
}

OST_INT8 *RUV_Strrchr(OST_INT8 *pcSrc, OST_UINT8 ucFind) {
    if (pcSrc == nullptr) {
        return InvalidArgs<OST_INT8 *>("RUV_Strrchr: Invalid args.", nullptr);
    }
    if (*pcSrc == '\0') {
        return nullptr;
    }
    OST_INT8 *last = nullptr;
    for (;; ++pcSrc) {
        if (Byte(pcSrc) == ucFind) {
            last = pcSrc;
        }
        if (*pcSrc == '\0') {
            return last;
        }
    }
}

OST_INT8 *RUV_Strstr(OST_INT8 *pcSrc, OST_INT8 *pcFind) {
    if (pcSrc == nullptr || pcFind == nullptr) {
        return InvalidArgs<OST_INT8 *>("RUV_Strstr: Invalid args.", nullptr);
    }
    for (; *pcSrc != '\0'; ++pcSrc) {
        OST_UINT32 i = 0;
        // Cannot run past the end of pcSrc: its terminator differs from each needle byte still to
        // be matched. Looking for "aab" in "aaab" fails at offset 0 after two matches, then
        // succeeds at offset 1.
        while (pcFind[i] != '\0' && pcSrc[i] == pcFind[i]) {
            ++i;
        }
        if (pcFind[i] == '\0') {
            return pcSrc;
        }
    }
    return nullptr;
}

OST_UINT32 RUV_Strspn(OST_INT8 *pcSrc, OST_INT8 *pcAccept, OST_UINT32 *pIndex) {
    if (pcSrc == nullptr || pcAccept == nullptr || pIndex == nullptr) {
        return InvalidArgs<OST_UINT32>("RUV_Strspn: Invalid args.", 0);
    }
    *pIndex = 0;
    while (pcSrc[*pIndex] != '\0' && InSet(Byte(pcSrc + *pIndex), pcAccept)) {
        ++*pIndex;
    }
    return 1;
}

OST_INT8 *RUV_Strpbrk(OST_INT8 *pcSrc, OST_INT8 *pcAccept) {
    if (pcSrc == nullptr || pcAccept == nullptr) {
        return InvalidArgs<OST_INT8 *>("RUV_Strpbrk: Invalid args.", nullptr);
    }
    for (; *pcSrc != '\0'; ++pcSrc) {
        if (InSet(Byte(pcSrc), pcAccept)) {
            return pcSrc;
        }
    }
    return nullptr;
}

// Cuts the text in place. With ",,a,b" and separator ",", the first call skips two bytes,
// overwrites the comma after "a" and leaves the cursor at "b"; the second returns "b" and sets the
// cursor to null. A further call with that null cursor takes the invalid-argument path and also
// returns null.
OST_INT8 *RUV_Strtok(OST_INT8 **ppcSrc, OST_INT8 *pcSeps) {
    if (ppcSrc == nullptr || pcSeps == nullptr || *ppcSrc == nullptr) {
        return InvalidArgs<OST_INT8 *>("RUV_Strtok: Invalid args.", nullptr);
    }
    OST_UINT32 ulSkip = 0;
    (void)RUV_Strspn(*ppcSrc, pcSeps, &ulSkip);
    OST_INT8 *token = *ppcSrc + ulSkip;
    // Reached when only separators were left, as with the cursor behind the comma of "a,".
    if (*token == '\0') {
        *ppcSrc = nullptr;
        return nullptr;
    }
    OST_INT8 *sep = RUV_Strpbrk(token, pcSeps);
    if (sep != nullptr) {
        *sep = '\0';
        *ppcSrc = sep + 1;
    } else {
        *ppcSrc = nullptr;
    }
    return token;
}

OST_INT32 RUV_StrncmpOther(OST_INT8 *first, OST_INT8 *last, OST_INT32 count) {
    if (first == nullptr || last == nullptr || count == 0) {
        return InvalidArgs<OST_INT32>("RUV_StrncmpOther: Invalid args.", 65535);
    }
    /* A negative count compares like a very large one. */
    OST_UINT32 ulLeft = static_cast<OST_UINT32>(count);
    // The counter drops before the test, so the loop passes over at most count - 1 equal bytes and
    // the return line compares the last one. With count 1 the loop body never runs.
    while (--ulLeft != 0 && *first != '\0' && *first == *last) {
        ++first;
        ++last;
    }
    return static_cast<OST_INT32>(Byte(first)) - static_cast<OST_INT32>(Byte(last));
}

OST_INT8 *RUV_Strupr(OST_INT8 *pcSrc) {
    if (pcSrc == nullptr) {
        return InvalidArgs<OST_INT8 *>("RUV_Strupr: Invalid args.", nullptr);
    }
    for (OST_INT8 *p = pcSrc; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<OST_INT8>(*p - 0x20);
        }
    }
    return pcSrc;
}

OST_INT8 *RUV_StrLower(OST_INT8 *pcSrc) {
    if (pcSrc == nullptr) {
        return InvalidArgs<OST_INT8 *>("RUV_StrLower: Invalid args.", nullptr);
    }
    for (OST_INT8 *p = pcSrc; *p != '\0'; ++p) {
        if (RUV_Isupper(Byte(p)) != 0) {
            *p = static_cast<OST_INT8>(*p + 0x20);
        }
    }
    return pcSrc;
}

OST_INT32 RUV_Atoi(OST_INT8 *pcSrc) {
    if (pcSrc == nullptr) {
        return InvalidArgs<OST_INT32>("RUV_Atoi: Invalid args.", 0);
    }
    while (RUV_Isspace(Byte(pcSrc)) != 0) {
        ++pcSrc;
    }
    bool negative = false;
    if (*pcSrc == '+' || *pcSrc == '-') {
        negative = (*pcSrc == '-');
        ++pcSrc;
    }
    OST_UINT32 value = 0; /* wraps modulo 2^32 by design */
    for (; RUV_Isdigit(Byte(pcSrc)) != 0; ++pcSrc) {
        value = value * 10u + static_cast<OST_UINT32>(*pcSrc - '0');
    }
    // Negation stays in unsigned arithmetic, where wrapping is defined. Text without digits gives
    // 0, and "4294967297" gives 1.
    return static_cast<OST_INT32>(negative ? 0u - value : value);
}

OST_INT8 *RUV_Itoa(OST_INT32 value, OST_INT8 *str, OST_UINT32 radix) {
    /* Radix 1 would never finish and radixes above 36 have no digits. */
    if (str == nullptr || radix < 2 || radix > 36) {
        return InvalidArgs<OST_INT8 *>("RUV_Itoa: Invalid args.", nullptr);
    }
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const bool negative = value < 0;
    // Negating as unsigned also covers the smallest value, whose magnitude 2147483648 has no
    // positive signed form.
    OST_UINT32 magnitude =
        negative ? 0u - static_cast<OST_UINT32>(value) : static_cast<OST_UINT32>(value);
    /* Digits go from position 1, least significant first, then are reversed;
     * position 0 holds the sign or is dropped. */
    OST_UINT32 n = 1;
    // Runs at least once so that 0 yields "0". For -120 in radix 10, positions 1 to 3 receive
    // "021", the reversal makes it "120", and the sign goes to position 0.
    do {
        str[n++] = kDigits[magnitude % radix];
        magnitude /= radix;
    } while (magnitude != 0);
    str[n] = '\0';
    for (OST_UINT32 i = 1, j = n - 1; i < j; ++i, --j) {
        const OST_INT8 t = str[i];
        str[i] = str[j];
        str[j] = t;
    }
    if (negative) {
        str[0] = '-';
    } else {
        // Shifts the digits down over the unused sign position; the last step, i = n - 1, carries
        // the terminator along.
        for (OST_UINT32 i = 0; i < n; ++i) {
            str[i] = str[i + 1];
        }
    }
    return str;
}

OST_ULONG RUV_Strtol(const OST_INT8 *nptr, OST_INT8 **endptr, OST_INT32 base) {
    if (nptr == nullptr || endptr == nullptr || *endptr == nullptr || base < 0 || base == 1 ||
        base > 36) {
        return InvalidArgs<OST_ULONG>("RUV_Strtol: Invalid args.", 0);
    }
    const OST_INT8 *p = nptr;
    while (RUV_Isspace(Byte(p)) != 0) {
        ++p;
    }
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = (*p == '-');
        ++p;
    }
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // The leading 0 is not consumed here, so a lone "0" still counts as a digit: "010" gives
        // 8.
        base = (*p == '0') ? 8 : 10;
    }
    const OST_UINT32 ulBase = static_cast<OST_UINT32>(base);
    // The negative range reaches one further. In base 10 the cutoff is 214748364 either way, with
    // a last digit of up to 7 for positive and 8 for negative numbers, so the check comes before a
    // multiplication could wrap.
    const OST_UINT32 ulLimit = negative ? 2147483648u : 2147483647u;
    const OST_UINT32 ulCutoff = ulLimit / ulBase;
    const OST_UINT32 ulCutlim = ulLimit % ulBase;
    OST_UINT32 value = 0;
    bool any = false;
    bool overflow = false;
    for (;; ++p) {
        const OST_UINT32 digit = DigitValue(Byte(p));
        if (digit >= ulBase) {
            break;
        }
        any = true;
        // Digits after an overflow are still consumed, so the end pointer lands behind the whole
        // number, not in its middle.
        if (overflow) {
            continue;
        }
        if (value > ulCutoff || (value == ulCutoff && digit > ulCutlim)) {
            overflow = true;
            continue;
        }
        value = value * ulBase + digit;
    }
    *endptr = const_cast<OST_INT8 *>(any ? p : nptr);
    OST_LONG result;
    if (overflow) {
        result = negative ? -2147483648LL : 2147483647LL;
    } else {
        // Widened before the negation, so a magnitude of 2147483648 becomes its exact negative.
        result = negative ? -static_cast<OST_LONG>(value) : static_cast<OST_LONG>(value);
    }
    return static_cast<OST_ULONG>(result);
}

// Accepts neither leading white space nor a plus sign before the number. "12.25" is built as 12 +
// 25 / 100.
OST_DOUBLE RUV_Strtod(const OST_INT8 *str, OST_INT8 **scan_end) {
    if (str == nullptr || scan_end == nullptr || *scan_end == nullptr) {
        return InvalidArgs<OST_DOUBLE>("RUV_Strtod: Invalid args.", 0.0);
    }
    const OST_INT8 *p = str;
    OST_DOUBLE sign = 1.0;
    if (*p == '-') {
        sign = -1.0;
        ++p;
    }
    bool any = false;
    while (*p == '0') {
        any = true;
        ++p;
    }
    OST_DOUBLE integer = 0.0;
    for (; RUV_Isdigit(Byte(p)) != 0; ++p) {
        integer = integer * 10.0 + (*p - '0');
        any = true;
    }
    OST_DOUBLE numerator = 0.0;
    OST_DOUBLE divisor = 1.0;
    // A point needs a digit on at least one side: "5." and ".5" are numbers, a lone "." is not.
    if (*p == '.' && (any || RUV_Isdigit(Byte(p + 1)) != 0)) {
        for (++p; RUV_Isdigit(Byte(p)) != 0; ++p) {
            numerator = numerator * 10.0 + (*p - '0');
            divisor *= 10.0;
            any = true;
        }
    }
    if (!any) {
        *scan_end = const_cast<OST_INT8 *>(str);
        return 0.0;
    }
    OST_DOUBLE value = (integer + numerator / divisor) * sign;
    if (*p == 'e' || *p == 'E') {
        const OST_INT8 *q = p + 1;
        bool negExp = false;
        if (*q == '-' || *q == '+') {
            negExp = (*q == '-');
            ++q;
        }
        // p moves on only once an exponent digit is seen, so "2e+" yields 2 with the stop position
        // at the "e".
        if (RUV_Isdigit(Byte(q)) != 0) {
            OST_INT32 exponent = 0;
            for (; RUV_Isdigit(Byte(q)) != 0; ++q) {
                // The cap is checked before another digit is added, so the exponent can reach
                // 39999 at most; "1e999999999" stops growing at 9999.
                if (exponent < kStrtodExponentCap) {
                    exponent = exponent * 10 + (*q - '0');
                }
            }
            p = q;
            for (OST_INT32 i = 0; i < exponent && value != 0.0; ++i) {
                value = negExp ? value / 10.0 : value * 10.0;
            }
        }
    }
    *scan_end = const_cast<OST_INT8 *>(p);
    return value;
}

OST_INT32 RUV_TrimString(OST_INT8 *pcTrimString) {
    if (pcTrimString == nullptr || !TEV_HOST_HAS(StrLen)) {
        return InvalidArgs<OST_INT32>("RUV_TrimString: Invalid args.", 1);
    }
    if (*pcTrimString == '\0') {
        return 0;
    }
    auto trimmed = [](OST_INT8 c) {
        return RUV_Isspace(static_cast<OST_UINT8>(c)) != 0 || c == '"';
    };
    OST_INT8 *start = pcTrimString;
    while (*start != '\0' && trimmed(*start)) {
        ++start;
    }
    // When everything was trimmed, start stands on the terminator and the move copies just that
    // byte, leaving an empty text.
    if (start != pcTrimString) {
        /* Overlapping regions: the move must be a memmove. */
        const OST_UINT32 ulRest = TevStrLen(start) + 1;
        (void)TevMemmove(pcTrimString, ulRest, start, ulRest);
    }
    OST_UINT32 ulLen = TevStrLen(pcTrimString);
    // The length test comes first because ulLen - 1 would wrap for an empty text.
    while (ulLen > 0 && trimmed(pcTrimString[ulLen - 1])) {
        --ulLen;
    }
    pcTrimString[ulLen] = '\0';
    return 0;
}
