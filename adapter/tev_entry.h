/*
 * The host's one-call entry points. Each registers the adapter's Linux
 * callback table unless a table is registered already, opens a workspace
 * with information id 8, runs one operation, closes the workspace and
 * answers with a result number:
 *
 *   libGetVersion  0 written, 1 registration, 2 start-up, 3 first query,
 *                  4 second query, 6 null argument, 8 request copy failed
 *   libUpdate      0 downloaded, 6 null argument, 21 registration,
 *                  22 start-up, 25 download failed
 */
#ifndef TEV_ENTRY_H
#define TEV_ENTRY_H

#include "tev_workspace.h"

extern "C" {
/* The newest version into pszVersion[0..63]; for a control item beginning
 * with "IPS" the first-stage (engine) version into pszVersion[64..127]. */
OST_UINT32 libGetVersion(OST_SERVER_PARAM_S *pstServer, OST_PROXY_PARAM_S *pstProxy,
                         OST_PRODUCT_PARAM_S *pstProduct, OST_UPDATE_PARAM_S *pstRequest,
                         OST_INT8 *pszVersion);
/* The newest package into pstRequest->szLocalPath, renamed by
 * libDealProductNameKey. */
OST_UINT32 libUpdate(OST_SERVER_PARAM_S *pstServer, OST_PROXY_PARAM_S *pstProxy,
                     OST_PRODUCT_PARAM_S *pstProduct, OST_UPDATE_PARAM_S *pstRequest);
/* Renames szLocalPath/name to the name with the part before its first full
 * stop in capitals: 0 when renamed or for a null name, non-zero otherwise. */
OST_UINT32 libDealProductNameKey(OST_UPDATE_PARAM_S *pstRequest, OST_INT8 *pszFileName);
/* The optional log file "/mnt/tovrin/update/update.log", open while a call
 * runs when g_TEVCBBPrintLevel is not 0. */
OST_UINT32 PrepareLogFile(OST_VOID);
OST_VOID CleanupLogFile(OST_VOID);
}

#endif
