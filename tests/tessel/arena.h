// A 16-byte heap buffer with an 8-byte destination in its middle: bytes 0-3
// and 12-15 guard it, and the heap allocation lets the sanitizer catch any read
// or write past byte 15. Render() shows the whole buffer, NUL as '@'.
#ifndef TESTS_TESSEL_ARENA_H
#define TESTS_TESSEL_ARENA_H

#include <cstring>
#include <memory>
#include <string>

#include "tessel.h"

namespace tessel_test {

constexpr rsize_t kAboveRsizeMax = TESSEL_RSIZE_MAX + 1;

// Source selectors: a null pointer, the case's own text, or an offset into the arena.
constexpr int kNullSource = -2;
constexpr int kTextSource = -1;

class Arena {
  public:
    static constexpr size_t kSize = 16;
    static constexpr size_t kDest = 4;

    explicit Arena(const std::string &dest_init = {}) : bytes_(new char[kSize]) {
        std::memcpy(bytes_.get(), "abcdefghijklmnop", kSize);
        std::memcpy(bytes_.get() + kDest, dest_init.data(), dest_init.size());
    }

    char *at(size_t offset) { return bytes_.get() + offset; }
    char *dest() { return at(kDest); }

    const char *Source(int selector, const std::string &text) {
        if (selector == kNullSource) {
            return nullptr;
        }
        return selector == kTextSource ? text.c_str() : at(static_cast<size_t>(selector));
    }

    std::string Render() const {
        std::string out(bytes_.get(), kSize);
        for (char &c : out) {
            c = c == '\0' ? '@' : c;
        }
        return out;
    }

  private:
    std::unique_ptr<char[]> bytes_;
};

}  // namespace tessel_test

#endif
