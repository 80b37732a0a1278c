/*
 * FTP download client: what FTP itself needs on top of the download driver.
 * It logs in on a control connection, asks for binary mode, the size and a
 * passive port, and reads the body from a data connection that always goes
 * to the control connection's own server (never to the address a PASV reply
 * names). Resuming uses REST. Every attempt makes and drops its own pair of
 * connections.
 */
#ifndef TEV_FTPC_H
#define TEV_FTPC_H

#include "tev_downclient.h"

#define TEV_FTPC_BUFF_SIZE 4096
#define TEV_FTPC_NAME_SIZE 65
#define TEV_FTPC_PATH_SIZE TEV_DOWN_PATH_SIZE

typedef struct __TEV_FtpClient {
    TEV_DOWN_TASK_S stTask;    /* the driver's part: local file and counts */
    OST_CONN_ADDR_S *pstLocal; /* borrowed; null: no bind */
    OST_PROXY_S *pstProxy;     /* borrowed; null: no proxy */
    OST_USHORT usServerPort;
    OST_USHORT usPasvPort;
    OST_INT8 szServerIp[33];
    OST_INT8 szUserName[TEV_FTPC_NAME_SIZE];
    OST_INT8 szPassword[TEV_FTPC_NAME_SIZE];
    OST_BOOL bIsconnected;
    OST_SOCKET sockCtrlChan;
    OST_SOCKET sockDataChan;
    OST_INT8 szCommonBuff[TEV_FTPC_BUFF_SIZE]; /* commands, reply lines, body blocks */
    OST_INT8 szRemoteFileName[TEV_FTPC_PATH_SIZE];
    OST_UINT32 ulSdbActIndex;
    OST_USHORT usVrfIndex;
    OST_BOOL bDataOpen;
} TEV_FTP_CLIENT_S;
typedef TEV_FTP_CLIENT_S *OST_HFTPC;
static_assert(offsetof(TEV_FTP_CLIENT_S, stTask) == 0, "the driver's part comes first");

namespace tevdown {
/* The FTP client's steps, for transfer type 1. */
[[gnu::visibility("hidden")]] extern const ClientSteps g_stFtpSteps;
}  // namespace tevdown

extern "C" {
OST_INT32 RUV_FTPClientDownFile(OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstCmdDownParam,
                                OST_UPDATE_FILE_S *pstSdbUpdateFile);

OST_INT32 RUV_FTPCInitialize(OST_UINT32 ulInfoId, OST_HFTPC *phFtpcId);
OST_VOID RUV_FTPCCleanup(OST_UINT32 ulInfoId, OST_HFTPC *phFtpcId);
OST_INT32 RUV_FTPCSetParameters(OST_HFTPC h, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam);
OST_INT32 RUV_FTPCSetServerAddr(OST_HFTPC h, OST_UINT32 ulInfoId, OST_INT8 *pcServerAddr,
                                OST_USHORT usServerPort);
OST_INT32 RUV_FTPCAddTask(OST_HFTPC h, OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam);
OST_VOID RUV_FTPCDelTask(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCDownload(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCVerifyLocalFile(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCLoginServer(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_VOID RUV_FTPCLogoutServer(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCVerifyUserName(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCVerifyPassword(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCGetServerFile(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCChangeServerDir(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCSetTransferType(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCGetServerFileSize(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCSetPassiveMode(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCSetFilePos(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCStartDownload(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCSetupDataLink(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_VOID RUV_FTPCShutdownDataLink(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCRecvServerFile(OST_HFTPC h, OST_UINT32 ulInfoId);
OST_INT32 RUV_FTPCSendCommand(OST_HFTPC h, OST_UINT32 ulInfoId, OST_INT8 *pCmdName,
                              OST_INT8 *pCmdParam);
OST_INT32 RUV_FTPCRecvAnswer(OST_HFTPC h, OST_UINT32 ulInfoId, OST_UINT32 *pulStatus);
OST_INT32 RUV_FTPCRecvOneLine(OST_UINT32 ulInfoId, OST_UINT32 ulSocket, OST_INT8 *pszRecvBuff,
                              OST_UINT32 ulBuffSize);
OST_UINT32 RUV_FTPCGetStatus(OST_HFTPC h);
OST_UINT32 RUV_FTPCGetDownSpanTime(OST_HFTPC h);
OST_UINT32 RUV_FTPCGetDownSize(OST_HFTPC h);
}

#endif
