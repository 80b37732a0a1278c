/*
 * Hands the crypto library a table of small C library wrappers through VELAPIBaseEnvInit, on the
 * first SdbInstallCryptEnv call only. Debug text is dropped and GetKey supplies no key text, so
 * this environment suits code that needs neither.
 */
#include "sdb_crypt_env.h"

#include <cstdlib>
#include <cstring>

#include "sdbupdate.h"

namespace {

OST_VOID *Malloc(OST_UINT32 size) {
    // malloc(0) may return null, which a caller could take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}
OST_VOID Free(OST_VOID *p) {
    std::free(p);
}
OST_VOID *Memset(OST_VOID *d, OST_UINT32 dsz, OST_INT32 v, OST_UINT32 n) {
    if (n > dsz) {
        std::abort(); /* the library asked for more than the destination holds */
    }
    return std::memset(d, v, n);
}
OST_VOID *Memcpy(OST_VOID *d, OST_UINT32 dsz, const OST_VOID *s, OST_UINT32 n) {
    if (n > dsz) {
        std::abort();
    }
    return std::memcpy(d, s, n);
}
OST_INT32 Memcmp(const OST_VOID *a, const OST_VOID *b, OST_UINT32 n) {
    return std::memcmp(a, b, n);
}
OST_INT32 DebugOut(OST_UINT32, OST_PRINT_LEVEL_E, const OST_INT8 *, ...) {
    return 0;
}
OST_UINT32 GetKey(OST_UINT32, OST_INT8 *, OST_UINT32) {
    return 0;
}
OST_UINT32 GetRandNumber(OST_UINT8 *buf, OST_UINT32 n) {
    for (OST_UINT32 i = 0; i < n; ++i) {
        // Gives 7, 158, 53 (309 modulo 256) and so on, the same for every call, so runs repeat.
        buf[i] = static_cast<OST_UINT8>(i * 151 + 7);
    }
    return 0;
}

}  // namespace

void SdbInstallCryptEnv() {
    static bool installed = false;
    if (installed) {
        return;
    }
    OST_CRYPT_INIT_S env = {Malloc, Free, Memset, Memcpy, Memcmp, DebugOut, GetKey, GetRandNumber};
    if (VELAPIBaseEnvInit(&env) != 0) {
        std::abort();
    }
    installed = true;
}
