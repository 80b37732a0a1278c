/*
 * The crypto environment: the eight host services through which the
 * cryptography subsystem reaches memory, logging, key texts and randomness.
 * Registration installs it once. Until then an operation that needs it
 * fails with 1, or, having no result, is skipped.
 *
 * Logging: the caller's information id (0 where there is none); traces
 * "[TRACE] %s\n" and "[INFO ]" lines at level 8, "[ERROR]" lines at level 2.
 * No key, key text or session key ever goes into a line.
 */
#ifndef TEV_CRYPTENV_H
#define TEV_CRYPTENV_H

#include "sdbupdate.h"
#include "tev_wiped_buffer.h"

extern "C" {
extern OST_CRYPT_INIT_S g_stVELAPIEnv;
extern OST_UINT32 g_uiVELAPIEnvInit; /* 1 once a complete record is installed */
}

inline bool TevCryptReady() {
    return g_uiVELAPIEnvInit == 1;
}

#define TEV_CRYPT_LOG(infoId, level, ...)                                          \
    do {                                                                           \
        if (TevCryptReady()) {                                                     \
            (void)g_stVELAPIEnv.TevCrypt_DebugOut((infoId), (level), __VA_ARGS__); \
        }                                                                          \
    } while (0)

inline void TevCryptTrace(OST_UINT32 infoId, const OST_INT8 *text) {
    TEV_CRYPT_LOG(infoId, OST_PRINT_FUNC_TRACE, "[TRACE] %s\n", text);
}

/* Logs "[ERROR] <text>" at level 2 and yields the code. */
template <typename T>
inline T TevCryptError(OST_UINT32 infoId, const OST_INT8 *text, T code) {
    TEV_CRYPT_LOG(infoId, OST_PRINT_DEBUG, "[ERROR] %s\n", text);
    return code;
}

/* Overwrites with zeros through the host's fill, which no optimiser can
 * drop; nothing to do before the environment is installed. */
inline void TevCryptZero(void *p, OST_UINT32 size) {
    if (p != nullptr && size != 0 && TevCryptReady()) {
        (void)g_stVELAPIEnv.TevCrypt_Memset(p, size, 0, size);
    }
}

inline void TevCryptCopy(void *dest, OST_UINT32 destSize, const void *src, OST_UINT32 count) {
    if (count != 0) {
        (void)g_stVELAPIEnv.TevCrypt_Memcpy(dest, destSize, src, count);
    }
}

/* Overwrites a buffer holding key material with zeros when the scope ends,
 * whichever way it is left. */
class TevCryptWipe {
  public:
    TevCryptWipe(void *p, OST_UINT32 size) : m_p(p), m_size(size) {}
    ~TevCryptWipe() { TevCryptZero(m_p, m_size); }
    TevCryptWipe(const TevCryptWipe &) = delete;
    TevCryptWipe &operator=(const TevCryptWipe &) = delete;

  private:
    void *m_p;
    OST_UINT32 m_size;
};

/* Memory of the crypto environment, for TevWipedBuffer. */
struct [[gnu::visibility("hidden")]] TevCryptMemory {
    static void *Alloc(OST_UINT32 ulSize) { return g_stVELAPIEnv.TevCrypt_Malloc(ulSize); }
    static void Zero(void *p, OST_UINT32 ulSize) { TevCryptZero(p, ulSize); }
    static void Free(void *p) { g_stVELAPIEnv.TevCrypt_Free(p); }
};
/* A block from TevCrypt_Malloc, wiped and released when the scope ends. */
using TevCryptBuffer = TevWipedBuffer<TevCryptMemory>;

#endif
