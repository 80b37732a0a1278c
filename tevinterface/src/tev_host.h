/*
 * The core's only way to the host: one inline wrapper per member of the
 * registered callback table, so every call to memory, files, sockets,
 * strings, time and logging passes through this header and nothing else in
 * the core names the table. A wrapper is the call itself, with the member's
 * own arguments and result; the contracts are those of sdbupdate.h.
 *
 * The host's optional hooks (digest pauses, free space, file identity),
 * registered apart from the table, are reached here too.
 */
#ifndef TEV_HOST_H
#define TEV_HOST_H

#include "sdbupdate.h"
#include "sdbupdate_errors.h"
// By path: units that see only the core's headers still find the buffer
// of the crypto unit below it.
#include "../../cryptintf/src/tev_wiped_buffer.h"

/* Every member of the host's table, in the table's order:
 *   name      the member without its BaseFunc_ prefix;
 *   group     the registration check that asks for it (TEV_HOST_GROUPS);
 *   optional  1 when the table may leave it null (TLS: only HTTPS downloads
 *             call it, after checking it is there);
 *   call      CALL: a TevName(...) wrapper below; FORMAT: a macro, so the
 *             compiler still checks each format against its arguments.
 * Registration's group checks and its copy of the table are made from the
 * same list, and its order is checked against OST_BASECALLBACK_S. */
// clang-format off
#define TEV_HOST_MEMBERS(X) \
    X(Malloc,        MEM,     0, CALL) \
    X(Free,          MEM,     0, CALL) \
    X(Memset,        MEM,     0, CALL) \
    X(Memcmp,        MEM,     0, CALL) \
    X(Memcpy,        MEM,     0, CALL) \
    X(Memmove,       MEM,     0, CALL) \
    X(Printf,        IO,      0, FORMAT) \
    X(Sprintf,       IO,      0, FORMAT) \
    X(Sscanf,        IO,      0, FORMAT) \
    X(Time,          TIMER,   0, CALL) \
    X(TmMillSecNow,  TIMER,   0, CALL) \
    X(TaskDelay,     TIMER,   0, CALL) \
    X(SocketStartup, SOCKET,  0, CALL) \
    X(SocketCleanup, SOCKET,  0, CALL) \
    X(TcpSocket,     SOCKET,  0, CALL) \
    X(TcpConnect,    SOCKET,  0, CALL) \
    X(TcpClose,      SOCKET,  0, CALL) \
    X(TcpSend,       SOCKET,  0, CALL) \
    X(TcpRecv,       SOCKET,  0, CALL) \
    X(FileOpen,      FILE,    0, CALL) \
    X(FileClose,     FILE,    0, CALL) \
    X(FileRead,      FILE,    0, CALL) \
    X(FileWrite,     FILE,    0, CALL) \
    X(FileSeek,      FILE,    0, CALL) \
    X(FileTell,      FILE,    0, CALL) \
    X(FileEof,       FILE,    0, CALL) \
    X(FileDelete,    FILE,    0, CALL) \
    X(FileLength,    FILE,    0, CALL) \
    X(FileExist,     FILE,    0, CALL) \
    X(DirExist,      FILE,    0, CALL) \
    X(SSLConnect,    TLS,     1, CALL) \
    X(SSLClean,      TLS,     1, CALL) \
    X(SSLSend,       TLS,     1, CALL) \
    X(SSLRecv,       TLS,     1, CALL) \
    X(StrCpy,        STR,     0, CALL) \
    X(StrNCpy,       STR,     0, CALL) \
    X(StrLen,        STR,     0, CALL) \
    X(StrCat,        STR,     0, CALL) \
    X(StrNCat,       STR,     0, CALL) \
    X(StrCmp,        STR,     0, CALL) \
    X(StrICmp,       STR,     0, CALL) \
    X(StrNCmp,       STR,     0, CALL) \
    X(GetIpAddr,     LIBCTRL, 0, CALL) \
    X(DebugOut,      LIBCTRL, 0, FORMAT) \
    X(SendProgress,  LIBCTRL, 0, CALL) \
    X(PauseCmdSet,   LIBCTRL, 0, CALL) \
    X(GetKey,        LIBCTRL, 0, CALL) \
    X(GetRandNumber, LIBCTRL, 0, CALL)

/* The groups in the order registration checks them (the first incomplete
 * one decides the result), each with its exported check and its code. TLS
 * is checked by none. */
#define TEV_HOST_GROUPS(G) \
    G(MEM,     RUV_CheckRegBaseSysMemMgrFunction,  TEV_ERR_REG_MEM) \
    G(SOCKET,  RUV_CheckRegBaseSocketCtrlFunction, TEV_ERR_REG_SOCKET) \
    G(FILE,    RUV_CheckRegBaseSysFileMgrFunction, TEV_ERR_REG_FILE) \
    G(TIMER,   RUV_CheckRegBaseSysTimerFunction,   TEV_ERR_REG_TIMER) \
    G(IO,      RUV_CheckRegBaseSysIOFunction,      TEV_ERR_REG_IO) \
    G(STR,     RUV_CheckRegBaseSysStrFunction,     TEV_ERR_REG_STR) \
    G(LIBCTRL, RUV_CheckRegBaseLibCtrlFunction,    TEV_ERR_REG_LIBCTRL)
// clang-format on

enum TevHostGroup {
#define TEV_HOST_GROUP_ENUM(group, check, code) TEV_HOST_GROUP_##group,
    TEV_HOST_GROUPS(TEV_HOST_GROUP_ENUM)
#undef TEV_HOST_GROUP_ENUM
        TEV_HOST_GROUP_TLS
};

extern "C" {
extern OST_BASECALLBACK_S g_TevBaseFuncList;
/* The host's optional hooks, registered apart from the table; null until
 * then. */
extern PF_REGISTER_MD5_RELEASECPU_FUNC g_TevMd5CheckReleaseCpuFunc;
extern PF_REGISTER_FREESPACE_FUNC g_TevFreeSpaceFunc;
extern PF_REGISTER_FILEID_FUNC g_TevFileIdFunc;
}

namespace tev_host_check {
/* The list names every member once, in the record's own order. */
consteval bool ListMatchesTable() {
    constexpr OST_SIZE_T kOffsets[] = {
#define TEV_HOST_OFFSET(name, group, optional, call) offsetof(OST_BASECALLBACK_S, BaseFunc_##name),
        TEV_HOST_MEMBERS(TEV_HOST_OFFSET)
#undef TEV_HOST_OFFSET
    };
    if (sizeof(kOffsets) / sizeof(kOffsets[0]) * sizeof(void *) != sizeof(OST_BASECALLBACK_S)) {
        return false;
    }
    for (OST_SIZE_T i = 0; i < sizeof(kOffsets) / sizeof(kOffsets[0]); ++i) {
        if (kOffsets[i] != i * sizeof(void *)) {
            return false;
        }
    }
    return true;
}
static_assert(ListMatchesTable(), "TEV_HOST_MEMBERS differs from OST_BASECALLBACK_S");
}  // namespace tev_host_check

/* True when the host registered the (optional) member. */
#define TEV_HOST_HAS(member) (g_TevBaseFuncList.BaseFunc_##member != nullptr)

// Internal linkage: the wrappers add no name to the library's exports.
#define TEV_HOST_WRAP_CALL(member)                           \
    template <typename... Args>                              \
    static inline auto Tev##member(Args... args) {           \
        return g_TevBaseFuncList.BaseFunc_##member(args...); \
    }
#define TEV_HOST_WRAP_FORMAT(member)
#define TEV_HOST_WRAP(name, group, optional, call) TEV_HOST_WRAP_##call(name)
TEV_HOST_MEMBERS(TEV_HOST_WRAP)
#undef TEV_HOST_WRAP
#undef TEV_HOST_WRAP_FORMAT
#undef TEV_HOST_WRAP_CALL

#define TevSprintf(...) g_TevBaseFuncList.BaseFunc_Sprintf(__VA_ARGS__)
#define TevSscanf(...) g_TevBaseFuncList.BaseFunc_Sscanf(__VA_ARGS__)
#define TevPrintf(...) g_TevBaseFuncList.BaseFunc_Printf(__VA_ARGS__)

/* The hooks. A query the host did not register answers 1, as a failed one
 * does: the callers treat both as "unknown". */
static inline bool TevHasReleaseCpu() {
    return g_TevMd5CheckReleaseCpuFunc != nullptr;
}
static inline void TevReleaseCpu() {
    if (TevHasReleaseCpu()) {
        g_TevMd5CheckReleaseCpuFunc();
    }
}
/* Every workspace clean-up drops the release function. */
static inline void TevForgetReleaseCpu() {
    g_TevMd5CheckReleaseCpuFunc = nullptr;
}
static inline OST_INT32 TevFreeSpace(const OST_INT8 *pszPath, OST_UINT64 *pulFreeBytes) {
    return g_TevFreeSpaceFunc != nullptr ? g_TevFreeSpaceFunc(pszPath, pulFreeBytes) : 1;
}
static inline OST_INT32 TevFileId(const OST_INT8 *pszPath, OST_UINT64 *pulDevice,
                                  OST_UINT64 *pulInode) {
    return g_TevFileIdFunc != nullptr ? g_TevFileIdFunc(pszPath, pulDevice, pulInode) : 1;
}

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

/* Memory of the host's table, for TevWipedBuffer. (Not formatted: clang-format
 * 14 takes the attribute for the start of a block.) */
// clang-format off
struct [[gnu::visibility("hidden")]] TevHostMemory {
    static void *Alloc(OST_UINT32 ulSize) { return TevMalloc(ulSize); }
    static void Zero(void *p, OST_UINT32 ulSize) { TevClear(p, ulSize); }
    static void Free(void *p) { TevFree(p); }
};
// clang-format on
/* A cleared block from the host, wiped and released when the scope ends. */
using TevHostBuffer = TevWipedBuffer<TevHostMemory>;

#endif
