/*
 * Proxy handshakes, run on a socket connected to the proxy: HTTP CONNECT
 * with optional Basic credentials, and SOCKS5 (RFC 1928) with optional user
 * name and password (RFC 1929), always for an IPv4 peer given as dotted
 * text. Each gives one of the TEV_PROXY_* results below, after one log line
 * naming the step that failed; the caller closes the socket.
 */
#ifndef TEV_PROXY_H
#define TEV_PROXY_H

#include "tev_workspace.h"

/* Handshake results: why a tunnel did not open, so the caller can say it. */
enum {
    TEV_PROXY_OPEN = 0,
    TEV_PROXY_REFUSED = 1,   /* the proxy said no (status, method, credentials) */
    TEV_PROXY_NO_ANSWER = 2, /* nothing came back: the wait ran out or it hung up */
    TEV_PROXY_MALFORMED = 3, /* what came back is no reply of that protocol */
};

/* SOCKS5 wire records (all bytes; numbers in network order). */
typedef struct tagOST_METHOD_REQUEST_S {
    OST_UINT8 version;
    OST_UINT8 nMethods;
    OST_UINT8 chMethods[255];
} OST_METHOD_REQUEST_S;
typedef struct tagOST_METHOD_RESPONSE_S {
    OST_UINT8 version;
    OST_UINT8 method;
} OST_METHOD_RESPONSE_S;
typedef struct tagOST_AUTH_REQUEST_S {
    OST_UINT8 version;
    OST_UINT8 userLen;
    OST_UINT8 szUserName[255];
    OST_UINT8 passLen;
    OST_UINT8 szPassword[255];
} OST_AUTH_REQUEST_S;
typedef struct tagOST_AUTH_RESPONSE_S {
    OST_UINT8 version;
    OST_UINT8 status;
} OST_AUTH_RESPONSE_S;
typedef struct tagOST_SOCKS5_REQUEST {
    OST_UINT8 version;
    OST_UINT8 cmd;
    OST_UINT8 reserve;
    OST_UINT8 addrType;
    OST_UINT8 other[6]; /* IPv4 address and port */
} OST_SOCKS5_REQUEST;
typedef struct tagOST_SOCKS5_RESPONSE_S {
    OST_UINT8 version;
    OST_UINT8 reply;
    OST_UINT8 reserve;
    OST_UINT8 addrType;
    OST_UINT8 other[258]; /* bound address by type, then port */
} OST_SOCKS5_RESPONSE_S;

extern "C" {
OST_INT32 RUV_HttpVerify(OST_UINT32 ulInfoId, OST_ULONG ulTCPID, OST_CONN_ADDR_S *pstPeerAddr,
                         OST_PROXY_S *pstHttpProxy);
OST_INT32 RUV_Sock5Verify(OST_UINT32 ulInfoId, OST_ULONG ulTCPID, OST_CONN_ADDR_S *pstPeerAddr,
                          OST_PROXY_S *pstSocksProxy);
/* The method chosen (0 or 2), or a TEV_PROXY_* failure negated. */
OST_INT32 RUV_SelectMethod(OST_UINT32 ulInfoId, OST_SOCKET sockClient, OST_INT8 *pCommonBuff);
OST_INT32 RUV_AuthNegotiation(OST_UINT32 ulInfoId, OST_SOCKET sockClient,
                              OST_PROXY_S *pstSocksProxy, OST_INT8 *pCommomBuff);
OST_INT32 RUV_AddrNegotiation(OST_UINT32 ulInfoId, OST_SOCKET sockClient,
                              OST_CONN_ADDR_S *pstPeerAddr, OST_INT8 *pCommonBuff);
/* Standard Base64 of a terminated text; unbounded, pcCode needs
 * 4 * ceil(len / 3) + 1 bytes. */
OST_VOID RUV_Base64(const OST_INT8 *pcSource, OST_INT8 *pcCode);
/* Bounded form: 0, or 1 (and an empty text) when the code does not fit. */
OST_INT32 RUV_Base64Cap(const OST_INT8 *pcSource, OST_INT8 *pcCode, OST_UINT32 ulCodeSize);
OST_UINT8 RUV_Table(OST_UINT8 ot);
OST_USHORT RUV_Htons(const OST_USHORT ns);
OST_ULONG RUV_Htonl(const OST_ULONG nl);
OST_UINT32 RUV_HostIsBigEndian(OST_VOID);
/* Strict dotted quad only. The address bytes come back in memory in the
 * order they are written (ready to copy to the wire); 0 means refused. */
OST_ULONG RUV_IpAddr(OST_INT8 *src);
}

#endif
