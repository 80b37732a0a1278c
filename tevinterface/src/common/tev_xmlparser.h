/*
 * Readers of the server list document (ServerInfo) and the update
 * document (updateInfo) into the device command's answer records. Missing
 * elements leave the cleared fields as they are; over-long texts are
 * truncated to their field; a repeated element overwrites the earlier one,
 * except servers, which fill the list in document order (16 at most).
 */
#ifndef TEV_XMLPARSER_H
#define TEV_XMLPARSER_H

#include "tev_workspace.h"
#include "tev_xmltree.h"

extern "C" {
/* 0, TEV_ERR_XML_ARGS, TEV_ERR_XML_READ or TEV_ERR_XML_NOT_SERVER_INFO. */
OST_INT32 RUV_XmlParseServersInfo(OST_UINT32 ulInfoId, OST_INT8 *pcXmlBuffer, OST_UINT32 ulXmlSize,
                                  OST_RSP_GETSERVER_S *pstRspGetServer);
/* 0, TEV_ERR_XML_ARGS, TEV_ERR_XML_READ or TEV_ERR_XML_NOT_UPDATE_INFO. */
OST_INT32 RUV_XmlParseUpdateInfo(OST_UINT32 ulInfoId, OST_INT8 *pcXmlBuffer, OST_UINT32 ulXmlSize,
                                 OST_RSP_UPDATESDB_S *pstRspUpdateSdb);
OST_VOID RUV_XmlGetDevInfoForServersInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                                         OST_RSP_GETSERVER_S *pstRsp);
OST_VOID RUV_XmlGetServer(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur, OST_SERVER_S *pstServer);
OST_VOID RUV_XmlGetDeviceInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                              OST_RSP_UPDATESDB_S *pstRsp);
OST_VOID RUV_XmlGetSdbInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                           OST_RSP_UPDATESDB_S *pstRsp);
OST_VOID RUV_XmlGetChannelInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                               OST_RSP_UPDATESDB_S *pstRsp);
OST_VOID RUV_XmlGetPackage(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                           OST_RSP_UPDATESDB_S *pstRsp);
OST_VOID RUV_XmlParsePackage(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                             OST_RSP_UPDATESDB_S *pstRsp);
}

#endif
