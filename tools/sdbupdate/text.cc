/*
 * Measures UTF-8 sequences and uses that to escape text for people and for JSON. Printable and
 * JsonText walk their input the same way: Utf8SequenceLength says how many bytes belong together,
 * and on 0 a single byte is escaped and the walk goes on after it, so one bad byte does not spoil
 * the rest.
 */
#include "text.h"

#include <cstdio>

namespace sdbcli {

size_t Utf8SequenceLength(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        return 1;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms, so
    // they fall through to 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < len) {
        return 0;
    }
    // lo and hi bind the second byte alone: ED A0 80 fails because A0 > 9F, while E2 82 AC passes
    // with length 3.
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
            return 0;
        }
    }
    return len;
}

std::string Printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const size_t n = Utf8SequenceLength(s);
        const auto c = static_cast<unsigned char>(s[0]);
        if (n == 0 || (n == 1 && ((c < 0x20 && c != '\t') || c == 0x7F))) {
            char hex[5];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        }
    }
    return out;
}

bool HasControlCharacter(std::string_view s) {
    for (const char c : s) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string JsonText(const std::string &s) {
    std::string out = "\"";
    std::string_view rest(s);
    while (!rest.empty()) {
        const auto c = static_cast<unsigned char>(rest[0]);
        const size_t n = Utf8SequenceLength(rest);
        if (n == 0) {
            char buf[8];
            // Two backslashes, so a JSON reader gets the text \xFF rather than an invalid escape.
            snprintf(buf, sizeof(buf), "\\\\x%02X", c);
            out += buf;
            rest.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out.append(rest.substr(0, n));
        }
        rest.remove_prefix(n);
    }
    return out + "\"";
}

}  // namespace sdbcli
