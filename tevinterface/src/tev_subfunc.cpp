/*
 * Tells whether the host has filled in each group of its callback table. Each check hands the
 * members of one group to the same macro, which turns the test into 0 for complete and 1 for
 * incomplete or a null table. Nothing is called or stored, and a result does not say which member
 * is absent.
 */
#include "tev_subfunc.h"

namespace {

/* 0 when p is non-null and every listed member is set; the members are
 * only read when p is non-null. */
#define TEV_ALL_SET(p, ...) ((p) != nullptr && TevAllSet(__VA_ARGS__) ? 0 : 1)

// Takes a parameter pack so that function pointers of different types can be tested in one call.
template <typename... F>
constexpr bool TevAllSet(F... members) {
    // The fold joins the tests with &&, so a single null pointer makes the result false.
    return ((members != nullptr) && ...);
}

}  // namespace

// A callback newly added to a group must be listed in its check, or a null there goes unnoticed.
OST_INT32 RUV_CheckRegBaseSysMemMgrFunction(OST_BASECALLBACK_S *p) {
    return TEV_ALL_SET(p, p->BaseFunc_Malloc, p->BaseFunc_Memset, p->BaseFunc_Memcmp,
                       p->BaseFunc_Memcpy, p->BaseFunc_Memmove, p->BaseFunc_Free);
}

OST_INT32 RUV_CheckRegBaseSocketCtrlFunction(OST_BASECALLBACK_S *p) {
    return TEV_ALL_SET(p, p->BaseFunc_SocketStartup, p->BaseFunc_SocketCleanup,
                       p->BaseFunc_TcpSocket, p->BaseFunc_TcpConnect, p->BaseFunc_TcpClose,
                       p->BaseFunc_TcpSend, p->BaseFunc_TcpRecv);
}

OST_INT32 RUV_CheckRegBaseSysFileMgrFunction(OST_BASECALLBACK_S *p) {
    return TEV_ALL_SET(p, p->BaseFunc_FileOpen, p->BaseFunc_FileClose, p->BaseFunc_FileRead,
                       p->BaseFunc_FileWrite, p->BaseFunc_FileSeek, p->BaseFunc_FileTell,
                       p->BaseFunc_FileEof, p->BaseFunc_FileDelete, p->BaseFunc_FileLength,
                       p->BaseFunc_FileExist, p->BaseFunc_DirExist);
}

OST_INT32 RUV_CheckRegBaseSysTimerFunction(OST_BASECALLBACK_S *p) {
    return TEV_ALL_SET(p, p->BaseFunc_Time, p->BaseFunc_TaskDelay, p->BaseFunc_TmMillSecNow);
}

OST_INT32 RUV_CheckRegBaseSysIOFunction(OST_BASECALLBACK_S *p) {
    return TEV_ALL_SET(p, p->BaseFunc_Printf, p->BaseFunc_Sprintf, p->BaseFunc_Sscanf);
}

OST_INT32 RUV_CheckRegBaseSysStrFunction(OST_BASECALLBACK_S *p) {
    return TEV_ALL_SET(p, p->BaseFunc_StrCpy, p->BaseFunc_StrNCpy, p->BaseFunc_StrLen,
                       p->BaseFunc_StrCat, p->BaseFunc_StrNCat, p->BaseFunc_StrCmp,
                       p->BaseFunc_StrICmp, p->BaseFunc_StrNCmp);
}

OST_INT32 RUV_CheckRegBaseLibCtrlFunction(OST_BASECALLBACK_S *p) {
    return TEV_ALL_SET(p, p->BaseFunc_GetIpAddr, p->BaseFunc_DebugOut, p->BaseFunc_SendProgress,
                       p->BaseFunc_PauseCmdSet, p->BaseFunc_GetKey, p->BaseFunc_GetRandNumber);
}
