// sprintf_s and vsnprintf_s: the format is checked before libc formats it.
// The check walks the conversions the way printf does, pulling each argument
// from a copy of the list, to refuse %n and null %s arguments.
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "internal.h"

using tessel::kRsizeMax;
using tessel::Length;

namespace {

enum class Arg : unsigned char {
    kNone,  // no argument (unknown conversion, %m)
    kInt,
    kLong,
    kLongLong,
    kIntMax,
    kSize,
    kPtrdiff,
    kDouble,
    kLongDouble,
    kPointer,
    kString,  // a pointer that must not be null
};

Arg IntegerArg(Length length) {
    switch (length) {
        case Length::kL:
            return Arg::kLong;
        case Length::kLL:
        case Length::kBigL:
            return Arg::kLongLong;
        case Length::kJ:
            return Arg::kIntMax;
        case Length::kZ:
            return Arg::kSize;
        case Length::kT:
            return Arg::kPtrdiff;
        default:
            return Arg::kInt;  // char and short arrive promoted
    }
}

// Pulls one argument of the given kind; false when it is a null string.
bool Consume(va_list *ap, Arg kind) {
    switch (kind) {
        case Arg::kNone:
            break;
        case Arg::kInt:
            (void)va_arg(*ap, int);
            break;
        case Arg::kLong:
            (void)va_arg(*ap, long);
            break;
        case Arg::kLongLong:
            (void)va_arg(*ap, long long);
            break;
        case Arg::kIntMax:
            (void)va_arg(*ap, intmax_t);
            break;
        case Arg::kSize:
            (void)va_arg(*ap, size_t);
            break;
        case Arg::kPtrdiff:
            (void)va_arg(*ap, ptrdiff_t);
            break;
        case Arg::kDouble:
            (void)va_arg(*ap, double);
            break;
        case Arg::kLongDouble:
            (void)va_arg(*ap, long double);
            break;
        case Arg::kPointer:
            (void)va_arg(*ap, void *);
            break;
        case Arg::kString:
            return va_arg(*ap, const void *) != nullptr;
    }
    return true;
}

// Reads "digits$" at *p; returns the position (1-based) or 0 when absent.
unsigned Position(const char **p) {
    const char *q = *p;
    unsigned value = 0;
    while (*q >= '0' && *q <= '9' && value < 100000) {
        value = value * 10 + static_cast<unsigned>(*q++ - '0');
    }
    if (q == *p || *q != '$') {
        return 0;
    }
    *p = q + 1;
    return value;
}

// Arguments of positional formats ("%2$s %1$d") are collected by position and
// then pulled in order. glibc's own limit on positions is far above this.
constexpr unsigned kMaxPositions = 128;

class FormatCheck {
  public:
    explicit FormatCheck(va_list ap) { va_copy(ap_, ap); }
    ~FormatCheck() { va_end(ap_); }

    // 0 when libc may format it, else the (positive) errno of the violation.
    int Run(const char *format);

  private:
    int Note(unsigned position, Arg kind);
    int Finish();

    va_list ap_;
    bool positional_ = false;
    unsigned highest_ = 0;
    Arg kinds_[kMaxPositions + 1];  // cleared when the format turns out positional
};

int FormatCheck::Note(unsigned position, Arg kind) {
    if (kind == Arg::kNone && position == 0) {
        return 0;
    }
    if (!positional_) {
        return Consume(&ap_, kind) ? 0 : EINVAL;
    }
    if (position == 0 || position > kMaxPositions) {
        return EINVAL;  // mixed or out-of-range positions: undefined in printf
    }
    // A null-checked use wins over a plain pointer use of the same position.
    if (kinds_[position] != Arg::kString) {
        kinds_[position] = kind;
    }
    if (position > highest_) {
        highest_ = position;
    }
    return 0;
}

int FormatCheck::Finish() {
    for (unsigned i = 1; i <= highest_; ++i) {
        // An unused position is taken as int, as the callers' ABI allows.
        const Arg kind = kinds_[i] == Arg::kNone ? Arg::kInt : kinds_[i];
        if (!Consume(&ap_, kind)) {
            return EINVAL;
        }
    }
    return 0;
}

int FormatCheck::Run(const char *format) {
    bool first = true;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        if (*p == '%') {
            continue;
        }
        const unsigned position = Position(&p);
        if (first) {
            positional_ = position != 0;
            if (positional_) {
                memset(kinds_, 0, sizeof kinds_);
            }
            first = false;
        }
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'' ||
               *p == 'I') {
            ++p;
        }
        // Field width and precision may each come from an int argument.
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (*p != '.') {
                    break;
                }
                ++p;
            }
            if (*p == '*') {
                ++p;
                if (int code = Note(Position(&p), Arg::kInt)) {
                    return code;
                }
            } else {
                while (*p >= '0' && *p <= '9') {
                    ++p;
                }
            }
        }
        const Length length = tessel::ParseLength(&p);
        Arg kind = Arg::kNone;
        switch (*p) {
            case '\0':
                return EINVAL;  // format ends inside a conversion
            case 'n':
                return EINVAL;  // writes through a pointer: refused
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                kind = IntegerArg(length);
                break;
            case 'a':
            case 'A':
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                kind = length == Length::kBigL ? Arg::kLongDouble : Arg::kDouble;
                break;
            case 'c':
            case 'C':
                kind = Arg::kInt;
                break;  // int or wint_t
            case 's':
            case 'S':
                kind = Arg::kString;
                break;
            case 'p':
                kind = Arg::kPointer;
                break;
            default:
                break;  // %m and unknown conversions take no argument
        }
        if (int code = Note(position, kind)) {
            return code;
        }
    }
    return positional_ ? Finish() : 0;
}

// Formats after all checks; the caller decides what a long result means.
// Returns the would-be length, or a negative errno on a violation.
int Format(char *dest, rsize_t destsz, const char *format, va_list args) {
    if (TESSEL_UNLIKELY(dest == nullptr || format == nullptr)) {
        if (dest != nullptr && destsz > 0 && destsz <= kRsizeMax) {
            dest[0] = '\0';
        }
        return -EINVAL;
    }
    if (TESSEL_UNLIKELY(destsz == 0 || destsz > kRsizeMax)) {
        return -ERANGE;
    }
    if (int code = FormatCheck(args).Run(format)) {
        dest[0] = '\0';
        return -code;
    }
    const int written = vsnprintf(dest, destsz, format, args);
    if (TESSEL_UNLIKELY(written < 0)) {
        dest[0] = '\0';
        return -EILSEQ;  // encoding error, or a result longer than INT_MAX
    }
    return written;
}

}  // namespace

TESSEL_API int vsnprintf_s(char *dest, rsize_t destsz, const char *format, va_list args) {
    return Format(dest, destsz, format, args);
}

TESSEL_API int sprintf_s(char *dest, rsize_t destsz, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int written = Format(dest, destsz, format, args);
    va_end(args);
    if (TESSEL_UNLIKELY(written >= 0 && static_cast<rsize_t>(written) >= destsz)) {
        dest[0] = '\0';  // a result that does not fit is a violation, not a truncation
        written = -ERANGE;
    }
    return written;
}
