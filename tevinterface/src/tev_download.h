/*
 * Downloads: the download manager that picks the HTTP or FTP client from
 * the update answer and checks the package's digest (downloading once more
 * on a mismatch), behind the public download operations of sdbupdate.h.
 */
#ifndef TEV_DOWNLOAD_H
#define TEV_DOWNLOAD_H

#include "tev_workspace.h"

enum : OST_INT32 {
    TEV_ERR_DOWN_PROTOCOL = 0x100001, /* transfer protocol not FTP, HTTP or HTTPS */
    TEV_ERR_DOWN_NO_NAME = 0x100002,  /* no usable file name in the remote path */
};

extern "C" {
/* Fetches and checks the package named by the workspace's update answer
 * into szLocalFilePath (the local directory on entry). */
OST_INT32 RUV_DownloadManager(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                              OST_UPDATE_FILE_S *pstSdbUpdateFile);
OST_INT32 RUV_CheckAndSetLocalPath(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                   OST_INT8 *pcLocalPath);
}

/* Helpers shared by the two download clients. */
namespace tevdown {

/* One progress call; sizes and positions are cut to 32 bits for the host. */
void Progress(OST_UINT32 ulInfoId, OST_UINT32 ulStatus, OST_UINT64 ulSize, OST_UINT64 ulPos,
              OST_UINT64 ulSpan);
/* A remote path that may go into a request line: no control characters,
 * which would end the line and start another command or header. */
bool IsSafeRemotePath(const OST_INT8 *pszPath);
/* Hands the local path a client used (it may carry a replacement name) back
 * to the caller's parameters, and its lower-cased file name to the record. */
void ReportLocalFile(OST_UINT32 ulInfoId, const OST_INT8 *pszUsed, OST_CMD_DOWN_PARAM_S *pstParam,
                     OST_UPDATE_FILE_S *pstFile);
/* Adds the whole seconds a block took since tStart to *pulSpan; true when
 * the block is to be reported: once per elapsed second, and always for the
 * last block, whose span is first raised above the last report's when it
 * would equal it. *pulLastSpan then holds the span to report. */
bool CountBlockTime(OST_UINT64 *pulSpan, OST_UINT64 *pulLastSpan, OST_TIME_T tStart,
                    bool bComplete);

}  // namespace tevdown

#endif
