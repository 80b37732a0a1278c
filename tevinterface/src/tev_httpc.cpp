/*
 * HTTP download client. Its results are the HTTPC family of sdbupdate_errors.h.
 */
#include "tev_httpc.h"

#include "tev_base.h"
#include "tev_fsinfo.h"
#include "tev_localfile.h"
#include "tev_netserv.h"

namespace {

// Counts reconnects after a lost connection within one RUV_HTTPCDownload call. With 3, the loop
// makes at most four attempts: the first and three resumes.
constexpr int kMaxResumes = 3;

// All four members are needed together: RUV_HTTPCSend and RUV_HTTPCRecv call theirs without
// another test, so a partly filled table has to be caught before the TLS handshake.
bool HasSecureSockets() {
    return TEV_HOST_HAS(SSLConnect) && TEV_HOST_HAS(SSLClean) && TEV_HOST_HAS(SSLSend) &&
           TEV_HOST_HAS(SSLRecv);
}

/* A server the answer names by its address keeps the address in the URL and
 * the Host field, as ever; one named by a host name gets that name, so a
 * server that serves by name (virtual hosts, a CDN) finds the package. */
bool NamedByAddress(OST_HHTTPC h) {
    return h->szServerName[0] == '\0' ||
           TevStrCmp(h->szServerName, reinterpret_cast<OST_INT8 *>(h->stServer.szIpAdress)) == 0;
}

const OST_INT8 *UrlHost(OST_HHTTPC h) {
    return NamedByAddress(h) ? reinterpret_cast<OST_INT8 *>(h->stServer.szIpAdress)
                             : h->szServerName;
}

/* The Host field: an address alone; a name with the port unless it is the
 * scheme's own. */
bool ComposeHostField(OST_HHTTPC h) {
    const OST_USHORT usDefault = h->bNeedSsl ? 443 : 80;
    OST_INT32 n;
    if (NamedByAddress(h) || h->stServer.usPort == usDefault) {
        n = TevSprintf(h->szHostField, sizeof(h->szHostField), "%s", UrlHost(h));
    } else {
        n = TevSprintf(h->szHostField, sizeof(h->szHostField), "%s:%d", h->szServerName,
                       static_cast<int>(h->stServer.usPort));
    }
    return n > 0 && static_cast<OST_UINT32>(n) < sizeof(h->szHostField);
}

/* Stops a header read for the host's pause or at its deadline. */
struct HeaderWait {
    OST_HHTTPC h;
    OST_UINT32 ulInfoId;
    tevdown::Wait stWait;
};

OST_INT32 HeaderStop(OST_VOID *pCtx) {
    auto *w = static_cast<HeaderWait *>(pCtx);
    if (w->stWait.Paused()) {
        return tevdown::Paused(tevdown::g_stHttpSteps, &w->h->stTask, w->ulInfoId);
    }
    if (w->stWait.Expired()) {
        return TevError(w->ulInfoId, "RUV_HTTPCGetRespHeader: no whole header in time",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_RECV));
    }
    return TEV_OK;
}

OST_VOID BodyRecvFailed(OST_UINT32 ulInfoId, OST_INT32 lGot) {
    (void)lGot;
    (void)TevError(ulInfoId, "RUV_HTTPCRecvServerFile: Recv server_file failed!.", 0);
}

OST_INT32 HeaderRecv(OST_VOID *pCtx, OST_VOID *pBuf, OST_UINT32 ulLen) {
    return RUV_HTTPCRecv(static_cast<OST_HHTTPC>(pCtx), pBuf, ulLen);
}

}  // namespace

using tevdown::Progress;

extern "C" {

OST_INT32 RUV_HTTPCInitialize(OST_UINT32 ulInfoId, OST_HHTTPC *pHttpcId) {
    TevTrace(ulInfoId, "RUV_HTTPCInitialize: Entering 0.");
    if (pHttpcId == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCInitialize: Invalid pHttpcId!",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_ARG));
    }
    auto *h = static_cast<OST_HHTTPC>(TevMalloc(sizeof(TEV_HTTP_CLIENT_S)));
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCInitialize: Memory allocation failure!",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NO_MEMORY));
    }
    TevClear(h, sizeof(*h));
    h->stTask.pucBlock = h->aucBody;
    h->stTask.ulBlockSize = TEV_HTTPC_BODY_SIZE;
    *pHttpcId = h;
    TevTrace(ulInfoId, "RUV_HTTPCInitialize: Exiting 0.");
    return TEV_OK;
}

OST_VOID RUV_HTTPCCleanup(OST_UINT32 ulInfoId, OST_HHTTPC *pHttpcId) {
    if (pHttpcId == nullptr || *pHttpcId == nullptr) {
        return;
    }
    TevTrace(ulInfoId, "RUV_HTTPCCleanup: Entering 0.");
    TevWipeAndFree(*pHttpcId, sizeof(TEV_HTTP_CLIENT_S));
    *pHttpcId = nullptr;
}

OST_INT32 RUV_HTTPCSetServerAddr(OST_HHTTPC h, OST_UINT32 ulInfoId, OST_INT8 *pcServerAddr,
                                 OST_USHORT usServerPort) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCSetServerAddr: Invalid HttpcId.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    if (usServerPort == 0) {
        return TevError(ulInfoId, "RUV_HTTPCSetServerAddr: Invalid http Server Port.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NO_PORT));
    }
    if (pcServerAddr == nullptr || pcServerAddr[0] == '\0') {
        return TevError(ulInfoId, "RUV_HTTPCSetServerAddr: Invalid http Server Adress.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NO_SERVER));
    }
    const OST_UINT32 ulNameLen = TevBoundedLen(pcServerAddr, TEV_HTTPC_NAME_SIZE);
    if (ulNameLen == TEV_HTTPC_NAME_SIZE || TevHasControlByte(pcServerAddr)) {
        return TevError(ulInfoId, "RUV_HTTPCSetServerAddr: Invalid http Server Adress.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NO_SERVER));
    }
    h->stServer.usPort = usServerPort;
    if (TevGetIpAddr(ulInfoId, pcServerAddr, reinterpret_cast<OST_INT8 *>(h->stServer.szIpAdress),
                     sizeof(h->stServer.szIpAdress) - 1) != 0) {
        return TevError(ulInfoId, "RUV_HTTPCSetServerAddr: Get Ip failed!.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_RESOLVE));
    }
    TevStrNCpy(h->szServerName, sizeof(h->szServerName), pcServerAddr, ulNameLen);
    return TEV_OK;
}

OST_INT32 RUV_HTTPCSetParameters(OST_HHTTPC h, OST_UINT32 ulInfoId,
                                 OST_CMD_DOWN_PARAM_S *pstParam) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCSetParameters: Invalid FtpId.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    if (pstParam == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCSetParameters: Invalid download Parameters.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_ARG));
    }
    // The local address and proxy are taken over as given and used again at each connect, so what
    // the caller passed must stay valid until the download has ended.
    h->pstLocal = pstParam->pstLocal;
    h->pstProxy = pstParam->pstProxy;
    h->usVrfIndex = pstParam->usVrfIndex;
    const OST_INT32 lResult =
        RUV_HTTPCSetServerAddr(h, ulInfoId, pstParam->pszServerAddr, pstParam->usServerPort);
    if (lResult != TEV_OK) {
        return lResult;
    }
    // Type 3 selects TLS. The flag decides in RUV_HTTPCSetupConnection whether a handshake follows
    // the TCP connect, and in RUV_HTTPCSend and RUV_HTTPCRecv which host calls carry the data.
    h->bNeedSsl = pstParam->ucDTPType == 3 ? OST_TRUE : OST_FALSE;
    return TEV_OK;
}

OST_INT32 RUV_HTTPCAddTask(OST_HHTTPC h, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam) {
    TevTrace(ulInfoId, "RUV_HTTPCAddTask: Entering 0.");
    if (h == nullptr || pstParam == nullptr || pstParam->pszRemoteFilePath == nullptr ||
        pstParam->pszLocalFileName == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCAddTask: Invalid hHttpcId args.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    const OST_INT8 *pszPath = pstParam->pszRemoteFilePath;
    if (!ComposeHostField(h)) {
        return TevError(ulInfoId, "RUV_HTTPCAddTask: Invalid hHttpcId args.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    const OST_INT32 lUrlLen = TevSprintf(h->szHttpAddr, sizeof(h->szHttpAddr), "http://%s:%d",
                                         UrlHost(h), static_cast<int>(h->stServer.usPort));
    const bool bSlash = pszPath[0] == '/' || pszPath[0] == '\\';
    const OST_UINT32 ulPathLen = TevBoundedLen(pszPath, TEV_HTTPC_PATH_SIZE);
    if (lUrlLen <= 0 ||
        static_cast<OST_UINT32>(lUrlLen) + (bSlash ? 0 : 1) + ulPathLen >= TEV_HTTPC_PATH_SIZE ||
        TevHasControlByte(pszPath)) {
        return TevError(ulInfoId, "RUV_HTTPCAddTask: Invalid remote file path.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_ARG));
    }
    if (!bSlash) {
        TevStrCat(h->szHttpAddr, sizeof(h->szHttpAddr), "/");
    }
    TevStrCat(h->szHttpAddr, sizeof(h->szHttpAddr), pszPath);

    const OST_UINT32 ulLocalLen = TevBoundedLen(pstParam->pszLocalFileName, TEV_LOCAL_PATH_SIZE);
    if (ulLocalLen == 0 || ulLocalLen == TEV_LOCAL_PATH_SIZE) {
        return TevError(ulInfoId, "RUV_HTTPCAddTask: Invalid hHttpcId args.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    const OST_INT32 lResult =
        tevdown::AddTask(tevdown::g_stHttpSteps, &h->stTask, ulInfoId, pstParam);
    if (lResult != TEV_OK) {
        return lResult;
    }
    h->bIsconnected = OST_FALSE;
    TevTrace(ulInfoId, "RUV_HTTPCAddTask: Exiting 0.");
    return TEV_OK;
}

OST_VOID RUV_HTTPCDelTask(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s\n", "RUV_HTTPCDelTask: Invalid HttpcId.");
        return;
    }
    tevdown::DelTask(tevdown::g_stHttpSteps, &h->stTask, ulInfoId);
    h->szHttpAddr[0] = '\0';
}

OST_INT32 RUV_HTTPCCreateNewFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    return tevdown::CreateNewFile(tevdown::g_stHttpSteps, &h->stTask, ulInfoId,
                                  "RUV_HTTPCCreateNewFile: Create a new file failure");
}

OST_VOID RUV_HTTPCDeleteOldFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    (void)ulInfoId;
    tevdown::CloseLocalFile(&h->stTask);
    (void)TevFileDelete(h->stTask.szLocalFileName);
}

OST_INT32 RUV_HTTPCVerifyLocalFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCVerifyLocalFile: Invalid HttpcId.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    return tevdown::VerifyLocalFile(tevdown::g_stHttpSteps, &h->stTask, ulInfoId);
}

OST_INT32 RUV_HTTPCSetupConnection(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    OST_ULONG ulSocket = 0;
    const OST_INT32 lResult =
        RUV_TcpConnect(ulInfoId, h->pstLocal, &h->stServer, h->pstProxy, &ulSocket, h->usVrfIndex);
    if (lResult != TEV_OK) {
        h->stTask.ulDownStatus = OST_TIMEOUT;
        Progress(ulInfoId, OST_TIMEOUT, 0, 0, 0);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s(vrf:%u)\n",
                "RUV_HTTPCSetupConnection: Tcp connect failure!",
                static_cast<unsigned>(h->usVrfIndex));
        return TEV_ERR_HTTPC_CONNECT | (lResult & 0xFFFF);
    }
    TEV_LOG(ulInfoId, OST_PRINT_TRACE,
            "[TRACE] RUV_HTTPCSetupConnection: Tcp connect sucessfully!(vrf:%u)\n",
            static_cast<unsigned>(h->usVrfIndex));
    if (h->bNeedSsl) {
        /* The protocol comes from the server, the secure-socket members are
         * optional in the host's table: without them there is no HTTPS. */
        if (!HasSecureSockets()) {
            (void)TevTcpClose(ulSocket);
            return TevError(ulInfoId, "RUV_HTTPCSetupConnection: No secure-socket callbacks.",
                            static_cast<OST_INT32>(TEV_ERR_HTTPC_TLS));
        }
        OST_HSSL hSsl = 0;
        if (TevSSLConnect(static_cast<OST_INT32>(ulSocket), &hSsl) != 0) {
            (void)TevTcpClose(ulSocket);
            return TevError(ulInfoId, "RUV_HTTPCSetupConnection: SSL connect failure!",
                            static_cast<OST_INT32>(TEV_ERR_HTTPC_TLS));
        }
        h->hSsl = hSsl;
    }
    h->ulSocket = ulSocket;
    h->bIsconnected = OST_TRUE;
    return TEV_OK;
}

// Does nothing when no connection is up, and clears both handles so that neither is released
// twice.
OST_VOID RUV_HTTPCShutConnection(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    (void)ulInfoId;
    if (!h->bIsconnected) {
        return;
    }
    // The TLS session goes before the socket, because it was set up on that socket and may still
    // use it while closing.
    if (h->bNeedSsl && h->hSsl != 0 && TEV_HOST_HAS(SSLClean)) {
        TevSSLClean(h->hSsl);
    }
    h->hSsl = 0;
    (void)TevTcpClose(h->ulSocket);
    h->ulSocket = 0;
    h->bIsconnected = OST_FALSE;
}

// The caller takes 0 as success and any other result as a failed send.
OST_INT32 RUV_HTTPCSend(OST_HHTTPC h, OST_VOID *pBuffer, OST_UINT32 ulLen) {
    if (h->bNeedSsl) {
        return TevSSLSend(h->hSsl, pBuffer, ulLen);
    }
    return TevTcpSend(h->ulSocket, pBuffer, ulLen);
}

// Gives the number of bytes received. Both callers treat a result below 1 as a lost connection,
// which covers errors and a peer that has closed.
OST_INT32 RUV_HTTPCRecv(OST_HHTTPC h, OST_VOID *pBuffer, OST_UINT32 ulLen) {
    if (h->bNeedSsl) {
        return TevSSLRecv(h->hSsl, pBuffer, ulLen);
    }
    return TevTcpRecv(h->ulSocket, pBuffer, ulLen);
}

// Writes the request into pszHeader, which must hold TEV_HTTPC_HEADER_CAP bytes, and returns its
// length without the terminator. 0 means a null argument or a request that did not fit, so a
// cut-off request is not sent.
OST_UINT32 RUV_FormatRequestHeader(OST_INT8 *pcHost, OST_INT8 *pcHttpAddr, OST_ULONG ulPos,
                                   OST_INT8 *pszHeader) {
    if (pcHost == nullptr || pcHttpAddr == nullptr || pszHeader == nullptr) {
        return 0;
    }
    OST_UINT32 ulLen = 0;
    bool bOk = true;
    auto line = [&](const OST_INT8 *pszFormat, auto... args) {
        if (!bOk) {
            return;
        }
        const OST_INT32 n =
            TevSprintf(pszHeader + ulLen, TEV_HTTPC_HEADER_CAP - ulLen, pszFormat, args...);
        // The terminator needs a byte too: with 10 bytes left, a line of 9 fits and a result of 10
        // counts as cut off. After the first failure the remaining lines are skipped and ulLen no
        // longer moves.
        if (n < 0 || static_cast<OST_UINT32>(n) >= TEV_HTTPC_HEADER_CAP - ulLen) {
            bOk = false;
            return;
        }
        ulLen += static_cast<OST_UINT32>(n);
    };
    line("GET %s HTTP/1.1\r\n", pcHttpAddr);
    line("Host:%s\r\n", pcHost);
    line("%s\r\n", "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    line("%s\r\n", "Accept-Language:zh-cn,zh;q=0.5");
    line("%s\r\n", "Accept-Encoding:gzip,deflate");
    line("%s%s\r\n", "User-Agent:Mozilla/5.0 (Windows; U; Windows NT 5.1; zh-CN; rv:1.9",
         ".2.2) Gecko/20100316 Firefox/3.6.2");
    line("%s\r\n", "Content-Type: application/x-www-form-urlencoded; charset=UTF-8");
    // Offsets count from 0, so with 1000 bytes on disk "bytes=1000-" asks for the first missing
    // byte and all that follow. At offset 0 the line is left out and the request is a plain one
    // for the whole file.
    if (ulPos != 0) {
        line("Range: bytes=%llu-\r\n", static_cast<unsigned long long>(ulPos));
    }
    line("%s\r\n", "Connection:Keep-Alive");
    // The empty line ends the request header; without it the server would go on waiting for more
    // fields.
    line("%s", "\r\n");
    return bOk ? ulLen : 0;
}

OST_INT32 RUV_HTTPCGetRespHeader(OST_HHTTPC h, OST_UINT32 ulInfoId, OST_INT8 *pszHeader,
                                 OST_UINT32 *pulHeaderLen) {
    /* A server may trickle its header: the pause is answered between two
     * receives, and the whole header has a deadline of its own. */
    HeaderWait stWait = {h, ulInfoId, tevdown::Wait(ulInfoId, 0)};
    const tevnet::HeaderSource stSrc = {HeaderRecv,
                                        h,
                                        "RUV_HTTPCGetRespHeader: recv header failed",
                                        TEV_ERR_HTTPC_RECV,
                                        TEV_ERR_HTTPC_HEADER_FULL,
                                        HeaderStop,
                                        &stWait};
    return tevnet::ReadHeader(ulInfoId, stSrc, pszHeader, *pulHeaderLen, pulHeaderLen);
}

OST_INT32 RUV_HTTPCSendFilePos(OST_HHTTPC h, OST_UINT32 ulInfoId, OST_ULONG ulFilePos,
                               OST_UINT32 *pulHttpStatus) {
    OST_INT8 *pszBuf = h->szCommonBuff;
    TevMemset(pszBuf, sizeof(h->szCommonBuff), 0, sizeof(h->szCommonBuff));
    const OST_UINT32 ulReqLen =
        RUV_FormatRequestHeader(h->szHostField, h->szHttpAddr, ulFilePos, pszBuf);
    if (ulReqLen == 0 || RUV_HTTPCSend(h, pszBuf, ulReqLen) != 0) {
        h->stTask.ulDownStatus = OST_DISCONN;
        Progress(ulInfoId, OST_DISCONN, 0, 0, 0);
        return TevError(ulInfoId, "RUV_HTTPCSendFilePos: Send request_header failed!.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_SEND));
    }

    OST_INT32 lResult;
    OST_UINT32 ulHeaderLen = TEV_HTTPC_HEADER_CAP;
    OST_UINT32 ulStatus = 0;
    OST_ULONG ulContentLen = 0;
    lResult = RUV_HTTPCGetRespHeader(h, ulInfoId, pszBuf, &ulHeaderLen);
    if (lResult == TEV_ERR_HTTPC_PAUSED) {
        return lResult;
    }
    if (lResult != TEV_OK) {
        h->stTask.ulDownStatus = OST_DISCONN;
        Progress(ulInfoId, OST_DISCONN, 0, 0, 0);
        TevError(ulInfoId, "RUV_HTTPCSendFilePos: Recv response_header failed!.", 0);
    } else if (RUV_ParseResponseHeader(pszBuf, ulHeaderLen, &ulStatus, &ulContentLen) != 0) {
        h->stTask.ulDownStatus = OST_SERVERERR;
        Progress(ulInfoId, OST_SERVERERR, 0, 0, 0);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %s>\n",
                "RUV_HTTPCSendFilePos: Parse response_header failed", pszBuf);
        lResult = TEV_ERR_HTTPC_BAD_HEADER;
    } else if (ulStatus != 200 && ulStatus != 206) {
        h->stTask.ulDownStatus = OST_SERVERERR;
        Progress(ulInfoId, OST_SERVERERR, 0, 0, 0);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <status :%d>\n",
                "RUV_HTTPCSendFilePos: Server_status is not 200/206", static_cast<int>(ulStatus));
        lResult = TEV_ERR_HTTPC_STATUS | static_cast<OST_INT32>(ulStatus & 0xFFFF);
    } else {
        h->ulDwonFileSize = ulContentLen;
        if (pulHttpStatus != nullptr) {
            *pulHttpStatus = ulStatus;
        }
        return TEV_OK;
    }
    /* A refused ranged request: the next run drops the partial file and
     * fetches from the start. */
    if (ulFilePos != 0) {
        h->stTask.bNeedVerifyLocalFile = OST_TRUE;
        h->stTask.ucResume = 0;
        lResult = TEV_ERR_HTTPC_RANGE_FAILED;
    }
    return lResult;
}

OST_INT32 RUV_HTTPCRecvServerFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    TEV_DOWN_TASK_S *t = &h->stTask;
    OST_UINT32 ulHttpStatus = 0;
    OST_INT32 lResult = RUV_HTTPCSendFilePos(h, ulInfoId, t->ulFilePos, &ulHttpStatus);
    if (lResult != TEV_OK) {
        return lResult;
    }
    if (t->ulFilePos != 0 && ulHttpStatus == 200) {
        /* The server ignored the range and sends the whole file: appending
         * it would corrupt the package, so start over at position 0. */
        TevInfo(ulInfoId, "RUV_HTTPCRecvServerFile: Range ignored by the server, from position 0.");
        lResult = RUV_HTTPCCreateNewFile(h, ulInfoId);
        if (lResult != TEV_OK) {
            return lResult;
        }
        t->ulFilePos = 0;
    }
    t->ulServerFileSize =
        tevdown::CapAtAnnounced(h->ulDwonFileSize + t->ulFilePos, t->ulAnnouncedSize);
    lResult = tevdown::CheckRoom(tevdown::g_stHttpSteps, t, ulInfoId);
    if (lResult != TEV_OK) {
        return lResult;
    }
    return tevdown::ReceiveBody(tevdown::g_stHttpSteps, h, ulInfoId);
}

OST_INT32 RUV_HTTPCDownload(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCDownload: Invalid HttpcId.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    tevdown::AttemptBudget stBudget;
    return tevdown::Download(tevdown::g_stHttpSteps, h, ulInfoId, &stBudget);
}

OST_UINT32 RUV_HTTPCGetStatus(OST_HHTTPC h) {
    return h == nullptr ? 0 : h->stTask.ulDownStatus;
}

OST_UINT32 RUV_HTTPCGetDownSpanTime(OST_HHTTPC h) {
    return h == nullptr ? 0 : static_cast<OST_UINT32>(h->stTask.ulTimeSpan);
}

OST_UINT32 RUV_HTTPCGetDownSize(OST_HHTTPC h) {
    return h == nullptr ? 0 : static_cast<OST_UINT32>(h->stTask.ulFilePos);
}

OST_INT32 RUV_HTTPClientDownFile(OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstCmdDownParam,
                                 OST_UPDATE_FILE_S *pstSdbUpdateFile) {
    tevdown::AttemptBudget stBudget;
    return tevdown::RunClient(tevdown::g_stHttpSteps, ulInfoId, pstCmdDownParam, pstSdbUpdateFile,
                              &stBudget);
}

}  // extern "C"

namespace tevdown {

const ClientSteps g_stHttpSteps = {
    "RUV_HTTPClientDownFile: Invalid input args.",
    "RUV_HTTPClientDownFile: Entering 0.",
    "RUV_HTTPClientDownFile: Exiting 0.",
    TEV_ERR_HTTPC_NULL_ARG,
    TEV_ERR_HTTPC_RANGE_FAILED,
    TEV_ERR_HTTPC_PAUSED,
    TEV_ERR_HTTPC_OPEN,
    TEV_ERR_HTTPC_LENGTH,
    TEV_ERR_HTTPC_NEW_FILE,
    TEV_ERR_HTTPC_WRITE,
    TEV_ERR_HTTPC_SEEK,
    TEV_ERR_HTTPC_RECV,
    "RUV_HTTPCRecvServerFile: Httpc implement down_pause_cmd!.",
    "RUV_HTTPCAddTask: Open or create a file failure",
    "RUV_HTTPCAddTask: Get Local File Length Failed",
    "RUV_HTTPCVerifyLocalFile: Local_file is not ok!.",
    "RUV_HTTPCVerifyLocalFile: Make a new file name failure",
    "RUV_HTTPCCreateNewFile: Create a new file failure",
    "RUV_HTTPCCreateNewFile: Create a new file failure",
    "RUV_HTTPCRecvServerFile: Not enough free space for the file",
    "[INFO ] RUV_HTTPCDownload: %d times resume download start.....\n",
    false,
    false,
    InitializeStep<OST_HHTTPC, RUV_HTTPCInitialize>,
    OnRecord<RUV_HTTPCSetParameters>::Call,
    OnRecord<RUV_HTTPCAddTask>::Call,
    OnRecord<RUV_HTTPCSetupConnection>::Call,
    OnRecord<RUV_HTTPCRecvServerFile>::Call,
    OnRecord<RUV_HTTPCShutConnection>::Call,
    OnRecord<RUV_HTTPCRecv>::Call,
    BodyRecvFailed,
    nullptr,
    OnRecord<RUV_HTTPCDelTask>::Call,
    CleanupStep<OST_HHTTPC, RUV_HTTPCCleanup>,
};

}  // namespace tevdown
