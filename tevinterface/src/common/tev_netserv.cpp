#include "tev_netserv.h"

#include "tev_base.h"
#include "tev_proxy.h"
#include "tev_utils.h"

namespace {

bool EndsWithEmptyLine(const OST_INT8 *p, OST_UINT32 n) {
    // The length test comes first because the four lookbacks would otherwise index before the
    // start of the buffer.
    return n >= 4 && p[n - 4] == '\r' && p[n - 3] == '\n' && p[n - 2] == '\r' && p[n - 1] == '\n';
}

}  // namespace

OST_INT32 RUV_TcpConnect(OST_UINT32 ulInfoId, OST_CONN_ADDR_S *pstLocalAddr,
                         OST_CONN_ADDR_S *pstPeerAddr, OST_PROXY_S *pstProxy, OST_ULONG *pulTCPID,
                         OST_USHORT usVrfIndex) {
    if (pstPeerAddr == nullptr || pulTCPID == nullptr) {
        return TevError(ulInfoId, "RUV_TcpConnect: Invalid args.", TEV_ERR_NULL_ARG);
    }
    OST_ULONG ulSocket = 0;
    if (pstProxy == nullptr || pstProxy->type == 0) {
        OST_INT32 lErr = TevTcpConnect(pstLocalAddr, usVrfIndex, pstPeerAddr, &ulSocket);
        if (lErr != 0) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                    "RUV_TcpConnect: connect peer failed", lErr);
            return TEV_ERR_CONNECT;
        }
        *pulTCPID = ulSocket;
        return TEV_OK;
    }
    if (pstProxy->type != 1 && pstProxy->type != 2) {
        return TEV_ERR_PROXY_TYPE;
    }
    OST_INT32 lErr = TevTcpConnect(pstLocalAddr, usVrfIndex, &pstProxy->stProxyAddr, &ulSocket);
    if (lErr != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                "RUV_TcpConnect: connect proxy failed", lErr);
        return TEV_ERR_CONNECT;
    }
    OST_INT32 lShake = (pstProxy->type == 1)
                           ? RUV_HttpVerify(ulInfoId, ulSocket, pstPeerAddr, pstProxy)
                           : RUV_Sock5Verify(ulInfoId, ulSocket, pstPeerAddr, pstProxy);
    if (lShake != TEV_PROXY_OPEN) {
        (void)TevTcpClose(ulSocket);
        return lShake == TEV_PROXY_NO_ANSWER   ? TEV_ERR_PROXY_NO_ANSWER
               : lShake == TEV_PROXY_MALFORMED ? TEV_ERR_PROXY_MALFORMED
                                               : TEV_ERR_PROXY_HANDSHAKE;
    }
    *pulTCPID = ulSocket;
    return TEV_OK;
}

namespace {

OST_INT32 SocketRecv(OST_VOID *pCtx, OST_VOID *pBuf, OST_UINT32 ulLen) {
    return TevTcpRecv(*static_cast<const OST_SOCKET *>(pCtx), pBuf, ulLen);
}

/* The decimal after a "Content-Length:" field name (blanks first), or -1
 * when it is missing, signed or beyond 63 bits. */
OST_LONG FieldValue(const OST_INT8 *p) {
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    OST_LONG llValue = -1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const OST_LONG llDigit = *p - '0';
        if (llValue > (0x7FFFFFFFFFFFFFFFLL - llDigit) / 10) {
            return -1;
        }
        llValue = (llValue < 0 ? 0 : llValue * 10) + llDigit;
    }
    return llValue;
}

/* The Content-Length of a header; -1 when it has none that can be used. A
 * second field with another value leaves the body's end in doubt. */
OST_LONG ContentLength(const OST_INT8 *pszHeader) {
    static const OST_INT8 kField[] = "Content-Length:";
    OST_LONG llFound = -1;
    for (const OST_INT8 *p = pszHeader; *p != '\0'; ++p) {
        OST_UINT32 i = 0;
        while (kField[i] != '\0' && p[i] == kField[i]) {
            ++i;
        }
        if (kField[i] != '\0') {
            continue;
        }
        const OST_LONG llValue = FieldValue(p + i);
        if (llValue < 0 || (llFound >= 0 && llValue != llFound)) {
            return -1;
        }
        llFound = llValue;
        p += i - 1;
    }
    return llFound;
}

}  // namespace

namespace tevnet {

OST_INT32 ReadHeader(OST_UINT32 ulInfoId, const HeaderSource &stSrc, OST_INT8 *pszHeader,
                     OST_UINT32 ulBuffSize, OST_UINT32 *pulHeaderLen) {
    (void)TevMemset(pszHeader, ulBuffSize, 0, ulBuffSize);
    /* One byte per receive: nothing behind the empty line leaves the socket. */
    OST_UINT32 n = 0;
    while (n < ulBuffSize - 1) {
        if (stSrc.pfStop != nullptr) {
            const OST_INT32 lStop = stSrc.pfStop(stSrc.pStopCtx);
            if (lStop != TEV_OK) {
                return lStop;
            }
        }
        OST_INT32 lGot = stSrc.pfRecv(stSrc.pCtx, pszHeader + n, 1);
        if (lGot < 1) {
            /* A wait the host ended early may be a stop, not a failure. */
            const OST_INT32 lStop = stSrc.pfStop != nullptr ? stSrc.pfStop(stSrc.pStopCtx) : 0;
            if (lStop != TEV_OK) {
                return lStop;
            }
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n",
                    stSrc.pszRecvFailed, lGot);
            return stSrc.lErrRecv;
        }
        ++n;
        if (EndsWithEmptyLine(pszHeader, n)) {
            pszHeader[n] = '\0';
            *pulHeaderLen = n;
            return TEV_OK;
        }
    }
    return stSrc.lErrFull;
}

}  // namespace tevnet

OST_INT32 RUV_GetResponseHeader(OST_UINT32 ulInfoId, OST_SOCKET ulSocket, OST_INT8 *pszHeader,
                                OST_UINT32 ulBuffSize, OST_UINT32 *pulHeaderLen) {
    if (pszHeader == nullptr || ulBuffSize < 2 || pulHeaderLen == nullptr) {
        return TevError(ulInfoId, "RUV_GetResponseHeader: Invalid args.", TEV_ERR_NULL_ARG);
    }
    const tevnet::HeaderSource stSrc = {SocketRecv,
                                        &ulSocket,
                                        "RUV_GetResponseHeader: recv header failed",
                                        TEV_ERR_RECV,
                                        TEV_ERR_HTTP_HEADER_FULL,
                                        nullptr,
                                        nullptr};
    return tevnet::ReadHeader(ulInfoId, stSrc, pszHeader, ulBuffSize, pulHeaderLen);
}

OST_INT32 RUV_ParseResponseHeader(OST_INT8 *pcHeader, OST_UINT32 ulHeaderLen, OST_UINT32 *pulStatus,
                                  OST_ULONG *pulContentLen) {
    (void)ulHeaderLen;
    if (pcHeader == nullptr || pulStatus == nullptr || pulContentLen == nullptr) {
        return 1;
    }
    OST_INT32 lMinor = 0;
    OST_INT32 lStatus = 0;
    if (TevSscanf(pcHeader, "HTTP/1.%d %d ", &lMinor, &lStatus) < 2) {
        return 1;
    }
    if (lStatus != 200 && lStatus != 206) {
        *pulStatus = static_cast<OST_UINT32>(lStatus);
        *pulContentLen = 0;
        return 0;
    }
    const OST_LONG llLength = ContentLength(pcHeader);
    if (llLength < 0) {
        return 1;
    }
    *pulStatus = static_cast<OST_UINT32>(lStatus);
    *pulContentLen = static_cast<OST_ULONG>(llLength);
    return 0;
}

OST_UINT32 RUV_GetHtmlHeaderLen(const OST_INT8 *pcHeader, OST_UINT32 ulLen) {
    if (pcHeader == nullptr || ulLen < 4) {
        return 0;
    }
    static constexpr OST_INT8 kPrefix[] = "HTTP/";
    for (OST_UINT32 i = 0; i < 5; ++i) {
        if (pcHeader[i] != kPrefix[i]) {
            return 0;
        }
    }
    for (OST_UINT32 i = 0; i + 3 < ulLen && pcHeader[i] != '\0'; ++i) {
        if (pcHeader[i] == '\r' && pcHeader[i + 1] == '\n' && pcHeader[i + 2] == '\r' &&
            pcHeader[i + 3] == '\n') {
            // The result includes the empty line and is therefore the offset of the body. For
            // "HTTP/1.1 200 OK" followed directly by the empty line, i is 15 and the result 19.
            return i + 4;
        }
    }
    return 0;
}

OST_UINT32 RUV_GetServerStatus(OST_INT8 *pcHeader, OST_UINT32 ulLen) {
    if (pcHeader == nullptr || ulLen == 0) {
        return 0;
    }
    OST_INT32 lMinor = 0;
    OST_INT32 lStatus = 0;
    if (TevSscanf(pcHeader, "HTTP/1.%d %d ", &lMinor, &lStatus) < 2) {
        return 0;
    }
    return static_cast<OST_UINT32>(lStatus);
}

OST_UINT32 RUV_GetServerInt(OST_INT8 *pcHeader, OST_UINT32 ulLen, const OST_INT8 *val) {
    if (pcHeader == nullptr || val == nullptr || ulLen < 2) {
        return 0;
    }
    OST_INT8 szPattern[512] = {};
    // The doubled percent sign survives formatting, so the name "Retry-After" becomes the scan
    // pattern "Retry-After: %d".
    if (TevSprintf(szPattern, sizeof(szPattern), "%s: %%d", val) <= 0) {
        return 0;
    }
    for (OST_UINT32 i = 0; i + 1 < ulLen && pcHeader[i] != '\0'; ++i) {
        if (pcHeader[i] != '\r' || pcHeader[i + 1] != '\n') {
            continue;
        }
        OST_INT32 lValue = 0;
        // Scanning starts just behind a line break, so the name must open a line and the status
        // line is never tried. The first line that yields a number wins; 0 can mean either a
        // missing field or a field whose value is 0.
        if (TevSscanf(pcHeader + i + 2, szPattern, &lValue) == 1) {
            return static_cast<OST_UINT32>(lValue);
        }
    }
    return 0;
}
