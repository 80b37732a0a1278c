/*
 * HTTP download client. Its results are the HTTPC family of tev_errcode.h.
 */
#include "tev_httpc.h"

#include "tev_base.h"
#include "tev_fsinfo.h"
#include "tev_localfile.h"
#include "tev_netserv.h"

namespace {

constexpr int kMaxResumes = 3;

bool HasSecureSockets() {
    return TEV_HOST_HAS(SSLConnect) && TEV_HOST_HAS(SSLClean) && TEV_HOST_HAS(SSLSend) &&
           TEV_HOST_HAS(SSLRecv);
}

void CloseLocalFile(OST_HHTTPC h) {
    if (h->pfGlobalFile != nullptr) {
        (void)TevFileClose(h->pfGlobalFile);
        h->pfGlobalFile = nullptr;
    }
}

/* The decimal value after a "Content-Length:" field name, or -1 when it is
 * missing, negative or beyond 31 bits. */
OST_LONG FieldValue(const OST_INT8 *p) {
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '+') {
        ++p;
    }
    OST_LONG llValue = -1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        llValue = (llValue < 0 ? 0 : llValue * 10) + (*p - '0');
        if (llValue > 0x7FFFFFFF) {
            return -1;
        }
    }
    return llValue;
}

/* The Content-Length the parser read, checked against the text itself: the
 * parser converts with a signed 32-bit %d, so a negative or overflowing
 * field would come back as a wrapped or arbitrary size. A second field with
 * another value leaves the body's end in doubt, so it is refused too. */
bool ContentLengthIsSane(const OST_INT8 *pszHeader, OST_ULONG ulParsed) {
    static const OST_INT8 kField[] = "Content-Length:";
    bool bFound = false;
    for (const OST_INT8 *p = pszHeader; *p != '\0'; ++p) {
        OST_UINT32 i = 0;
        while (kField[i] != '\0' && p[i] == kField[i]) {
            ++i;
        }
        if (kField[i] != '\0') {
            continue;
        }
        if (FieldValue(p + i) != static_cast<OST_LONG>(ulParsed)) {
            return false;
        }
        bFound = true;
        p += i - 1;
    }
    return bFound;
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

OST_INT32 Paused(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    return tevdown::Paused(
        ulInfoId, &h->ulDownStatus, h->ulServerFileSize, h->ulFilePos, h->ulLastSpan,
        "RUV_HTTPCRecvServerFile: Httpc implement down_pause_cmd!.", TEV_ERR_HTTPC_PAUSED);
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
    TevMemset(h, sizeof(*h), 0, sizeof(*h));
    *pHttpcId = h;
    TevTrace(ulInfoId, "RUV_HTTPCInitialize: Exiting 0.");
    return TEV_OK;
}

OST_VOID RUV_HTTPCCleanup(OST_UINT32 ulInfoId, OST_HHTTPC *pHttpcId) {
    if (pHttpcId == nullptr || *pHttpcId == nullptr) {
        return;
    }
    TevTrace(ulInfoId, "RUV_HTTPCCleanup: Entering 0.");
    TevFree(*pHttpcId);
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
    h->pstLocal = pstParam->pstLocal;
    h->pstProxy = pstParam->pstProxy;
    h->usVrfIndex = pstParam->usVrfIndex;
    const OST_INT32 lResult =
        RUV_HTTPCSetServerAddr(h, ulInfoId, pstParam->pszServerAddr, pstParam->usServerPort);
    if (lResult != TEV_OK) {
        return lResult;
    }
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
    const OST_INT32 lUrlLen =
        TevSprintf(h->szHttpAddr, sizeof(h->szHttpAddr), "http://%s:%d", UrlHost(h),
                   static_cast<int>(h->stServer.usPort));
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
    TevStrNCpy(h->szLocalFileName, sizeof(h->szLocalFileName), pstParam->pszLocalFileName,
               ulLocalLen);

    h->pfGlobalFile = TevFileOpen(h->szLocalFileName, "ab");
    if (h->pfGlobalFile == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_HTTPCAddTask: Open or create a file failure", h->szLocalFileName);
        return TEV_ERR_HTTPC_OPEN;
    }
    const OST_LONG lLength = TevFileLength(h->szLocalFileName);
    if (lLength < 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, I/O errno-<%d>\n",
                "RUV_HTTPCAddTask: Get Local File Length Failed", static_cast<OST_INT32>(lLength));
        CloseLocalFile(h);
        return TEV_ERR_HTTPC_LENGTH;
    }
    if (lLength > 0) {
        h->ulFilePos = static_cast<OST_UINT64>(lLength);
        h->bNeedVerifyLocalFile = OST_TRUE;
    }
    h->ulDownStatus = OST_NEEDUPDATE;
    h->bIsconnected = OST_FALSE;
    h->ulTimeSpan = 0;
    h->ulLastSpan = 0;
    h->ulServerFileSize = pstParam->ulRemoteFileSize;
    h->ulAnnouncedSize = pstParam->ulRemoteFileSize;
    h->ucResume = 1;
    TevTrace(ulInfoId, "RUV_HTTPCAddTask: Exiting 0.");
    return TEV_OK;
}

OST_VOID RUV_HTTPCDelTask(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s\n", "RUV_HTTPCDelTask: Invalid HttpcId.");
        return;
    }
    CloseLocalFile(h);
    /* A download that received nothing leaves no empty file behind. */
    if (h->szLocalFileName[0] != '\0' && TevFileLength(h->szLocalFileName) == 0) {
        (void)TevFileDelete(h->szLocalFileName);
    }
    h->szHttpAddr[0] = '\0';
    h->szLocalFileName[0] = '\0';
}

OST_INT32 RUV_HTTPCCreateNewFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    CloseLocalFile(h);
    h->pfGlobalFile = TevFileOpen(h->szLocalFileName, "wb");
    if (h->pfGlobalFile == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_HTTPCCreateNewFile: Create a new file failure", h->szLocalFileName);
        return TEV_ERR_HTTPC_NEW_FILE;
    }
    return TEV_OK;
}

OST_VOID RUV_HTTPCDeleteOldFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    (void)ulInfoId;
    CloseLocalFile(h);
    (void)TevFileDelete(h->szLocalFileName);
}

OST_INT32 RUV_HTTPCVerifyLocalFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCVerifyLocalFile: Invalid HttpcId.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    if (!h->bNeedVerifyLocalFile) {
        return TEV_OK;
    }
    h->bNeedVerifyLocalFile = OST_FALSE;
    const OST_UINT64 ulServer = h->ulServerFileSize;
    OST_UINT64 ulLocal = h->ulFilePos;

    if (ulServer < ulLocal) {
        /* Longer than the package: not ours to continue. Keep it and fetch
         * into a new name beside it. */
        TevInfo(ulInfoId, "RUV_HTTPCVerifyLocalFile: Local_file is not ok!.");
        CloseLocalFile(h);
        if (RUV_GetFileNameWithSuffix(ulInfoId, h->szLocalFileName) != 0) {
            return TevError(ulInfoId, "RUV_HTTPCVerifyLocalFile: Make a new file name failure",
                            static_cast<OST_INT32>(TEV_ERR_HTTPC_NEW_FILE));
        }
        const OST_INT32 lResult = RUV_HTTPCCreateNewFile(h, ulInfoId);
        if (lResult != TEV_OK) {
            return lResult;
        }
        ulLocal = 0;
        h->ulDownStatus = OST_NEEDUPDATE;
        Progress(ulInfoId, OST_NEEDUPDATE, 0, 0, 0);
    } else if (ulServer == ulLocal) {
        h->ulDownStatus = OST_ALREADYDONE;
        Progress(ulInfoId, OST_ALREADYDONE, ulServer, ulLocal, 0);
    } else if (h->ucResume == 1) {
        h->ulDownStatus = OST_NEEDRESUME;
        Progress(ulInfoId, OST_NEEDRESUME, ulServer, ulLocal, 0);
    } else {
        TEV_LOG(ulInfoId, OST_PRINT_LOG,
                "[INFO] File transfer resume is off, try to get the file from position 0. \n");
        RUV_HTTPCDeleteOldFile(h, ulInfoId);
        const OST_INT32 lResult = RUV_HTTPCCreateNewFile(h, ulInfoId);
        if (lResult != TEV_OK) {
            return lResult;
        }
        ulLocal = 0;
        h->ulDownStatus = OST_NEEDUPDATE;
        Progress(ulInfoId, OST_NEEDUPDATE, 0, 0, 0);
    }
    h->ulFilePos = ulLocal;
    return TEV_OK;
}

OST_INT32 RUV_HTTPCSetupConnection(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    OST_ULONG ulSocket = 0;
    const OST_INT32 lResult =
        RUV_TcpConnect(ulInfoId, h->pstLocal, &h->stServer, h->pstProxy, &ulSocket, h->usVrfIndex);
    if (lResult != TEV_OK) {
        h->ulDownStatus = OST_TIMEOUT;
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

OST_VOID RUV_HTTPCShutConnection(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    (void)ulInfoId;
    if (!h->bIsconnected) {
        return;
    }
    if (h->bNeedSsl && h->hSsl != 0 && TEV_HOST_HAS(SSLClean)) {
        TevSSLClean(h->hSsl);
    }
    h->hSsl = 0;
    (void)TevTcpClose(h->ulSocket);
    h->ulSocket = 0;
    h->bIsconnected = OST_FALSE;
}

OST_INT32 RUV_HTTPCSend(OST_HHTTPC h, OST_VOID *pBuffer, OST_UINT32 ulLen) {
    if (h->bNeedSsl) {
        return TevSSLSend(h->hSsl, pBuffer, ulLen);
    }
    return TevTcpSend(h->ulSocket, pBuffer, ulLen);
}

OST_INT32 RUV_HTTPCRecv(OST_HHTTPC h, OST_VOID *pBuffer, OST_UINT32 ulLen) {
    if (h->bNeedSsl) {
        return TevSSLRecv(h->hSsl, pBuffer, ulLen);
    }
    return TevTcpRecv(h->ulSocket, pBuffer, ulLen);
}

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
    if (ulPos != 0) {
        line("Range: bytes=%llu-\r\n", static_cast<unsigned long long>(ulPos));
    }
    line("%s\r\n", "Connection:Keep-Alive");
    line("%s", "\r\n");
    return bOk ? ulLen : 0;
}

OST_INT32 RUV_HTTPCGetRespHeader(OST_HHTTPC h, OST_UINT32 ulInfoId, OST_INT8 *pszHeader,
                                 OST_UINT32 *pulHeaderLen) {
    const OST_UINT32 ulCap = *pulHeaderLen;
    TevMemset(pszHeader, ulCap, 0, ulCap);
    /* One byte per receive: no body byte may be taken before the body loop. */
    for (OST_UINT32 ulLen = 0; ulLen + 1 < ulCap;) {
        /* A server may trickle its header: the pause is answered between
         * two receives, not only between body blocks. */
        if (tevdown::PauseRequested(ulInfoId)) {
            return Paused(h, ulInfoId);
        }
        const OST_INT32 n = RUV_HTTPCRecv(h, pszHeader + ulLen, 1);
        if (n < 1) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                    "RUV_HTTPCGetRespHeader: recv header failed", n);
            return TEV_ERR_HTTPC_RECV;
        }
        ++ulLen;
        if (ulLen >= 4 && pszHeader[ulLen - 4] == '\r' && pszHeader[ulLen - 3] == '\n' &&
            pszHeader[ulLen - 2] == '\r' && pszHeader[ulLen - 1] == '\n') {
            pszHeader[ulLen] = '\0';
            *pulHeaderLen = ulLen;
            return TEV_OK;
        }
    }
    return TEV_ERR_HTTPC_HEADER_FULL;
}

OST_INT32 RUV_HTTPCSendFilePos(OST_HHTTPC h, OST_UINT32 ulInfoId, OST_ULONG ulFilePos,
                               OST_UINT32 *pulHttpStatus) {
    OST_INT8 *pszBuf = h->szCommonBuff;
    TevMemset(pszBuf, sizeof(h->szCommonBuff), 0, sizeof(h->szCommonBuff));
    const OST_UINT32 ulReqLen =
        RUV_FormatRequestHeader(h->szHostField, h->szHttpAddr, ulFilePos, pszBuf);
    if (ulReqLen == 0 || RUV_HTTPCSend(h, pszBuf, ulReqLen) != 0) {
        h->ulDownStatus = OST_DISCONN;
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
        h->ulDownStatus = OST_DISCONN;
        Progress(ulInfoId, OST_DISCONN, 0, 0, 0);
        TevError(ulInfoId, "RUV_HTTPCSendFilePos: Recv response_header failed!.", 0);
    } else if (RUV_ParseResponseHeader(pszBuf, ulHeaderLen, &ulStatus, &ulContentLen) != 0 ||
               ((ulStatus == 200 || ulStatus == 206) &&
                !ContentLengthIsSane(pszBuf, ulContentLen))) {
        h->ulDownStatus = OST_SERVERERR;
        Progress(ulInfoId, OST_SERVERERR, 0, 0, 0);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %s>\n",
                "RUV_HTTPCSendFilePos: Parse response_header failed", pszBuf);
        lResult = TEV_ERR_HTTPC_BAD_HEADER;
    } else if (ulStatus != 200 && ulStatus != 206) {
        h->ulDownStatus = OST_SERVERERR;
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
        h->bNeedVerifyLocalFile = OST_TRUE;
        h->ucResume = 0;
        lResult = TEV_ERR_HTTPC_RANGE_FAILED;
    }
    return lResult;
}

OST_INT32 RUV_HTTPCRecvServerFile(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    OST_UINT32 ulHttpStatus = 0;
    OST_INT32 lResult = RUV_HTTPCSendFilePos(h, ulInfoId, h->ulFilePos, &ulHttpStatus);
    if (lResult != TEV_OK) {
        return lResult;
    }
    if (h->ulFilePos != 0 && ulHttpStatus == 200) {
        /* The server ignored the range and sends the whole file: appending
         * it would corrupt the package, so start over at position 0. */
        TevInfo(ulInfoId, "RUV_HTTPCRecvServerFile: Range ignored by the server, from position 0.");
        lResult = RUV_HTTPCCreateNewFile(h, ulInfoId);
        if (lResult != TEV_OK) {
            return lResult;
        }
        h->ulFilePos = 0;
    }
    const OST_UINT64 ulFileSize =
        tevdown::CapAtAnnounced(h->ulDwonFileSize + h->ulFilePos, h->ulAnnouncedSize);
    if (ulFileSize != h->ulServerFileSize) {
        h->ulServerFileSize = ulFileSize;
    }
    if (ulFileSize > h->ulFilePos &&
        !TevFitsOnDisk(h->szLocalFileName, ulFileSize - h->ulFilePos)) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_HTTPCRecvServerFile: Not enough free space for the file", h->szLocalFileName);
        return TEV_ERR_HTTPC_WRITE;
    }
    if (TevFileSeek(h->pfGlobalFile, static_cast<OST_LONG>(h->ulFilePos), 0) != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, I/O errno-<%d>\n",
                "RUVBASE_FileSeek: fseek file failure!", -1);
        return TEV_ERR_HTTPC_SEEK;
    }
    h->ulDownStatus = OST_READYOK;
    Progress(ulInfoId, OST_READYOK, ulFileSize, h->ulFilePos, h->ulLastSpan);

    OST_UINT8 *pucBody = h->aucBody;
    while (h->ulFilePos < ulFileSize) {
        const OST_TIME_T tStart = TevTime(nullptr);
        if (tevdown::PauseRequested(ulInfoId)) {
            return Paused(h, ulInfoId);
        }
        const OST_UINT64 ulLeft = ulFileSize - h->ulFilePos;
        const OST_UINT32 ulWant =
            ulLeft < TEV_HTTPC_BODY_SIZE ? static_cast<OST_UINT32>(ulLeft) : TEV_HTTPC_BODY_SIZE;
        const OST_INT32 lGot = RUV_HTTPCRecv(h, pucBody, ulWant);
        if (lGot < 1 || static_cast<OST_UINT32>(lGot) > ulWant) {
            h->ulDownStatus = OST_DISCONN;
            Progress(ulInfoId, OST_DISCONN, ulFileSize, h->ulFilePos, h->ulLastSpan);
            return TevError(ulInfoId, "RUV_HTTPCRecvServerFile: Recv server_file failed!.",
                            static_cast<OST_INT32>(TEV_ERR_HTTPC_RECV));
        }
        const OST_LONG lWritten =
            TevFileWrite(pucBody, static_cast<OST_SIZE_T>(lGot), 1, h->pfGlobalFile);
        if (lWritten != lGot) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, I/O errno-<%d>\n",
                    "RUVBASE_FileWrite: write file failure!", static_cast<OST_INT32>(lWritten));
            return TEV_ERR_HTTPC_WRITE;
        }
        h->ulFilePos += static_cast<OST_UINT64>(lGot);
        h->ulDownStatus = OST_DOWNING;

        if (tevdown::CountBlockTime(&h->ulTimeSpan, &h->ulLastSpan, tStart,
                                    h->ulFilePos >= ulFileSize)) {
            Progress(ulInfoId, OST_DOWNING, ulFileSize, h->ulFilePos, h->ulLastSpan);
        }
    }
    h->ulDownStatus = OST_FINISH;
    Progress(ulInfoId, OST_FINISH, ulFileSize, h->ulFilePos, h->ulLastSpan);
    return TEV_OK;
}

OST_INT32 RUV_HTTPCDownload(OST_HHTTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_HTTPCDownload: Invalid HttpcId.",
                        static_cast<OST_INT32>(TEV_ERR_HTTPC_NULL_HANDLE));
    }
    OST_INT32 lResult = RUV_HTTPCVerifyLocalFile(h, ulInfoId);
    if (lResult != TEV_OK) {
        return lResult;
    }
    int lResumes = 0;
    while (h->ulDownStatus == OST_NEEDRESUME || h->ulDownStatus == OST_NEEDUPDATE) {
        if (h->ulFilePos != 0 && h->ucResume != 1) {
            break;
        }
        /* No new connection once the host asked to pause. */
        if (tevdown::PauseRequested(ulInfoId)) {
            return Paused(h, ulInfoId);
        }
        lResult = RUV_HTTPCSetupConnection(h, ulInfoId);
        if (lResult != TEV_OK) {
            return lResult;
        }
        lResult = RUV_HTTPCRecvServerFile(h, ulInfoId);
        RUV_HTTPCShutConnection(h, ulInfoId);
        if (h->ulDownStatus != OST_DISCONN || lResumes >= kMaxResumes) {
            break;
        }
        h->ulDownStatus = OST_NEEDRESUME;
        Progress(ulInfoId, OST_NEEDRESUME, h->ulServerFileSize, h->ulFilePos, 0);
        ++lResumes;
        TEV_LOG(ulInfoId, OST_PRINT_LOG,
                "[INFO ] RUV_HTTPCDownload: %d times resume download start.....\n", lResumes);
    }
    return lResult;
}

OST_UINT32 RUV_HTTPCGetStatus(OST_HHTTPC h) {
    return h == nullptr ? 0 : h->ulDownStatus;
}

OST_UINT32 RUV_HTTPCGetDownSpanTime(OST_HHTTPC h) {
    return h == nullptr ? 0 : static_cast<OST_UINT32>(h->ulTimeSpan);
}

OST_UINT32 RUV_HTTPCGetDownSize(OST_HHTTPC h) {
    return h == nullptr ? 0 : static_cast<OST_UINT32>(h->ulFilePos);
}

OST_INT32 RUV_HTTPClientDownFile(OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstCmdDownParam,
                                 OST_UPDATE_FILE_S *pstSdbUpdateFile) {
    using tevdown::OnRecord;
    static const tevdown::ClientSteps kSteps = {
        "RUV_HTTPClientDownFile: Invalid input args.",
        "RUV_HTTPClientDownFile: Entering 0.",
        "RUV_HTTPClientDownFile: Exiting 0.",
        TEV_ERR_HTTPC_NULL_ARG,
        TEV_ERR_HTTPC_RANGE_FAILED,
        tevdown::InitializeStep<OST_HHTTPC, RUV_HTTPCInitialize>,
        OnRecord<RUV_HTTPCSetParameters>::Call,
        OnRecord<RUV_HTTPCAddTask>::Call,
        OnRecord<RUV_HTTPCDownload>::Call,
        [](OST_VOID *pClient) -> const OST_INT8 * {
            return static_cast<OST_HHTTPC>(pClient)->szLocalFileName;
        },
        OnRecord<RUV_HTTPCDelTask>::Call,
        OnRecord<RUV_HTTPCGetStatus>::Call,
        OnRecord<RUV_HTTPCGetDownSpanTime>::Call,
        OnRecord<RUV_HTTPCGetDownSize>::Call,
        tevdown::CleanupStep<OST_HHTTPC, RUV_HTTPCCleanup>,
    };
    return tevdown::RunClient(kSteps, ulInfoId, pstCmdDownParam, pstSdbUpdateFile);
}

}  // extern "C"
