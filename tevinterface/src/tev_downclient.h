/*
 * What the HTTP and FTP download clients share: progress calls, the time
 * accounting of body blocks, the checks on remote paths, and the outline of
 * one download (allocate, set up, transfer with restarts, report, free),
 * driven through a table of each client's own steps. The clients sit on
 * this unit and the download manager on the clients.
 */
#ifndef TEV_DOWNCLIENT_H
#define TEV_DOWNCLIENT_H

#include "tev_workspace.h"

namespace tevdown {

/* One progress call; sizes and positions are cut to 32 bits for the host. */
void Progress(OST_UINT32 ulInfoId, OST_UINT32 ulStatus, OST_UINT64 ulSize, OST_UINT64 ulPos,
              OST_UINT64 ulSpan);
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

/* True once the host asked to pause this download. */
bool PauseRequested(OST_UINT32 ulInfoId);
/* Records and reports a pause: status OST_PAUSE, progress (10; size, position,
 * span), the client's pause line; returns lCode. */
OST_INT32 Paused(OST_UINT32 ulInfoId, OST_UINT32 *pulStatus, OST_UINT64 ulSize, OST_UINT64 ulPos,
                 OST_UINT64 ulSpan, const OST_INT8 *pszLine, OST_INT32 lCode);
/* The size a reply announces, cut to the package size the update server
 * announced (0: none announced): a longer body cannot be that package, so
 * nothing beyond it is written. */
OST_UINT64 CapAtAnnounced(OST_UINT64 ulReplySize, OST_UINT64 ulAnnounced);

/* The steps of one client, each on its own record behind an untyped handle. */
struct ClientSteps {
    const OST_INT8 *pszInvalidArgs; /* logged for a null update-file record */
    const OST_INT8 *pszEnter;
    const OST_INT8 *pszExit;
    OST_INT32 lErrArgs;
    /* A transfer that ends with this code runs once more from position 0. */
    OST_INT32 lErrRestart;
    OST_INT32 (*pfInitialize)(OST_UINT32 ulInfoId, OST_VOID **ppClient);
    OST_INT32(*pfSetParameters)
    (OST_VOID *pClient, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam);
    OST_INT32 (*pfAddTask)(OST_VOID *pClient, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam);
    OST_INT32 (*pfDownload)(OST_VOID *pClient, OST_UINT32 ulInfoId);
    const OST_INT8 *(*pfLocalFileName)(OST_VOID *pClient);
    OST_VOID (*pfDelTask)(OST_VOID *pClient, OST_UINT32 ulInfoId);
    OST_UINT32 (*pfGetStatus)(OST_VOID *pClient);
    OST_UINT32 (*pfGetDownSpanTime)(OST_VOID *pClient);
    OST_UINT32 (*pfGetDownSize)(OST_VOID *pClient);
    OST_VOID (*pfCleanup)(OST_UINT32 ulInfoId, OST_VOID **ppClient);
};

/* A client's typed step as the table's untyped one: OnRecord<F>::Call
 * takes the record as OST_VOID * and passes it on as the client's handle. */
template <auto F>
struct OnRecord;
template <typename H, typename R, typename... A, R (*F)(H, A...)>
struct OnRecord<F> {
    static R Call(OST_VOID *pClient, A... args) { return F(static_cast<H>(pClient), args...); }
};
/* The same for the two steps that take the handle's location. */
template <typename H, OST_INT32 (*F)(OST_UINT32, H *)>
OST_INT32 InitializeStep(OST_UINT32 ulInfoId, OST_VOID **ppClient) {
    H h = nullptr;
    const OST_INT32 lResult = F(ulInfoId, &h);
    *ppClient = h;
    return lResult;
}
template <typename H, OST_VOID (*F)(OST_UINT32, H *)>
OST_VOID CleanupStep(OST_UINT32 ulInfoId, OST_VOID **ppClient) {
    H h = static_cast<H>(*ppClient);
    F(ulInfoId, &h);
    *ppClient = h;
}

/* One whole download with the client the table describes: up to three
 * transfer runs while the run asks for a restart, then the path used, the
 * status, the time span and the size left in the caller's record. */
OST_INT32 RunClient(const ClientSteps &stSteps, OST_UINT32 ulInfoId,
                    OST_CMD_DOWN_PARAM_S *pstCmdDownParam, OST_UPDATE_FILE_S *pstSdbUpdateFile);

}  // namespace tevdown

#endif
