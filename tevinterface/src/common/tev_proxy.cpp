#include "tev_proxy.h"

#include "tev_base.h"
#include "tev_base64_encode.h"
#include "tev_utils.h"

namespace {

/* HTTP CONNECT working area: request at 0, reply at 2048 (at most 1023
 * bytes, always terminated), credential text and its encoding at 3072. */
constexpr OST_UINT32 kHttpBuffSize = 4096;
constexpr OST_UINT32 kHttpReplyOffset = 2048;
constexpr OST_UINT32 kHttpReplyMax = 1023;
constexpr OST_UINT32 kHttpCredOffset = 3072;
constexpr OST_UINT32 kCredTextSize = 160; /* "user:password", 129 characters at most */
constexpr OST_UINT32 kCredCodeSize = 176; /* its Base64 form, 172 characters at most */
// The credential text and its code lie one after the other: 3072 + 160 + 176 = 3408, which must
// stay within the 4096 bytes allocated.
static_assert(kHttpCredOffset + kCredTextSize + kCredCodeSize <= kHttpBuffSize);

/* SOCKS5 working area: requests in the first half, replies in the second. */
constexpr OST_UINT32 kSocksBuffSize = 2048;
constexpr OST_UINT32 kSocksHalf = 1024;

constexpr OST_UINT8 kSocksVersion = 0x05;
constexpr OST_UINT8 kMethodNone = 0x00;
constexpr OST_UINT8 kMethodUserPass = 0x02;
constexpr OST_UINT8 kAuthVersion = 0x01;
constexpr OST_UINT8 kCmdConnect = 0x01;
constexpr OST_UINT8 kAddrIpv4 = 0x01;
constexpr OST_UINT8 kAddrDomain = 0x03;
constexpr OST_UINT8 kAddrIpv6 = 0x04;

void LogSocket(OST_UINT32 ulInfoId, const OST_INT8 *text, OST_INT32 value) {
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, socket errno-<%d>\n", text, value);
}

/* Receives exactly n bytes; the last receive result (below 1) on failure. */
OST_INT32 RecvExact(OST_SOCKET sock, OST_INT8 *buf, OST_UINT32 n) {
    OST_UINT32 got = 0;
    // TCP may deliver a reply in pieces, so each receive asks only for the bytes still missing and
    // never for more than n in total.
    while (got < n) {
        OST_INT32 r = TevTcpRecv(sock, buf + got, n - got);
        // Bytes already received are not reported on failure; callers test for a result below 1
        // and give up.
        if (r < 1) {
            return r;
        }
        got += static_cast<OST_UINT32>(r);
    }
    return static_cast<OST_INT32>(got);
}

// Converts through an unsigned type so that bytes of 0x80 and above, such as a domain length of
// 200, do not turn negative where plain characters are signed.
OST_UINT8 Byte(const OST_INT8 *p, OST_UINT32 i) {
    return static_cast<OST_UINT8>(p[i]);
}

}  // namespace

OST_INT32 RUV_HttpVerify(OST_UINT32 ulInfoId, OST_ULONG ulTCPID, OST_CONN_ADDR_S *pstPeerAddr,
                         OST_PROXY_S *pstHttpProxy) {
    if (pstPeerAddr == nullptr || pstHttpProxy == nullptr) {
        return TevError(ulInfoId, "RUV_HttpVerify: Invalid args.", 1);
    }
    /* It holds credentials: wiped on every exit. */
    TevHostBuffer buffer(kHttpBuffSize);
    OST_INT8 *pcBuf = buffer.text();
    if (pcBuf == nullptr) {
        return TevError(ulInfoId, "RUV_HttpVerify: malloc failed.", 1);
    }
    (void)TevSprintf(pcBuf, kHttpReplyOffset, "%s%s:%d%s", "CONNECT ",
                     reinterpret_cast<const OST_INT8 *>(pstPeerAddr->szIpAdress),
                     static_cast<OST_INT32>(pstPeerAddr->usPort), " HTTP/1.1\r\n");

    if (pstHttpProxy->szProxyUser[0] != '\0' && pstHttpProxy->szProxyPwd[0] != '\0') {
        OST_INT8 *pcCred = pcBuf + kHttpCredOffset;
        OST_INT8 *pcCode = pcCred + kCredTextSize;
        (void)TevSprintf(pcCred, kCredTextSize, "%s:%s", pstHttpProxy->szProxyUser,
                         pstHttpProxy->szProxyPwd);
        OST_INT32 lEnc = RUV_Base64Cap(pcCred, pcCode, kCredCodeSize);
        if (lEnc == 0) {
            (void)TevStrCat(pcBuf, kHttpReplyOffset, "Proxy-Authorization: Basic ");
            (void)TevStrCat(pcBuf, kHttpReplyOffset, pcCode);
            (void)TevStrCat(pcBuf, kHttpReplyOffset, "\r\n");
        }
        /* The clear credentials are not needed once the line is built. */
        TevClear(pcCred, kCredTextSize + kCredCodeSize);
        if (lEnc != 0) {
            return TevError(ulInfoId, "RUV_HttpVerify: encode credentials failed.", 1);
        }
    }
    (void)TevStrCat(pcBuf, kHttpReplyOffset, "User-Agent:MyApp/0.1\r\n\r\n");

    OST_INT32 lSent = TevTcpSend(ulTCPID, pcBuf, TevStrLen(pcBuf));
    if (lSent != 0) {
        LogSocket(ulInfoId, "RUV_HttpVerify: Send auth_request failed", lSent);
        return TEV_PROXY_NO_ANSWER;
    }

    /* The proxy's answer may come in pieces: it is read up to its empty line
     * a byte at a time, which leaves the tunnel's first bytes in the socket.
     * The failure lines below say "RUV_SelectMethod" on purpose: that is the
     * established text of these messages, not a copy slip. */
    OST_INT8 *pcReply = pcBuf + kHttpReplyOffset;
    OST_UINT32 n = 0;
    bool bComplete = false;
    bool bMalformed = false;
    while (n < kHttpReplyMax && !bComplete && !bMalformed) {
        OST_INT32 lGot = TevTcpRecv(ulTCPID, pcReply + n, 1);
        if (lGot < 1) {
            LogSocket(ulInfoId, "RUV_SelectMethod: Recv auth_response failed", lGot);
            return TEV_PROXY_NO_ANSWER;
        }
        ++n;
        bComplete = n >= 4 && pcReply[n - 4] == '\r' && pcReply[n - 3] == '\n' &&
                    pcReply[n - 2] == '\r' && pcReply[n - 1] == '\n';
        /* Lines ended by a bare line feed, or no status line at all, can
         * never complete: no use waiting for more. */
        bMalformed = (pcReply[n - 1] == '\n' && (n < 2 || pcReply[n - 2] != '\r')) ||
                     (n <= 5 && pcReply[n - 1] != "HTTP/"[n - 1]);
    }
    pcReply[n] = '\0';

    OST_INT32 lMinor = 0;
    OST_INT32 lStatus = 0;
    if (!bComplete || TevSscanf(pcReply, "HTTP/1.%d %d ", &lMinor, &lStatus) < 2) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <DATA: %s>\n",
                "RUV_SelectMethod: Recv auth_response failed", pcReply);
        return TEV_PROXY_MALFORMED;
    }
    if (lStatus != 200) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <version: %d, status: %d>\n",
                "RUV_SelectMethod: Recieve auth_response failed", lMinor, lStatus);
        return TEV_PROXY_REFUSED;
    }
    return TEV_PROXY_OPEN;
}

// Exposes the encoder's mapping of a single value to its Base64 character.
OST_UINT8 RUV_Table(OST_UINT8 ot) {
    return static_cast<OST_UINT8>(tev::Base64Char(ot));
}

OST_INT32 RUV_Base64Cap(const OST_INT8 *pcSource, OST_INT8 *pcCode, OST_UINT32 ulCodeSize) {
    if (pcSource == nullptr || pcCode == nullptr || ulCodeSize == 0) {
        return 1;
    }
    OST_UINT32 ulLen = TevStrLen(pcSource);
    // Every started group of three bytes gives four characters. Equality is refused too, because
    // the terminator needs one byte more: 3 source bytes give 4 characters and need a size of at
    // least 5.
    if ((ulLen + 2) / 3 * 4 >= ulCodeSize) {
        pcCode[0] = '\0';
        return 1;
    }
    (void)tev::Base64Encode(reinterpret_cast<const OST_UINT8 *>(pcSource), ulLen, pcCode);
    return 0;
}

// Passes exactly the size the code needs as the capacity, so the bounds check cannot fail and the
// caller's buffer must really be that large.
OST_VOID RUV_Base64(const OST_INT8 *pcSource, OST_INT8 *pcCode) {
    if (pcSource == nullptr || pcCode == nullptr) {
        return;
    }
    (void)RUV_Base64Cap(pcSource, pcCode, (TevStrLen(pcSource) + 2) / 3 * 4 + 1);
}

OST_INT32 RUV_Sock5Verify(OST_UINT32 ulInfoId, OST_ULONG ulTCPID, OST_CONN_ADDR_S *pstPeerAddr,
                          OST_PROXY_S *pstSocksProxy) {
    if (pstPeerAddr == nullptr || pstSocksProxy == nullptr) {
        return TevError(ulInfoId, "RUV_Sock5Verify: Invalid args.", 1);
    }
    /* It holds credentials: wiped on every exit. */
    TevHostBuffer buffer(kSocksBuffSize);
    OST_INT8 *pcBuf = buffer.text();
    if (pcBuf == nullptr) {
        return TevError(ulInfoId, "RUV_Sock5Verify: malloc failed.", 1);
    }
    OST_INT32 lMethod = RUV_SelectMethod(ulInfoId, ulTCPID, pcBuf);
    if (lMethod < 0) {
        return -lMethod; /* the method step's failure, negated */
    }
    if (lMethod == kMethodUserPass) {
        const OST_INT32 lAuth = RUV_AuthNegotiation(ulInfoId, ulTCPID, pstSocksProxy, pcBuf);
        if (lAuth != TEV_PROXY_OPEN) {
            return lAuth;
        }
    }
    return RUV_AddrNegotiation(ulInfoId, ulTCPID, pstPeerAddr, pcBuf);
}

OST_INT32 RUV_SelectMethod(OST_UINT32 ulInfoId, OST_SOCKET sockClient, OST_INT8 *pCommonBuff) {
    if (pCommonBuff == nullptr) {
        return -TEV_PROXY_REFUSED;
    }
    OST_INT8 *pcReq = pCommonBuff;
    OST_INT8 *pcRsp = pCommonBuff + kSocksHalf;
    TevClear(pCommonBuff, kSocksBuffSize);
    /* Offer "none" and "user/password" even without credentials: a proxy that
     * insists on the latter then gets an empty pair rather than no method. */
    auto *pstReq = reinterpret_cast<OST_METHOD_REQUEST_S *>(pcReq);
    pstReq->version = kSocksVersion;
    pstReq->nMethods = 2;
    pstReq->chMethods[0] = kMethodNone;
    pstReq->chMethods[1] = kMethodUserPass;
    OST_INT32 lRet = TevTcpSend(sockClient, pcReq, 4);
    if (lRet != 0) {
        LogSocket(ulInfoId, "RUV_SelectMethod: Send method_request failed", lRet);
        return -TEV_PROXY_NO_ANSWER;
    }
    lRet = RecvExact(sockClient, pcRsp, sizeof(OST_METHOD_RESPONSE_S));
    if (lRet < 1) {
        LogSocket(ulInfoId, "RUV_SelectMethod: Recv method_response failed", lRet);
        return -TEV_PROXY_NO_ANSWER;
    }
    const auto *pstRsp = reinterpret_cast<const OST_METHOD_RESPONSE_S *>(pcRsp);
    if (pstRsp->version != kSocksVersion) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <version: %d>\n",
                "RUV_SelectMethod: MethodResponse version error",
                static_cast<OST_INT32>(static_cast<OST_INT8>(pstRsp->version)));
        return -TEV_PROXY_MALFORMED;
    }
    if (pstRsp->method != kMethodNone && pstRsp->method != kMethodUserPass) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <method: %d>\n",
                "RUV_SelectMethod: MethodResponse method error",
                static_cast<OST_INT32>(pstRsp->method));
        return -TEV_PROXY_REFUSED;
    }
    return pstRsp->method;
}

OST_INT32 RUV_AuthNegotiation(OST_UINT32 ulInfoId, OST_SOCKET sockClient,
                              OST_PROXY_S *pstSocksProxy, OST_INT8 *pCommomBuff) {
    if (pstSocksProxy == nullptr || pCommomBuff == nullptr) {
        return 1;
    }
    OST_INT8 *pcReq = pCommomBuff;
    OST_INT8 *pcRsp = pCommomBuff + kSocksHalf;
    TevClear(pCommomBuff, kSocksBuffSize);
    /* RFC 1929: VER ULEN UNAME PLEN PASSWD, the lengths packed behind the texts. */
    OST_UINT32 ulUser = TevStrLen(pstSocksProxy->szProxyUser);
    OST_UINT32 ulPass = TevStrLen(pstSocksProxy->szProxyPwd);
    if (ulUser > 255 || ulPass > 255) {
        return TevError(ulInfoId, "RUV_AuthNegotiation: credentials too long.", 1);
    }
    OST_UINT32 n = 0;
    pcReq[n++] = static_cast<OST_INT8>(kAuthVersion);
    pcReq[n++] = static_cast<OST_INT8>(ulUser);
    if (ulUser != 0) {
        (void)TevMemcpy(pcReq + n, kSocksHalf - n, pstSocksProxy->szProxyUser, ulUser);
    }
    n += ulUser;
    pcReq[n++] = static_cast<OST_INT8>(ulPass);
    if (ulPass != 0) {
        (void)TevMemcpy(pcReq + n, kSocksHalf - n, pstSocksProxy->szProxyPwd, ulPass);
    }
    n += ulPass;
    OST_INT32 lRet = TevTcpSend(sockClient, pcReq, n);
    TevClear(pcReq, kSocksHalf);
    if (lRet != 0) {
        LogSocket(ulInfoId, "RUV_AuthNegotiation: Send auth_request failed", lRet);
        return TEV_PROXY_NO_ANSWER;
    }
    lRet = RecvExact(sockClient, pcRsp, sizeof(OST_AUTH_RESPONSE_S));
    if (lRet < 1) {
        LogSocket(ulInfoId, "RUV_AuthNegotiation: Recv auth_response failed", lRet);
        return TEV_PROXY_NO_ANSWER;
    }
    const auto *pstRsp = reinterpret_cast<const OST_AUTH_RESPONSE_S *>(pcRsp);
    if (pstRsp->version != kAuthVersion || pstRsp->status != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s (version: %d, status: %d)\n",
                "RUV_AuthNegotiation: AuthResponse version error",
                static_cast<OST_INT32>(pstRsp->version), static_cast<OST_INT32>(pstRsp->status));
        return pstRsp->version != kAuthVersion ? TEV_PROXY_MALFORMED : TEV_PROXY_REFUSED;
    }
    return TEV_PROXY_OPEN;
}

OST_INT32 RUV_AddrNegotiation(OST_UINT32 ulInfoId, OST_SOCKET sockClient,
                              OST_CONN_ADDR_S *pstPeerAddr, OST_INT8 *pCommonBuff) {
    if (pstPeerAddr == nullptr || pCommonBuff == nullptr) {
        return 1;
    }
    OST_INT8 *pcReq = pCommonBuff;
    OST_INT8 *pcRsp = pCommonBuff + kSocksHalf;
    TevClear(pCommonBuff, kSocksBuffSize);
    auto *pstReq = reinterpret_cast<OST_SOCKS5_REQUEST *>(pcReq);
    pstReq->version = kSocksVersion;
    pstReq->cmd = kCmdConnect;
    pstReq->reserve = 0;
    pstReq->addrType = kAddrIpv4;
    OST_ULONG ulAddr = RUV_IpAddr(reinterpret_cast<OST_INT8 *>(pstPeerAddr->szIpAdress));
    OST_USHORT usPort = RUV_Htons(pstPeerAddr->usPort);
    (void)TevMemcpy(pstReq->other, 4, &ulAddr, 4);
    (void)TevMemcpy(pstReq->other + 4, 2, &usPort, 2);
    OST_INT32 lRet = TevTcpSend(sockClient, pcReq, 10);
    if (lRet != 0) {
        LogSocket(ulInfoId, "RUV_AddrNegotiation: Send addr_request failed", lRet);
        return TEV_PROXY_NO_ANSWER;
    }
    /* VER REP RSV ATYP, then the bound address by its type and the port:
     * read to the exact end so no byte of the tunnel is swallowed. */
    lRet = RecvExact(sockClient, pcRsp, 4);
    if (lRet < 1) {
        LogSocket(ulInfoId, "RUV_AddrNegotiation: Recv addr_response failed", lRet);
        return TEV_PROXY_NO_ANSWER;
    }
    if (Byte(pcRsp, 0) != kSocksVersion || Byte(pcRsp, 1) != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s (version: %d, reply: %d)\n",
                "RUV_AddrNegotiation: SocksResponse version error",
                static_cast<OST_INT32>(Byte(pcRsp, 0)), static_cast<OST_INT32>(Byte(pcRsp, 1)));
        return Byte(pcRsp, 0) != kSocksVersion ? TEV_PROXY_MALFORMED : TEV_PROXY_REFUSED;
    }
    OST_UINT32 ulAddrLen = 0;
    switch (Byte(pcRsp, 3)) {
        case kAddrIpv4:
            ulAddrLen = 4;
            break;
        case kAddrIpv6:
            ulAddrLen = 16;
            break;
        case kAddrDomain:
            lRet = RecvExact(sockClient, pcRsp + 4, 1);
            if (lRet < 1) {
                LogSocket(ulInfoId, "RUV_AddrNegotiation: Recv addr_response failed", lRet);
                return TEV_PROXY_NO_ANSWER;
            }
            ulAddrLen = 1 + Byte(pcRsp, 4);
            break;
        default:
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s (addrType: %d)\n",
                    "RUV_AddrNegotiation: SocksResponse address type error",
                    static_cast<OST_INT32>(Byte(pcRsp, 3)));
            return TEV_PROXY_MALFORMED;
    }
    /* The domain length byte was already read. */
    OST_UINT32 ulRest = (Byte(pcRsp, 3) == kAddrDomain) ? ulAddrLen - 1 + 2 : ulAddrLen + 2;
    OST_UINT32 ulAt = (Byte(pcRsp, 3) == kAddrDomain) ? 5 : 4;
    lRet = RecvExact(sockClient, pcRsp + ulAt, ulRest);
    if (lRet < 1) {
        LogSocket(ulInfoId, "RUV_AddrNegotiation: Recv addr_response failed", lRet);
        return TEV_PROXY_NO_ANSWER;
    }
    return TEV_PROXY_OPEN;
}

// Stores known bytes and reads them back as one number: 00 01 00 00 is 0x00010000 on a big-endian
// host and 0x00000100 on a little-endian one.
OST_UINT32 RUV_HostIsBigEndian(OST_VOID) {
    union {
        OST_UINT8 bytes[4];
        OST_UINT32 value;
    } probe = {{0x00, 0x01, 0x00, 0x00}};
    return probe.value == 0x00010000u ? 1u : 0u;
}

OST_USHORT RUV_Htons(const OST_USHORT ns) {
    if (RUV_HostIsBigEndian() != 0) {
        return ns;
    }
    // Port 443 is 0x01BB and becomes 0xBB01, which a little-endian host stores as the bytes 01 BB
    // that the wire needs.
    return static_cast<OST_USHORT>(((ns & 0x00FFu) << 8) | ((ns & 0xFF00u) >> 8));
}

OST_ULONG RUV_Htonl(const OST_ULONG nl) {
    if (RUV_HostIsBigEndian() != 0) {
        return nl;
    }
    // OST_ULONG may be wider than 32 bits, so the upper part is dropped before the swap:
    // 0x01020304 becomes 0x04030201.
    OST_ULONG v = nl & 0xFFFFFFFFu;
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v & 0xFF0000u) >> 8) |
           ((v & 0xFF000000u) >> 24);
}

// Checks the shape of the text first and converts afterwards, because the scan alone would accept
// signs, blanks and trailing characters.
OST_ULONG RUV_IpAddr(OST_INT8 *src) {
    if (src == nullptr) {
        return 0;
    }
    OST_UINT32 ulLen = 0;
    OST_UINT32 ulDots = 0;
    OST_UINT32 ulGroup = 0;
    for (; src[ulLen] != '\0'; ++ulLen) {
        // Stops the walk after 68 characters, so a text without a nearby terminator is not
        // followed further.
        if (ulLen >= 68) {
            return 0;
        }
        OST_INT8 c = src[ulLen];
        if (c == '.') {
            // Two dots in a row would be an empty group, as in "1..2.3".
            if (ulLen > 0 && src[ulLen - 1] == '.') {
                return 0;
            }
            ++ulDots;
            ulGroup = 0;
        } else if (RUV_Isdigit(static_cast<OST_UINT8>(c)) != 0) {
            // At most three digits per group also keep the later conversion far from integer
            // overflow.
            if (++ulGroup > 3) {
                return 0;
            }
        } else {
            return 0;
        }
    }
    if (ulLen == 0 || ulDots != 3) {
        return 0;
    }
    OST_INT32 a[4] = {-1, -1, -1, -1};
    // Catches what the dot count lets through: a text with a leading or trailing dot has three
    // dots but does not give four numbers.
    if (TevSscanf(src, "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]) != 4) {
        return 0;
    }
    union {
        OST_UINT8 bytes[8];
        OST_ULONG value;
    } result = {};
    for (OST_UINT32 i = 0; i < 4; ++i) {
        // Three digits still allow values up to 999, so the byte range needs its own check.
        if (a[i] < 0 || a[i] > 255) {
            return 0;
        }
        result.bytes[i] = static_cast<OST_UINT8>(a[i]);
    }
    // The groups 1, 2, 3 and 4 lie in memory as 01 02 03 04 on any host, so this value must not be
    // passed through RUV_Htonl. The all-zero address gives the same 0 as a rejected text.
    return result.value;
}
