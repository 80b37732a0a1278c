// Cost of each bounds-checked call against the plain libc call it wraps.
// Prints nanoseconds per call; see README.md for figures.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tessel.h"

namespace {

// The libc side is called through pointers the compiler cannot see through,
// so it pays for a real call as the tessel side does, instead of being
// expanded inline for constant sizes.
void *(*volatile libc_memcpy)(void *, const void *, size_t) = std::memcpy;
void *(*volatile libc_memset)(void *, int, size_t) = std::memset;
char *(*volatile libc_strcpy)(char *, const char *) = std::strcpy;
char *(*volatile libc_strcat)(char *, const char *) = std::strcat;

// Keeps the compiler from proving a buffer dead and dropping the work.
inline void Touch(void *p) {
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

template <typename F>
double NsPerCall(F &&call) {
    constexpr int kRounds = 25;
    constexpr long kCalls = 400'000;
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < kCalls; ++i) {
            call();
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / kCalls);
    }
    return best;
}

void Row(const char *what, double checked, double plain) {
    std::printf("%-34s %8.2f ns %8.2f ns %+7.2f ns\n", what, checked, plain, checked - plain);
}

}  // namespace

int main() {
    static char src[4096], dest[4096];
    std::memset(src, 'a', sizeof src);
    src[sizeof src - 1] = '\0';
    std::printf("%-34s %11s %11s %10s\n", "call", "tessel", "libc", "overhead");
    for (size_t n : {16, 256, 4096}) {
        char name[64];
        std::snprintf(name, sizeof name, "memcpy_s / memcpy, %zu bytes", n);
        const double checked = NsPerCall([&] {
            memcpy_s(dest, sizeof dest, src, n);
            Touch(dest);
        });
        const double plain = NsPerCall([&] {
            libc_memcpy(dest, src, n);
            Touch(dest);
        });
        Row(name, checked, plain);
    }
    Row("memset_s / memset, 256 bytes", NsPerCall([&] { memset_s(dest, sizeof dest, 0, 256); }),
        NsPerCall([&] {
            libc_memset(dest, 0, 256);
            Touch(dest);
        }));
    const char *word = "a typical path/name.zip";
    Row("strcpy_s / strcpy, 23 chars", NsPerCall([&] {
            strcpy_s(dest, 128, word);
            Touch(dest);
        }),
        NsPerCall([&] {
            libc_strcpy(dest, word);
            Touch(dest);
        }));
    Row("strcat_s / strcat, 23 onto 23", NsPerCall([&] {
            dest[23] = '\0';
            strcat_s(dest, 128, word);
            Touch(dest);
        }),
        NsPerCall([&] {
            dest[23] = '\0';
            libc_strcat(dest, word);
            Touch(dest);
        }));
    Row("sprintf_s / snprintf, \"%s/%s\"", NsPerCall([&] {
            sprintf_s(dest, 128, "%s/%s", "/var/lib/sdb", word);
            Touch(dest);
        }),
        NsPerCall([&] {
            std::snprintf(dest, 128, "%s/%s", "/var/lib/sdb", word);
            Touch(dest);
        }));
    char key[32], value[64];
    Row("sscanf_s / sscanf, \"%[^=]=%s\"", NsPerCall([&] {
            sscanf_s("version=1.2.3.4", "%31[^=]=%63s", key, sizeof key, value, sizeof value);
            Touch(key);
        }),
        NsPerCall([&] {
            std::sscanf("version=1.2.3.4", "%31[^=]=%63s", key, value);
            Touch(key);
        }));
    return 0;
}
