/*
 * Workspace, request and answer records of the update client. The host's
 * records and the public operations are declared in sdbupdate.h.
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
static_assert(TEV_SCRATCH_OFFSET + TEV_SCRATCH_SIZE == TEV_COMMON_BUFF_SIZE, "buffer carving");
static_assert(TEV_CRYPT_BUFF_OFFSET + TEV_CRYPT_BUFF_SIZE == TEV_SCRATCH_OFFSET, "buffer carving");

/* The workspace behind the host's handle (null stays null). */
static inline OST_LIBAPI_WORKSPACE_S *TevWorkspace(OST_HANDLE hWorkSpace) {
    return reinterpret_cast<OST_LIBAPI_WORKSPACE_S *>(hWorkSpace);
}
/* Its library state and device command; null for a null handle. */
static inline OST_LIB_APPLY_S *TevLibApply(OST_HANDLE hWorkSpace) {
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    return pstWs == nullptr ? nullptr : pstWs->pstLibApply;
}
static inline OST_DEV_COMMAND_S *TevDevCommand(OST_HANDLE hWorkSpace) {
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    return pstWs == nullptr ? nullptr : pstWs->pstDevCommand;
}

#endif
