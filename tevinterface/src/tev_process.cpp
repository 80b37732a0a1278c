/*
 * Builds and tears down the workspace a host works through, and runs one command at a time against
 * the server over it. MarvokStartupInit allocates the records and applies the server, proxy and
 * product settings; RUV_ProcessDeviceCommandTransaction then connects, sets up the security
 * channel, exchanges the business message, releases the channel and closes the socket. Messages
 * pass through RUV_SendCmdAndRecvResponse, which uses the workspace's buffers, and the status
 * getters read the outcome from the command record. g_TevInitNum counts open workspaces, so that
 * the last MarvokCleanup can shut the socket library down.
 */
#include "tev_process.h"

#include "tev_base.h"
#include "tev_cryptintf.h"
#include "tev_compose.h"
#include "tev_deal.h"
#include "tev_netserv.h"
#include "tev_subfunc_param.h"

namespace {

// Allocates one record and zeroes it, so its pointers start as null and its socket as 0, which the
// rest of the code reads as "not there". On failure the error goes to *plRet; on success *plRet is
// not touched, so the caller has to preset it.
template <typename T>
T *AllocCleared(OST_UINT32 ulInfoId, const OST_INT8 *pcFailure, OST_INT32 *plRet) {
    auto *p = static_cast<T *>(TevMalloc(sizeof(T)));
    if (p == nullptr) {
        *plRet = TevError(ulInfoId, pcFailure, TEV_ERR_WORKSPACE_ALLOC);
        return nullptr;
    }
    (void)TevMemset(p, sizeof(T), 0, sizeof(T));
    return p;
}

}  // namespace

// Sets the process-wide print level. A value outside 0 to OST_PRINT_FUNC_TRACE returns 1 and keeps
// the old level; the cast to signed lets the lower bound catch negative values whatever type the
// enumeration has.
OST_INT32 RUV_PrintControl(OST_PRINT_LEVEL_E level) {
    if (static_cast<OST_INT32>(level) < 0 || static_cast<OST_INT32>(level) > OST_PRINT_FUNC_TRACE) {
        return 1;
    }
    g_TevPrintLevel = static_cast<OST_UINT32>(level);
    return 0;
}

// Returns 0 when there is no workspace, and also for one whose RUV_InitWorkspace stopped early,
// because the id is stored there as the last step.
OST_UINT32 RUV_GetInfoID(OST_HANDLE hWorkSpace) {
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    return pstWs == nullptr ? 0 : pstWs->ulInfoId;
}

// Reads the index from the update response record. A result of 0 can also mean that the workspace
// or its command record is missing.
OST_ULONG RUV_GetSdbActIndex(OST_HANDLE hWorkSpace) {
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    if (pstWs == nullptr || pstWs->pstDevCommand == nullptr) {
        return 0;
    }
    return pstWs->pstDevCommand->Rsp.stRspUpdateSdb.ulSdbActIndex;
}

OST_UINT32 RUV_GetAuthenticateStatus(OST_HANDLE hWorkSpace) {
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    if (pstWs == nullptr || pstWs->pstDevCommand == nullptr) {
        return 0;
    }
    // The record starts zeroed, so code 0 stands for "no answer yet" and has its own status. Codes
    // without a case, such as 404 or 500, count as a server error.
    switch (pstWs->pstDevCommand->Rsp.stRspUpdateSdb.ulResCode) {
        case 0:
            return OST_FIRST_STATUS;
        case 401:
            return OST_NOAUTH;
        case 410:
            return OST_AUTHGONE;
        case 420:
            return OST_NOUPDATE;
        case 200:
            return OST_NEEDUPDATE;
        default:
            return OST_SERVERERR;
    }
}

// Maps the protocol name to its number by its place in the table: "FTP" gives 1, "HTTP" 2 and
// "HTTPS" 3, in either letter case. Null or an unknown name gives 255. The order of the table is
// therefore part of the result and must not change.
OST_UINT8 RUV_ProtocolStr2Type(OST_INT8 *pcProtocol) {
    if (pcProtocol == nullptr) {
        return 255;
    }
    static constexpr const OST_INT8 *kProtocols[] = {"FTP", "HTTP", "HTTPS"};
    for (OST_UINT8 i = 0; i < 3; ++i) {
        if (TevStrICmp(pcProtocol, kProtocols[i]) == 0) {
            return static_cast<OST_UINT8>(i + 1);
        }
    }
    return 255;
}

// Allocates the workspace and its two records and points the message buffers into the common area.
// The handle is handed out as soon as the first allocation succeeds, so after a later failure the
// caller still holds a partly built workspace and has to pass it to RUV_DestroyWorkSpace, as
// MarvokStartupInit does.
OST_INT32 RUV_InitWorkspace(OST_UINT32 ulInfoId, OST_HANDLE *phWorkSpace) {
    TevTrace(ulInfoId, "RUV_InitWorkspace: Entering 0.");
    if (phWorkSpace == nullptr) {
        return TevError(ulInfoId, "RUV_InitWorkspace: Invalid args.", TEV_ERR_NULL_ARG);
    }
    OST_INT32 lRet = TEV_OK;
    auto *pstWs = AllocCleared<OST_LIBAPI_WORKSPACE_S>(
        ulInfoId, "RUV_InitWorkspace: Memory allocation failure!", &lRet);
    if (pstWs == nullptr) {
        return lRet;
    }
    *phWorkSpace = reinterpret_cast<OST_HANDLE>(pstWs);

    OST_LIB_APPLY_S *pstApply = AllocCleared<OST_LIB_APPLY_S>(
        ulInfoId, "RUV_InitWorkspace: LibApply Memory allocation failure!.", &lRet);
    if (pstApply == nullptr) {
        return lRet;
    }
    pstWs->pstLibApply = pstApply;
    pstApply->bBindLocal = OST_FALSE;
    pstApply->bUseProxy = OST_FALSE;
    /* The send and receive buffers share the first area: a request, once
     * sent, is overwritten by its response. */
    pstApply->pszSendBuff = pstApply->szCommonBuff;
    pstApply->pszRecvBuff = pstApply->szCommonBuff;
    // The text and crypt areas are separate slices of the same block, each starting at its own
    // offset. Offsets and sizes have to be changed together, or one area would run into the next.
    pstApply->pszTextBuff = pstApply->szCommonBuff + TEV_TEXT_BUFF_OFFSET;
    pstApply->pszCryptBuff = pstApply->szCommonBuff + TEV_CRYPT_BUFF_OFFSET;
    pstApply->ulSendSize = TEV_SEND_BUFF_SIZE;
    pstApply->ulRecvSize = TEV_RECV_BUFF_SIZE;
    pstApply->ulTextSize = TEV_TEXT_BUFF_SIZE;
    pstApply->ulCryptSize = TEV_CRYPT_BUFF_SIZE;

    OST_DEV_COMMAND_S *pstCmd = AllocCleared<OST_DEV_COMMAND_S>(
        ulInfoId, "RUV_InitWorkspace: DevCommand Memory allocation failure!.", &lRet);
    if (pstCmd == nullptr) {
        return lRet;
    }
    pstWs->pstDevCommand = pstCmd;
    pstWs->ulInfoId = ulInfoId;
    TevTrace(ulInfoId, "RUV_InitWorkspace: Exiting 0.");
    return TEV_OK;
}

// Frees the two records before the workspace, because the pointers to them are stored in it.
// Clearing the caller's handle turns a second call with the same variable into a no-op. The socket
// is not closed here; RUV_ProcessDeviceCommandTransaction closes its own before it returns.
OST_VOID RUV_DestroyWorkSpace(OST_UINT32 ulInfoId, OST_HANDLE *phWorkSpace) {
    TevTrace(ulInfoId, "RUV_DestroyWorkSpace: Entering 0.");
    if (phWorkSpace == nullptr || *phWorkSpace == 0) {
        return;
    }
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(*phWorkSpace);
    /* Wiped before release: the records hold credentials and the session key. */
    TevWipeAndFree(pstWs->pstLibApply, sizeof(*pstWs->pstLibApply));
    TevWipeAndFree(pstWs->pstDevCommand, sizeof(*pstWs->pstDevCommand));
    TevWipeAndFree(pstWs, sizeof(*pstWs));
    *phWorkSpace = 0;
    TevTrace(ulInfoId, "RUV_DestroyWorkSpace: Exiting 0.");
}

// Starts the socket library if needed, then checks and stores the settings in the order server,
// proxy, product; the first failure ends the sequence and its code is returned. The workspace must
// already exist, and freeing it after a failure is left to the caller.
OST_INT32 RUV_InitLibApplyInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                               OST_PRODUCT_PARAM_S *pstProductParam,
                               OST_SERVER_PARAM_S *pstServerParam,
                               OST_PROXY_PARAM_S *pstProxyParam) {
    TevTrace(ulInfoId, "RUV_InitLibApplyInfo: Entering 0.");
    // The socket library is started once per process, not per workspace: while the count is 1,
    // later calls skip the start. The count is set only after success, so a failed start is tried
    // again by the next call.
    if (g_SocketInitNum == 0) {
        if (TevSocketStartup() != 0) {
            return TevError(ulInfoId, "RUV_InitLibApplyInfo: WinSocket Init failed!",
                            TEV_ERR_SOCKET_START);
        }
        g_SocketInitNum = 1;
    }
    TevTaskDelay(1);
    OST_INT32 lRet = RUV_CheckAndSetServerInfo(hWorkSpace, ulInfoId, pstServerParam);
    if (lRet != TEV_OK) {
        return lRet;
    }
    // The proxy is optional. Without one, bUseProxy keeps the OST_FALSE from RUV_InitWorkspace and
    // the connection goes straight to the server.
    if (pstProxyParam != nullptr) {
        lRet = RUV_CheckAndSetProxyInfo(hWorkSpace, ulInfoId, pstProxyParam);
        if (lRet != TEV_OK) {
            return lRet;
        }
    }
    lRet = RUV_CheckAndSetProductInfo(hWorkSpace, ulInfoId, pstProductParam);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TevTrace(ulInfoId, "RUV_InitLibApplyInfo: Exiting 0.");
    return TEV_OK;
}

// Entry point that gives the host a ready workspace. It needs the library to be registered
// (g_uiTevLibInitFlag at 1) and the server and product parameters to be present; the proxy may be
// null. On success the host owns the handle and gives it back through MarvokCleanup.
OST_INT32 MarvokStartupInit(OST_SERVER_PARAM_S *pstServerParam, OST_PROXY_PARAM_S *pstProxyParam,
                            OST_PRODUCT_PARAM_S *pstProductParam, OST_UINT32 ulInfoId,
                            OST_HANDLE *phWorkSpace) {
    if (g_uiTevLibInitFlag != 1) {
        return TEV_ERR_NOT_REGISTERED;
    }
    TevTrace(ulInfoId, "MarvokStartupInit: Entering 0.");
    if (phWorkSpace == nullptr) {
        return TevError(ulInfoId, "MarvokStartupInit: Invalid workspace handle.", TEV_ERR_NULL_ARG);
    }
    if (pstServerParam == nullptr) {
        return TevError(ulInfoId, "MarvokStartupInit: Invalid ServerParam args.", TEV_ERR_NULL_ARG);
    }
    if (pstProductParam == nullptr) {
        return TevError(ulInfoId, "MarvokStartupInit: Invalid product info args.",
                        TEV_ERR_NULL_ARG);
    }
    TevInfo(ulInfoId, "TEV_CBB LibInit Starting......");
    *phWorkSpace = 0;
    // The work is done on a local handle, so the host's variable stays 0 until the workspace is
    // complete and a half-built one is not seen outside.
    OST_HANDLE hWorkSpace = 0;
    OST_INT32 lRet = RUV_InitWorkspace(ulInfoId, &hWorkSpace);
    if (lRet == TEV_OK) {
        lRet = RUV_InitLibApplyInfo(hWorkSpace, ulInfoId, pstProductParam, pstServerParam,
                                    pstProxyParam);
    }
    // Covers both steps above. If the very first allocation failed, the handle is still 0 and the
    // destroy call returns at once.
    if (lRet != TEV_OK) {
        RUV_DestroyWorkSpace(ulInfoId, &hWorkSpace);
        return lRet;
    }
    // Counted only after full success, so that the number matches the workspaces MarvokCleanup
    // will be asked to close.
    ++g_TevInitNum;
    *phWorkSpace = hWorkSpace;
    TevInfo(ulInfoId, "TEV_CBB LibInit Success......");
    TevTrace(ulInfoId, "MarvokStartupInit: Exiting 0.");
    return TEV_OK;
}

// Closes one workspace and, with the last one, the process-wide resources. A null or zero handle,
// or an unregistered library, makes it return without touching the counters.
OST_VOID MarvokCleanup(OST_HANDLE *phWorkSpace) {
    if (phWorkSpace == nullptr || *phWorkSpace == 0 || g_uiTevLibInitFlag != 1) {
        return;
    }
    // Fetched before the workspace is freed, because the log lines at the end still need the id.
    OST_UINT32 ulInfoId = RUV_GetInfoID(*phWorkSpace);
    TevTrace(ulInfoId, "MarvokCleanup: Entering 0.");
    if (g_TevInitNum > 0) {
        RUV_DestroyWorkSpace(ulInfoId, phWorkSpace);
        --g_TevInitNum;
    }
    // With two workspaces open, the first cleanup lowers the count from 2 to 1 and skips this
    // block; the second reaches 0, stops the socket library and clears the cache.
    if (g_TevInitNum == 0) {
        while (g_SocketInitNum > 0) {
            TevSocketCleanup();
            --g_SocketInitNum;
        }
        VELAPIClearCache();
    }
    TevForgetReleaseCpu();
    // The release threshold read by RUV_MD5DigestFile goes back to its default here, whether or
    // not other workspaces are still open.
    g_lReadFileByte = TEV_READ_FILE_BYTE_DEFAULT;
    TevInfo(ulInfoId, "TEV_CBB Cleanup Success......");
    TevTrace(ulInfoId, "MarvokCleanup: Exiting 0.");
}

// Connects to the configured server, binding a local address or going through the proxy only when
// the settings ask for it. A null pointer passed to RUV_TcpConnect means that the option is not
// used.
OST_INT32 RUV_RequestSetupTcpChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId) {
    TevTrace(ulInfoId, "RUV_RequestSetupTcpChannel: Entering 0.");
    OST_LIB_APPLY_S *pstApply = TevLibApply(hWorkSpace);
    if (pstApply == nullptr) {
        return TevError(ulInfoId, "RUV_RequestSetupTcpChannel: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    static constexpr OST_INT8 kPrefix[] = "RUV_RequestSetupTcpChannel: ";
    OST_CONN_ADDR_S *pstLocal = nullptr;
    if (pstApply->bBindLocal) {
        pstLocal = &pstApply->stLocal;
        TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] %s The local address(%s: %d) need bind !.\n",
                kPrefix, reinterpret_cast<const OST_INT8 *>(pstLocal->szIpAdress),
                static_cast<OST_INT32>(pstLocal->usPort));
    }
    OST_PROXY_S *pstProxy = nullptr;
    if (pstApply->bUseProxy) {
        pstProxy = &pstApply->stProxy;
        TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] %s The proxy address(%s: %d) need use !.\n",
                kPrefix, reinterpret_cast<const OST_INT8 *>(pstProxy->stProxyAddr.szIpAdress),
                static_cast<OST_INT32>(pstProxy->stProxyAddr.usPort));
    }
    const auto *pcServer = reinterpret_cast<const OST_INT8 *>(pstApply->stServer.szIpAdress);
    OST_ULONG ulSocket = 0;
    OST_INT32 lRet = RUV_TcpConnect(ulInfoId, pstLocal, &pstApply->stServer, pstProxy, &ulSocket,
                                    pstApply->usVrfIndex);
    if (lRet != TEV_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] %s Connect the http server(%s: %d, vrf: %u) failed !.\n", kPrefix,
                pcServer, static_cast<OST_INT32>(pstApply->stServer.usPort),
                static_cast<OST_UINT32>(pstApply->usVrfIndex));
        return lRet;
    }
    TEV_LOG(ulInfoId, OST_PRINT_TRACE,
            "[TRACE] %s Connect the http server(%s: %d) sucessfully(vrf:%u) !.\n", kPrefix,
            pcServer, static_cast<OST_INT32>(pstApply->stServer.usPort),
            static_cast<OST_UINT32>(pstApply->usVrfIndex));
    // Stored only once the connection stands. After a failed connect the field keeps its former
    // value, which is 0 after initialisation or after a shutdown.
    pstApply->ulSocket = ulSocket;
    TevTrace(ulInfoId, "RUV_RequestSetupTcpChannel: Exiting 0.");
    return TEV_OK;
}

// Closes the socket and sets the field to 0, which marks the channel as closed; a repeated call
// therefore does nothing.
OST_VOID RUV_RequestShutdownTcpChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId) {
    TevTrace(ulInfoId, "RUV_RequestShutdownTcpChannel: Entering 0.");
    OST_LIB_APPLY_S *pstApply = TevLibApply(hWorkSpace);
    if (pstApply == nullptr || pstApply->ulSocket == 0) {
        return;
    }
    (void)TevTcpClose(pstApply->ulSocket);
    pstApply->ulSocket = 0;
    TevInfo(ulInfoId, "RUV_RequestShutdownTcpChannel: socket close OK.");
    TevTrace(ulInfoId, "RUV_RequestShutdownTcpChannel: Exiting 0.");
}

// Receives one HTTP response and leaves only its body in the buffer. *pulRecvBuffSize is the
// capacity on entry and the number of body bytes on success; after an error it is unchanged. The
// capacity must be at least 2, one byte for the body and one for the closing zero.
OST_INT32 RUV_RecieveResponseMessage(OST_UINT32 ulInfoId, OST_SOCKET ulSocket,
                                     OST_INT8 *pszRecvBuff, OST_UINT32 *pulRecvBuffSize) {
    TevTrace(ulInfoId, "RUV_RecieveResponseMessage: Entering 0.");
    if (pszRecvBuff == nullptr || pulRecvBuffSize == nullptr || *pulRecvBuffSize < 2) {
        return TevError(ulInfoId, "RUV_RecieveResponseMessage: Invalid args.", TEV_ERR_NULL_ARG);
    }
    OST_UINT32 ulSize = *pulRecvBuffSize;
    OST_UINT32 ulHeaderLen = 0;
    OST_INT32 lRet = RUV_GetResponseHeader(ulInfoId, ulSocket, pszRecvBuff, ulSize, &ulHeaderLen);
    if (lRet != TEV_OK) {
        return lRet;
    }
    OST_UINT32 ulStatus = 0;
    OST_ULONG ulContentLen = 0;
    if (RUV_ParseResponseHeader(pszRecvBuff, ulHeaderLen, &ulStatus, &ulContentLen) != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %s>\n",
                "RUV_RecieveResponseMessage: ResponseHeader error", pszRecvBuff);
        return TEV_ERR_HTTP_HEADER;
    }
    if (ulStatus != 200) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <status :%d>\n",
                "RUV_RecieveResponseMessage: server_status is not 200",
                static_cast<OST_INT32>(ulStatus));
        // The HTTP status travels in the low 16 bits of the error code: a 404 sets them to 0x194,
        // so a caller can recover it.
        return static_cast<OST_INT32>(TEV_ERR_HTTP_BASE | (ulStatus & 0xFFFFu));
    }
    // A body as long as the buffer would leave no room for the closing zero: with 1000 bytes, a
    // content length of 999 passes and 1000 is refused.
    if (ulContentLen >= ulSize) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <content-length :%d>\n",
                "RUV_RecieveResponseMessage: content-length too long",
                static_cast<OST_INT32>(ulContentLen));
        return TEV_ERR_HTTP_BODY_TOO_LONG;
    }
    (void)TevMemset(pszRecvBuff, ulSize, 0, ulSize);
    /* One byte always stays zero behind the body. */
    OST_UINT32 ulReceived = 0;
    // Collects the body piece by piece. With 1000 bytes of buffer and a content length of 900, a
    // first receive of 500 leaves room for 499 more, and another 400 ends the loop at 900. A
    // result below 1 before that fails the whole response.
    do {
        OST_INT32 lGot = TevTcpRecv(ulSocket, pszRecvBuff + ulReceived, ulSize - 1 - ulReceived);
        if (lGot < 1) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                    "RUV_RecieveResponseMessage: recv body failed", lGot);
            return TEV_ERR_RECV;
        }
        ulReceived += static_cast<OST_UINT32>(lGot);
    } while (ulReceived < ulContentLen && ulReceived < ulSize - 1);
    *pulRecvBuffSize = ulReceived;
    TevTrace(ulInfoId, "RUV_RecieveResponseMessage: Exiting 0.");
    return TEV_OK;
}

// Runs one full exchange on the open socket: compose, send, receive, interpret. The first step
// that fails ends it and its error is returned. The socket stays open in either case, since
// several messages share one connection.
OST_INT32 RUV_SendCmdAndRecvResponse(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                     OST_MSGTYPE_E enMsgType) {
    TevTrace(ulInfoId, "RUV_SendCmdAndRecvResponse: Entering 0.");
    OST_LIB_APPLY_S *pstApply = TevLibApply(hWorkSpace);
    if (pstApply == nullptr) {
        return TevError(ulInfoId, "RUV_SendCmdAndRecvResponse: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    OST_INT8 *pcBuff = pstApply->pszSendBuff;
    (void)TevMemset(pcBuff, pstApply->ulSendSize, 0, pstApply->ulSendSize);
    // Goes in as the buffer's capacity and comes back as the length of the composed message, which
    // is what gets sent.
    OST_UINT32 ulLen = pstApply->ulSendSize;
    OST_INT32 lRet = RUV_ComposeSendMessage(hWorkSpace, ulInfoId, enMsgType, pcBuff, &ulLen);
    if (lRet != TEV_OK) {
        return lRet;
    }
    lRet = TevTcpSend(pstApply->ulSocket, pcBuff, ulLen);
    if (lRet != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                "RUV_SendCmdAndRecvResponse: Send message failed", lRet);
        return TEV_ERR_SEND;
    }
    /* This also wipes the request just sent. */
    (void)TevMemset(pstApply->pszRecvBuff, pstApply->ulRecvSize, 0, pstApply->ulRecvSize);
    OST_UINT32 ulBodyLen = pstApply->ulRecvSize;
    lRet =
        RUV_RecieveResponseMessage(ulInfoId, pstApply->ulSocket, pstApply->pszRecvBuff, &ulBodyLen);
    if (lRet != TEV_OK) {
        return lRet;
    }
    lRet = RUV_DealwithResponseMessage(hWorkSpace, ulInfoId, enMsgType, pstApply->pszRecvBuff,
                                       ulBodyLen);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TevTrace(ulInfoId, "RUV_SendCmdAndRecvResponse: Exiting 0.");
    return TEV_OK;
}

// The first exchange on a new connection. The TCP channel must be up, because the message goes out
// on the socket stored in the workspace.
OST_INT32 RUV_RequestSetupSecurityChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId) {
    TevTrace(ulInfoId, "RUV_RequestSetupSecurityChannel: Entering 0.");
    if (TevLibApply(hWorkSpace) == nullptr) {
        return TevError(ulInfoId, "RUV_RequestSetupSecurityChannel: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    OST_INT32 lRet = RUV_SendCmdAndRecvResponse(hWorkSpace, ulInfoId, OST_MSGTYPE_GETSECCODE);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TevTrace(ulInfoId, "RUV_RequestSetupSecurityChannel: Exiting 0.");
    return TEV_OK;
}

// Counterpart of the setup exchange. It uses the same connection, so it has to run before the TCP
// channel is shut down.
OST_INT32 RUV_RequestReleaseSecurityChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId) {
    TevTrace(ulInfoId, "RUV_RequestReleaseSecurityChannel: Entering 0.");
    if (TevLibApply(hWorkSpace) == nullptr) {
        return TevError(ulInfoId, "RUV_RequestReleaseSecurityChannel: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    OST_INT32 lRet = RUV_SendCmdAndRecvResponse(hWorkSpace, ulInfoId, OST_MSGTYPE_RELSESRSR);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TevTrace(ulInfoId, "RUV_RequestReleaseSecurityChannel: Exiting 0.");
    return TEV_OK;
}

// Wraps the business message between setting up and releasing the security channel. The caller
// gets the result of the business exchange, or the setup's error if it never came to that.
OST_INT32 RUV_ProcessAuthenticationTransaction(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                               OST_MSGTYPE_E enMsgType) {
    TevTrace(ulInfoId, "RUV_ProcessAuthenticationTransaction: Entering 0.");
    OST_INT32 lRet = RUV_RequestSetupSecurityChannel(hWorkSpace, ulInfoId);
    // No release follows a failed setup, as there is no channel to give back.
    if (lRet != TEV_OK) {
        return TevError(ulInfoId, "RUV_RequestSetupSecurityChannel: Setup Security Channel failed.",
                        lRet);
    }
    lRet = RUV_SendCmdAndRecvResponse(hWorkSpace, ulInfoId, enMsgType);
    /* The release runs whatever the business exchange gave, and does not
     * change its result. */
    if (RUV_RequestReleaseSecurityChannel(hWorkSpace, ulInfoId) != TEV_OK) {
        (void)TevError(ulInfoId,
                       "RUV_RequestReleaseSecurityChannel: Release Security Channel failed.", 0);
    }
    if (lRet == TEV_OK) {
        TevTrace(ulInfoId, "RUV_ProcessAuthenticationTransaction: Exiting 0.");
    }
    return lRet;
}

// Runs one device command from connect to close. Once the connection stands, the shutdown is
// reached whatever the transaction returned, and as it returns nothing itself, the transaction's
// result is kept. A failed connect returns directly, with no socket to close.
OST_INT32 RUV_ProcessDeviceCommandTransaction(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                              OST_MSGTYPE_E enMsgType) {
    TevTrace(ulInfoId, "RUV_ProcessDeviceCommandTransaction: Entering 0.");
    if (TevLibApply(hWorkSpace) == nullptr) {
        return TevError(ulInfoId, "RUV_ProcessDeviceCommandTransaction: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    OST_INT32 lRet = RUV_RequestSetupTcpChannel(hWorkSpace, ulInfoId);
    if (lRet != TEV_OK) {
        return lRet;
    }
    lRet = RUV_ProcessAuthenticationTransaction(hWorkSpace, ulInfoId, enMsgType);
    RUV_RequestShutdownTcpChannel(hWorkSpace, ulInfoId);
    if (lRet == TEV_OK) {
        TevTrace(ulInfoId, "RUV_ProcessDeviceCommandTransaction: Exiting 0.");
    }
    return lRet;
}
