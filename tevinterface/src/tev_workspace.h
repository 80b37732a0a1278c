/*
 * Workspace, request and answer records of the update client, and the
 * public workspace operations.
 *
 * A workspace is three records allocated together at start-up: the handle
 * (OST_LIBAPI_WORKSPACE_S, whose address is the host's OST_HANDLE), the
 * library state (connection, product, security channel, message buffers)
 * and the device command (request fields and the parsed answer of the last
 * business exchange). The message buffers are carved out of one 20480-byte
 * area:
 *
 *      0 .. 7167   send buffer, overwritten by the response once sent
 *   7168 .. 13311  clear text of a message entity
 *  13312 .. 19455  encrypted entity
 *  19456 .. 20479  scratch of the key-value parsers
 */
#ifndef TEV_WORKSPACE_H
#define TEV_WORKSPACE_H

#include <stddef.h>

#include "sdbupdate.h"

extern "C" {

/* ---- Message types ------------------------------------------------------ */

typedef enum enumOfTevMsgType {
    OST_MSGTYPE_GETSECCODE = 0, /* security channel: opens a session */
    OST_MSGTYPE_RELSESRSR = 1,  /* security channel: releases it */
    OST_MSGTYPE_DWNLOADSDB = 2,
    OST_MSGTYPE_POSTREPORT = 3,
    OST_MSGTYPE_CHKVERSION = 4,
    OST_MSGTYPE_GETSERVER = 5,
    OST_MSGTYPE_UPDATESDB = 8,
    OST_MSGTYPE_UPDATEVERLIST = 9,
    OST_MSGTYPE_END = 10
} OST_MSGTYPE_E;

/* ---- Workspace records -------------------------------------------------- */

typedef struct tagOST_PROXY_S {
    OST_CONN_ADDR_S stProxyAddr;
    OST_INT8 szProxyUser[65];
    OST_INT8 szProxyPwd[65];
    OST_INT8 type; /* 0 none, 1 HTTP CONNECT, 2 SOCKS5 */
} OST_PROXY_S;

#define TEV_COMMON_BUFF_SIZE 20480
#define TEV_SEND_BUFF_SIZE 7168
#define TEV_RECV_BUFF_SIZE 7168
#define TEV_TEXT_BUFF_SIZE 6144
#define TEV_CRYPT_BUFF_SIZE 6144
#define TEV_TEXT_BUFF_OFFSET 7168
#define TEV_CRYPT_BUFF_OFFSET 13312
#define TEV_SCRATCH_OFFSET 19456
#define TEV_SCRATCH_SIZE 1024

typedef struct tagOST_LIB_APPLY_S {
    OST_CONN_ADDR_S stServer;
    OST_CONN_ADDR_S stLocal;
    OST_BOOL bBindLocal;
    OST_INT8 szPrdName[65];
    OST_INT8 szPrdVer[33];
    OST_INT8 szDevEsn[2049];
    OST_INT8 szDevIndex[5];
    OST_UINT32 ulEsnLen;
    OST_SOCKET ulSocket; /* 0 while no transaction runs */
    OST_UINT8 ucSessionId[33];
    OST_UINT8 ucSecurityCode[17];
    OST_INT8 bCryptType;
    OST_BOOL bUseProxy;
    OST_PROXY_S stProxy;
    OST_INT8 *pszSendBuff;
    OST_INT8 *pszRecvBuff;
    OST_INT8 *pszTextBuff;
    OST_INT8 *pszCryptBuff;
    OST_UINT32 ulSendSize;
    OST_UINT32 ulRecvSize;
    OST_UINT32 ulTextSize;
    OST_UINT32 ulCryptSize;
    OST_INT8 szCommonBuff[TEV_COMMON_BUFF_SIZE];
    OST_USHORT usVrfIndex;
} OST_LIB_APPLY_S;

typedef struct tagOST_RSP_UPDATESDB_S {
    OST_ULONG ulSdbActIndex;
    OST_UINT32 ulResCode;
    OST_INT8 szLibVer[33];
    OST_INT8 szPrdName[65];
    OST_INT8 szPrdVer[33];
    OST_INT8 szDevEsn[2049];
    OST_INT8 szSdbName[65];
    OST_INT8 szSdbVer[33];
    OST_INT8 szProtocol[9];
    OST_INT8 szServerAddr[129];
    OST_USHORT usServerPort;
    OST_INT8 szUserName[65];
    OST_INT8 szPassword[65];
    OST_INT8 szPathIndex[129];
    OST_INT8 szVersion[33];
    OST_INT8 szFilePath[257];
    OST_INT8 szFileSign[33];
    OST_ULONG ulFileSize;
} OST_RSP_UPDATESDB_S;

#define TEV_MAX_SERVERS 16
typedef struct tagOST_SERVER_S {
    OST_INT8 szServerAddr[129];
    OST_USHORT usServerPort;
} OST_SERVER_S;

typedef struct tagOST_RSP_GETSERVER_S {
    OST_UINT32 ulResCode;
    OST_INT8 szLibVer[33];
    OST_INT8 szPrdName[65];
    OST_INT8 szPrdVer[33];
    OST_INT8 szDevEsn[2049];
    OST_SERVER_S stServer[TEV_MAX_SERVERS];
} OST_RSP_GETSERVER_S;

typedef struct tagOST_RSP_CHKVERSION_S {
    OST_VERSION szMaSdbVer;
    OST_VERSION szMiSdbVer;
} OST_RSP_CHKVERSION_S;

#define TEV_MAX_VERSIONS 20
typedef struct tagOST_RSP_GETVERLIST_S {
    OST_INT32 num;
    OST_INT8 szSdbVer[TEV_MAX_VERSIONS][32];
} OST_RSP_GETVERLIST_S;

typedef struct tagOST_CMD_DOWN_PARAM_S {
    OST_CONN_ADDR_S *pstLocal; /* null: do not bind */
    OST_PROXY_S *pstProxy;     /* null: no proxy */
    OST_INT8 *pszServerAddr;
    OST_USHORT usServerPort;
    OST_UINT8 ucDTPType; /* 1 FTP, 2 HTTP, 3 HTTPS, 255 unrecognised */
    OST_INT8 *pszUserName;
    OST_INT8 *pszUserPass;
    OST_UINT32 ulRemoteFileSize;
    OST_INT8 *pszRemoteFilePath;
    OST_INT8 *pszRemoteFileSign;
    OST_INT8 *pszLocalFileName;
    OST_USHORT usVrfIndex;
} OST_CMD_DOWN_PARAM_S;

#define TEV_CMD_PARAM_SIZE 4096
#define TEV_LOCAL_PATH_SIZE 256
typedef struct tagOST_DEV_COMMAND_S {
    OST_INT8 szSendCmdParam[TEV_CMD_PARAM_SIZE];
    OST_INT8 szLocalFilePath[TEV_LOCAL_PATH_SIZE];
    union {
        OST_RSP_UPDATESDB_S stRspUpdateSdb;
        OST_RSP_GETSERVER_S stRspGetServer;
        OST_RSP_CHKVERSION_S stRspChkVersion;
        OST_RSP_GETVERLIST_S stRspGetVerList;
    } Rsp;
    OST_CMD_DOWN_PARAM_S stCmdDownParam;
} OST_DEV_COMMAND_S;

typedef struct tagOST_LIBAPI_WORKSPACE_S {
    OST_LIB_APPLY_S *pstLibApply;
    OST_DEV_COMMAND_S *pstDevCommand;
    OST_UINT32 ulInfoId;
} OST_LIBAPI_WORKSPACE_S;

/* ---- Host records of the query and report operations -------------------- */

typedef struct tagOST_UPDATE_PARAM_S {
    OST_INT8 szLocalPath[128];
    OST_INT8 szSdbCtrlItem[64]; /* sent as sdbName */
    OST_INT8 szSdbVer[32];      /* may be empty */
    OST_INT8 szEngName[64];
    OST_INT8 szEngVer[32];
    OST_UINT32 ulP2sType; /* 0 sends the engine fields empty */
    OST_UINT8 ucDTPType;
    OST_UINT8 ucReserve[3];
} OST_UPDATE_PARAM_S;

typedef struct tagOST_UPDATE_ADDR_S {
    OST_UINT32 ulSdbActIndex;
    OST_INT8 szUserName[64];
    OST_INT8 szPassword[64];
    OST_INT8 szPathIndex[128];
    OST_INT8 szServerAddr[128];
    OST_USHORT usServerPort;
    OST_UINT8 ucProtocolType; /* 1 FTP, 2 HTTP, 3 HTTPS, 255 unrecognised */
    OST_UINT8 ucReserve;
} OST_UPDATE_ADDR_S;

typedef struct tagOST_CHKVER_RESULT_S {
    OST_VERSION szMaSdbVer;
    OST_VERSION szMiSdbVer;
} OST_CHKVER_RESULT_S;

typedef struct tagOST_UPDATE_VERLIST_S {
    OST_INT8 szSdbVerList[TEV_MAX_VERSIONS][32];
    OST_INT32 nVerListNum;
} OST_UPDATE_VERLIST_S;

typedef struct tagOST_URL_QUERY_S {
    OST_INT8 szCollectAddr[128];
    OST_INT8 szCoordinatorAddr[128];
    OST_USHORT usCollectPort;
    OST_USHORT usCoordinatorPort;
} OST_URL_QUERY_S;

typedef struct tagOST_SERVER_NODE_ST {
    OST_INT8 acServerAddr[130];
    OST_USHORT usServerPort;
} OST_SERVER_NODE_ST;

typedef struct tagOST_SERVER_INFO_S {
    OST_SERVER_NODE_ST astServer[TEV_MAX_SERVERS];
} OST_SERVER_INFO_S;

typedef enum enumOfTevRptType {
    OST_RPTTYPE_UPDATE = 0,
    OST_RPTTYPE_ISSUE = 1,
    OST_RPTTYPE_STATION = 2,
    OST_LAST_RPTTYPE = 3
} OST_RPTTYPE_E;

typedef struct tagOST_UPDATE_STATUS_S {
    OST_UINT32 ulSdbActIndex;
    OST_UINT32 ulUpdateResult; /* 0 for success */
    OST_UINT32 ulPackageSize;
    OST_UINT32 ulSpanTime;
} OST_UPDATE_STATUS_S;

typedef struct tagOST_ISSUE_PARAM_S {
    OST_INT8 szIssueTitle[256];
    OST_INT8 szIssueCategory[64];
    OST_INT8 szIssueContent[1024];
    OST_UINT32 ulReserve;
} OST_ISSUE_PARAM_S;

typedef struct tagOST_STATION_PARAM_S {
    OST_INT8 szCountry[64];
    OST_INT8 szState[128];
    OST_INT8 szCity[128];
    OST_INT8 szAddress[1024];
    OST_UINT32 ulReserve;
} OST_STATION_PARAM_S;

/* ---- Workspaces --------------------------------------------------------- */

/* pstProxyParam may be null (no proxy). On failure *phWorkSpace stays 0. */
OST_INT32 MarvokStartupInit(OST_SERVER_PARAM_S *pstServerParam, OST_PROXY_PARAM_S *pstProxyParam,
                            OST_PRODUCT_PARAM_S *pstProductParam, OST_UINT32 ulInfoId,
                            OST_HANDLE *phWorkSpace);
/* Releases the workspace and sets *phWorkSpace to 0; nothing for 0. */
OST_VOID MarvokCleanup(OST_HANDLE *phWorkSpace);

/* ---- Queries: one transaction each; the host's record is filled only on success */

OST_INT32 MarvokGetSdbUpdateInfo(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                                 OST_UPDATE_ADDR_S *pstSdbUpdateAddr);
OST_INT32 MarvokCheckVersion(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstChkVerParam,
                             OST_CHKVER_RESULT_S *pstChkVerResult);
OST_INT32 MarvokGetSdbVerList(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                              OST_UPDATE_VERLIST_S *pstSdbUpdateVerList);
OST_INT32 MarvokGetURLServers(OST_HANDLE hWorkSpace, OST_INT8 *pcSdbCtrlItem,
                              OST_URL_QUERY_S *pstURLServers);
OST_INT32 MarvokGetServers(OST_HANDLE hWorkSpace, OST_INT8 *pcSdbCtrlItem, OST_INT8 *pcServerClass,
                           OST_INT8 *pcSubClass, OST_SERVER_INFO_S *pstServerList);

/* ---- Reports: one postReport transaction each --------------------------- */

OST_INT32 MarvokPostUpdateStatus(OST_HANDLE hWorkSpace, OST_UPDATE_STATUS_S *pstUpdateStatus);
OST_INT32 MarvokPostIssue(OST_HANDLE hWorkSpace, OST_ISSUE_PARAM_S *pstIssueParam);
OST_INT32 MarvokPostDevStation(OST_HANDLE hWorkSpace, OST_STATION_PARAM_S *pstStationParam);

}  // extern "C"

/* ---- Pinned layouts (x86-64 Linux) -------------------------------------- */
static_assert(sizeof(OST_PROXY_S) == 168, "OST_PROXY_S layout");
static_assert(offsetof(OST_PROXY_S, szProxyPwd) == 101, "proxy password");
static_assert(offsetof(OST_PROXY_S, type) == 166, "proxy type");
static_assert(offsetof(OST_LIB_APPLY_S, ulSocket) == 2232, "library state socket");
static_assert(offsetof(OST_LIB_APPLY_S, stProxy) == 2292, "library state proxy");
static_assert(offsetof(OST_LIB_APPLY_S, pszSendBuff) == 2464, "library state buffers");
static_assert(offsetof(OST_LIB_APPLY_S, szCommonBuff) == 2512, "library state common buffer");
static_assert(sizeof(OST_LIB_APPLY_S) == 23000, "OST_LIB_APPLY_S layout");
static_assert(sizeof(OST_RSP_UPDATESDB_S) == 3024, "OST_RSP_UPDATESDB_S layout");
static_assert(offsetof(OST_RSP_UPDATESDB_S, szPassword) == 2495, "update answer password");
static_assert(offsetof(OST_RSP_UPDATESDB_S, ulFileSize) == 3016, "update answer file size");
static_assert(sizeof(OST_SERVER_S) == 132, "OST_SERVER_S layout");
static_assert(sizeof(OST_RSP_GETSERVER_S) == 4296, "OST_RSP_GETSERVER_S layout");
static_assert(sizeof(OST_RSP_GETVERLIST_S) == 644, "OST_RSP_GETVERLIST_S layout");
static_assert(sizeof(OST_CMD_DOWN_PARAM_S) == 88, "OST_CMD_DOWN_PARAM_S layout");
static_assert(offsetof(OST_DEV_COMMAND_S, Rsp) == 4352, "device command answer");
static_assert(sizeof(OST_DEV_COMMAND_S) == 8736, "OST_DEV_COMMAND_S layout");
static_assert(sizeof(OST_LIBAPI_WORKSPACE_S) == 24, "OST_LIBAPI_WORKSPACE_S layout");
static_assert(sizeof(OST_UPDATE_PARAM_S) == 328, "OST_UPDATE_PARAM_S layout");
static_assert(sizeof(OST_UPDATE_ADDR_S) == 392, "OST_UPDATE_ADDR_S layout");
static_assert(offsetof(OST_UPDATE_ADDR_S, usServerPort) == 388, "update address port");
static_assert(sizeof(OST_UPDATE_VERLIST_S) == 644, "OST_UPDATE_VERLIST_S layout");
static_assert(sizeof(OST_URL_QUERY_S) == 260, "OST_URL_QUERY_S layout");
static_assert(sizeof(OST_SERVER_NODE_ST) == 132, "OST_SERVER_NODE_ST layout");
static_assert(sizeof(OST_ISSUE_PARAM_S) == 1348, "OST_ISSUE_PARAM_S layout");
static_assert(sizeof(OST_STATION_PARAM_S) == 1348, "OST_STATION_PARAM_S layout");
static_assert(TEV_SCRATCH_OFFSET + TEV_SCRATCH_SIZE == TEV_COMMON_BUFF_SIZE, "buffer carving");
static_assert(TEV_CRYPT_BUFF_OFFSET + TEV_CRYPT_BUFF_SIZE == TEV_SCRATCH_OFFSET, "buffer carving");

#endif
