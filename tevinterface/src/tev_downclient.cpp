/*
 * The download driver.
 */
#include "tev_downclient.h"

#include "tev_base.h"
#include "tev_fsinfo.h"
#include "tev_localfile.h"

namespace {

constexpr int kMaxResumes = TEV_DOWN_MAX_ATTEMPTS - 1;

/* See MarvokSetDownloadLimits. */
struct Limits {
    OST_UINT32 ulReplyMs;
    OST_UINT32 ulMinRate;
    OST_UINT32 ulRateWindowMs;
};
Limits g_stLimits = {60 * 1000, 1024, 30 * 1000};

OST_ULONG NowMs() {
    return TEV_HOST_HAS(TmMillSecNow) ? TevTmMillSecNow()
                                      : static_cast<OST_ULONG>(TevTime(nullptr)) * 1000;
}

/* The directory part of a path ("." for none), for asking the free space
 * of a file that does not exist yet. */
void DirectoryOf(const OST_INT8 *pszPath, OST_INT8 *pszDir, OST_UINT32 ulCap) {
    OST_UINT32 ulCut = 0;
    for (OST_UINT32 i = 0; pszPath[i] != '\0' && i + 1 < ulCap; ++i) {
        if (pszPath[i] == '/') {
            ulCut = i == 0 ? 1 : i;
        }
    }
    if (ulCut == 0) {
        TevStrCpy(pszDir, ulCap, ".");
        return;
    }
    TevStrNCpy(pszDir, ulCap, pszPath, ulCut);
}

/* The file the body goes to, made now if it is not there yet. */
bool EnsureOpen(const tevdown::ClientSteps &stSteps, TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId) {
    if (t->pfGlobalFile != nullptr) {
        return true;
    }
    t->pfGlobalFile = TevFileOpen(t->szLocalFileName, "ab");
    if (t->pfGlobalFile == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n", stSteps.pszOpenFailed,
                t->szLocalFileName);
        return false;
    }
    return true;
}

/* The body's minimum rate: at least ulMinRate bytes in every window. */
class RateWatch {
  public:
    RateWatch() : m_ulWindowStart(NowMs()), m_ulBytes(0) {}
    /* Counts a block; false once a whole window passed with too few bytes. */
    bool Count(OST_UINT32 ulBytes) {
        m_ulBytes += ulBytes;
        const OST_ULONG ulNow = NowMs();
        if (ulNow < m_ulWindowStart || ulNow - m_ulWindowStart < g_stLimits.ulRateWindowMs) {
            return true;
        }
        const bool bFast = m_ulBytes >= g_stLimits.ulMinRate;
        m_ulWindowStart = ulNow;
        m_ulBytes = 0;
        return bFast;
    }

  private:
    OST_ULONG m_ulWindowStart;
    OST_UINT64 m_ulBytes;
};

}  // namespace

extern "C" {

OST_VOID MarvokSetDownloadLimits(OST_UINT32 ulReplyMs, OST_UINT32 ulMinRate,
                                 OST_UINT32 ulRateWindowMs) {
    if (ulReplyMs != 0) {
        g_stLimits.ulReplyMs = ulReplyMs;
    }
    if (ulMinRate != 0) {
        g_stLimits.ulMinRate = ulMinRate;
    }
    if (ulRateWindowMs != 0) {
        g_stLimits.ulRateWindowMs = ulRateWindowMs;
    }
}

}  // extern "C"

namespace tevdown {

Protocol ProtocolOf(OST_UINT8 ucDTPType) {
    switch (ucDTPType) {
        case 1:
            return Protocol::kFtp;
        case 2:
            return Protocol::kHttp;
        case 3:
            return Protocol::kHttps;
        default:
            return Protocol::kOther;
    }
}

Wait::Wait(OST_UINT32 ulInfoId, OST_UINT32 ulLimitMs)
    : m_ulInfoId(ulInfoId),
      m_ulDeadline(NowMs() + (ulLimitMs != 0 ? ulLimitMs : g_stLimits.ulReplyMs)) {}

bool Wait::Paused() const {
    return PauseRequested(m_ulInfoId);
}

bool Wait::Expired() const {
    return NowMs() > m_ulDeadline;
}

void Progress(OST_UINT32 ulInfoId, OST_UINT32 ulStatus, OST_UINT64 ulSize, OST_UINT64 ulPos,
              OST_UINT64 ulSpan) {
    TevSendProgress(ulInfoId, ulStatus, static_cast<OST_UINT32>(ulSize),
                    static_cast<OST_UINT32>(ulPos), static_cast<OST_UINT32>(ulSpan));
}

bool PauseRequested(OST_UINT32 ulInfoId) {
    return TevPauseCmdSet(ulInfoId) != 0;
}

OST_INT32 Paused(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId) {
    t->ulDownStatus = OST_PAUSE;
    Progress(ulInfoId, OST_PAUSE, t->ulServerFileSize, t->ulFilePos, t->ulLastSpan);
    TevInfo(ulInfoId, stSteps.pszPause);
    return stSteps.lErrPaused;
}

OST_UINT64 CapAtAnnounced(OST_UINT64 ulReplySize, OST_UINT64 ulAnnounced) {
    return ulAnnounced != 0 && ulReplySize > ulAnnounced ? ulAnnounced : ulReplySize;
}

OST_VOID CloseLocalFile(TEV_DOWN_TASK_S *t) {
    if (t->pfGlobalFile != nullptr) {
        (void)TevFileClose(t->pfGlobalFile);
        t->pfGlobalFile = nullptr;
    }
}

OST_INT32 AddTask(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId,
                  const OST_CMD_DOWN_PARAM_S *pstParam) {
    TevStrNCpy(t->szLocalFileName, sizeof(t->szLocalFileName), pstParam->pszLocalFileName,
               TevBoundedLen(pstParam->pszLocalFileName, TEV_LOCAL_PATH_SIZE - 1));
    t->ulFilePos = 0;
    /* Nothing is made before the transfer starts: a run stopped before
     * its first byte leaves no empty package behind. A file already there
     * is opened now, to be continued. */
    const OST_LONG lLength = TevFileLength(t->szLocalFileName);
    if (lLength >= 0) {
        t->pfGlobalFile = TevFileOpen(t->szLocalFileName, "ab");
    } else {
        OST_INT8 szDir[TEV_DOWN_PATH_SIZE];
        DirectoryOf(t->szLocalFileName, szDir, sizeof(szDir));
        if (!TevDirExist(szDir)) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                    stSteps.pszOpenFailed, t->szLocalFileName);
            return stSteps.lErrOpen;
        }
    }
    if (lLength >= 0 && t->pfGlobalFile == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n", stSteps.pszOpenFailed,
                t->szLocalFileName);
        return stSteps.lErrOpen;
    }
    if (lLength > 0) {
        t->ulFilePos = static_cast<OST_UINT64>(lLength);
        t->bNeedVerifyLocalFile = OST_TRUE;
    }
    t->ulDownStatus = OST_NEEDUPDATE;
    t->ulTimeSpan = 0;
    t->ulLastSpan = 0;
    t->ulServerFileSize = pstParam->ulRemoteFileSize;
    t->ulAnnouncedSize = pstParam->ulRemoteFileSize;
    t->ucResume = 1;
    return TEV_OK;
}

OST_VOID DelTask(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId) {
    (void)stSteps;
    (void)ulInfoId;
    CloseLocalFile(t);
    /* A download that received nothing leaves no empty file behind. */
    if (t->szLocalFileName[0] != '\0' && TevFileLength(t->szLocalFileName) == 0) {
        (void)TevFileDelete(t->szLocalFileName);
    }
    t->szLocalFileName[0] = '\0';
}

OST_INT32 CreateNewFile(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId,
                        const OST_INT8 *pszFailed) {
    CloseLocalFile(t);
    t->pfGlobalFile = TevFileOpen(t->szLocalFileName, "wb");
    if (t->pfGlobalFile == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n", pszFailed,
                t->szLocalFileName);
        t->ulDownStatus = OST_CRLOCFILEFAL;
        return stSteps.lErrNewFile;
    }
    return TEV_OK;
}

OST_INT32 VerifyLocalFile(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId) {
    if (!t->bNeedVerifyLocalFile) {
        return TEV_OK;
    }
    t->bNeedVerifyLocalFile = OST_FALSE;
    const OST_UINT64 ulServer = t->ulServerFileSize;
    const OST_UINT64 ulLocal = t->ulFilePos;

    if (ulServer < ulLocal) {
        /* Longer than the package: not ours to continue. Keep it and fetch
         * into a new name beside it; a name that cannot be made is a local
         * file that cannot be made. */
        if (stSteps.pszTooLong != nullptr) {
            TevInfo(ulInfoId, stSteps.pszTooLong);
        }
        Progress(ulInfoId, OST_NEEDUPDATE, 0, 0, 0);
        CloseLocalFile(t);
        if (RUV_GetFileNameWithSuffix(ulInfoId, t->szLocalFileName) != 0) {
            t->ulDownStatus = OST_CRLOCFILEFAL;
            return TevError(ulInfoId, stSteps.pszNewNameFailed, stSteps.lErrNewFile);
        }
        if (stSteps.bLogNewName) {
            TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] local file name:%s\n", t->szLocalFileName);
        }
        const OST_INT32 lResult = CreateNewFile(stSteps, t, ulInfoId, stSteps.pszCreateFailed);
        if (lResult != TEV_OK) {
            return lResult;
        }
        t->ulFilePos = 0;
        t->ulDownStatus = OST_NEEDUPDATE;
    } else if (ulServer == ulLocal) {
        t->ulDownStatus = OST_ALREADYDONE;
        Progress(ulInfoId, OST_ALREADYDONE, ulServer, ulLocal, 0);
    } else if (t->ucResume == 1) {
        t->ulDownStatus = OST_NEEDRESUME;
        Progress(ulInfoId, OST_NEEDRESUME, ulServer, ulLocal, 0);
    } else {
        Progress(ulInfoId, OST_NEEDUPDATE, 0, 0, 0);
        TEV_LOG(ulInfoId, OST_PRINT_LOG,
                "[INFO] File transfer resume is off, try to get the file from position 0. \n");
        CloseLocalFile(t);
        (void)TevFileDelete(t->szLocalFileName);
        const OST_INT32 lResult = CreateNewFile(stSteps, t, ulInfoId, stSteps.pszRestartFailed);
        if (lResult != TEV_OK) {
            return lResult;
        }
        t->ulFilePos = 0;
        t->ulDownStatus = OST_NEEDUPDATE;
    }
    return TEV_OK;
}

OST_INT32 CheckRoom(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId) {
    if (t->ulServerFileSize <= t->ulFilePos) {
        return TEV_OK;
    }
    OST_INT8 szWhere[TEV_DOWN_PATH_SIZE];
    const bool bThere = TevFileLength(t->szLocalFileName) >= 0;
    if (bThere) {
        TevStrCpy(szWhere, sizeof(szWhere), t->szLocalFileName);
    } else {
        DirectoryOf(t->szLocalFileName, szWhere, sizeof(szWhere));
    }
    if (TevFitsOnDisk(szWhere, t->ulServerFileSize - t->ulFilePos)) {
        return TEV_OK;
    }
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n", stSteps.pszNoRoom,
            t->szLocalFileName);
    /* A partial file that can never be completed only takes the room. */
    CloseLocalFile(t);
    if (bThere) {
        (void)TevFileDelete(t->szLocalFileName);
    }
    t->ulFilePos = 0;
    return stSteps.lErrWrite;
}

OST_INT32 ReceiveBody(const ClientSteps &stSteps, OST_VOID *pClient, OST_UINT32 ulInfoId) {
    TEV_DOWN_TASK_S *t = TaskOf(pClient);
    const OST_UINT64 ulSize = t->ulServerFileSize;
    if (ulSize > t->ulFilePos && !EnsureOpen(stSteps, t, ulInfoId)) {
        return stSteps.lErrOpen;
    }
    if (t->pfGlobalFile != nullptr &&
        TevFileSeek(t->pfGlobalFile, static_cast<OST_LONG>(t->ulFilePos), 0) != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, I/O errno-<%d>\n",
                "RUVBASE_FileSeek: fseek file failure!", -1);
        return stSteps.lErrSeek;
    }
    t->ulDownStatus = OST_READYOK;
    Progress(ulInfoId, OST_READYOK, ulSize, t->ulFilePos, t->ulLastSpan);

    RateWatch rate;
    bool bFirst = true;
    while (t->ulFilePos < ulSize) {
        const OST_TIME_T tStart = TevTime(nullptr);
        if (PauseRequested(ulInfoId)) {
            return Paused(stSteps, t, ulInfoId);
        }
        if (stSteps.bPace) {
            TevTaskDelay(1);
        }
        const OST_UINT64 ulLeft = ulSize - t->ulFilePos;
        const OST_UINT32 ulWant =
            ulLeft < t->ulBlockSize ? static_cast<OST_UINT32>(ulLeft) : t->ulBlockSize;
        const OST_INT32 lGot = stSteps.pfRecvBody(pClient, t->pucBlock, ulWant);
        if (lGot < 1 || static_cast<OST_UINT32>(lGot) > ulWant) {
            /* A wait the host ended for the pause is the pause, not a loss. */
            if (PauseRequested(ulInfoId)) {
                return Paused(stSteps, t, ulInfoId);
            }
            t->ulDownStatus = OST_DISCONN;
            Progress(ulInfoId, OST_DISCONN, ulSize, t->ulFilePos, t->ulLastSpan);
            stSteps.pfRecvFailed(ulInfoId, lGot);
            return stSteps.lErrRecv;
        }
        if (bFirst && stSteps.pfFirstBlock != nullptr) {
            const OST_INT32 lRefused =
                stSteps.pfFirstBlock(ulInfoId, t->pucBlock, static_cast<OST_UINT32>(lGot));
            if (lRefused != TEV_OK) {
                return lRefused;
            }
        }
        bFirst = false;
        const OST_LONG lWritten =
            TevFileWrite(t->pucBlock, 1, static_cast<OST_SIZE_T>(lGot), t->pfGlobalFile);
        if (lWritten != lGot) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, I/O errno-<%d>\n",
                    "RUVBASE_FileWrite: write file failure!", static_cast<OST_INT32>(lWritten));
            return stSteps.lErrWrite;
        }
        t->ulFilePos += static_cast<OST_UINT64>(lGot);
        t->ulDownStatus = OST_DOWNING;
        /* Whole seconds the block took; a report once per elapsed second
         * and for the last block, whose span always rises above the last
         * report's. */
        const OST_TIME_T tEnd = TevTime(nullptr);
        if (tEnd > tStart) {
            t->ulTimeSpan += static_cast<OST_UINT64>(tEnd - tStart);
        }
        const bool bComplete = t->ulFilePos >= ulSize;
        if (t->ulTimeSpan == t->ulLastSpan && bComplete) {
            ++t->ulTimeSpan;
        }
        if (t->ulTimeSpan != t->ulLastSpan) {
            t->ulLastSpan = t->ulTimeSpan;
            Progress(ulInfoId, OST_DOWNING, ulSize, t->ulFilePos, t->ulLastSpan);
        }
        /* A body that stalls is a lost connection: the next attempt resumes. */
        if (!bComplete && !rate.Count(static_cast<OST_UINT32>(lGot))) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <fewer than %u bytes in %u ms>\n",
                    "tevdown::ReceiveBody: body too slow", g_stLimits.ulMinRate,
                    g_stLimits.ulRateWindowMs);
            t->ulDownStatus = OST_DISCONN;
            Progress(ulInfoId, OST_DISCONN, ulSize, t->ulFilePos, t->ulLastSpan);
            return stSteps.lErrRecv;
        }
    }
    t->ulDownStatus = OST_FINISH;
    Progress(ulInfoId, OST_FINISH, ulSize, t->ulFilePos, t->ulLastSpan);
    return TEV_OK;
}

OST_INT32 Download(const ClientSteps &stSteps, OST_VOID *pClient, OST_UINT32 ulInfoId,
                   AttemptBudget *pstBudget) {
    TEV_DOWN_TASK_S *t = TaskOf(pClient);
    OST_INT32 lResult = VerifyLocalFile(stSteps, t, ulInfoId);
    if (lResult != TEV_OK) {
        return lResult;
    }
    int lResumes = 0;
    while (t->ulDownStatus == OST_NEEDRESUME || t->ulDownStatus == OST_NEEDUPDATE) {
        if (t->ulFilePos != 0 && t->ucResume != 1) {
            break;
        }
        /* No new connection once the host asked to pause. */
        if (PauseRequested(ulInfoId)) {
            return Paused(stSteps, t, ulInfoId);
        }
        if (!pstBudget->Take()) {
            break;
        }
        lResult = stSteps.pfConnect(pClient, ulInfoId);
        if (lResult != TEV_OK) {
            return lResult;
        }
        lResult = stSteps.pfTransfer(pClient, ulInfoId);
        stSteps.pfShut(pClient, ulInfoId);
        if (t->ulDownStatus != OST_DISCONN || lResumes >= kMaxResumes || pstBudget->lLeft == 0) {
            break;
        }
        t->ulDownStatus = OST_NEEDRESUME;
        Progress(ulInfoId, OST_NEEDRESUME, t->ulServerFileSize, t->ulFilePos, 0);
        ++lResumes;
        TEV_LOG(ulInfoId, OST_PRINT_LOG, stSteps.pszResumeFormat, lResumes);
    }
    return lResult;
}

OST_INT32 RunClient(const ClientSteps &stSteps, OST_UINT32 ulInfoId,
                    OST_CMD_DOWN_PARAM_S *pstCmdDownParam, OST_UPDATE_FILE_S *pstSdbUpdateFile,
                    AttemptBudget *pstBudget) {
    if (pstSdbUpdateFile == nullptr) {
        return TevError(ulInfoId, stSteps.pszInvalidArgs, stSteps.lErrArgs);
    }
    TevTrace(ulInfoId, stSteps.pszEnter);
    OST_VOID *pClient = nullptr;
    OST_INT32 lResult = stSteps.pfInitialize(ulInfoId, &pClient);
    if (lResult != TEV_OK) {
        return lResult;
    }
    TEV_DOWN_TASK_S *t = TaskOf(pClient);
    lResult = stSteps.pfSetParameters(pClient, ulInfoId, pstCmdDownParam);
    if (lResult == TEV_OK) {
        lResult = stSteps.pfAddTask(pClient, ulInfoId, pstCmdDownParam);
    }
    if (lResult == TEV_OK) {
        do {
            lResult = Download(stSteps, pClient, ulInfoId, pstBudget);
        } while (lResult == stSteps.lErrRestart && pstBudget->lLeft > 0);
        /* The path used may carry a replacement name. */
        TevStrNCpy(pstCmdDownParam->pszLocalFileName, TEV_LOCAL_PATH_SIZE, t->szLocalFileName,
                   TevBoundedLen(t->szLocalFileName, TEV_LOCAL_PATH_SIZE - 1));
        (void)RUV_GetFileNameFromPath(ulInfoId, t->szLocalFileName, pstSdbUpdateFile->szFileName);
        stSteps.pfDelTask(pClient, ulInfoId);
    }
    pstSdbUpdateFile->ulUpdateStatus = t->ulDownStatus;
    pstSdbUpdateFile->ulDownSpanTime = static_cast<OST_UINT32>(t->ulTimeSpan);
    pstSdbUpdateFile->ulDownSize = static_cast<OST_UINT32>(t->ulFilePos);
    stSteps.pfCleanup(ulInfoId, &pClient);
    if (lResult == TEV_OK) {
        TevTrace(ulInfoId, stSteps.pszExit);
    }
    return lResult;
}

}  // namespace tevdown
