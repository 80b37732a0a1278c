/*
 * The download clients' shared helpers and driver.
 */
#include "tev_downclient.h"

#include "tev_base.h"
#include "tev_localfile.h"

namespace {

// The count includes the first transfer, so a client restarts at most twice; if the third run asks
// again, RunClient returns that restart code as its result.
constexpr int kMaxRuns = 3;

}  // namespace

namespace tevdown {

void Progress(OST_UINT32 ulInfoId, OST_UINT32 ulStatus, OST_UINT64 ulSize, OST_UINT64 ulPos,
              OST_UINT64 ulSpan) {
    TevSendProgress(ulInfoId, ulStatus, static_cast<OST_UINT32>(ulSize),
                    static_cast<OST_UINT32>(ulPos), static_cast<OST_UINT32>(ulSpan));
}

void ReportLocalFile(OST_UINT32 ulInfoId, const OST_INT8 *pszUsed, OST_CMD_DOWN_PARAM_S *pstParam,
                     OST_UPDATE_FILE_S *pstFile) {
    // The target buffer must hold TEV_LOCAL_PATH_SIZE bytes; capping the length one below that
    // leaves room for the terminator. The download manager points this field at the workspace's
    // path, so its digest check opens the name written here.
    TevStrNCpy(pstParam->pszLocalFileName, TEV_LOCAL_PATH_SIZE, pszUsed,
               TevBoundedLen(pszUsed, TEV_LOCAL_PATH_SIZE - 1));
    (void)RUV_GetFileNameFromPath(ulInfoId, const_cast<OST_INT8 *>(pszUsed), pstFile->szFileName);
}

bool CountBlockTime(OST_UINT64 *pulSpan, OST_UINT64 *pulLastSpan, OST_TIME_T tStart,
                    bool bComplete) {
    const OST_TIME_T tEnd = TevTime(nullptr);
    // A clock set back adds nothing instead of wrapping to a huge unsigned span. With both spans
    // at 4 and a start of 100, an end of 102 reports 6; an end of 100 reports nothing, or 5 if the
    // block completes the transfer.
    if (tEnd > tStart) {
        *pulSpan += static_cast<OST_UINT64>(tEnd - tStart);
    }
    if (*pulSpan == *pulLastSpan) {
        if (!bComplete) {
            return false;
        }
        /* A finished transfer always reports a span above the last one. */
        ++*pulSpan;
    }
    *pulLastSpan = *pulSpan;
    return true;
}

bool PauseRequested(OST_UINT32 ulInfoId) {
    return TevPauseCmdSet(ulInfoId) != 0;
}

OST_INT32 Paused(OST_UINT32 ulInfoId, OST_UINT32 *pulStatus, OST_UINT64 ulSize, OST_UINT64 ulPos,
                 OST_UINT64 ulSpan, const OST_INT8 *pszLine, OST_INT32 lCode) {
    *pulStatus = OST_PAUSE;
    Progress(ulInfoId, OST_PAUSE, ulSize, ulPos, ulSpan);
    TevInfo(ulInfoId, pszLine);
    return lCode;
}

OST_UINT64 CapAtAnnounced(OST_UINT64 ulReplySize, OST_UINT64 ulAnnounced) {
    return ulAnnounced != 0 && ulReplySize > ulAnnounced ? ulAnnounced : ulReplySize;
}

OST_INT32 RunClient(const ClientSteps &stSteps, OST_UINT32 ulInfoId,
                    OST_CMD_DOWN_PARAM_S *pstCmdDownParam, OST_UPDATE_FILE_S *pstSdbUpdateFile) {
    if (pstSdbUpdateFile == nullptr) {
        return TevError(ulInfoId, stSteps.pszInvalidArgs, stSteps.lErrArgs);
    }
    TevTrace(ulInfoId, stSteps.pszEnter);
    OST_VOID *pClient = nullptr;
    OST_INT32 lResult = stSteps.pfInitialize(ulInfoId, &pClient);
    // A failed initialize returns without the cleanup step and leaves the update record as the
    // caller passed it.
    if (lResult != TEV_OK) {
        return lResult;
    }
    lResult = stSteps.pfSetParameters(pClient, ulInfoId, pstCmdDownParam);
    if (lResult == TEV_OK) {
        lResult = stSteps.pfAddTask(pClient, ulInfoId, pstCmdDownParam);
    }
    if (lResult == TEV_OK) {
        for (int lRun = 0; lRun < kMaxRuns; ++lRun) {
            lResult = stSteps.pfDownload(pClient, ulInfoId);
            if (lResult != stSteps.lErrRestart) {
                break;
            }
        }
        // The path is reported after failed transfers too, and before the task and the client it
        // is read from are released.
        ReportLocalFile(ulInfoId, stSteps.pfLocalFileName(pClient), pstCmdDownParam,
                        pstSdbUpdateFile);
        stSteps.pfDelTask(pClient, ulInfoId);
    }
    // These values live in the client, so they are read before cleanup; a failed setup or add-task
    // step also passes through here.
    pstSdbUpdateFile->ulUpdateStatus = stSteps.pfGetStatus(pClient);
    pstSdbUpdateFile->ulDownSpanTime = stSteps.pfGetDownSpanTime(pClient);
    pstSdbUpdateFile->ulDownSize = stSteps.pfGetDownSize(pClient);
    stSteps.pfCleanup(ulInfoId, &pClient);
    if (lResult == TEV_OK) {
        TevTrace(ulInfoId, stSteps.pszExit);
    }
    return lResult;
}

}  // namespace tevdown
