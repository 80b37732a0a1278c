/*
 * Process-wide state of the update client and its logging convention.
 *
 * Nothing here takes a lock: hosts serialise their calls into the library,
 * so one thread at a time touches it. The callback table is all null until registration copies the
 * host's table in; it is never reset.
 *
 * Logging: one BaseFunc_DebugOut call per line, with the workspace's
 * information id (0 where there is none):
 *   "[TRACE] %s\n" with "<function>: Entering 0." / ": Exiting 0." at level 4,
 *   "[ERROR] %s\n" with "<function>: <message>" at level 2,
 *   "[INFO ] %s\n" progress and results at level 1.
 * The core never filters by level; the host's callback does.
 */
#ifndef TEV_BASE_H
#define TEV_BASE_H

#include "sdbupdate.h"
#include "tev_errcode.h"
#include "tev_host.h"

extern "C" {
extern OST_UINT32 g_uiTevLibInitFlag; /* 1 once registration succeeded */
extern OST_UINT32 g_TevInitNum;       /* live workspaces */
extern OST_UINT32 g_SocketInitNum;    /* 1 while the socket layer is started */
extern OST_UINT32 g_TevPrintLevel;
extern OST_INT32 g_lReadFileByte; /* bytes digested between two release calls */
}

/* Default of g_lReadFileByte, restored by every workspace clean-up. */
inline constexpr OST_INT32 TEV_READ_FILE_BYTE_DEFAULT = 524288;

/* Entry and exit traces: text is "<function>: Entering 0." or ": Exiting 0.". */
inline void TevTrace(OST_UINT32 infoId, const OST_INT8 *text) {
    TEV_LOG(infoId, OST_PRINT_TRACE, "[TRACE] %s\n", text);
}
/* Logs "[ERROR] <text>" and yields the code, so a failure path is one line. */
template <typename T>
inline T TevError(OST_UINT32 infoId, const OST_INT8 *text, T code) {
    TEV_LOG(infoId, OST_PRINT_DEBUG, "[ERROR] %s\n", text);
    return code;
}
inline void TevInfo(OST_UINT32 infoId, const OST_INT8 *text) {
    TEV_LOG(infoId, OST_PRINT_LOG, "[INFO ] %s\n", text);
}

#endif
