/*
 * The download driver: what a download is whatever its protocol. It owns
 * the local file (open, check against the expected size, continue, start
 * over, drop an empty one), the attempts (resumes, restarts, the one retry
 * budget), the body loop (pause, receive, write, count, progress, pacing),
 * every wait's limit, and the outline of one download. A client brings only
 * what its protocol needs (connect, request, reply handling) in a table of
 * steps, chosen by the transfer type. The clients sit on this unit and the
 * download manager on the driver.
 */
#ifndef TEV_DOWNCLIENT_H
#define TEV_DOWNCLIENT_H

#include <stddef.h>

#include "tev_workspace.h"

#define TEV_DOWN_PATH_SIZE 257

/* What every client record starts with: the local file and the counts of
 * the transfer, kept by the driver. */
typedef struct tagTEV_DOWN_TASK_S {
    OST_FILE *pfGlobalFile; /* null whenever no file is open */
    OST_INT8 szLocalFileName[TEV_DOWN_PATH_SIZE];
    OST_UINT64 ulServerFileSize; /* size of the complete file, as known now */
    OST_UINT64 ulAnnouncedSize;  /* from the update server, 0: none */
    OST_UINT64 ulFilePos;        /* bytes held locally = next byte to fetch */
    OST_UINT64 ulTimeSpan;       /* whole seconds spent receiving */
    OST_UINT64 ulLastSpan;       /* time span of the last progress report */
    OST_UINT32 ulDownStatus;
    OST_BOOL bNeedVerifyLocalFile;
    OST_UINT8 ucResume;  /* 0 once a ranged request or restart offset was refused */
    OST_UINT8 *pucBlock; /* the client's body buffer */
    OST_UINT32 ulBlockSize;
} TEV_DOWN_TASK_S;

/*
 * The retry budget: at most this many transfer attempts (an HTTP connection,
 * or an FTP control connection with its data connection) for one download,
 * whatever ends the earlier ones: a lost connection (resume), a refused
 * range or restart offset (start over from 0), a digest mismatch (fetch
 * once more). Nothing else retries: the host's connect makes one attempt.
 * A mirror, when one is set, is tried first with a budget of its own of
 * TEV_MIRROR_MAX_ATTEMPTS (the pass and one resume), so a failing mirror can
 * never use up what the answer's server is owed.
 */
#define TEV_DOWN_MAX_ATTEMPTS 4
#define TEV_MIRROR_MAX_ATTEMPTS 2

namespace tevdown {

/* Transfer types as the download parameters carry them. */
enum class Protocol : OST_UINT8 { kFtp = 1, kHttp = 2, kHttps = 3, kOther = 255 };
[[gnu::visibility("hidden")]] Protocol ProtocolOf(OST_UINT8 ucDTPType);

/* The attempts left to one download; see TEV_DOWN_MAX_ATTEMPTS. */
struct [[gnu::visibility("hidden")]] AttemptBudget {
    int lLeft = TEV_DOWN_MAX_ATTEMPTS;
    /* Takes one attempt; false when none is left. */
    bool Take() {
        return lLeft > 0 ? (--lLeft, true) : false;
    }
};

/* One exchange's deadline and the host's pause, checked between receives. */
class [[gnu::visibility("hidden")]] Wait {
  public:
    Wait(OST_UINT32 ulInfoId, OST_UINT32 ulLimitMs);
    bool Paused() const;
    bool Expired() const;

  private:
    OST_UINT32 m_ulInfoId;
    OST_ULONG m_ulDeadline;
};

/* The steps and texts of one client. Step functions take the client's
 * record as an untyped pointer; its first member is the TEV_DOWN_TASK_S. */
struct ClientSteps {
    const OST_INT8 *pszInvalidArgs; /* logged for a null update-file record */
    const OST_INT8 *pszEnter;
    const OST_INT8 *pszExit;
    OST_INT32 lErrArgs;
    OST_INT32 lErrRestart; /* a run ending with it runs once more from 0 */
    OST_INT32 lErrPaused;
    OST_INT32 lErrOpen;    /* local file cannot be opened */
    OST_INT32 lErrLength;  /* its length unreadable */
    OST_INT32 lErrNewFile; /* no new local file (or name) */
    OST_INT32 lErrWrite;
    OST_INT32 lErrSeek;
    OST_INT32 lErrRecv;               /* body receive failed or too slow */
    const OST_INT8 *pszPause;         /* info line of a pause */
    const OST_INT8 *pszOpenFailed;    /* "<fn>: Open or create a file failure" */
    const OST_INT8 *pszLengthFailed;  /* "<fn>: Get Local File Length Failed" */
    const OST_INT8 *pszTooLong;       /* info line for a local file too long, or null */
    const OST_INT8 *pszNewNameFailed; /* the replacement name cannot be made */
    const OST_INT8 *pszCreateFailed;  /* the replacement file cannot be made */
    const OST_INT8 *pszRestartFailed; /* the emptied file cannot be made */
    const OST_INT8 *pszNoRoom;        /* the file does not fit on the disk */
    const OST_INT8 *pszResumeFormat;  /* "%d": the resume's count */
    bool bLogNewName;                 /* "local file name:" after a replacement */
    bool bPace;                       /* 1 ms before each body block */
    OST_INT32 (*pfInitialize)(OST_UINT32 ulInfoId, OST_VOID **ppClient);
    OST_INT32(*pfSetParameters)
    (OST_VOID *pClient, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam);
    OST_INT32 (*pfAddTask)(OST_VOID *pClient, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam);
    /* One attempt: connect, then the request and its body. */
    OST_INT32 (*pfConnect)(OST_VOID *pClient, OST_UINT32 ulInfoId);
    OST_INT32 (*pfTransfer)(OST_VOID *pClient, OST_UINT32 ulInfoId);
    OST_VOID (*pfShut)(OST_VOID *pClient, OST_UINT32 ulInfoId);
    /* Body bytes; the host's receive result. */
    OST_INT32 (*pfRecvBody)(OST_VOID *pClient, OST_VOID *pBuf, OST_UINT32 ulLen);
    /* Logs a failed body receive. */
    OST_VOID (*pfRecvFailed)(OST_UINT32 ulInfoId, OST_INT32 lGot);
    /* Checks the first block of a body; non-zero refuses it (null: none). */
    OST_INT32 (*pfFirstBlock)(OST_UINT32 ulInfoId, const OST_UINT8 *pucBlock, OST_UINT32 ulLen);
    OST_VOID (*pfDelTask)(OST_VOID *pClient, OST_UINT32 ulInfoId);
    OST_VOID (*pfCleanup)(OST_UINT32 ulInfoId, OST_VOID **ppClient);
};

/* The record's task: its first member. */
inline TEV_DOWN_TASK_S *TaskOf(OST_VOID *pClient) {
    return static_cast<TEV_DOWN_TASK_S *>(pClient);
}

/* One progress call; sizes and positions are cut to 32 bits for the host. */
[[gnu::visibility("hidden")]] void Progress(OST_UINT32 ulInfoId, OST_UINT32 ulStatus,
                                            OST_UINT64 ulSize, OST_UINT64 ulPos, OST_UINT64 ulSpan);
/* True once the host asked to pause this download. */
[[gnu::visibility("hidden")]] bool PauseRequested(OST_UINT32 ulInfoId);
/* Records and reports a pause: status OST_PAUSE, progress (10; size, position,
 * span), the client's pause line; the client's pause code. */
[[gnu::visibility("hidden")]] OST_INT32 Paused(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t,
                                               OST_UINT32 ulInfoId);
/* The size a reply announces, cut to the package size the update server
 * announced (0: none announced): a longer body cannot be that package, so
 * nothing beyond it is written. */
[[gnu::visibility("hidden")]] OST_UINT64 CapAtAnnounced(OST_UINT64 ulReplySize,
                                                        OST_UINT64 ulAnnounced);

/* The local side of a new task: the path taken, an existing file opened to
 * be continued (a missing one is made only when the first byte arrives). */
[[gnu::visibility("hidden")]] OST_INT32 AddTask(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t,
                                                OST_UINT32 ulInfoId,
                                                const OST_CMD_DOWN_PARAM_S *pstParam);
/* Closes the file and drops it when it is empty. */
[[gnu::visibility("hidden")]] OST_VOID DelTask(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t,
                                               OST_UINT32 ulInfoId);
/* Done, continue or start over, by the local length against the size. */
[[gnu::visibility("hidden")]] OST_INT32 VerifyLocalFile(const ClientSteps &stSteps,
                                                        TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId);
/* The local file emptied (made anew) for a transfer from position 0. */
[[gnu::visibility("hidden")]] OST_INT32 CreateNewFile(const ClientSteps &stSteps,
                                                      TEV_DOWN_TASK_S *t, OST_UINT32 ulInfoId,
                                                      const OST_INT8 *pszFailed);
[[gnu::visibility("hidden")]] OST_VOID CloseLocalFile(TEV_DOWN_TASK_S *t);
/* Whether the rest of the file fits; a refusal removes what is there, so a
 * download refused for room leaves nothing behind. */
[[gnu::visibility("hidden")]] OST_INT32 CheckRoom(const ClientSteps &stSteps, TEV_DOWN_TASK_S *t,
                                                  OST_UINT32 ulInfoId);
/* The body from the task's position up to its size. */
[[gnu::visibility("hidden")]] OST_INT32 ReceiveBody(const ClientSteps &stSteps, OST_VOID *pClient,
                                                    OST_UINT32 ulInfoId);
/* Attempts until the file is complete, the budget spent or an error. */
[[gnu::visibility("hidden")]] OST_INT32 Download(const ClientSteps &stSteps, OST_VOID *pClient,
                                                 OST_UINT32 ulInfoId, AttemptBudget *pstBudget);

/* One whole download with a client: the runs (a restart from 0 is one more)
 * within the budget, then the path used, the status, the time span and the
 * size left in the caller's record. */
[[gnu::visibility("hidden")]] OST_INT32 RunClient(const ClientSteps &stSteps, OST_UINT32 ulInfoId,
                                                  OST_CMD_DOWN_PARAM_S *pstCmdDownParam,
                                                  OST_UPDATE_FILE_S *pstSdbUpdateFile,
                                                  AttemptBudget *pstBudget);

/* A client's typed step as the table's untyped one: OnRecord<F>::Call
 * takes the record as OST_VOID * and passes it on as the client's handle. */
template <auto F>
struct OnRecord;
/* The formatter mistakes an attribute before a partial specialization's
 * name and would tear the struct apart. */
/* clang-format off */
template <typename H, typename R, typename... A, R (*F)(H, A...)>
struct [[gnu::visibility("hidden")]] OnRecord<F> {
    static R Call(OST_VOID *pClient, A... args) { return F(static_cast<H>(pClient), args...); }
};
/* clang-format on */
/* The same for the two steps that take the handle's location. */
template <typename H, OST_INT32 (*F)(OST_UINT32, H *)>
[[gnu::visibility("hidden")]] OST_INT32 InitializeStep(OST_UINT32 ulInfoId, OST_VOID **ppClient) {
    H h = nullptr;
    const OST_INT32 lResult = F(ulInfoId, &h);
    *ppClient = h;
    return lResult;
}
template <typename H, OST_VOID (*F)(OST_UINT32, H *)>
[[gnu::visibility("hidden")]] OST_VOID CleanupStep(OST_UINT32 ulInfoId, OST_VOID **ppClient) {
    H h = static_cast<H>(*ppClient);
    F(ulInfoId, &h);
    *ppClient = h;
}

}  // namespace tevdown

#endif
