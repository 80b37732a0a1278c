/*
 * Downloads: the download manager that picks the HTTP or FTP client from
 * the update answer and checks the package's digest (downloading once more
 * on a mismatch), behind the public download operations of sdbupdate.h.
 */
#ifndef TEV_DOWNLOAD_H
#define TEV_DOWNLOAD_H

#include "tev_downclient.h"
#include "tev_workspace.h"

/* The download's status, in the record and to the host's progress. */
[[gnu::visibility("hidden")]] void RUV_SetDownloadStatus(OST_UINT32 ulInfoId,
                                                         OST_UPDATE_FILE_S *pstFile,
                                                         OST_UINT32 ulStatus);
/* The client for a transfer type; null for one we do not speak. */
[[gnu::visibility("hidden")]] const tevdown::ClientSteps *RUV_DownStepsFor(OST_UINT8 ucDTPType);
/* The digest check of a fetched package. A mismatch deletes the file, as
 * nothing of another package may be resumed, and reports OST_CRLOCFILEFAL. */
[[gnu::visibility("hidden")]] OST_INT32 RUV_CheckDownloadedFile(OST_UINT32 ulInfoId,
                                                                OST_CMD_DOWN_PARAM_S *pstParam,
                                                                OST_UPDATE_FILE_S *pstFile);

extern "C" {
/* Fetches and checks the package named by the workspace's update answer
 * into szLocalFilePath (the local directory on entry). */
OST_INT32 RUV_DownloadManager(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                              OST_UPDATE_FILE_S *pstSdbUpdateFile);
OST_INT32 RUV_CheckAndSetLocalPath(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                   OST_INT8 *pcLocalPath);
}

#endif
