/*
 * HTTP download client: what HTTP itself needs on top of the download
 * driver (tev_downclient.h): the connection (through the host's secure
 * sockets for transfer type 3), the GET with its range, and the reply
 * header. The driver keeps the local file, the attempts and the body.
 *
 * Codes are 0x21xxxx to 0x25xxxx (table in the source). A reply of 200 to a
 * ranged request means the server ignored the range: the body is the whole
 * file and is written from position 0.
 */
#ifndef TEV_HTTPC_H
#define TEV_HTTPC_H

#include "tev_downclient.h"

#define TEV_HTTPC_BUFF_SIZE 4096
/* Body blocks: a fixed 64 KiB whatever the file size; the pause command is
 * still answered between two blocks. */
#define TEV_HTTPC_BODY_SIZE 65536
#define TEV_HTTPC_HEADER_CAP 2048
#define TEV_HTTPC_PATH_SIZE TEV_DOWN_PATH_SIZE
#define TEV_HTTPC_NAME_SIZE 129

typedef struct __TEV_HttpClient {
    TEV_DOWN_TASK_S stTask;    /* the driver's part: local file and counts */
    OST_CONN_ADDR_S *pstLocal; /* borrowed; null: no bind */
    OST_PROXY_S *pstProxy;     /* borrowed; null: no proxy */
    OST_CONN_ADDR_S stServer;
    OST_SOCKET ulSocket;
    OST_HSSL hSsl;
    OST_BOOL bNeedSsl;
    OST_BOOL bIsconnected;
    OST_INT8 szHttpAddr[TEV_HTTPC_PATH_SIZE];
    OST_UINT64 ulDwonFileSize; /* Content-Length of the current reply */
    OST_INT8 szCommonBuff[TEV_HTTPC_BUFF_SIZE];
    OST_USHORT usVrfIndex;
    OST_UINT8 aucBody[TEV_HTTPC_BODY_SIZE];
    /* The server as the answer names it: a host name, or the dotted address
     * when it names one. Request line and Host field carry it. */
    OST_INT8 szServerName[TEV_HTTPC_NAME_SIZE];
    OST_INT8 szHostField[TEV_HTTPC_NAME_SIZE + 6]; /* name[:port] */
} TEV_HTTP_CLIENT_S;
typedef TEV_HTTP_CLIENT_S *OST_HHTTPC;
static_assert(offsetof(TEV_HTTP_CLIENT_S, stTask) == 0, "the driver's part comes first");

namespace tevdown {
/* The HTTP client's steps, for transfer types 2 and 3. */
[[gnu::visibility("hidden")]] extern const ClientSteps g_stHttpSteps;
}  // namespace tevdown

extern "C" {
OST_INT32 RUV_HTTPClientDownFile(OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstCmdDownParam,
                                 OST_UPDATE_FILE_S *pstSdbUpdateFile);

OST_INT32 RUV_HTTPCInitialize(OST_UINT32 ulInfoId, OST_HHTTPC *pHttpcId);
OST_VOID RUV_HTTPCCleanup(OST_UINT32 ulInfoId, OST_HHTTPC *pHttpcId);
OST_INT32 RUV_HTTPCSetParameters(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId,
                                 OST_CMD_DOWN_PARAM_S *pstCmdDownParam);
OST_INT32 RUV_HTTPCSetServerAddr(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId, OST_INT8 *pcServerAddr,
                                 OST_USHORT usServerPort);
OST_INT32 RUV_HTTPCAddTask(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId,
                           OST_CMD_DOWN_PARAM_S *pstCmdDownParam);
OST_VOID RUV_HTTPCDelTask(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
OST_INT32 RUV_HTTPCDownload(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
OST_INT32 RUV_HTTPCVerifyLocalFile(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
OST_INT32 RUV_HTTPCSetupConnection(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
OST_VOID RUV_HTTPCShutConnection(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
OST_INT32 RUV_HTTPCRecvServerFile(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
/* *pulHttpStatus receives 200 or 206 on success (may be null). */
OST_INT32 RUV_HTTPCSendFilePos(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId, OST_ULONG ulFilePos,
                               OST_UINT32 *pulHttpStatus);
/* The request for ulPos into pszHeader (2048 bytes); its length, 0 on failure. */
OST_UINT32 RUV_FormatRequestHeader(OST_INT8 *pcHost, OST_INT8 *pcHttpAddr, OST_ULONG ulPos,
                                   OST_INT8 *pszHeader);
OST_INT32 RUV_HTTPCGetRespHeader(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId, OST_INT8 *pszHeader,
                                 OST_UINT32 *pulHeaderLen);
OST_INT32 RUV_HTTPCSend(OST_HHTTPC hHttpcId, OST_VOID *pBuffer, OST_UINT32 ulLen);
OST_INT32 RUV_HTTPCRecv(OST_HHTTPC hHttpcId, OST_VOID *pBuffer, OST_UINT32 ulLen);
OST_INT32 RUV_HTTPCCreateNewFile(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
OST_VOID RUV_HTTPCDeleteOldFile(OST_HHTTPC hHttpcId, OST_UINT32 ulInfoId);
OST_UINT32 RUV_HTTPCGetStatus(OST_HHTTPC hHttpcId);
OST_UINT32 RUV_HTTPCGetDownSpanTime(OST_HHTTPC hHttpcId);
OST_UINT32 RUV_HTTPCGetDownSize(OST_HHTTPC hHttpcId);
}

#endif
