/*
 * Downloads: the download manager that picks the HTTP or FTP client from
 * the update answer and checks the package's digest (downloading once more
 * on a mismatch), behind the public download operations of sdbupdate.h.
 */
#ifndef TEV_DOWNLOAD_H
#define TEV_DOWNLOAD_H

#include "tev_workspace.h"

extern "C" {
/* Fetches and checks the package named by the workspace's update answer
 * into szLocalFilePath (the local directory on entry). */
OST_INT32 RUV_DownloadManager(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                              OST_UPDATE_FILE_S *pstSdbUpdateFile);
OST_INT32 RUV_CheckAndSetLocalPath(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                   OST_INT8 *pcLocalPath);
}

#endif
