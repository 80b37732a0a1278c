/*
 * The download manager and the host's download operations: one downloadSdb
 * or updateSdb transaction, the package fetched by the client the answer's
 * protocol names, its digest checked (a mismatch deletes the file and
 * fetches once more), and the outcome reported to the server.
 */
#include "tev_download.h"

#include "tev_base.h"
#include "tev_ftpc.h"
#include "tev_httpc.h"
#include "tev_localfile.h"
#include "tev_mirror.h"
#include "tev_process.h"

namespace {

// Counts digest mismatches, not fetches in general: the second mismatch ends the loop, so a
// package is fetched at most twice by the manager.
constexpr int kMaxDigestFailures = 2;

// Gathers what a client needs from the library settings and the server's answer. The text fields
// are borrowed pointers into the workspace, not copies, so the answer and the path buffer must
// stay in place until the download ends. The local and proxy pointers are null when the matching
// flag is off.
void FillDownloadParameters(OST_LIBAPI_WORKSPACE_S *pstWs) {
    OST_LIB_APPLY_S *pstLib = pstWs->pstLibApply;
    OST_DEV_COMMAND_S *pstDev = pstWs->pstDevCommand;
    OST_RSP_UPDATESDB_S *pstRsp = &pstDev->Rsp.stRspUpdateSdb;
    OST_CMD_DOWN_PARAM_S *pstParam = &pstDev->stCmdDownParam;
    TevMemset(pstParam, sizeof(*pstParam), 0, sizeof(*pstParam));
    pstParam->pstLocal = pstLib->bBindLocal ? &pstLib->stLocal : nullptr;
    pstParam->pstProxy = pstLib->bUseProxy ? &pstLib->stProxy : nullptr;
    pstParam->usVrfIndex = pstLib->usVrfIndex;
    pstParam->ucDTPType = RUV_ProtocolStr2Type(pstRsp->szProtocol);
    pstParam->usServerPort = pstRsp->usServerPort;
    pstParam->pszServerAddr = pstRsp->szServerAddr;
    pstParam->pszUserName = pstRsp->szUserName;
    pstParam->pszUserPass = pstRsp->szPassword;
    pstParam->pszRemoteFilePath = pstRsp->szFilePath;
    pstParam->pszRemoteFileSign = pstRsp->szFileSign;
    pstParam->ulRemoteFileSize = static_cast<OST_UINT32>(pstRsp->ulFileSize);
    // Points at the workspace buffer itself, so the file name the manager appends after this call
    // reaches the client without setting the field again.
    pstParam->pszLocalFileName = pstDev->szLocalFilePath;
}

// What differs between the two host operations. Apart from the log texts, enMsgType selects the
// transaction to run and decides whether the arguments are checked before or after the entry
// trace.
struct DownloadOp {
    const OST_INT8 *pszEnter;
    const OST_INT8 *pszExit;
    const OST_INT8 *pszInvalid;
    const OST_INT8 *pszStarting;
    const OST_INT8 *pszTransactionOk;
    const OST_INT8 *pszSuccess;
    OST_MSGTYPE_E enMsgType;
};

OST_INT32 RunDownload(const DownloadOp &op, OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstParam,
                      OST_UPDATE_FILE_S *pstFile, OST_UINT32 ulArgsInfoId) {
    const OST_UINT32 ulInfoId = RUV_GetInfoID(hWorkSpace);
    /* updateSdb checks its arguments before the entry trace, with id 0. */
    const bool bArgsFirst = op.enMsgType == OST_MSGTYPE_UPDATESDB;
    if (!bArgsFirst) {
        TevTrace(ulInfoId, op.pszEnter);
    }
    if (pstParam == nullptr || pstFile == nullptr) {
        return TevError(ulArgsInfoId, op.pszInvalid, static_cast<OST_INT32>(TEV_ERR_NULL_ARG));
    }
    if (bArgsFirst) {
        TevTrace(ulInfoId, op.pszEnter);
    }
    TevInfo(ulInfoId, op.pszStarting);
    RUV_MirrorForget();

    OST_INT32 lResult = RUV_AssembleDownloadSdbCmdParam(hWorkSpace, ulInfoId, pstParam);
    if (lResult != TEV_OK) {
        return lResult;
    }
    lResult = RUV_CheckAndSetLocalPath(hWorkSpace, ulInfoId, pstParam->szLocalPath);
    if (lResult != TEV_OK) {
        return lResult;
    }
    /* A transaction that fails before any answer must not report the
     * status of an earlier one. */
    OST_RSP_UPDATESDB_S *pstRsp = &TevWorkspace(hWorkSpace)->pstDevCommand->Rsp.stRspUpdateSdb;
    TevMemset(pstRsp, sizeof(*pstRsp), 0, sizeof(*pstRsp));

    lResult = RUV_ProcessDeviceCommandTransaction(hWorkSpace, ulInfoId, op.enMsgType);
    if (lResult != TEV_OK) {
        RUV_SetDownloadStatus(ulInfoId, pstFile, RUV_GetAuthenticateStatus(hWorkSpace));
        return lResult;
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG, "%s", op.pszTransactionOk);

    const OST_INT32 lDownload = RUV_DownloadManager(hWorkSpace, ulInfoId, pstFile);

    OST_UPDATE_STATUS_S stReport;
    stReport.ulSdbActIndex = static_cast<OST_UINT32>(RUV_GetSdbActIndex(hWorkSpace));
    stReport.ulUpdateResult = static_cast<OST_UINT32>(lDownload);
    stReport.ulPackageSize = pstFile->ulDownSize;
    stReport.ulSpanTime = pstFile->ulDownSpanTime;
    (void)MarvokPostUpdateStatus(hWorkSpace, &stReport);

    if (lDownload != TEV_OK) {
        return lDownload;
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG, "%s", op.pszSuccess);
    TevTrace(ulInfoId, op.pszExit);
    return TEV_OK;
}

}  // namespace

void RUV_SetDownloadStatus(OST_UINT32 ulInfoId, OST_UPDATE_FILE_S *pstFile, OST_UINT32 ulStatus) {
    pstFile->ulUpdateStatus = ulStatus;
    TevSendProgress(ulInfoId, ulStatus, 0, 0, 0);
}

const tevdown::ClientSteps *RUV_DownStepsFor(OST_UINT8 ucDTPType) {
    switch (tevdown::ProtocolOf(ucDTPType)) {
        case tevdown::Protocol::kFtp:
            return &tevdown::g_stFtpSteps;
        case tevdown::Protocol::kHttp:
        case tevdown::Protocol::kHttps:
            return &tevdown::g_stHttpSteps;
        default:
            return nullptr;
    }
}

OST_INT32 RUV_CheckDownloadedFile(OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam,
                                  OST_UPDATE_FILE_S *pstFile) {
    const OST_INT32 lResult =
        RUV_MD5DigestFile(ulInfoId, pstParam->pszLocalFileName, pstParam->pszRemoteFileSign);
    if (lResult == TEV_ERR_DIGEST_MISMATCH) {
        (void)TevFileDelete(pstParam->pszLocalFileName);
        RUV_SetDownloadStatus(ulInfoId, pstFile, OST_CRLOCFILEFAL);
    }
    return lResult;
}

extern "C" {

OST_INT32 RUV_CheckAndSetLocalPath(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                   OST_INT8 *pcLocalPath) {
    if (hWorkSpace == 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetLocalPath: Invalid workspace handle.",
                        static_cast<OST_INT32>(TEV_ERR_NULL_HANDLE));
    }
    const OST_INT32 lResult = RUV_CheckLocalPath(ulInfoId, pcLocalPath);
    if (lResult != TEV_OK) {
        return lResult;
    }
    TevStrCpy(TevWorkspace(hWorkSpace)->pstDevCommand->szLocalFilePath, TEV_LOCAL_PATH_SIZE,
              pcLocalPath);
    return TEV_OK;
}

OST_INT32 RUV_DownloadManager(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                              OST_UPDATE_FILE_S *pstSdbUpdateFile) {
    TevTrace(ulInfoId, "RUV_DownloadManager: Entering 0.");
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    OST_DEV_COMMAND_S *pstDev = pstWs->pstDevCommand;
    OST_RSP_UPDATESDB_S *pstRsp = &pstDev->Rsp.stRspUpdateSdb;
    OST_CMD_DOWN_PARAM_S *pstParam = &pstDev->stCmdDownParam;
    FillDownloadParameters(pstWs);

    TevStrNCpy(pstSdbUpdateFile->szSdbVer, sizeof(pstSdbUpdateFile->szSdbVer), pstRsp->szVersion,
               TevBoundedLen(pstRsp->szVersion, sizeof(pstSdbUpdateFile->szSdbVer) - 1));
    pstSdbUpdateFile->ulUpdateStatus = OST_NEEDUPDATE;

    const OST_UINT32 ulDirLen = TevBoundedLen(pstDev->szLocalFilePath, TEV_LOCAL_PATH_SIZE);
    if (RUV_GetFileNameFromPath(ulInfoId, pstRsp->szFilePath, pstSdbUpdateFile->szFileName) != 0 ||
        ulDirLen + 1 + TevBoundedLen(pstSdbUpdateFile->szFileName, RUV_MAX_FILENAME_LEN) >=
            TEV_LOCAL_PATH_SIZE) {
        TevError(ulInfoId, "RUV_DownloadManager: Get file name failed!.", 0);
        RUV_SetDownloadStatus(ulInfoId, pstSdbUpdateFile, OST_SERVERERR);
        return TEV_ERR_DOWN_NO_NAME;
    }
    TevStrCat(pstDev->szLocalFilePath, TEV_LOCAL_PATH_SIZE, "/");
    TevStrCat(pstDev->szLocalFilePath, TEV_LOCAL_PATH_SIZE, pstSdbUpdateFile->szFileName);

    OST_INT32 lResult = TEV_OK;
    if (RUV_MirrorFirstPass(ulInfoId, pstParam, pstSdbUpdateFile, &lResult)) {
        TevTrace(ulInfoId, "RUV_DownloadManager: Exiting 0.");
        return lResult;
    }
    int lFailures = 0;
    /* One budget for every attempt of this download, the fetch after a
     * digest mismatch included (TEV_DOWN_MAX_ATTEMPTS). */
    tevdown::AttemptBudget stBudget;
    do {
        const tevdown::ClientSteps *pstSteps = RUV_DownStepsFor(pstParam->ucDTPType);
        if (pstSteps == nullptr) {
            RUV_SetDownloadStatus(ulInfoId, pstSdbUpdateFile, OST_SERVERERR);
            lResult = TEV_ERR_DOWN_PROTOCOL;
            break;
        }
        lResult = tevdown::RunClient(*pstSteps, ulInfoId, pstParam, pstSdbUpdateFile, &stBudget);
        if (lResult != TEV_OK) {
            break;
        }
        lResult = RUV_CheckDownloadedFile(ulInfoId, pstParam, pstSdbUpdateFile);
        if (lResult == TEV_ERR_DIGEST_MISMATCH) {
            ++lFailures;
            TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] RUV_DownloadManager: local_file error!.\n");
        } else if (lResult != TEV_OK) {
            RUV_SetDownloadStatus(ulInfoId, pstSdbUpdateFile, OST_SYSTEMERR);
            break;
        }
    } while (pstSdbUpdateFile->ulUpdateStatus == OST_CRLOCFILEFAL &&
             lFailures < kMaxDigestFailures && stBudget.lLeft > 0);
    TevTrace(ulInfoId, "RUV_DownloadManager: Exiting 0.");
    return lResult;
}

// The handle is tested before RUV_GetInfoID uses it, and both early returns give a bare code
// without a log line. Null arguments are logged under the workspace's id, unlike in
// MarvokUpdateSdb, which passes 0.
OST_INT32 MarvokDownloadSdb(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                            OST_UPDATE_FILE_S *pstSdbUpdateFile) {
    static const DownloadOp kOp = {"MarvokDownloadSdb: Entering 0.",
                                   "MarvokDownloadSdb: Exiting 0.",
                                   "MarvokDownloadSdb: Invalid args.",
                                   "TEV_CBB DownloadSdb Starting......",
                                   "[INFO ] TEV_CBB Process Download Transaction Success......\n",
                                   "[INFO ] TEV_CBB FtpDownloadSdb Success......\n",
                                   OST_MSGTYPE_DWNLOADSDB};
    if (hWorkSpace == 0) {
        return TEV_ERR_NULL_HANDLE;
    }
    if (g_uiTevLibInitFlag != 1) {
        return TEV_ERR_NOT_REGISTERED;
    }
    return RunDownload(kOp, hWorkSpace, pstSdbUpdateParam, pstSdbUpdateFile,
                       RUV_GetInfoID(hWorkSpace));
}

OST_INT32 MarvokUpdateSdb(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                          OST_UPDATE_FILE_S *pstSdbUpdateFile) {
    static const DownloadOp kOp = {"MarvokUpdateSdb: Entering 0.",
                                   "MarvokUpdateSdb: Exiting 0.",
                                   "MarvokUpdateSdb: Invalid args.",
                                   "TEV_CBB UpdateSdb Starting......",
                                   "[INFO ] TEV_CBB Process UpdateSdb Transaction Success......\n",
                                   "[INFO ] TEV_CBB FtpUpdateSdb Success......\n",
                                   OST_MSGTYPE_UPDATESDB};
    if (hWorkSpace == 0) {
        return TEV_ERR_NULL_HANDLE;
    }
    if (g_uiTevLibInitFlag != 1) {
        return TEV_ERR_NOT_REGISTERED;
    }
    /* The request line is written only when there is a request to read, and
     * never reads past the host's fields. */
    if (pstSdbUpdateParam != nullptr) {
        TEV_LOG(0, OST_PRINT_DEBUG,
                "[DEBUG] pstSdbUpdateParam:%.127s, %.63s, %.31s, %.63s, %.31s, %d, %d, ",
                pstSdbUpdateParam->szLocalPath, pstSdbUpdateParam->szSdbCtrlItem,
                pstSdbUpdateParam->szSdbVer, pstSdbUpdateParam->szEngName,
                pstSdbUpdateParam->szEngVer, static_cast<int>(pstSdbUpdateParam->ulP2sType),
                static_cast<int>(pstSdbUpdateParam->ucDTPType));
    }
    // The final 0 is the id for the invalid-argument log; the other log lines in RunDownload use
    // the workspace's own id.
    return RunDownload(kOp, hWorkSpace, pstSdbUpdateParam, pstSdbUpdateFile, 0);
}

}  // extern "C"
