// strcpy_s, strncpy_s, strcat_s, strncat_s. Source strings are only read as far
// as the destination could hold them, so an unterminated source is safe.
#include <errno.h>
#include <string.h>

#include "internal.h"

using tessel::kRsizeMax;

namespace {

// Common violation exit: an addressable destination becomes the empty string.
TESSEL_COLD errno_t StringViolation(char *dest, rsize_t destsz, errno_t code) {
    if (dest != nullptr && destsz > 0 && destsz <= kRsizeMax) {
        dest[0] = '\0';
    }
    return code;
}

// Arguments every function checks the same way; 0 when they are usable.
inline errno_t CheckArgs(const char *dest, rsize_t destsz, const char *src) {
    if (TESSEL_UNLIKELY(dest == nullptr || src == nullptr)) {
        return EINVAL;
    }
    if (TESSEL_UNLIKELY(destsz == 0 || destsz > kRsizeMax)) {
        return ERANGE;
    }
    return 0;
}

inline rsize_t Min(rsize_t a, rsize_t b) {
    return a < b ? a : b;
}

// Writes src[0..len) and a terminator at dest, which has room for both.
inline errno_t Place(char *dest, rsize_t destsz, char *at, const char *src, rsize_t len,
                     rsize_t srcspan) {
    if (TESSEL_UNLIKELY(tessel::Overlaps(at, len + 1, src, srcspan))) {
        return StringViolation(dest, destsz, EINVAL);
    }
    memcpy(at, src, len);
    at[len] = '\0';
    return 0;
}

}  // namespace

TESSEL_API errno_t strcpy_s(char *dest, rsize_t destsz, const char *src) {
    if (errno_t code = CheckArgs(dest, destsz, src)) {
        return StringViolation(dest, destsz, code);
    }
    const rsize_t len = strnlen(src, destsz);
    if (TESSEL_UNLIKELY(len == destsz)) {
        return StringViolation(dest, destsz, ERANGE);
    }
    return Place(dest, destsz, dest, src, len, len + 1);
}

TESSEL_API errno_t strncpy_s(char *dest, rsize_t destsz, const char *src, rsize_t count) {
    if (errno_t code = CheckArgs(dest, destsz, src)) {
        return StringViolation(dest, destsz, code);
    }
    if (TESSEL_UNLIKELY(count > kRsizeMax)) {
        return StringViolation(dest, destsz, ERANGE);
    }
    // Only a count that reaches the destination size can make the copy too long.
    const rsize_t len = strnlen(src, Min(count, destsz));
    if (TESSEL_UNLIKELY(len == destsz)) {
        return StringViolation(dest, destsz, ERANGE);
    }
    return Place(dest, destsz, dest, src, len, len < count ? len + 1 : len);
}

TESSEL_API errno_t strcat_s(char *dest, rsize_t destsz, const char *src) {
    if (errno_t code = CheckArgs(dest, destsz, src)) {
        return StringViolation(dest, destsz, code);
    }
    const rsize_t used = strnlen(dest, destsz);
    const rsize_t room = destsz - used;
    if (TESSEL_UNLIKELY(room == 0)) {
        return StringViolation(dest, destsz, EINVAL);  // dest is not a string
    }
    const rsize_t len = strnlen(src, room);
    if (TESSEL_UNLIKELY(len == room)) {
        return StringViolation(dest, destsz, ERANGE);
    }
    return Place(dest, destsz, dest + used, src, len, len + 1);
}

TESSEL_API errno_t strncat_s(char *dest, rsize_t destsz, const char *src, rsize_t count) {
    if (errno_t code = CheckArgs(dest, destsz, src)) {
        return StringViolation(dest, destsz, code);
    }
    if (TESSEL_UNLIKELY(count > kRsizeMax)) {
        return StringViolation(dest, destsz, ERANGE);
    }
    const rsize_t used = strnlen(dest, destsz);
    const rsize_t room = destsz - used;
    if (TESSEL_UNLIKELY(room == 0)) {
        return StringViolation(dest, destsz, EINVAL);
    }
    const rsize_t len = strnlen(src, Min(count, room));
    if (TESSEL_UNLIKELY(len == room)) {
        return StringViolation(dest, destsz, ERANGE);
    }
    return Place(dest, destsz, dest + used, src, len, len < count ? len + 1 : len);
}
