// Shared helpers of the bounds-checking library. Everything here is inline and
// hidden: only the ten public functions leave the shared object.
#ifndef TESSEL_INTERNAL_H
#define TESSEL_INTERNAL_H

#include <stdint.h>

#include "tessel.h"

#define TESSEL_API extern "C" __attribute__((visibility("default")))
#define TESSEL_COLD __attribute__((cold, noinline))
#define TESSEL_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace tessel {

constexpr rsize_t kRsizeMax = TESSEL_RSIZE_MAX;

// True when the byte ranges [a, a+an) and [b, b+bn) share a byte; an empty
// range overlaps nothing.
inline bool Overlaps(const void *a, rsize_t an, const void *b, rsize_t bn) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return an != 0 && bn != 0 && x < y + bn && y < x + an;
}

// Length modifier of a printf or scanf conversion.
enum class Length : unsigned char { kNone, kHH, kH, kL, kLL, kJ, kZ, kT, kBigL };

// Reads a length modifier at *p (glibc's q and Z included) and steps past it.
inline Length ParseLength(const char **p) {
    const char *f = *p;
    Length length;
    switch (*f) {
        case 'h':
            length = f[1] == 'h' ? Length::kHH : Length::kH;
            break;
        case 'l':
            length = f[1] == 'l' ? Length::kLL : Length::kL;
            break;
        case 'q':
            length = Length::kLL;
            break;
        case 'j':
            length = Length::kJ;
            break;
        case 'z':
        case 'Z':
            length = Length::kZ;
            break;
        case 't':
            length = Length::kT;
            break;
        case 'L':
            length = Length::kBigL;
            break;
        default:
            return Length::kNone;
    }
    const bool doubled = length == Length::kHH || (length == Length::kLL && *f == 'l');
    *p = f + (doubled ? 2 : 1);
    return length;
}

}  // namespace tessel

#endif
