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

}  // namespace tessel

#endif
