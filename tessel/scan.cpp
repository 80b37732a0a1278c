// sscanf_s: a directive-by-directive scanner. %c, %s and %[ take the capacity
// of their destination as an rsize_t after the pointer; numbers are converted
// by the strto* family, which gives them the same syntax as scanf.
#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

using tessel::kRsizeMax;
using tessel::Length;

namespace {

// How a directive ended.
enum class Step : unsigned char {
    kDone,       // matched; go on with the next directive
    kMatching,   // input did not match: stop, report what was assigned
    kInput,      // input ended: stop, EOF if nothing was converted yet
    kViolation,  // null pointer or impossible size: EOF
};

// Numeric fields longer than this (within their width) are cut here; scanf
// gives such fields no meaningful value either.
constexpr size_t kNumberField = 128;

bool IsSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Stores an integer into the object the length modifier names. A signed
// object takes the same bits as its unsigned type, so one store serves both.
void StoreInteger(void *dest, Length length, unsigned long long value) {
    static_assert(sizeof(long) == 8 && sizeof(intmax_t) == 8 && sizeof(size_t) == 8 &&
                  sizeof(ptrdiff_t) == 8);
    switch (length) {
        case Length::kHH:
            *static_cast<unsigned char *>(dest) = static_cast<unsigned char>(value);
            break;
        case Length::kH:
            *static_cast<unsigned short *>(dest) = static_cast<unsigned short>(value);
            break;
        case Length::kNone:
            *static_cast<unsigned *>(dest) = static_cast<unsigned>(value);
            break;
        default:
            *static_cast<unsigned long long *>(dest) = value;
            break;  // all 64-bit
    }
}

class Scanner {
  public:
    Scanner(const char *text, va_list ap) : start_(text), in_(text) { va_copy(ap_, ap); }
    ~Scanner() { va_end(ap_); }

    int Run(const char *format);

  private:
    Step Conversion(const char **format);
    Step Characters(char conversion, bool suppress, size_t width, const char **format);
    Step Number(char conversion, bool suppress, size_t width, Length length);
    Step Count(bool suppress, Length length);

    void SkipSpace() {
        while (IsSpace(*in_)) {
            ++in_;
        }
    }

    const char *start_;
    const char *in_;
    va_list ap_;
    int assigned_ = 0;
    bool converted_ = false;
};

int Scanner::Run(const char *format) {
    const char *f = format;
    while (*f != '\0') {
        Step step = Step::kDone;
        if (IsSpace(*f)) {
            while (IsSpace(*f)) {
                ++f;
            }
            SkipSpace();
        } else if (*f != '%') {
            if (*in_ == '\0') {
                step = Step::kInput;
            } else if (*in_ != *f) {
                step = Step::kMatching;
            } else {
                ++in_;
                ++f;
            }
        } else {
            ++f;
            step = Conversion(&f);
        }
        switch (step) {
            case Step::kDone:
                break;
            case Step::kMatching:
                return assigned_;
            case Step::kInput:
                return converted_ ? assigned_ : EOF;
            case Step::kViolation:
                return EOF;
        }
    }
    return assigned_;
}

Step Scanner::Conversion(const char **format) {
    const char *f = *format;
    const bool suppress = *f == '*';
    if (suppress) {
        ++f;
    }
    size_t width = 0;  // 0: no maximum
    while (*f >= '0' && *f <= '9') {
        if (width < kRsizeMax / 10) {
            width = width * 10 + static_cast<size_t>(*f - '0');
        }
        ++f;
    }
    const Length length = tessel::ParseLength(&f);
    const char conversion = *f;
    if (conversion == '\0') {
        *format = f;
        return Step::kMatching;  // the format ends inside a conversion
    }
    *format = ++f;
    switch (conversion) {
        case '%':
            SkipSpace();
            if (*in_ == '\0') {
                return Step::kInput;
            }
            if (*in_ != '%') {
                return Step::kMatching;
            }
            ++in_;
            return Step::kDone;
        case 'n':
            return Count(suppress, length);
        case 'c':
        case 's':
        case '[':
            // Wide-character destinations are not supported.
            if (length != Length::kNone) {
                return Step::kMatching;
            }
            return Characters(conversion, suppress, width, format);
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return Number(conversion, suppress, width, length);
        default:
            return Step::kMatching;  // unknown conversion
    }
}

Step Scanner::Count(bool suppress, Length length) {
    if (suppress) {
        return Step::kDone;
    }
    void *dest = va_arg(ap_, void *);
    if (dest == nullptr) {
        return Step::kViolation;
    }
    StoreInteger(dest, length, static_cast<unsigned long long>(in_ - start_));
    return Step::kDone;  // %n assigns but does not count as an input item
}

Step Scanner::Characters(char conversion, bool suppress, size_t width, const char **format) {
    bool set[256] = {};  // the scan set of %[
    if (conversion == '[') {
        // Scan set: "^" negates; a "]" right after "[" or "[^" is a member;
        // "a-z" is a range unless "-" is first or last.
        const char *f = *format;
        const bool negate = *f == '^';
        if (negate) {
            ++f;
        }
        const char *first = f;
        for (; *f != '\0' && (*f != ']' || f == first); ++f) {
            const auto lo = static_cast<unsigned char>(*f);
            if (f[1] == '-' && f[2] != ']' && f[2] != '\0' &&
                static_cast<unsigned char>(f[2]) >= lo) {
                for (unsigned c = lo; c <= static_cast<unsigned char>(f[2]); ++c) {
                    set[c] = true;
                }
                f += 2;
            } else {
                set[lo] = true;
            }
        }
        if (*f != ']') {
            *format = f;
            return Step::kMatching;  // unterminated scan set
        }
        *format = f + 1;
        if (negate) {
            for (bool &member : set) {
                member = !member;
            }
        }
        set[0] = false;
    }

    char *dest = nullptr;
    rsize_t size = 0;
    if (!suppress) {
        dest = va_arg(ap_, char *);
        size = va_arg(ap_, rsize_t);
        if (dest == nullptr || size > kRsizeMax) {
            return Step::kViolation;
        }
    }

    size_t len = 0;
    if (conversion == 'c') {
        width = width == 0 ? 1 : width;
        len = strnlen(in_, width);
        if (len < width) {
            return Step::kInput;
        }
    } else {
        if (conversion == 's') {
            SkipSpace();
        }
        if (*in_ == '\0') {
            return Step::kInput;
        }
        const auto member = [&](char c) {
            return conversion == 's' ? !IsSpace(c) : set[static_cast<unsigned char>(c)];
        };
        while (in_[len] != '\0' && member(in_[len]) && (width == 0 || len < width)) {
            ++len;
        }
        if (len == 0) {
            return Step::kMatching;
        }
    }

    if (!suppress) {
        const size_t need = conversion == 'c' ? len : len + 1;
        if (size < need) {
            if (size > 0) {
                dest[0] = '\0';
            }
            return Step::kMatching;  // the field does not fit its destination
        }
        memcpy(dest, in_, len);
        if (conversion != 'c') {
            dest[len] = '\0';
        }
        ++assigned_;
    }
    in_ += len;
    converted_ = true;
    return Step::kDone;
}

Step Scanner::Number(char conversion, bool suppress, size_t width, Length length) {
    void *dest = nullptr;
    if (!suppress) {
        dest = va_arg(ap_, void *);
        if (dest == nullptr) {
            return Step::kViolation;
        }
    }
    SkipSpace();
    if (*in_ == '\0') {
        return Step::kInput;
    }
    // strto* stop at the first character that cannot continue the number; a
    // width is honoured by converting a copy of at most that many characters.
    char field[kNumberField];
    const char *text = in_;
    if (width != 0) {
        const size_t len = strnlen(in_, width < kNumberField ? width : kNumberField - 1);
        memcpy(field, in_, len);
        field[len] = '\0';
        text = field;
    }
    char *end = nullptr;
    const int saved_errno = errno;
    switch (conversion) {
        case 'd':
        case 'i': {
            const long long value = strtoll(text, &end, conversion == 'd' ? 10 : 0);
            if (!suppress && end != text) {
                StoreInteger(dest, length, static_cast<unsigned long long>(value));
            }
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            const int base = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
            const unsigned long long value = strtoull(text, &end, base);
            if (!suppress && end != text) {
                if (conversion == 'p') {
                    *static_cast<void **>(dest) = reinterpret_cast<void *>(value);
                } else {
                    StoreInteger(dest, length, value);
                }
            }
            break;
        }
        default:
            if (length == Length::kBigL) {
                const long double value = strtold(text, &end);
                if (!suppress && end != text) {
                    *static_cast<long double *>(dest) = value;
                }
            } else if (length == Length::kL) {
                const double value = strtod(text, &end);
                if (!suppress && end != text) {
                    *static_cast<double *>(dest) = value;
                }
            } else {
                const float value = strtof(text, &end);
                if (!suppress && end != text) {
                    *static_cast<float *>(dest) = value;
                }
            }
            break;
    }
    errno = saved_errno;  // out-of-range values are not an error of sscanf_s
    if (end == text) {
        return Step::kMatching;
    }
    in_ += end - text;
    if (!suppress) {
        ++assigned_;
    }
    converted_ = true;
    return Step::kDone;
}

}  // namespace

TESSEL_API int sscanf_s(const char *text, const char *format, ...) {
    if (TESSEL_UNLIKELY(text == nullptr || format == nullptr)) {
        return EOF;
    }
    va_list args;
    va_start(args, format);
    const int result = Scanner(text, args).Run(format);
    va_end(args);
    return result;
}
