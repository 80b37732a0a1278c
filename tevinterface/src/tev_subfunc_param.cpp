/*
 * Checks the parameters a host passes in and copies them into the workspace or into a request's
 * parameter text. The RUV_CheckAndSet functions for server, proxy and product turn fixed-size host
 * fields, which may lack a terminator, into terminated copies before resolving or storing them.
 * Names and values go through two shared steps: refusal of the characters in kUnlawChars, then
 * escaping of '&', which would otherwise start a new request field. Settings are stored as they
 * pass, so after an error a workspace can hold part of the new values.
 */
#include "tev_subfunc_param.h"

#include "tev_base.h"
#include "tev_utils.h"

namespace {

/* In the order of the checks: the first one found names the message. */
struct UnlawChar {
    OST_UINT8 ch;
    const OST_INT8 *message;
};
constexpr UnlawChar kUnlawChars[] = {
    {'\\', "RUV_CheckStringExcludeUnlawChar:This string include: \\ ."},
    {'/', "RUV_CheckStringExcludeUnlawChar:This string include: / ."},
    {':', "RUV_CheckStringExcludeUnlawChar:This string include: : ."},
    {'*', "RUV_CheckStringExcludeUnlawChar:This string include: * ."},
    {'?', "RUV_CheckStringExcludeUnlawChar:This string include: ? ."},
    {'"', "RUV_CheckStringExcludeUnlawChar:This string include: \" ."},
    {'|', "RUV_CheckStringExcludeUnlawChar:This string include: | ."},
};

/* Length of a text in a field that need not hold a terminator. */
OST_UINT32 BoundedLen(const OST_INT8 *p, OST_UINT32 bound) {
    OST_UINT32 n = 0;
    // The bound is tested before the byte is read, so p[bound] is never touched. A field without a
    // terminator gives bound itself.
    while (n < bound && p[n] != '\0') {
        ++n;
    }
    return n;
}

/* Length of the escaped form of a text, terminator not counted. */
OST_UINT32 EscapedLen(const OST_INT8 *p) {
    OST_UINT32 n = 0;
    for (; *p != '\0'; ++p) {
        // An '&' turns into the three characters %26 and anything else stays one character, so
        // "A&B" counts 1 + 3 + 1 = 5. This must agree with what RUV_CvtStrToUrlCap writes, because
        // its size check relies on it.
        n += (*p == '&') ? 3u : 1u;
    }
    return n;
}

/* Checks, escapes and stores a product name or version. */
OST_INT32 SetProductText(OST_UINT32 ulInfoId, OST_INT8 *pcValue, OST_INT8 *pcDest,
                         OST_UINT32 ulDestSize, const OST_INT8 *pcEmptyMsg,
                         const OST_INT8 *pcUnlawMsg, const OST_INT8 *pcLongMsg, OST_INT32 lCode) {
    // pcValue has to be terminated already. The three failures share the code lCode and differ
    // only in the logged message.
    if (pcValue[0] == '\0') {
        return TevError(ulInfoId, pcEmptyMsg, lCode);
    }
    // The check runs on the raw value, before escaping, so the message refers to what the host
    // supplied.
    if (RUV_CheckStringExcludeUnlawChar(ulInfoId, pcValue) != 0) {
        return TevError(ulInfoId, pcUnlawMsg, lCode);
    }
    if (RUV_CvtStrToUrlCap(ulInfoId, pcValue, pcDest, ulDestSize) != 0) {
        return TevError(ulInfoId, pcLongMsg, lCode);
    }
    return TEV_OK;
}

}  // namespace

// Returns 0 when none of the listed characters occurs and 1 otherwise, also for a null text. An
// empty text passes, so callers that need a value test for emptiness themselves.
OST_INT32 RUV_CheckStringExcludeUnlawChar(OST_UINT32 ulInfoId, OST_INT8 *pcStrName) {
    if (pcStrName == nullptr) {
        return TevError(ulInfoId, "RUV_CheckStringExcludeUnlawChar: Input parameter error.", 1);
    }
    // The search goes by table order, not by position in the text: in "a:b/c" the slash is
    // reported, although the colon comes first.
    for (const UnlawChar &unlaw : kUnlawChars) {
        if (RUV_Strchr(pcStrName, unlaw.ch) != nullptr) {
            return TevError(ulInfoId, unlaw.message, 1);
        }
    }
    return 0;
}

// Variant without a destination size. The caller must provide room for the escaped form and its
// terminator, up to three times the source length plus one byte, because the size passed on is
// computed from the source and not from the real buffer.
OST_VOID RUV_CvtStrToUrl(OST_UINT32 ulInfoId, OST_INT8 *pcSrc, OST_INT8 *pcDest) {
    // Has to come first, since EscapedLen below reads the source without a null test of its own.
    if (pcSrc == nullptr || pcDest == nullptr) {
        (void)TevError(ulInfoId, "RUV_CvtStrToUrl: Invalid Src Parameters.", 0);
        return;
    }
    (void)RUV_CvtStrToUrlCap(ulInfoId, pcSrc, pcDest, EscapedLen(pcSrc) + 1);
}

// Copies a text with each '&' replaced by %26 and returns 0, or 1 when an argument is invalid or
// the result does not fit. It never writes a shortened result. Source and destination must not
// overlap, since the output can grow past the read position.
OST_INT32 RUV_CvtStrToUrlCap(OST_UINT32 ulInfoId, const OST_INT8 *pcSrc, OST_INT8 *pcDest,
                             OST_UINT32 ulDestSize) {
    if (pcSrc == nullptr || pcDest == nullptr || ulDestSize == 0) {
        return TevError(ulInfoId, "RUV_CvtStrToUrl: Invalid Src Parameters.", 1);
    }
    // The terminator is not part of the escaped length, hence >=. "A&B" has length 5 and needs 6
    // bytes: a destination of 5 is refused, one of 6 is filled exactly.
    if (EscapedLen(pcSrc) >= ulDestSize) {
        // Leaves an empty text behind, so the destination does not keep an old value after a
        // failure.
        pcDest[0] = '\0';
        return 1;
    }
    OST_UINT32 n = 0;
    for (; *pcSrc != '\0'; ++pcSrc) {
        if (*pcSrc == '&') {
            pcDest[n++] = '%';
            pcDest[n++] = '2';
            pcDest[n++] = '6';
        } else {
            pcDest[n++] = *pcSrc;
        }
    }
    pcDest[n] = '\0';
    return 0;
}

// Resolves the server name into the workspace and takes over port, optional local address and VRF
// index. The resolved address is written before the port is checked, so a refused call may already
// have changed it.
OST_INT32 RUV_CheckAndSetServerInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                    OST_SERVER_PARAM_S *pstServerParam) {
    TevTrace(ulInfoId, "RUV_CheckAndSetServerInfo: Entering 0.");
    OST_LIB_APPLY_S *pstApply = TevLibApply(hWorkSpace);
    if (pstApply == nullptr || pstServerParam == nullptr) {
        return TevError(ulInfoId, "RUV_CheckAndSetServerInfo: Invalid args.", TEV_ERR_NULL_ARG);
    }
    auto *pszRemote = reinterpret_cast<OST_INT8 *>(pstServerParam->szRemoteAddr);
    if (BoundedLen(pszRemote, sizeof(pstServerParam->szRemoteAddr)) == 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetServerInfo: Invalid Server Address.",
                        TEV_ERR_SERVER_ADDR_EMPTY);
    }
    /* The host's field need not be terminated; resolve a terminated copy. */
    OST_INT8 szName[sizeof(pstServerParam->szRemoteAddr) + 1] = {};
    (void)TevStrNCpy(szName, sizeof(szName), pszRemote, BoundedLen(pszRemote, sizeof(szName) - 1));
    auto *pszIp = reinterpret_cast<OST_INT8 *>(pstApply->stServer.szIpAdress);
    if (TevGetIpAddr(ulInfoId, szName, pszIp, 32) != 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetServerInfo: Get Ip Failed.",
                        TEV_ERR_SERVER_RESOLVE);
    }
    // Port 0 is refused here, before it can reach the workspace.
    if (pstServerParam->usRemotePort == 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetServerInfo: Invalid Server Port.",
                        TEV_ERR_SERVER_PORT_ZERO);
    }
    pstApply->stServer.usPort = pstServerParam->usRemotePort;
    // Cleared first and set again only after a local address has been resolved, so the flag never
    // vouches for an address that failed.
    pstApply->bBindLocal = OST_FALSE;
    // Only the lowest bit asks for binding: a bind type of 1 or 3 binds, while 0 or 2 does not,
    // and then szLocalAddr is not looked at.
    if ((pstServerParam->ucBindType & 1u) != 0) {
        auto *pszLocal = reinterpret_cast<OST_INT8 *>(pstServerParam->szLocalAddr);
        OST_UINT32 ulLocalLen = BoundedLen(pszLocal, sizeof(pstServerParam->szLocalAddr));
        if (ulLocalLen == 0) {
            return TevError(ulInfoId, "RUV_CheckAndSetServerInfo: Invalid Local Address.",
                            TEV_ERR_LOCAL_ADDR_EMPTY);
        }
        // One byte larger than the host's field and zero-filled, so even a completely filled field
        // is copied whole and still ends in a zero.
        OST_INT8 szLocal[sizeof(pstServerParam->szLocalAddr) + 1] = {};
        (void)TevStrNCpy(szLocal, sizeof(szLocal), pszLocal, ulLocalLen);
        auto *pszLocalIp = reinterpret_cast<OST_INT8 *>(pstApply->stLocal.szIpAdress);
        // Reports the same code as a failed server lookup; only the message tells the two apart.
        if (TevGetIpAddr(ulInfoId, szLocal, pszLocalIp, 32) != 0) {
            return TevError(ulInfoId, "RUV_CheckAndSetServerInfo: Get Local IpAddress Failed.",
                            TEV_ERR_SERVER_RESOLVE);
        }
        pstApply->bBindLocal = OST_TRUE;
    }
    pstApply->usVrfIndex = pstServerParam->usVrfIndex;
    TevTrace(ulInfoId, "RUV_CheckAndSetServerInfo: Exiting 0.");
    return TEV_OK;
}

// Stores the proxy settings. Type 0 switches the proxy off without looking at the other fields;
// types 1 and 2 require an address that resolves and a port other than 0.
OST_INT32 RUV_CheckAndSetProxyInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                   OST_PROXY_PARAM_S *pstProxyParam) {
    TevTrace(ulInfoId, "RUV_CheckAndSetProxyInfo: Entering 0.");
    OST_LIB_APPLY_S *pstApply = TevLibApply(hWorkSpace);
    if (pstApply == nullptr || pstProxyParam == nullptr) {
        return TevError(ulInfoId, "RUV_CheckAndSetProxyInfo: Invalid args.", TEV_ERR_NULL_ARG);
    }
    // Handled before the range check, so a host can pass an otherwise empty record to ask for a
    // direct connection.
    if (pstProxyParam->type == 0) {
        pstApply->bUseProxy = OST_FALSE;
        pstApply->stProxy.type = 0;
        TevTrace(ulInfoId, "RUV_CheckAndSetProxyInfo: Exiting 0.");
        return TEV_OK;
    }
    // After 0 has been dealt with, this leaves exactly types 1 and 2.
    if (pstProxyParam->type < 0 || pstProxyParam->type > 2) {
        return TevError(ulInfoId, "RUV_CheckAndSetProxyInfo: Invalid Proxy Type.",
                        TEV_ERR_PROXY_TYPE);
    }
    OST_UINT32 ulAddrLen =
        BoundedLen(pstProxyParam->szProxyAddr, sizeof(pstProxyParam->szProxyAddr));
    if (ulAddrLen == 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetProxyInfo: Invalid ProxyAddress.",
                        TEV_ERR_PROXY_ADDR_EMPTY);
    }
    OST_INT8 szName[sizeof(pstProxyParam->szProxyAddr) + 1] = {};
    (void)TevStrNCpy(szName, sizeof(szName), pstProxyParam->szProxyAddr, ulAddrLen);
    auto *pszIp = reinterpret_cast<OST_INT8 *>(pstApply->stProxy.stProxyAddr.szIpAdress);
    if (TevGetIpAddr(ulInfoId, szName, pszIp, 32) != 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetProxyInfo: Get Ip Failed.",
                        TEV_ERR_PROXY_RESOLVE);
    }
    if (pstProxyParam->usProxyPort == 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetProxyInfo: Invalid Proxy Port.",
                        TEV_ERR_PROXY_PORT_ZERO);
    }
    // User and password follow without an emptiness check, so a proxy without a login is accepted.
    pstApply->stProxy.stProxyAddr.usPort = pstProxyParam->usProxyPort;
    /* 64-byte host fields into 65-byte ones: always terminated. */
    (void)TevStrNCpy(pstApply->stProxy.szProxyUser, sizeof(pstApply->stProxy.szProxyUser),
                     pstProxyParam->szProxyUser,
                     BoundedLen(pstProxyParam->szProxyUser, sizeof(pstProxyParam->szProxyUser)));
    (void)TevStrNCpy(pstApply->stProxy.szProxyPwd, sizeof(pstApply->stProxy.szProxyPwd),
                     pstProxyParam->szProxyPwd,
                     BoundedLen(pstProxyParam->szProxyPwd, sizeof(pstProxyParam->szProxyPwd)));
    // Set last: if an earlier step fails, the flag keeps its former value, which is false in a new
    // workspace.
    pstApply->bUseProxy = OST_TRUE;
    pstApply->stProxy.type = pstProxyParam->type;
    TevTrace(ulInfoId, "RUV_CheckAndSetProxyInfo: Exiting 0.");
    return TEV_OK;
}

// Stores product name and version in escaped form and the serial number unescaped, then derives
// szDevIndex from the serial number. Escaping can make a name too long although it fits the host's
// field, since each '&' takes three bytes.
OST_INT32 RUV_CheckAndSetProductInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                     OST_PRODUCT_PARAM_S *pstProductParam) {
    TevTrace(ulInfoId, "RUV_CheckAndSetProductInfo: Entering 0.");
    OST_LIB_APPLY_S *pstApply = TevLibApply(hWorkSpace);
    if (pstApply == nullptr || pstProductParam == nullptr) {
        return TevError(ulInfoId, "RUV_CheckAndSetProductInfo: Invalid args.", TEV_ERR_NULL_ARG);
    }
    /* Terminated working copies of the host's fixed fields. */
    OST_INT8 szName[sizeof(pstProductParam->szPrdName) + 1] = {};
    // The extra byte guarantees a terminator, which SetProductText needs because it reads up to
    // the zero and knows no field size.
    OST_INT8 szVer[sizeof(pstProductParam->szPrdVer) + 1] = {};
    (void)TevStrNCpy(szName, sizeof(szName), pstProductParam->szPrdName,
                     BoundedLen(pstProductParam->szPrdName, sizeof(pstProductParam->szPrdName)));
    (void)TevStrNCpy(szVer, sizeof(szVer), pstProductParam->szPrdVer,
                     BoundedLen(pstProductParam->szPrdVer, sizeof(pstProductParam->szPrdVer)));

    OST_INT32 lRet = SetProductText(
        ulInfoId, szName, pstApply->szPrdName, sizeof(pstApply->szPrdName),
        "RUV_CheckAndSetProductInfo: Invalid Input PrdName.",
        "RUV_CheckAndSetProductInfo: PrdName include: \\ / : * ? \" | .",
        "RUV_CheckAndSetProductInfo: PrdName too long after escaping.", TEV_ERR_PRODUCT_NAME);
    if (lRet != TEV_OK) {
        return lRet;
    }
    lRet = SetProductText(ulInfoId, szVer, pstApply->szPrdVer, sizeof(pstApply->szPrdVer),
                          "RUV_CheckAndSetProductInfo: Invalid Input PrdVer.",
                          "RUV_CheckAndSetProductInfo: PrdVer include: \\ / : * ? \" | .",
                          "RUV_CheckAndSetProductInfo: PrdVer too long after escaping.",
                          TEV_ERR_PRODUCT_VERSION);
    if (lRet != TEV_OK) {
        return lRet;
    }

    /* The host's 2048-byte field need not hold a terminator. */
    OST_UINT32 ulEsnLen = BoundedLen(pstProductParam->szDevEsn, sizeof(pstProductParam->szDevEsn));
    // The length must stay below the size of the workspace field to leave room for the terminator;
    // a longer serial number is refused and not cut, as a cut one would identify another device.
    if (ulEsnLen == 0 || ulEsnLen >= sizeof(pstApply->szDevEsn)) {
        return TevError(ulInfoId, "RUV_CheckAndSetProductInfo: Invalid Input String ESN.",
                        TEV_ERR_SERIAL_NUMBER);
    }
    (void)TevStrNCpy(pstApply->szDevEsn, sizeof(pstApply->szDevEsn), pstProductParam->szDevEsn,
                     ulEsnLen);
    // Kept with the text, so the length need not be counted again.
    pstApply->ulEsnLen = ulEsnLen;

    // Zero-filled, so the text taken from it below ends properly. The hash is computed over the
    // stored copy of the serial number, which is why that copy has to be made first.
    OST_UINT8 szDigest[33] = {};
    (void)VELAPIGetHashResult(ulInfoId, szDigest,
                              reinterpret_cast<const OST_UINT8 *>(pstApply->szDevEsn), ulEsnLen);
    // Only the first four characters of the digest text, or fewer if it is shorter, go into
    // szDevIndex.
    auto *pszDigest = reinterpret_cast<OST_INT8 *>(szDigest);
    (void)TevStrNCpy(pstApply->szDevIndex, sizeof(pstApply->szDevIndex), pszDigest,
                     BoundedLen(pszDigest, 4));
    TevTrace(ulInfoId, "RUV_CheckAndSetProductInfo: Exiting 0.");
    return TEV_OK;
}

// Appends keyword and escaped value to the parameter text. pszCmdParam must be a terminated text
// in a field of TEV_CMD_PARAM_SIZE bytes. The keyword is appended as given, including its leading
// '&' and its '='; only the value is checked and escaped.
OST_INT32 RUV_CheckAndSetCtrlItem(OST_UINT32 ulInfoId, OST_INT8 *pszCmdParam, OST_INT8 *pcKeyWord,
                                  OST_INT8 *pcKeyValue, OST_BOOL bPermitVacancy) {
    TevTrace(ulInfoId, "RUV_CheckAndSetCtrlItem: Entering 0.");
    if (pszCmdParam == nullptr || pcKeyWord == nullptr || pcKeyValue == nullptr) {
        return TevError(ulInfoId, "RUV_CheckAndSetCtrlItem: Invalid args.", TEV_ERR_REFUSED);
    }
    if (pcKeyValue[0] == '\0') {
        // With bPermitVacancy an empty value counts as success and the keyword is left out as
        // well, so the request does not carry the field at all.
        if (bPermitVacancy) {
            TevTrace(ulInfoId, "RUV_CheckAndSetCtrlItem: ulKeyValueLen == 0.");
            return 0;
        }
        return TevError(ulInfoId, "RUV_CheckAndSetCtrlItem: ulKeyValueLen == 0.", TEV_ERR_REFUSED);
    }
    if (RUV_CheckStringExcludeUnlawChar(ulInfoId, pcKeyValue) != 0) {
        return TevError(ulInfoId, "RUV_CheckAndSetCtrlItem: CtrlItem include: \\ / : * ? \" | .",
                        TEV_ERR_REFUSED);
    }
    /* Keyword and escaped value must fit together, or nothing is appended. */
    OST_UINT32 ulUsed = TevStrLen(pszCmdParam);
    // Uses the escaped length of the value: for "&engVer=" and "1&2" this is 8 + 5 = 13
    // characters, not 11.
    OST_UINT32 ulNeed = TevStrLen(pcKeyWord) + EscapedLen(pcKeyValue);
    // Equality is refused too, because the terminator needs the last byte. Testing both parts
    // together prevents a keyword from being left without its value.
    if (ulUsed + ulNeed >= TEV_CMD_PARAM_SIZE) {
        return TevError(ulInfoId, "RUV_CheckAndSetCtrlItem: CtrlItem too long.", TEV_ERR_REFUSED);
    }
    (void)TevStrCat(pszCmdParam, TEV_CMD_PARAM_SIZE, pcKeyWord);
    // Measured again after the keyword was added; it is the position of the terminator, where the
    // value starts. The conversion cannot fail for lack of room, as the sum was checked above.
    ulUsed = TevStrLen(pszCmdParam);
    (void)RUV_CvtStrToUrlCap(ulInfoId, pcKeyValue, pszCmdParam + ulUsed,
                             TEV_CMD_PARAM_SIZE - ulUsed);
    TevTrace(ulInfoId, "RUV_CheckAndSetCtrlItem: Exiting 0.");
    return 0;
}

// Appends engine name and version. For ulP2sType 0 both keywords are written with empty values and
// the name and version arguments are not read, so they may be null; for other types both must be
// present and not empty.
OST_INT32 RUV_CheckAndSetEngineInfo(OST_UINT32 ulInfoId, OST_INT8 *pszCmdParam, OST_INT8 *pcEngName,
                                    OST_INT8 *pcEngVer, OST_UINT32 ulP2sType) {
    TevTrace(ulInfoId, "RUV_CheckAndSetEngineInfo: Entering 0.");
    if (pszCmdParam == nullptr) {
        return TevError(ulInfoId, "RUV_CheckAndSetEngineInfo: Invalid args.", TEV_ERR_NULL_ARG);
    }
    if (ulP2sType == 0) {
        static constexpr OST_INT8 kEmptyPair[] = "&engName=&engVer=";
        // sizeof includes the terminator, 17 characters plus 1, so > is the right comparison here:
        // a text of TEV_CMD_PARAM_SIZE - 18 characters still fits exactly.
        if (TevStrLen(pszCmdParam) + sizeof(kEmptyPair) > TEV_CMD_PARAM_SIZE) {
            return TevError(ulInfoId, "RUV_CheckAndSetEngineInfo: CtrlItem too long.",
                            TEV_ERR_ENGINE_NAME);
        }
        (void)TevStrCat(pszCmdParam, TEV_CMD_PARAM_SIZE, kEmptyPair);
        TevTrace(ulInfoId, "RUV_CheckAndSetEngineInfo: Exiting 0.");
        return TEV_OK;
    }
    // Writable arrays are used because RUV_CheckAndSetCtrlItem takes its keyword as a non-const
    // pointer.
    OST_INT8 szNameKey[] = "&engName=";
    OST_INT8 szVerKey[] = "&engVer=";
    if (RUV_CheckAndSetCtrlItem(ulInfoId, pszCmdParam, szNameKey, pcEngName, OST_FALSE) != 0) {
        // The general refusal code is replaced, so the host can tell a bad engine name from a bad
        // version.
        return TEV_ERR_ENGINE_NAME;
    }
    // At this point the name is already in the parameter text and stays there if the version is
    // refused, so the text should not be sent after an error.
    if (RUV_CheckAndSetCtrlItem(ulInfoId, pszCmdParam, szVerKey, pcEngVer, OST_FALSE) != 0) {
        return TEV_ERR_ENGINE_VERSION;
    }
    TevTrace(ulInfoId, "RUV_CheckAndSetEngineInfo: Exiting 0.");
    return TEV_OK;
}
