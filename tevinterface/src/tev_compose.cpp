/*
 * Builds one complete HTTP POST in the caller's buffer. RUV_ComposeSendMessage writes the request
 * line, has one of the two entity functions format the plain text in pszTextBuff and encrypt it
 * into pszCryptBuff, then adds the headers and copies the encrypted entity behind them. A session
 * starts with getSecurityCode, which creates the AES key in ucSecurityCode for the business
 * messages and whose answer brings the session identifier for later requests. The two workspace
 * buffers are shared scratch space, so one request is composed at a time.
 */
#include "tev_compose.h"

#include "tev_base.h"
#include "tev_rsa.h"

// Seven conversions, filled in this order by RUV_ComposeEntityForBizChannel. The last has no name
// in front of it because szSendCmdParam is inserted as it stands and has to bring its own
// name=value pairs. Adding or moving a field here means changing that argument list too.
#define TEV_BIZ_FORMAT "version=%s&reqType=%s&jsessionid=%s&prdName=%s&prdVer=%s&devEsn=%s&%s"

// The message type is the subscript, so a row has to stay at the position of its enum value;
// enMsgType inside the row is not compared. Rows with null strings mark types that are refused
// before formatting.
const OST_MSG_GROUP_S g_TevMsgGroupLookupTbl[OST_MSGTYPE_END + 1] = {
    {OST_MSGTYPE_GETSECCODE, "getSecurityCode",
     "version=%s&reqType=%s&prdName=%s&prdVer=%s&devIndex=%s&securityCode=%s"},
    {OST_MSGTYPE_RELSESRSR, "relSesRsr", "version=%s&reqType=%s&jsessionid=%s"},
    {OST_MSGTYPE_DWNLOADSDB, "downloadSdb", TEV_BIZ_FORMAT},
    {OST_MSGTYPE_POSTREPORT, "postReport", TEV_BIZ_FORMAT},
    {OST_MSGTYPE_CHKVERSION, "checkVersion", TEV_BIZ_FORMAT},
    {OST_MSGTYPE_GETSERVER, "getServer", TEV_BIZ_FORMAT},
    {static_cast<OST_MSGTYPE_E>(6), nullptr, nullptr}, /* not used by this system */
    {static_cast<OST_MSGTYPE_E>(7), nullptr, nullptr},
    {OST_MSGTYPE_UPDATESDB, "updateSdb", TEV_BIZ_FORMAT},
    {OST_MSGTYPE_UPDATEVERLIST, "updateSdbVerList", TEV_BIZ_FORMAT},
    {OST_MSGTYPE_END, nullptr, nullptr},
};

namespace {

/* PKCS#1 v1.5 leaves 256 - 11 bytes of a 2048-bit block for the text. */
constexpr OST_UINT32 kRsaTextMax = 245;
/* Room the AES padding and the CRC need behind a business text. */
constexpr OST_UINT32 kBizMargin = 64;
constexpr OST_UINT32 kSessionKeyLen = 16;

const OST_INT8 *Text(const OST_UINT8 *p) {
    return reinterpret_cast<const OST_INT8 *>(p);
}

}  // namespace

// Takes the first 16 bytes of a freshly created random state as the key, stores them in the
// workspace and spells them out for the request text. A failed generator leaves the earlier key in
// place.
OST_UINT32 RUV_GenerateSecurityCode(OST_LIB_APPLY_S *pstLibApply, OST_INT8 *pcSecurityCode) {
    if (pstLibApply == nullptr || pcSecurityCode == nullptr) {
        return 1;
    }
    OST_RANDOM_STRUCT_S stRandom;
    TevClear(&stRandom, sizeof(stRandom));
    if (RUV_RandomCreate(&stRandom) != 0) {
        TevClear(&stRandom, sizeof(stRandom));
        return 1;
    }
    (void)TevMemcpy(pstLibApply->ucSecurityCode, sizeof(pstLibApply->ucSecurityCode),
                    stRandom.ucState, kSessionKeyLen);
    // The field therefore needs at least 17 bytes: 16 for the key and this closing zero.
    pstLibApply->ucSecurityCode[kSessionKeyLen] = 0;
    TevClear(&stRandom, sizeof(stRandom));
    static constexpr OST_INT8 kHex[] = "0123456789ABCDEF";
    for (OST_UINT32 i = 0; i < kSessionKeyLen; ++i) {
        OST_UINT8 b = pstLibApply->ucSecurityCode[i];
        // High half first: byte 0xA7 at i = 1 gives 'A' at position 2 and '7' at position 3.
        // RUV_FormatHexcharToBindata reads the server's copy in the same order.
        pcSecurityCode[2 * i] = kHex[b >> 4];
        pcSecurityCode[2 * i + 1] = kHex[b & 0x0F];
    }
    pcSecurityCode[2 * kSessionKeyLen] = '\0';
    return 0;
}

// Accepts the two security messages and refuses other types. On entry *pulEntityLen is the room in
// pszEntity; on success it is the encrypted length, written by the encryption through pulOutLen.
OST_INT32 RUV_ComposeEntityForSecChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                         OST_MSGTYPE_E enMsgType, OST_INT8 *pszEntity,
                                         OST_UINT32 *pulEntityLen) {
    TevTrace(ulInfoId, "RUV_ComposeEntityForSecChannel: Entering 0.");
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    if (pstWs == nullptr || pstWs->pstLibApply == nullptr || pszEntity == nullptr ||
        pulEntityLen == nullptr) {
        return TevError(ulInfoId, "RUV_ComposeEntityForSecChannel: Invalid args.",
                        TEV_ERR_COMPOSE_ARGS);
    }
    OST_LIB_APPLY_S *pstApply = pstWs->pstLibApply;
    OST_INT8 *pcText = pstApply->pszTextBuff;
    TevClear(pcText, pstApply->ulTextSize);

    OST_INT32 lFmt = -1;
    // Composing this message replaces the session key in the workspace at once, before anything is
    // sent. RUV_ParseTextForGetSecurityCode compares the answer with that key, so no second
    // getSecurityCode may be composed in between.
    if (enMsgType == OST_MSGTYPE_GETSECCODE) {
        OST_INT8 szCode[2 * kSessionKeyLen + 1] = {};
        if (RUV_GenerateSecurityCode(pstApply, szCode) != 0) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "%s",
                    "[ERROR] RUV_ComposeEntityForSecChannel: Generate security code failed.\n");
            return TEV_ERR_SECURITY_CODE;
        }
        const OST_MSG_GROUP_S &row = g_TevMsgGroupLookupTbl[OST_MSGTYPE_GETSECCODE];
        lFmt = TevSprintf(pcText, pstApply->ulTextSize, row.pcMsgFormatString, TEV_PROTOCOL_VERSION,
                          row.pcMsgTypeString, pstApply->szPrdName, pstApply->szPrdVer,
                          pstApply->szDevIndex, szCode);
        TevClear(szCode, sizeof(szCode));
    } else if (enMsgType == OST_MSGTYPE_RELSESRSR) {
        const OST_MSG_GROUP_S &row = g_TevMsgGroupLookupTbl[OST_MSGTYPE_RELSESRSR];
        lFmt = TevSprintf(pcText, pstApply->ulTextSize, row.pcMsgFormatString, TEV_PROTOCOL_VERSION,
                          row.pcMsgTypeString, Text(pstApply->ucSessionId));
    } else {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] RUV_ComposeEntityForSecChannel: Invalid msgType(%d).\n",
                static_cast<OST_INT32>(enMsgType));
        return TEV_ERR_COMPOSE_MSG_TYPE;
    }

    OST_UINT32 ulTextLen = TevStrLen(pcText);
    // A negative lFmt means the text did not fit the buffer. Otherwise 245 characters still pass
    // and 246 are refused, because the text has to go into a single RSA block.
    if (lFmt < 0 || ulTextLen > kRsaTextMax) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] RUV_ComposeEntityForSecChannel: ulTextLen(%d) too long\n",
                static_cast<OST_INT32>(lFmt < 0 ? pstApply->ulTextSize : ulTextLen));
        // The refused text may already contain the security code in hexadecimal, so it is wiped
        // before returning.
        TevClear(pcText, pstApply->ulTextSize);
        return TEV_ERR_SEC_REQUEST_TOO_LONG;
    }
    OST_CRYPT_PARAM_S stParam = {};
    stParam.pcIn = reinterpret_cast<OST_UINT8 *>(pcText);
    stParam.ulInLen = ulTextLen;
    stParam.pszOut = reinterpret_cast<OST_UINT8 *>(pszEntity);
    stParam.pulOutLen = pulEntityLen;
    OST_INT32 lRet = VELAPIPublicEncryptEx(ulInfoId, &stParam, OST_KEYTYPE_CERTIF_RSA2048_KEY2);
    /* The clear text holds the session key. */
    TevClear(pcText, pstApply->ulTextSize);
    if (lRet != 0) {
        return TevError(ulInfoId,
                        "RUV_ComposeEntityForSecChannel: Encrypt failed in Security Channel.",
                        TEV_ERR_SEC_ENCRYPT);
    }
    TevTrace(ulInfoId, "RUV_ComposeEntityForSecChannel: Exiting 0.");
    return TEV_OK;
}

// Formats a table row with the session, product and command data and encrypts the result under
// ucSecurityCode. The argument list fits TEV_BIZ_FORMAT alone, so the two security messages must
// not be passed here; RUV_ComposeSendMessage keeps them apart.
OST_INT32 RUV_ComposeEntityForBizChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                         OST_MSGTYPE_E enMsgType, OST_INT8 *pszEntity,
                                         OST_UINT32 *pulEntityLen) {
    TevTrace(ulInfoId, "RUV_ComposeEntityForBizChannel: Entering 0.");
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    if (pstWs == nullptr || pstWs->pstLibApply == nullptr || pstWs->pstDevCommand == nullptr ||
        pszEntity == nullptr || pulEntityLen == nullptr) {
        return TevError(ulInfoId, "RUV_ComposeEntityForBizChannel: Invalid args.",
                        TEV_ERR_COMPOSE_ARGS);
    }
    OST_LIB_APPLY_S *pstApply = pstWs->pstLibApply;
    OST_UINT32 ulCapacity = *pulEntityLen;
    OST_INT8 *pcText = pstApply->pszTextBuff;
    TevClear(pcText, pstApply->ulTextSize);

    // The unsigned cast turns a negative type into a large number, so this one comparison rejects
    // both ends of the range before the table is indexed.
    const OST_MSG_GROUP_S *pstRow = static_cast<OST_UINT32>(enMsgType) <= OST_MSGTYPE_END
                                        ? &g_TevMsgGroupLookupTbl[enMsgType]
                                        : nullptr;
    if (pstRow == nullptr || pstRow->pcMsgTypeString == nullptr ||
        pstRow->pcMsgFormatString == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] RUV_ComposeEntityForBizChannel: Invalid msgType(%d).\n",
                static_cast<OST_INT32>(enMsgType));
        return TEV_ERR_COMPOSE_MSG_TYPE;
    }
    OST_INT32 lFmt =
        TevSprintf(pcText, pstApply->ulTextSize, pstRow->pcMsgFormatString, TEV_PROTOCOL_VERSION,
                   pstRow->pcMsgTypeString, Text(pstApply->ucSessionId), pstApply->szPrdName,
                   pstApply->szPrdVer, pstApply->szDevEsn, pstWs->pstDevCommand->szSendCmdParam);

    /* A text the formatter could not hold is refused here, not sent cut. */
    OST_UINT32 ulTextLen = TevStrLen(pcText);
    // The limit depends on the output buffer: with a capacity of 1024, a text of 960 characters
    // passes and one of 961 is refused, which leaves the encryption its margin of 64 bytes.
    if (lFmt < 0 || ulTextLen + kBizMargin > ulCapacity) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] RUV_ComposeEntityForBizChannel: ulTextLen(%d) too long\n",
                static_cast<OST_INT32>(lFmt < 0 ? pstApply->ulTextSize : ulTextLen));
        return TEV_ERR_BIZ_REQUEST_TOO_LONG;
    }
    OST_CRYPT_PARAM_S stParam = {};
    stParam.pcIn = reinterpret_cast<OST_UINT8 *>(pcText);
    stParam.ulInLen = ulTextLen;
    stParam.pszOut = reinterpret_cast<OST_UINT8 *>(pszEntity);
    stParam.pulOutLen = pulEntityLen;
    stParam.pcKey = pstApply->ucSecurityCode;
    stParam.ulKeyLen = kSessionKeyLen;
    if (VELAPIAesCrcEncrypt(ulInfoId, &stParam) != 0) {
        return TevError(ulInfoId, "RUV_ComposeEntityForBizChannel: Encrypt failed in Data Channel.",
                        TEV_ERR_BIZ_ENCRYPT);
    }
    TevTrace(ulInfoId, "RUV_ComposeEntityForBizChannel: Exiting 0.");
    return TEV_OK;
}

// The entity is encrypted before the headers are written because Content-Length needs its final
// size. pszSendMessage must not be pszCryptBuff, which is filled while the request line already
// stands in the message. On failure *pulMessageLen keeps the capacity, and the message buffer may
// hold an unfinished request.
OST_INT32 RUV_ComposeSendMessage(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                 OST_MSGTYPE_E enMsgType, OST_INT8 *pszSendMessage,
                                 OST_UINT32 *pulMessageLen) {
    TevTrace(ulInfoId, "RUV_ComposeSendMessage: Entering 0.");
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    if (pszSendMessage == nullptr || pulMessageLen == nullptr || *pulMessageLen == 0 ||
        pstWs == nullptr || pstWs->pstLibApply == nullptr) {
        return TevError(ulInfoId, "RUV_ComposeSendMessage: Invalid args.", TEV_ERR_COMPOSE_ARGS);
    }
    OST_LIB_APPLY_S *pstApply = pstWs->pstLibApply;
    OST_UINT32 ulCapacity = *pulMessageLen;
    OST_INT8 *pcEntity = pstApply->pszCryptBuff;
    OST_UINT32 ulEntityLen = pstApply->ulCryptSize;
    TevClear(pcEntity, pstApply->ulCryptSize);

    OST_INT32 lRet = TEV_OK;
    const OST_INT8 *pcSession = Text(pstApply->ucSessionId);
    // type=2 announces the security channel and type=3 the business channel, numbers that
    // RUV_DealwithResponseMessage also knows in answers. getSecurityCode has no jsessionid in its
    // request line, as the identifier arrives in the reply to it.
    if (enMsgType == OST_MSGTYPE_GETSECCODE) {
        (void)TevSprintf(pszSendMessage, ulCapacity, "POST /sec/%s?type=2 HTTP/1.1\r\n",
                         TEV_RESOURCE_NAME);
        lRet =
            RUV_ComposeEntityForSecChannel(hWorkSpace, ulInfoId, enMsgType, pcEntity, &ulEntityLen);
    } else if (enMsgType == OST_MSGTYPE_RELSESRSR) {
        (void)TevSprintf(pszSendMessage, ulCapacity,
                         "POST /sec/%s;jsessionid=%s?type=2 HTTP/1.1\r\n", TEV_RESOURCE_NAME,
                         pcSession);
        lRet =
            RUV_ComposeEntityForSecChannel(hWorkSpace, ulInfoId, enMsgType, pcEntity, &ulEntityLen);
    } else if (static_cast<OST_UINT32>(enMsgType) <= OST_MSGTYPE_UPDATEVERLIST) {
        (void)TevSprintf(pszSendMessage, ulCapacity,
                         "POST /sec/%s;jsessionid=%s?type=3 HTTP/1.1\r\n", TEV_RESOURCE_NAME,
                         pcSession);
        lRet =
            RUV_ComposeEntityForBizChannel(hWorkSpace, ulInfoId, enMsgType, pcEntity, &ulEntityLen);
    } else {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] RUV_ComposeSendMessage: Invalid msgType(%d).\n",
                static_cast<OST_INT32>(enMsgType));
        return TEV_ERR_COMPOSE_MSG_TYPE;
    }
    if (lRet != TEV_OK) {
        return lRet;
    }

    static constexpr const OST_INT8 *kFixedLines[] = {
        "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n",
        "Accept-Language:zh-cn,zh;q=0.5\r\n",
        "Accept-Encoding:gzip,deflate\r\n",
    };
    (void)TevStrCat(pszSendMessage, ulCapacity, "Host:");
    (void)TevStrCat(pszSendMessage, ulCapacity, Text(pstApply->stServer.szIpAdress));
    (void)TevStrCat(pszSendMessage, ulCapacity, "\r\n");
    for (const OST_INT8 *pcLine : kFixedLines) {
        (void)TevStrCat(pszSendMessage, ulCapacity, pcLine);
    }
    (void)TevStrCat(pszSendMessage, ulCapacity, "Content-Length:");
    // The number is printed at the current end of the text: the formatter writes from the start of
    // the buffer it is given, so passing pszSendMessage itself would overwrite the request line.
    OST_UINT32 ulUsed = TevStrLen(pszSendMessage);
    (void)TevSprintf(pszSendMessage + ulUsed, ulCapacity - ulUsed, "%d",
                     static_cast<OST_INT32>(ulEntityLen));
    (void)TevStrCat(pszSendMessage, ulCapacity, "\r\n");
    (void)TevStrCat(pszSendMessage, ulCapacity, "Connection:Keep-Alive\r\n\r\n");

    // Measured while the buffer is still pure text; the encrypted entity may contain zero bytes,
    // which would cut a string length short. A header of 300 bytes and an entity of 256 need a
    // capacity of 556, and an exact fit passes because no terminator is added.
    OST_UINT32 ulHeaderLen = TevStrLen(pszSendMessage);
    /* The entity must fit behind the header as a whole, or nothing is sent. */
    if (ulHeaderLen + ulEntityLen > ulCapacity) {
        return TevError(ulInfoId, "RUV_ComposeSendMessage: Message too long.",
                        TEV_ERR_COMPOSE_ARGS);
    }
    (void)TevMemcpy(pszSendMessage + ulHeaderLen, ulCapacity - ulHeaderLen, pcEntity, ulEntityLen);
    *pulMessageLen = ulHeaderLen + ulEntityLen;
    TevTrace(ulInfoId, "RUV_ComposeSendMessage: Exiting 0.");
    return TEV_OK;
}
