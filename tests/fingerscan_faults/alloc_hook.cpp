/*
 * Stands in for the process's allocation functions and forwards each call to the next definition,
 * looked up with dlsym on first use. Attach records where the library's executable segments lie; a
 * later allocation whose return address falls in one of them is counted, may be made to fail, and
 * has its block tracked. Reset picks the failing call and restarts the count, but leaves the live
 * table alone, so blocks left over from an earlier run still show in LiveBlocks.
 */
#include "alloc_hook.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>

namespace {

using MallocFn = void *(*)(size_t);
using CallocFn = void *(*)(size_t, size_t);
using ReallocFn = void *(*)(void *, size_t);
using FreeFn = void (*)(void *);

MallocFn g_malloc = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;
FreeFn g_free = nullptr;

// dlsym may allocate while the next definitions are looked up: those few
// blocks come from here and are never released.
alignas(16) unsigned char g_arena[8192];
size_t g_arenaUsed = 0;
bool g_resolving = false;

void *FromArena(size_t n) {
    // Rounding up to a multiple of 16 keeps every block aligned like the arena itself: 20 becomes
    // 32, while 16 stays 16.
    n = (n + 15) & ~static_cast<size_t>(15);
    if (g_arenaUsed + n > sizeof(g_arena)) {
        return nullptr;
    }
    void *p = g_arena + g_arenaUsed;
    g_arenaUsed += n;
    return p;
}

bool InArena(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    return b >= g_arena && b < g_arena + sizeof(g_arena);
}

void Resolve() {
    // g_free is looked up last, so once it is set all four lookups have run. g_resolving stops the
    // recursion when dlsym itself allocates and comes back here through malloc or calloc.
    if (g_free != nullptr || g_resolving) {
        return;
    }
    g_resolving = true;
    g_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    g_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    g_resolving = false;
}

// The library's executable segments.
struct Range {
    uintptr_t lo, hi;
};
Range g_code[4];
size_t g_codeCount = 0;

bool FromLibrary(const void *ret) {
    const auto a = reinterpret_cast<uintptr_t>(ret);
    for (size_t i = 0; i < g_codeCount; ++i) {
        if (a >= g_code[i].lo && a < g_code[i].hi) {
            return true;
        }
    }
    return false;
}

// The library's own allocations: counted, failed on request, and tracked
// in a fixed table (the hook may not allocate). The library decodes on
// worker threads, so the count is atomic and the table behind a spin lock.
std::atomic<int64_t> g_failAt{-1};
std::atomic<uint64_t> g_calls{0};
std::atomic<bool> g_fired{false};
constexpr size_t kMaxLive = 4096;
void *g_live[kMaxLive];
// Written only under g_liveLock; atomic so that free and LiveBlocks can read it without the lock.
std::atomic<size_t> g_liveCount{0};
std::atomic_flag g_liveLock = ATOMIC_FLAG_INIT;

struct LiveLock {
    LiveLock() {
        while (g_liveLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LiveLock() { g_liveLock.clear(std::memory_order_release); }
};

bool Fail() {
    // fetch_add hands each call its own index even when threads race, so at most one call matches:
    // with failAt 2, the third call after Reset fails and later ones go through.
    const uint64_t index = g_calls.fetch_add(1);
    const int64_t failAt = g_failAt.load();
    if (failAt >= 0 && index == static_cast<uint64_t>(failAt)) {
        g_fired = true;
        return true;
    }
    return false;
}

void Track(void *p) {
    LiveLock lock;
    const size_t n = g_liveCount.load();
    if (p != nullptr && n < kMaxLive) {
        g_live[n] = p;
        g_liveCount = n + 1;
    }
}

void Untrack(void *p) {
    LiveLock lock;
    const size_t n = g_liveCount.load();
    for (size_t i = 0; i < n; ++i) {
        if (g_live[i] == p) {
            // The last entry fills the gap, keeping the used entries contiguous: with n = 5 and a
            // match at 1, entry 4 moves to 1 and the count becomes 4.
            g_live[i] = g_live[n - 1];
            g_liveCount = n - 1;
            return;
        }
    }
}

}  // namespace

extern "C" {

void *malloc(size_t n) {
    Resolve();
    if (g_malloc == nullptr) {
        return FromArena(n);
    }
    if (FromLibrary(__builtin_return_address(0))) {
        if (Fail()) {
            return nullptr;
        }
        void *p = g_malloc(n);
        Track(p);
        return p;
    }
    return g_malloc(n);
}

void *calloc(size_t n, size_t size) {
    Resolve();
    if (g_calloc == nullptr) {
        return FromArena(n * size);  // the arena is zero
    }
    if (FromLibrary(__builtin_return_address(0))) {
        if (Fail()) {
            return nullptr;
        }
        void *p = g_calloc(n, size);
        Track(p);
        return p;
    }
    return g_calloc(n, size);
}

void *realloc(void *old, size_t n) {
    Resolve();
    if (FromLibrary(__builtin_return_address(0))) {
        if (Fail()) {
            return nullptr;  // the old block stays the caller's
        }
        void *p = g_realloc(old, n);
        if (p != nullptr) {
            // A null old block matches no entry, since Track never stores null, so the new block
            // is simply added.
            Untrack(old);
            Track(p);
        }
        return p;
    }
    return g_realloc(old, n);
}

void free(void *p) {
    if (p == nullptr || InArena(p)) {
        return;
    }
    Resolve();
    // The caller is not checked, because a library block may be freed by other code. Untracking
    // has to precede g_free: afterwards another thread could receive and track the same address,
    // and this call would remove that new entry.
    if (g_liveCount != 0) {
        Untrack(p);
    }
    g_free(p);
}

}  // extern "C"

namespace allochook {

bool Attach(const char *libraryName) {
    g_codeCount = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *name) {
            // Matches any part of the object's path. Returning 0 moves on to the next loaded
            // object; the 1 below ends the walk at the first match.
            if (info->dlpi_name == nullptr ||
                std::strstr(info->dlpi_name, static_cast<const char *>(name)) == nullptr) {
                return 0;
            }
            for (int i = 0; i < info->dlpi_phnum && g_codeCount < 4; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
                    const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
                    g_code[g_codeCount++] = {lo, lo + ph.p_memsz};
                }
            }
            return 1;
        },
        const_cast<char *>(libraryName));
    return g_codeCount != 0;
}

void Reset(int64_t failAt) {
    g_failAt = failAt;
    g_calls = 0;
    g_fired = false;
}

uint64_t Calls() {
    return g_calls;
}
bool Fired() {
    return g_fired;
}
size_t LiveBlocks() {
    return g_liveCount;
}

}  // namespace allochook
