// memcpy_s, memmove_s, memset_s. The fast path is one combined check and the
// libc call; the cold path works out which constraint failed and cleans up
// the destination the way the standard prescribes.
#include <errno.h>
#include <string.h>

#include "internal.h"

using tessel::kRsizeMax;

namespace {

// On any violation a writable destination (non-null, size within bounds) is
// filled with `fill` over its whole size, so no stale or partial data remains.
TESSEL_COLD errno_t CopyViolation(void *dest, rsize_t destsz, const void *src, rsize_t count,
                                  int fill) {
    if (dest == nullptr) {
        return EINVAL;
    }
    if (destsz > kRsizeMax) {
        return ERANGE;
    }
    memset(dest, fill, destsz);
    if (src == nullptr) {
        return EINVAL;
    }
    if (count > kRsizeMax || count > destsz) {
        return ERANGE;
    }
    return EINVAL;  // overlap
}

}  // namespace

TESSEL_API errno_t memcpy_s(void *dest, rsize_t destsz, const void *src, rsize_t count) {
    if (TESSEL_UNLIKELY(dest == nullptr || src == nullptr || destsz > kRsizeMax || count > destsz ||
                        tessel::Overlaps(dest, count, src, count))) {
        return CopyViolation(dest, destsz, src, count, 0);
    }
    memcpy(dest, src, count);
    return 0;
}

TESSEL_API errno_t memmove_s(void *dest, rsize_t destsz, const void *src, rsize_t count) {
    if (TESSEL_UNLIKELY(dest == nullptr || src == nullptr || destsz > kRsizeMax ||
                        count > destsz)) {
        return CopyViolation(dest, destsz, src, count, 0);
    }
    memmove(dest, src, count);
    return 0;
}

TESSEL_API errno_t memset_s(void *dest, rsize_t destsz, int ch, rsize_t count) {
    errno_t result = 0;
    if (TESSEL_UNLIKELY(dest == nullptr || destsz > kRsizeMax || count > destsz)) {
        if (dest == nullptr) {
            return EINVAL;
        }
        if (destsz > kRsizeMax) {
            return ERANGE;
        }
        // The standard fills the whole destination when count is out of range.
        count = destsz;
        result = ERANGE;
    }
    memset(dest, ch, count);
    // memset_s must never be elided, even on memory that dies right after
    // (key material): make the stores observable to the compiler.
    __asm__ __volatile__("" : : "r"(dest) : "memory");
    return result;
}
