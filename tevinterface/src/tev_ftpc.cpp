/*
 * FTP download client. Its results are the FTP family of sdbupdate_errors.h.
 */
#include "tev_ftpc.h"

#include "tev_base.h"
#include "tev_fsinfo.h"
#include "tev_localfile.h"
#include "tev_netserv.h"
#include "tev_utils.h"

namespace {

/* A reply of more lines than this is treated like an over-long one, so a
 * server cannot keep the client reading continuation lines for ever. */
constexpr int kMaxReplyLines = 256;

using tevdown::Progress;

/* True when a data connection's first bytes are a server reply line
 * ("220 ready", "421-..."): the connection leads to a control port, not to
 * the file. */
bool IsReplyLine(const OST_INT8 *p, OST_UINT32 n) {
    if (n < 6 || p[0] < '1' || p[0] > '5' || !RUV_Isdigit(static_cast<OST_UINT8>(p[1])) ||
        !RUV_Isdigit(static_cast<OST_UINT8>(p[2])) || (p[3] != ' ' && p[3] != '-')) {
        return false;
    }
    for (OST_UINT32 i = 4; i + 1 < n; ++i) {
        if (p[i] == '\r' && p[i + 1] == '\n') {
            return true;
        }
        if (p[i] < ' ' || p[i] > '~') {
            return false;
        }
    }
    return false;
}

/* One line of the control connection, a byte per receive so that the next
 * reply stays in the socket; the host's pause and the reply's deadline are
 * checked between two bytes. */
OST_INT32 ReadLine(OST_UINT32 ulInfoId, OST_UINT32 ulSocket, OST_INT8 *pszRecvBuff,
                   OST_UINT32 ulBuffSize, const tevdown::Wait &stWait) {
    TevMemset(pszRecvBuff, ulBuffSize, 0, ulBuffSize);
    for (OST_UINT32 ulLen = 0; ulLen + 1 < ulBuffSize;) {
        if (stWait.Paused()) {
            return TEV_ERR_FTP_PAUSED;
        }
        if (stWait.Expired()) {
            return TevError(ulInfoId, "RUV_FTPCRecvOneLine: no whole reply in time",
                            static_cast<OST_INT32>(TEV_ERR_FTP_RECV));
        }
        const OST_INT32 n = TevTcpRecv(ulSocket, pszRecvBuff + ulLen, 1);
        if (n < 1) {
            if (stWait.Paused()) {
                return TEV_ERR_FTP_PAUSED;
            }
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                    "RUV_FTPCRecvOneLine: recv one line failed", n);
            return TEV_ERR_FTP_RECV;
        }
        ++ulLen;
        if (ulLen >= 2 && pszRecvBuff[ulLen - 2] == '\r' && pszRecvBuff[ulLen - 1] == '\n') {
            pszRecvBuff[ulLen] = '\0';
            return TEV_OK;
        }
    }
    return TEV_ERR_FTP_LINE_TOO_LONG;
}

/* One command of the sequence and the reply it must get. */
struct Step {
    const OST_INT8 *pszCmd;
    const OST_INT8 *pszSendFailed;
    const OST_INT8 *pszRecvFailed;
    const OST_INT8 *pszBadStatus;
    const OST_INT8 *pszOkay; /* null: nothing logged */
    // RunStep accepts either value, so a command with a single good reply names the same code in
    // both fields.
    OST_UINT32 ulAccept1;
    OST_UINT32 ulAccept2;
};

// Runs one command and its reply for every command but REST, whose refusal has to change the
// resume state and is handled in SetFilePos. On success the last reply line is still in
// h->szCommonBuff, where the SIZE and PASV callers parse it; another command sent before that
// would overwrite it.
OST_INT32 RunStep(OST_HFTPC h, OST_UINT32 ulInfoId, const Step &step, OST_INT8 *pszParam) {
    OST_INT32 lResult =
        RUV_FTPCSendCommand(h, ulInfoId, const_cast<OST_INT8 *>(step.pszCmd), pszParam);
    if (lResult != TEV_OK) {
        return TevError(ulInfoId, step.pszSendFailed, lResult);
    }
    OST_UINT32 ulStatus = 0;
    lResult = RUV_FTPCRecvAnswer(h, ulInfoId, &ulStatus);
    // RecvAnswer has already reported the pause through Paused, so it is passed on without an
    // error line.
    if (lResult == TEV_ERR_FTP_PAUSED) {
        return lResult;
    }
    if (lResult != TEV_OK) {
        return TevError(ulInfoId, step.pszRecvFailed, lResult);
    }
    if (ulStatus != step.ulAccept1 && ulStatus != step.ulAccept2) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <status :%d>\n", step.pszBadStatus,
                static_cast<int>(ulStatus));
        // The server's code travels in the low 16 bits: a 550 reply (0x226) comes back as
        // 0x150226.
        return TEV_ERR_FTP_REPLY | static_cast<OST_INT32>(ulStatus & 0xFFFF);
    }
    if (step.pszOkay != nullptr) {
        TevInfo(ulInfoId, step.pszOkay);
    }
    return TEV_OK;
}

}  // namespace

extern "C" {

OST_INT32 RUV_FTPCInitialize(OST_UINT32 ulInfoId, OST_HFTPC *phFtpcId) {
    TevTrace(ulInfoId, "RUV_FTPCInitialize: Entering 0.");
    if (phFtpcId == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCInitialize: Invalid pFtpcId!",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_HANDLE));
    }
    auto *h = static_cast<OST_HFTPC>(TevMalloc(sizeof(TEV_FTP_CLIENT_S)));
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCInitialize: Memory allocation failure!",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NO_MEMORY));
    }
    TevClear(h, sizeof(*h));
    h->stTask.pucBlock = reinterpret_cast<OST_UINT8 *>(h->szCommonBuff);
    h->stTask.ulBlockSize = TEV_FTPC_BUFF_SIZE;
    *phFtpcId = h;
    TevTrace(ulInfoId, "RUV_FTPCInitialize: Exiting 0.");
    return TEV_OK;
}

OST_VOID RUV_FTPCCleanup(OST_UINT32 ulInfoId, OST_HFTPC *phFtpcId) {
    (void)ulInfoId;
    if (phFtpcId != nullptr && *phFtpcId != nullptr) {
        /* The record holds the login password, and its buffer the PASS line. */
        TevWipeAndFree(*phFtpcId, sizeof(TEV_FTP_CLIENT_S));
        *phFtpcId = nullptr;
    }
}

// Stores the port and the resolved address in the record. Both the control and the data connection
// are later made to this one address, so the name is looked up once per task and not again on a
// resume.
OST_INT32 RUV_FTPCSetServerAddr(OST_HFTPC h, OST_UINT32 ulInfoId, OST_INT8 *pcServerAddr,
                                OST_USHORT usServerPort) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCSetServerAddr: Invalid FtpId.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_HANDLE));
    }
    if (usServerPort == 0) {
        return TevError(ulInfoId, "RUV_FTPCSetServerAddr: Invalid Server Port.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NO_PORT));
    }
    if (pcServerAddr == nullptr || pcServerAddr[0] == '\0') {
        return TevError(ulInfoId, "RUV_FTPCSetServerAddr: Invalid Ftp Server Adress.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NO_SERVER));
    }
    h->usServerPort = usServerPort;
    // The size passed is one less than the buffer, which keeps its last byte, zeroed by
    // Initialize, free for the terminator.
    if (TevGetIpAddr(ulInfoId, pcServerAddr, h->szServerIp, sizeof(h->szServerIp) - 1) != 0) {
        return TevError(ulInfoId, "RUV_FTPCSetServerAddr: Get Ip failed!.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_RESOLVE));
    }
    return TEV_OK;
}

// Takes over connection settings and login, then resolves the server. It has to run before
// RUV_FTPCDownload, which reads all of these from the record.
OST_INT32 RUV_FTPCSetParameters(OST_HFTPC h, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCSetParameters: Invalid FtpId.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_HANDLE));
    }
    if (pstParam == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCSetParameters: Invalid download Parameters.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_ARG));
    }
    // The local address and proxy are kept as pointers to the caller's records and used again for
    // every connection, resumes included, so they must stay valid until the download has ended.
    // User name and password are copied.
    h->pstLocal = pstParam->pstLocal;
    h->pstProxy = pstParam->pstProxy;
    h->usVrfIndex = pstParam->usVrfIndex;
    // A missing name or password becomes an empty string, which SendCommand turns into a bare
    // "USER" or "PASS" line.
    const OST_INT8 *pszUser = pstParam->pszUserName != nullptr ? pstParam->pszUserName : "";
    const OST_INT8 *pszPass = pstParam->pszUserPass != nullptr ? pstParam->pszUserPass : "";
    const OST_UINT32 ulUserLen = TevBoundedLen(pszUser, TEV_FTPC_NAME_SIZE);
    const OST_UINT32 ulPassLen = TevBoundedLen(pszPass, TEV_FTPC_NAME_SIZE);
    // A length equal to the limit means no terminator was found within it. Such a name is refused,
    // because a shortened one would only fail later as a wrong login.
    if (ulUserLen >= TEV_FTPC_NAME_SIZE || ulPassLen >= TEV_FTPC_NAME_SIZE) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] RUV_FTPCSetParameters: user name or pass length is large.\n");
        return TEV_ERR_FTP_NULL_HANDLE;
    }
    TevStrNCpy(h->szUserName, TEV_FTPC_NAME_SIZE, pszUser, ulUserLen);
    TevStrNCpy(h->szPassword, TEV_FTPC_NAME_SIZE, pszPass, ulPassLen);
    return RUV_FTPCSetServerAddr(h, ulInfoId, pstParam->pszServerAddr, pstParam->usServerPort);
}

OST_INT32 RUV_FTPCAddTask(OST_HFTPC h, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam) {
    TevTrace(ulInfoId, "RUV_FTPCAddTask: Entering 0.");
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCAddTask: Invalid args.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_HANDLE));
    }
    if (pstParam == nullptr || pstParam->pszRemoteFilePath == nullptr ||
        pstParam->pszLocalFileName == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCAddTask: Invalid args.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_ARG));
    }
    const OST_UINT32 ulRemoteLen = TevBoundedLen(pstParam->pszRemoteFilePath, TEV_FTPC_PATH_SIZE);
    const OST_UINT32 ulLocalLen = TevBoundedLen(pstParam->pszLocalFileName, TEV_LOCAL_PATH_SIZE);
    /* The path goes into SIZE and RETR lines: a line break in it would
     * start a command of the server's choosing. */
    if (ulRemoteLen == TEV_FTPC_PATH_SIZE || ulLocalLen == 0 || ulLocalLen == TEV_LOCAL_PATH_SIZE ||
        TevHasControlByte(pstParam->pszRemoteFilePath)) {
        return TevError(ulInfoId, "RUV_FTPCAddTask: Invalid args.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_ARG));
    }
    TevStrNCpy(h->szRemoteFileName, TEV_FTPC_PATH_SIZE, pstParam->pszRemoteFilePath, ulRemoteLen);
    const OST_INT32 lResult =
        tevdown::AddTask(tevdown::g_stFtpSteps, &h->stTask, ulInfoId, pstParam);
    if (lResult != TEV_OK) {
        return lResult;
    }
    h->bIsconnected = OST_FALSE;
    TevTrace(ulInfoId, "RUV_FTPCAddTask: Exiting 0.");
    return TEV_OK;
}

OST_VOID RUV_FTPCDelTask(OST_HFTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s\n", "RUV_FTPCDelTask: Invalid FtpId.");
        return;
    }
    tevdown::DelTask(tevdown::g_stFtpSteps, &h->stTask, ulInfoId);
    h->szRemoteFileName[0] = '\0';
}

OST_INT32 RUV_FTPCVerifyLocalFile(OST_HFTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCVerifyLocalFile: Invalid hFtpcId.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_HANDLE));
    }
    return tevdown::VerifyLocalFile(tevdown::g_stFtpSteps, &h->stTask, ulInfoId);
}

// Builds "NAME param" or, for an empty parameter, "NAME" alone, ends it with CR LF and sends it on
// the control connection. A control byte in the parameter is refused because a line break would
// end the command early and turn the rest into another one.
OST_INT32 RUV_FTPCSendCommand(OST_HFTPC h, OST_UINT32 ulInfoId, OST_INT8 *pCmdName,
                              OST_INT8 *pCmdParam) {
    if (pCmdName == nullptr || pCmdParam == nullptr || TevHasControlByte(pCmdParam)) {
        return TevError(ulInfoId, "RUV_FTPCSendCommand: Invalid Cmd parameters.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_ARG));
    }
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCSendCommand: Invalid hFtpcId.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_HANDLE));
    }
    OST_INT8 *pszBuf = h->szCommonBuff;
    // Commands and replies share this buffer, so the previous reply is gone from here on. Values
    // needed from it have to be read out before the next command.
    TevMemset(pszBuf, TEV_FTPC_BUFF_SIZE, 0, TEV_FTPC_BUFF_SIZE);
    const OST_INT32 lLen =
        pCmdParam[0] != '\0'
            ? TevSprintf(pszBuf, TEV_FTPC_BUFF_SIZE, "%s %s\r\n", pCmdName, pCmdParam)
            : TevSprintf(pszBuf, TEV_FTPC_BUFF_SIZE, "%s\r\n", pCmdName);
    if (lLen <= 0) {
        return TevError(ulInfoId, "RUV_FTPCSendCommand: Invalid Cmd parameters.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_ARG));
    }
    const OST_INT32 lErr = TevTcpSend(h->sockCtrlChan, pszBuf, static_cast<OST_ULONG>(lLen));
    if (lErr != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                "RUV_FTPCSendCommand: Send command failed", lErr);
        return TEV_ERR_FTP_SEND;
    }
    return TEV_OK;
}

OST_INT32 RUV_FTPCRecvOneLine(OST_UINT32 ulInfoId, OST_UINT32 ulSocket, OST_INT8 *pszRecvBuff,
                              OST_UINT32 ulBuffSize) {
    return ReadLine(ulInfoId, ulSocket, pszRecvBuff, ulBuffSize, tevdown::Wait(ulInfoId, 0));
}

OST_INT32 RUV_FTPCRecvAnswer(OST_HFTPC h, OST_UINT32 ulInfoId, OST_UINT32 *pulStatus) {
    /* A reply ends with the line whose fourth character is a space; "220-"
     * continuation lines and any other lines before it are skipped. The
     * whole reply has one deadline, however its lines trickle in. */
    const tevdown::Wait stWait(ulInfoId, 0);
    for (int lLines = 0; lLines < kMaxReplyLines; ++lLines) {
        const OST_INT32 lResult = ReadLine(ulInfoId, static_cast<OST_UINT32>(h->sockCtrlChan),
                                           h->szCommonBuff, TEV_FTPC_BUFF_SIZE, stWait);
        if (lResult == TEV_ERR_FTP_PAUSED) {
            return tevdown::Paused(tevdown::g_stFtpSteps, &h->stTask, ulInfoId);
        }
        if (lResult != TEV_OK) {
            return lResult;
        }
        const OST_INT8 *pszLine = h->szCommonBuff;
        if (pszLine[0] != '\0' && pszLine[1] != '\0' && pszLine[2] != '\0' && pszLine[3] == ' ') {
            OST_INT8 szCode[4] = {pszLine[0], pszLine[1], pszLine[2], '\0'};
            *pulStatus = static_cast<OST_UINT32>(RUV_Atoi(szCode));
            return TEV_OK;
        }
    }
    return TEV_ERR_FTP_LINE_TOO_LONG;
}

// 331 asks for a password and 230 means already logged in; the password step follows either one.
OST_INT32 RUV_FTPCVerifyUserName(OST_HFTPC h, OST_UINT32 ulInfoId) {
    static const Step kUser = {"USER",
                               "RUV_FTPCVerifyUserName: Send USER_CMD Failed!.",
                               "RUV_FTPCVerifyUserName: Recv USER_CMD Answer Failed!.",
                               "RUV_FTPCVerifyUserName: USER_CMD status is not 331/230",
                               "RUV_FTPCVerifyUserName: USER Command okay!.",
                               331,
                               230};
    return RunStep(h, ulInfoId, kUser, h->szUserName);
}

OST_INT32 RUV_FTPCVerifyPassword(OST_HFTPC h, OST_UINT32 ulInfoId) {
    /* Sent even after a 230 to USER: only a 230 to PASS counts as a login. */
    static const Step kPass = {"PASS",
                               "RUV_FTPCVerifyPassword: Send PASS_CMD Failed!.",
                               "RUV_FTPCVerifyPassword: Recv PASS_CMD Answer Failed!.",
                               "RUV_FTPCVerifyPassword: PASS_CMD status is not 230",
                               "RUV_FTPCVerifyPassword: PASS Command okay!.",
                               230,
                               230};
    return RunStep(h, ulInfoId, kPass, h->szPassword);
}

OST_INT32 RUV_FTPCLoginServer(OST_HFTPC h, OST_UINT32 ulInfoId) {
    OST_CONN_ADDR_S stPeer;
    TevMemset(&stPeer, sizeof(stPeer), 0, sizeof(stPeer));
    stPeer.usPort = h->usServerPort;
    TevStrCpy(reinterpret_cast<OST_INT8 *>(stPeer.szIpAdress), sizeof(stPeer.szIpAdress),
              h->szServerIp);
    OST_ULONG ulSocket = 0;
    OST_INT32 lResult =
        RUV_TcpConnect(ulInfoId, h->pstLocal, &stPeer, h->pstProxy, &ulSocket, h->usVrfIndex);
    if (lResult != TEV_OK) {
        h->stTask.ulDownStatus = OST_TIMEOUT;
        Progress(ulInfoId, OST_TIMEOUT, 0, 0, 0);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s(vrf:%u)\n",
                "RUV_FTPCLoginServer: Setup ftp_ctrl_link Failed!",
                static_cast<unsigned>(h->usVrfIndex));
        return TEV_ERR_FTP_CTRL_CONNECT | (lResult & 0xFFFF);
    }
    TEV_LOG(ulInfoId, OST_PRINT_TRACE,
            "[TRACE] RUV_FTPCLoginServer: Setup ftp_ctrl_link sucessfully!(vrf:%u)\n",
            static_cast<unsigned>(h->usVrfIndex));
    h->sockCtrlChan = ulSocket;
    h->bIsconnected = OST_TRUE;

    OST_UINT32 ulStatus = 0;
    lResult = RUV_FTPCRecvAnswer(h, ulInfoId, &ulStatus);
    if (lResult == TEV_ERR_FTP_PAUSED) {
        /* the pause is logged where it was noticed */
    } else if (lResult != TEV_OK) {
        TevError(ulInfoId, "RUV_FTPCLoginServer: Receive ftp welcome failed!.", 0);
    } else if (ulStatus != 220) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <status :%d>\n",
                "RUV_FTPCLoginServer: welcome_status is not 220", static_cast<int>(ulStatus));
        lResult = TEV_ERR_FTP_REPLY | static_cast<OST_INT32>(ulStatus & 0xFFFF);
    } else {
        lResult = RUV_FTPCVerifyUserName(h, ulInfoId);
        if (lResult == TEV_OK) {
            lResult = RUV_FTPCVerifyPassword(h, ulInfoId);
        }
    }
    if (lResult != TEV_OK) {
        RUV_FTPCLogoutServer(h, ulInfoId);
    }
    return lResult;
}

// Closes the socket without sending QUIT, so it does not wait for a server that has stopped
// answering. The flag makes a second call do nothing.
OST_VOID RUV_FTPCLogoutServer(OST_HFTPC h, OST_UINT32 ulInfoId) {
    if (h->bIsconnected) {
        (void)TevTcpClose(h->sockCtrlChan);
        h->sockCtrlChan = 0;
        h->bIsconnected = OST_FALSE;
        TevInfo(ulInfoId, "RUV_FTPCLogoutServer: socket close OK.");
    }
}

// Goes to the root directory, whatever directory the login starts in, so that a remote path
// without a leading slash is looked up from there.
OST_INT32 RUV_FTPCChangeServerDir(OST_HFTPC h, OST_UINT32 ulInfoId) {
    static const Step kCwd = {"CWD",
                              "RUV_FTPCChangeServerDir: Send CWD_CMD Failed!.",
                              "RUV_FTPCChangeServerDir: Recv CWD_CMD Answer Failed!.",
                              "RUV_FTPCChangeServerDir: CWD_CMD status is not 250",
                              "RUV_FTPCChangeServerDir: CWD Command okay!.",
                              250,
                              250};
    OST_INT8 szRoot[] = "/";
    return RunStep(h, ulInfoId, kCwd, szRoot);
}

// Binary type is needed before SIZE and RETR: in text type a server may convert line ends, and
// then neither the size nor a restart position would match the bytes on disk.
OST_INT32 RUV_FTPCSetTransferType(OST_HFTPC h, OST_UINT32 ulInfoId) {
    static const Step kType = {"TYPE",
                               "RUV_FTPCSetTransferType: Send TYPE_CMD Failed!.",
                               "RUV_FTPCSetTransferType: Recv TYPE_CMD Answer Failed!.",
                               "RUV_FTPCSetTransferType: TYPE_CMD status is not 200",
                               "RUV_FTPCSetTransferType: TYPE Command okay!.",
                               200,
                               200};
    OST_INT8 szBinary[] = "I";
    return RunStep(h, ulInfoId, kType, szBinary);
}

OST_INT32 RUV_FTPCGetServerFileSize(OST_HFTPC h, OST_UINT32 ulInfoId) {
    static const Step kSize = {"SIZE",
                               "RUV_FTPCGetServerFileSize: Send SIZE_CMD Failed!.",
                               "RUV_FTPCGetServerFileSize: Recv SIZE_CMD Answer Failed!.",
                               "RUV_FTPCGetServerFileSize: SIZE_CMD status is not 213",
                               "RUV_FTPCGetServerFileSize: SIZE Command okay!.",
                               213,
                               213};
    const OST_INT32 lResult = RunStep(h, ulInfoId, kSize, h->szRemoteFileName);
    if (lResult != TEV_OK) {
        return lResult;
    }
    int lCode = 0;
    long long llSize = -1;
    if (TevSscanf(h->szCommonBuff, "%d %lld", &lCode, &llSize) != 2 || llSize < 0 ||
        llSize > 0xFFFFFFFFLL) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %s>\n",
                "RUV_FTPCGetServerFileSize: Ftp get the filesize failed", h->szCommonBuff);
        return TEV_ERR_FTP_NO_SIZE;
    }
    h->stTask.ulServerFileSize =
        tevdown::CapAtAnnounced(static_cast<OST_UINT64>(llSize), h->stTask.ulAnnouncedSize);
    return tevdown::CheckRoom(tevdown::g_stFtpSteps, &h->stTask, ulInfoId);
}

OST_INT32 RUV_FTPCSetPassiveMode(OST_HFTPC h, OST_UINT32 ulInfoId) {
    static const Step kPasv = {"PASV",
                               "RUV_FTPCSetPassiveMode: Send PASV_CMD Failed!.",
                               "RUV_FTPCSetPassiveMode: Recv PASV_CMD Answer Failed!.",
                               "RUV_FTPCSetPassiveMode: PASV_CMD status is not 227",
                               nullptr,
                               227,
                               227};
    OST_INT8 szNone[] = "";
    const OST_INT32 lResult = RunStep(h, ulInfoId, kPasv, szNone);
    if (lResult != TEV_OK) {
        return lResult;
    }
    int lCode = 0;
    unsigned a[6] = {0};
    if (TevSscanf(h->szCommonBuff, "%d Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &lCode, &a[0],
                  &a[1], &a[2], &a[3], &a[4], &a[5]) != 7 ||
        a[4] > 255 || a[5] > 255) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %s>\n",
                "RUV_FTPCSetPassiveMode: Ftp Get PASV Port Failed", h->szCommonBuff);
        return TEV_ERR_FTP_PASV;
    }
    /* The announced address is not used: the data connection goes to the
     * control connection's server, whatever the reply names. Its control
     * port is no data port: the body read there would be its replies. */
    h->usPasvPort = static_cast<OST_USHORT>(a[4] * 256 + a[5]);
    if (h->usPasvPort == h->usServerPort) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %s>\n",
                "RUV_FTPCSetPassiveMode: PASV names the control port", h->szCommonBuff);
        return TEV_ERR_FTP_PASV;
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] RUV_FTPCSetPassiveMode: PasvPort is %d\n",
            static_cast<int>(h->usPasvPort));
    return TEV_OK;
}

OST_INT32 RUV_FTPCSetupDataLink(OST_HFTPC h, OST_UINT32 ulInfoId) {
    OST_CONN_ADDR_S stPeer;
    TevMemset(&stPeer, sizeof(stPeer), 0, sizeof(stPeer));
    stPeer.usPort = h->usPasvPort;
    TevStrCpy(reinterpret_cast<OST_INT8 *>(stPeer.szIpAdress), sizeof(stPeer.szIpAdress),
              h->szServerIp);
    OST_ULONG ulSocket = 0;
    const OST_INT32 lResult =
        RUV_TcpConnect(ulInfoId, h->pstLocal, &stPeer, h->pstProxy, &ulSocket, h->usVrfIndex);
    if (lResult != TEV_OK) {
        h->stTask.ulDownStatus = OST_TIMEOUT;
        Progress(ulInfoId, OST_TIMEOUT, 0, 0, 0);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s(vrf:%u)\n",
                "RUV_FTPCSetupDataLink: Setup ftp_data_link Failed!",
                static_cast<unsigned>(h->usVrfIndex));
        return TEV_ERR_FTP_DATA_CONNECT | (lResult & 0xFFFF);
    }
    TEV_LOG(ulInfoId, OST_PRINT_TRACE,
            "[TRACE] RUV_FTPCSetupDataLink: Setup ftp_data_link sucessfully(vrf:%u)!\n",
            static_cast<unsigned>(h->usVrfIndex));
    h->sockDataChan = ulSocket;
    h->bDataOpen = OST_TRUE;
    return TEV_OK;
}

// Does nothing when no data connection is open, so GetServerFile can call it after a failed
// SetupDataLink too.
OST_VOID RUV_FTPCShutdownDataLink(OST_HFTPC h, OST_UINT32 ulInfoId) {
    if (h->bDataOpen) {
        (void)TevTcpClose(h->sockDataChan);
        h->sockDataChan = 0;
        h->bDataOpen = OST_FALSE;
        TevInfo(ulInfoId, "RUV_FTPCShutdownDataLink: socket close OK.");
    }
}

OST_INT32 RUV_FTPCSetFilePos(OST_HFTPC h, OST_UINT32 ulInfoId) {
    if (h->stTask.ulFilePos == 0) {
        TevTrace(ulInfoId, "RUV_FTPCSetFilePos: The local file size of zero, Exiting 0.");
        return TEV_OK;
    }
    OST_INT8 szPos[24];
    TevSprintf(szPos, sizeof(szPos), "%llu", static_cast<unsigned long long>(h->stTask.ulFilePos));
    OST_INT32 lResult = RUV_FTPCSendCommand(h, ulInfoId, const_cast<OST_INT8 *>("REST"), szPos);
    if (lResult != TEV_OK) {
        return TevError(ulInfoId, "RUV_FTPCSetFilePos: Send REST_CMD Failed!.", lResult);
    }
    OST_UINT32 ulStatus = 0;
    lResult = RUV_FTPCRecvAnswer(h, ulInfoId, &ulStatus);
    if (lResult == TEV_ERR_FTP_PAUSED) {
        return lResult;
    }
    if (lResult != TEV_OK || ulStatus != 350) {
        if (lResult != TEV_OK) {
            TevError(ulInfoId, "RUV_FTPCSetFilePos: Recv REST_CMD Answer Failed!.", 0);
        } else {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <status :%d>\n",
                    "RUV_FTPCSetFilePos: REST_CMD status is not 350", static_cast<int>(ulStatus));
        }
        /* No restart here: the next run empties the file and starts at 0. */
        h->stTask.bNeedVerifyLocalFile = OST_TRUE;
        h->stTask.ucResume = 0;
        return TEV_ERR_FTP_REST_REFUSED;
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] RUV_FTPCSetFilePos: Restarting at %d. RETRIEVE.!\n",
            static_cast<int>(h->stTask.ulFilePos));
    return TEV_OK;
}

OST_INT32 RUV_FTPCStartDownload(OST_HFTPC h, OST_UINT32 ulInfoId) {
    static const Step kRetr = {"RETR",
                               "RUV_FTPCStartDownload: Send RETR_CMD Failed!.",
                               "RUV_FTPCStartDownload: Recv RETR_CMD Answer Failed!.",
                               "RUV_FTPCStartDownload: RETR_CMD status is not 125/150",
                               "RUV_FTPCStartDownload: RETR Command okay!.",
                               125,
                               150};
    return RunStep(h, ulInfoId, kRetr, h->szRemoteFileName);
}

OST_INT32 RUV_FTPCRecvServerFile(OST_HFTPC h, OST_UINT32 ulInfoId) {
    return tevdown::ReceiveBody(tevdown::g_stFtpSteps, h, ulInfoId);
}

OST_INT32 RUV_FTPCGetServerFile(OST_HFTPC h, OST_UINT32 ulInfoId) {
    OST_INT32 lResult = RUV_FTPCChangeServerDir(h, ulInfoId);
    if (lResult == TEV_OK) {
        lResult = RUV_FTPCSetTransferType(h, ulInfoId);
    }
    if (lResult == TEV_OK) {
        lResult = RUV_FTPCGetServerFileSize(h, ulInfoId);
    }
    if (lResult == TEV_OK) {
        lResult = RUV_FTPCSetPassiveMode(h, ulInfoId);
    }
    if (lResult != TEV_OK) {
        return lResult;
    }
    if (tevdown::PauseRequested(ulInfoId)) {
        return tevdown::Paused(tevdown::g_stFtpSteps, &h->stTask, ulInfoId);
    }
    lResult = RUV_FTPCSetupDataLink(h, ulInfoId);
    if (lResult == TEV_OK) {
        lResult = RUV_FTPCSetFilePos(h, ulInfoId);
    }
    if (lResult == TEV_OK) {
        lResult = RUV_FTPCStartDownload(h, ulInfoId);
    }
    if (lResult == TEV_OK) {
        lResult = RUV_FTPCRecvServerFile(h, ulInfoId);
    }
    RUV_FTPCShutdownDataLink(h, ulInfoId);
    return lResult;
}

OST_INT32 RUV_FTPCDownload(OST_HFTPC h, OST_UINT32 ulInfoId) {
    if (h == nullptr) {
        return TevError(ulInfoId, "RUV_FTPCDownload: Invalid FtpId.",
                        static_cast<OST_INT32>(TEV_ERR_FTP_NULL_HANDLE));
    }
    tevdown::AttemptBudget stBudget;
    return tevdown::Download(tevdown::g_stFtpSteps, h, ulInfoId, &stBudget);
}

OST_UINT32 RUV_FTPCGetStatus(OST_HFTPC h) {
    return h == nullptr ? 0 : h->stTask.ulDownStatus;
}

OST_UINT32 RUV_FTPCGetDownSpanTime(OST_HFTPC h) {
    return h == nullptr ? 0 : static_cast<OST_UINT32>(h->stTask.ulTimeSpan);
}

OST_UINT32 RUV_FTPCGetDownSize(OST_HFTPC h) {
    return h == nullptr ? 0 : static_cast<OST_UINT32>(h->stTask.ulFilePos);
}

OST_INT32 RUV_FTPClientDownFile(OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstCmdDownParam,
                                OST_UPDATE_FILE_S *pstSdbUpdateFile) {
    tevdown::AttemptBudget stBudget;
    return tevdown::RunClient(tevdown::g_stFtpSteps, ulInfoId, pstCmdDownParam, pstSdbUpdateFile,
                              &stBudget);
}

}  // extern "C"

namespace {

OST_INT32 DataRecv(OST_VOID *pClient, OST_VOID *pBuf, OST_UINT32 ulLen) {
    return TevTcpRecv(static_cast<OST_HFTPC>(pClient)->sockDataChan, pBuf, ulLen);
}

OST_VOID DataRecvFailed(OST_UINT32 ulInfoId, OST_INT32 lGot) {
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s socket errno-<%d>\n",
            "RUV_FTPCRecvServerFile: recv failed,", lGot);
}

OST_INT32 FirstDataBlock(OST_UINT32 ulInfoId, const OST_UINT8 *pucBlock, OST_UINT32 ulLen) {
    const auto *p = reinterpret_cast<const OST_INT8 *>(pucBlock);
    if (!IsReplyLine(p, ulLen)) {
        return TEV_OK;
    }
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %.*s>\n",
            "RUV_FTPCRecvServerFile: data connection began with a reply line",
            static_cast<int>(ulLen < 80 ? ulLen : 80), p);
    return TEV_ERR_FTP_PASV;
}

}  // namespace

namespace tevdown {

const ClientSteps g_stFtpSteps = {
    "RUV_FTPClientDownFile: Invalid input args.",
    "RUV_FTPClientDownFile: Entering 0.",
    "RUV_FTPClientDownFile: Exiting 0.",
    TEV_ERR_FTP_NULL_ARG,
    TEV_ERR_FTP_REST_REFUSED,
    TEV_ERR_FTP_PAUSED,
    TEV_ERR_FTP_OPEN,
    TEV_ERR_FTP_LENGTH,
    TEV_ERR_FTP_OPEN,
    TEV_ERR_FTP_WRITE,
    TEV_ERR_FTP_SEEK,
    TEV_ERR_FTP_DATA_RECV,
    "RUV_FTPCRecvServerFile: Ftpc start to implement down_pause_cmd!.",
    "RUV_FTPCAddTask: Open or create a file failure",
    "RUV_FTPCAddTask: Get Local File Length Failed",
    nullptr,
    "RUV_FTPCVerifyLocalFile: Make a new file name failure",
    "RUV_FTPCVerifyLocalFile: Create a file failure",
    "RUV_FTPCAddTask: Open or create a file failure",
    "RUV_FTPCGetServerFileSize: Not enough free space for the file",
    "[INFO ] RUV_FTPCDownload: resume %d times start.....\n",
    true,
    true,
    InitializeStep<OST_HFTPC, RUV_FTPCInitialize>,
    OnRecord<RUV_FTPCSetParameters>::Call,
    OnRecord<RUV_FTPCAddTask>::Call,
    OnRecord<RUV_FTPCLoginServer>::Call,
    OnRecord<RUV_FTPCGetServerFile>::Call,
    OnRecord<RUV_FTPCLogoutServer>::Call,
    DataRecv,
    DataRecvFailed,
    FirstDataBlock,
    OnRecord<RUV_FTPCDelTask>::Call,
    CleanupStep<OST_HFTPC, RUV_FTPCCleanup>,
};

}  // namespace tevdown
