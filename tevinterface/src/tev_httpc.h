/*
 * HTTP download client: fetches one package into a local file, continuing
 * a partial file with a ranged request, reporting progress and obeying the
 * host's pause command. Transfer type 3 runs over the host's secure-socket
 * callbacks. One client record per download, complete when the entry point
 * returns; the local file keeps what was written, so a later call resumes.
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
#define TEV_HTTPC_PATH_SIZE 257
#define TEV_HTTPC_NAME_SIZE 129

typedef struct __TEV_HttpClient {
    OST_CONN_ADDR_S *pstLocal; /* borrowed; null: no bind */
    OST_PROXY_S *pstProxy;     /* borrowed; null: no proxy */
    OST_CONN_ADDR_S stServer;
    OST_SOCKET ulSocket;
    OST_HSSL hSsl;
    OST_BOOL bNeedSsl;
    OST_BOOL bIsconnected;
    OST_BOOL bNeedVerifyLocalFile;
    OST_INT8 szLocalFileName[TEV_HTTPC_PATH_SIZE];
    OST_INT8 szHttpAddr[TEV_HTTPC_PATH_SIZE];
    OST_UINT64 ulServerFileSize;
    OST_UINT64 ulDwonFileSize; /* Content-Length of the current reply */
    OST_UINT64 ulFilePos;      /* bytes held locally = next byte to request */
    OST_UINT64 ulTimeSpan;     /* whole seconds spent receiving */
    OST_UINT32 ulDownStatus;
    OST_FILE *pfGlobalFile; /* null whenever no file is open */
    OST_INT8 szCommonBuff[TEV_HTTPC_BUFF_SIZE];
    OST_USHORT usVrfIndex;
    OST_UINT8 ucResume;    /* 0 once a ranged request has failed */
    OST_UINT64 ulLastSpan; /* time span of the last progress report */
    OST_UINT8 aucBody[TEV_HTTPC_BODY_SIZE];
    OST_UINT64 ulAnnouncedSize; /* package size from the update server, 0: none */
    /* The server as the answer names it: a host name, or the dotted address
     * when it names one. Request line and Host field carry it. */
    OST_INT8 szServerName[TEV_HTTPC_NAME_SIZE];
    OST_INT8 szHostField[TEV_HTTPC_NAME_SIZE + 6]; /* name[:port] */
} TEV_HTTP_CLIENT_S;
typedef TEV_HTTP_CLIENT_S *OST_HHTTPC;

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
