/*
 * The core's only way to the host: one inline wrapper per member of the
 * registered callback table, so every call to memory, files, sockets,
 * strings, time and logging passes through this header and nothing else in
 * the core names the table. A wrapper is the call itself, with the member's
 * own arguments and result; the contracts are those of sdbupdate.h.
 *
 * The formatted members (Sprintf, Sscanf, Printf, DebugOut) are macros, so
 * the compiler still checks each format against its arguments.
 */
#ifndef TEV_HOST_H
#define TEV_HOST_H

#include "sdbupdate.h"
// By path: units that see only the core's headers still find the buffer
// of the crypto unit below it.
#include "../../cryptintf/src/tev_wiped_buffer.h"

extern "C" {
extern OST_BASECALLBACK_S g_TevBaseFuncList;
}

/* True when the host registered the (optional) member. */
#define TEV_HOST_HAS(member) (g_TevBaseFuncList.BaseFunc_##member != nullptr)

// Internal linkage: the wrappers add no name to the library's exports.
#define TEV_HOST_WRAP(member)                                \
    template <typename... Args>                              \
    static inline auto Tev##member(Args... args) {           \
        return g_TevBaseFuncList.BaseFunc_##member(args...); \
    }

TEV_HOST_WRAP(Malloc)
TEV_HOST_WRAP(Free)
TEV_HOST_WRAP(Memset)
TEV_HOST_WRAP(Memcmp)
TEV_HOST_WRAP(Memcpy)
TEV_HOST_WRAP(Memmove)
TEV_HOST_WRAP(Time)
TEV_HOST_WRAP(TmMillSecNow)
TEV_HOST_WRAP(TaskDelay)
TEV_HOST_WRAP(SocketStartup)
TEV_HOST_WRAP(SocketCleanup)
TEV_HOST_WRAP(TcpSocket)
TEV_HOST_WRAP(TcpConnect)
TEV_HOST_WRAP(TcpClose)
TEV_HOST_WRAP(TcpSend)
TEV_HOST_WRAP(TcpRecv)
TEV_HOST_WRAP(FileOpen)
TEV_HOST_WRAP(FileClose)
TEV_HOST_WRAP(FileRead)
TEV_HOST_WRAP(FileWrite)
TEV_HOST_WRAP(FileSeek)
TEV_HOST_WRAP(FileTell)
TEV_HOST_WRAP(FileEof)
TEV_HOST_WRAP(FileDelete)
TEV_HOST_WRAP(FileLength)
TEV_HOST_WRAP(FileExist)
TEV_HOST_WRAP(DirExist)
TEV_HOST_WRAP(SSLConnect)
TEV_HOST_WRAP(SSLClean)
TEV_HOST_WRAP(SSLSend)
TEV_HOST_WRAP(SSLRecv)
TEV_HOST_WRAP(StrCpy)
TEV_HOST_WRAP(StrNCpy)
TEV_HOST_WRAP(StrLen)
TEV_HOST_WRAP(StrCat)
TEV_HOST_WRAP(StrNCat)
TEV_HOST_WRAP(StrCmp)
TEV_HOST_WRAP(StrICmp)
TEV_HOST_WRAP(StrNCmp)
TEV_HOST_WRAP(GetIpAddr)
TEV_HOST_WRAP(SendProgress)
TEV_HOST_WRAP(PauseCmdSet)
TEV_HOST_WRAP(GetKey)
TEV_HOST_WRAP(GetRandNumber)
#undef TEV_HOST_WRAP

#define TevSprintf(...) g_TevBaseFuncList.BaseFunc_Sprintf(__VA_ARGS__)
#define TevSscanf(...) g_TevBaseFuncList.BaseFunc_Sscanf(__VA_ARGS__)
#define TevPrintf(...) g_TevBaseFuncList.BaseFunc_Printf(__VA_ARGS__)

/* One log line through the host; silently dropped before registration,
 * when there is no table to log with. */
#define TEV_LOG(infoId, level, ...)                                                    \
    do {                                                                               \
        if (TEV_HOST_HAS(DebugOut)) {                                                  \
            (void)g_TevBaseFuncList.BaseFunc_DebugOut((infoId), (level), __VA_ARGS__); \
        }                                                                              \
    } while (0)

/* Fills ulSize bytes with zeros through the host's fill, which no optimiser
 * can drop. */
static inline void TevClear(void *p, OST_UINT32 ulSize) {
    (void)TevMemset(p, ulSize, 0, ulSize);
}

/* Wipes and releases a block that may have held secrets; null is ignored. */
static inline void TevWipeAndFree(void *p, OST_UINT32 ulSize) {
    if (p != nullptr) {
        TevClear(p, ulSize);
        TevFree(p);
    }
}

/* Releases a block that held nothing secret; null is ignored. */
static inline void TevRelease(void *p) {
    if (p != nullptr) {
        TevFree(p);
    }
}

/* Memory of the host's table, for TevWipedBuffer. */
struct [[gnu::visibility("hidden")]] TevHostMemory {
    static void *Alloc(OST_UINT32 ulSize) { return TevMalloc(ulSize); }
    static void Zero(void *p, OST_UINT32 ulSize) { TevClear(p, ulSize); }
    static void Free(void *p) { TevFree(p); }
};
/* A cleared block from the host, wiped and released when the scope ends. */
using TevHostBuffer = TevWipedBuffer<TevHostMemory>;

#endif
