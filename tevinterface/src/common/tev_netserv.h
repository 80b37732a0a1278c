/*
 * TCP connections of the update client, directly or through a proxy, and
 * the HTTP response-header reader and parsers.
 *
 * RUV_TcpConnect hands back a socket that already leads to the peer: with
 * a proxy it runs the proxy's handshake first. The header reader takes one
 * byte per receive, so no body byte is consumed before the caller's own
 * body loop.
 */
#ifndef TEV_NETSERV_H
#define TEV_NETSERV_H

#include "tev_workspace.h"

extern "C" {
/* 0 and the socket; TEV_ERR_PROXY_TYPE, TEV_ERR_CONNECT, or (the socket
 * closed) TEV_ERR_PROXY_HANDSHAKE, _NO_ANSWER or _MALFORMED. */
OST_INT32 RUV_TcpConnect(OST_UINT32 ulInfoId, OST_CONN_ADDR_S *pstLocalAddr,
                         OST_CONN_ADDR_S *pstPeerAddr, OST_PROXY_S *pstProxy, OST_ULONG *pulTCPID,
                         OST_USHORT usVrfIndex);
/* Reads through the empty line; terminated. TEV_ERR_RECV, or
 * TEV_ERR_HTTP_HEADER_FULL for no empty line within ulBuffSize - 1 bytes. */
OST_INT32 RUV_GetResponseHeader(OST_UINT32 ulInfoId, OST_SOCKET ulSocket, OST_INT8 *pszHeader,
                                OST_UINT32 ulBuffSize, OST_UINT32 *pulHeaderLen);
/* 0 parsed, 1 not parseable. Statuses other than 200 and 206 give length 0. */
OST_INT32 RUV_ParseResponseHeader(OST_INT8 *pcHeader, OST_UINT32 ulHeaderLen, OST_UINT32 *pulStatus,
                                  OST_ULONG *pulContentLen);
OST_UINT32 RUV_GetHtmlHeaderLen(const OST_INT8 *pcHeader, OST_UINT32 ulLen);
OST_UINT32 RUV_GetServerStatus(OST_INT8 *pcHeader, OST_UINT32 ulLen);
OST_UINT32 RUV_GetServerInt(OST_INT8 *pcHeader, OST_UINT32 ulLen, const OST_INT8 *val);
}

namespace tevnet {

/* How a header reader receives, what it says on failure, and whether it
 * must stop (the host's pause, an overall deadline) between two bytes. */
struct HeaderSource {
    OST_INT32 (*pfRecv)(OST_VOID *pCtx, OST_VOID *pBuf, OST_UINT32 ulLen);
    OST_VOID *pCtx;
    const OST_INT8 *pszRecvFailed; /* "<fn>: recv header failed" */
    OST_INT32 lErrRecv;
    OST_INT32 lErrFull;
    /* Non-zero stops the read with that code (null: never). */
    OST_INT32 (*pfStop)(OST_VOID *pStopCtx);
    OST_VOID *pStopCtx;
};

/* The one reply-header reader: one byte per receive through the empty line,
 * terminated, its length (empty line included) in *pulHeaderLen. */
[[gnu::visibility("hidden")]] OST_INT32 ReadHeader(OST_UINT32 ulInfoId, const HeaderSource &stSrc,
                                                   OST_INT8 *pszHeader, OST_UINT32 ulBuffSize,
                                                   OST_UINT32 *pulHeaderLen);

}  // namespace tevnet

#endif
