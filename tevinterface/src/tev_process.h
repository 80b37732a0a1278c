/*
 * Workspaces and the transaction engine. One transaction is one TCP
 * connection carrying three exchanges: getSecurityCode opens the security
 * channel, the business message follows, relSesRsr releases the channel.
 * The connection is closed on every path that opened it.
 */
#ifndef TEV_PROCESS_H
#define TEV_PROCESS_H

#include "tev_workspace.h"

extern "C" {
/* On failure *phWorkSpace may already refer to a partial workspace, which the caller has to pass
   to RUV_DestroyWorkSpace. If the first allocation fails the variable is not written, so set it to
   0 beforehand. */
OST_INT32 RUV_InitWorkspace(OST_UINT32 ulInfoId, OST_HANDLE *phWorkSpace);
/* Accepts a partial workspace too. A null pointer or a zero handle is ignored, and *phWorkSpace is
   0 afterwards. */
OST_VOID RUV_DestroyWorkSpace(OST_UINT32 ulInfoId, OST_HANDLE *phWorkSpace);
/* pstProxyParam may be null for a direct connection; the server and product parameters may not. */
OST_INT32 RUV_InitLibApplyInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                               OST_PRODUCT_PARAM_S *pstProductParam,
                               OST_SERVER_PARAM_S *pstServerParam,
                               OST_PROXY_PARAM_S *pstProxyParam);
/* The whole transaction in one call, including connect and close. It needs a workspace already
   filled by RUV_InitLibApplyInfo. */
OST_INT32 RUV_ProcessDeviceCommandTransaction(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                              OST_MSGTYPE_E enMsgType);
/* Expects the connection to be open already and does not close it. */
OST_INT32 RUV_ProcessAuthenticationTransaction(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                               OST_MSGTYPE_E enMsgType);
/* Stores the new socket in the workspace without closing one that is there, so each successful
   call needs a matching RUV_RequestShutdownTcpChannel before the next. */
OST_INT32 RUV_RequestSetupTcpChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId);
OST_VOID RUV_RequestShutdownTcpChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId);
OST_INT32 RUV_RequestSetupSecurityChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId);
/* Meant for a channel opened by RUV_RequestSetupSecurityChannel on the same connection. */
OST_INT32 RUV_RequestReleaseSecurityChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId);
/* Overwrites the workspace's send and receive area, so anything needed from an earlier answer must
   have been taken out before. */
OST_INT32 RUV_SendCmdAndRecvResponse(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                     OST_MSGTYPE_E enMsgType);
/* *pulRecvBuffSize: capacity in, body length out; the body is terminated. */
OST_INT32 RUV_RecieveResponseMessage(OST_UINT32 ulInfoId, OST_SOCKET ulSocket,
                                     OST_INT8 *pszRecvBuff, OST_UINT32 *pulRecvBuffSize);
/* Returns 0, or 1 for a level out of range. The setting applies to the whole process, not to one
   workspace. */
OST_INT32 RUV_PrintControl(OST_PRINT_LEVEL_E level);
/* Gives 0 for a missing workspace as well as for a response that has not set the index. */
OST_ULONG RUV_GetSdbActIndex(OST_HANDLE hWorkSpace);
/* Reflects the stored response only, so call it after a transaction. */
OST_UINT32 RUV_GetAuthenticateStatus(OST_HANDLE hWorkSpace);
OST_UINT32 RUV_GetInfoID(OST_HANDLE hWorkSpace);
/* "FTP" 1, "HTTP" 2, "HTTPS" 3 (any case), anything else 255. */
OST_UINT8 RUV_ProtocolStr2Type(OST_INT8 *pcProtocol);

/* Request fields of the operations, into the workspace's szSendCmdParam. */
OST_INT32 RUV_AssembleDownloadSdbCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                          OST_UPDATE_PARAM_S *pstParam);
OST_INT32 RUV_AssembleCheckVersionCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                           OST_UPDATE_PARAM_S *pstParam);
OST_INT32 RUV_AssembleGetSdbVerListCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                            OST_UPDATE_PARAM_S *pstParam);
OST_INT32 RUV_AssembleGetServerCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                        OST_INT8 *pcSdbCtrlItem, OST_INT8 *pcServerClass,
                                        OST_INT8 *pcSubClass);
OST_INT32 RUV_AssemblePostUpdateStatusCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                               OST_UPDATE_STATUS_S *pstUpdateStatus);
OST_INT32 RUV_AssemblePostIssueCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                        OST_ISSUE_PARAM_S *pstIssueParam);
OST_INT32 RUV_AssemblePostStationCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                          OST_STATION_PARAM_S *pstStationParam);

/* Answer copies into the host's records. */
OST_INT32 RUV_GetURLServers(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                            OST_URL_QUERY_S *pstURLServers);
OST_INT32 RUV_GetServerList(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                            OST_SERVER_INFO_S *pstServerList);
OST_INT32 RUV_GetSdbUpdateInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                               OST_UPDATE_ADDR_S *pstSdbUpdateAddr);
OST_INT32 RUV_GetChkVersionResult(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                  OST_CHKVER_RESULT_S *pstChkVerResult);
OST_INT32 RUV_GetSdbVerList(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                            OST_UPDATE_VERLIST_S *pstSdbUpdateVerList);
}

#endif
