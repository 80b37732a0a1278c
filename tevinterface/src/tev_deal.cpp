/*
 * Turns one raw server answer into a result code and, where the message carries data, stored
 * values. RUV_DealwithResponseMessage reads the channel number, decrypts the part behind "data="
 * into pszTextBuff and calls the parser that the table gives for the message type. Key-value
 * parsers start with BeginKeyValue and XML parsers run through DealXmlAnswer; both check the
 * protocol version and the server's result code. Business answers need the session key that
 * composing getSecurityCode left in the workspace.
 */
#include "tev_deal.h"

#include "tev_base.h"
#include "tev_compose.h"
#include "tev_utils.h"
#include "tev_xmlparser.h"

// The message type is the subscript, so rows must stay at the position of their enum value. A null
// parser makes RUV_DealwithResponseMessage refuse the type.
const OST_MSG_PARSE_FUNC_S g_TevParseTextFunctionLookupTbl[OST_MSGTYPE_END + 1] = {
    {OST_MSGTYPE_GETSECCODE, RUV_ParseTextForGetSecurityCode},
    {OST_MSGTYPE_RELSESRSR, RUV_ParseTextForRelsesRsr},
    {OST_MSGTYPE_DWNLOADSDB, RUV_ParseTextForDownloadSdb},
    {OST_MSGTYPE_POSTREPORT, RUV_ParseTextForPostReport},
    {OST_MSGTYPE_CHKVERSION, RUV_ParseTextForCheckVersion},
    {OST_MSGTYPE_GETSERVER, RUV_ParseTextForGetServer},
    {static_cast<OST_MSGTYPE_E>(6), nullptr}, /* not used by this system */
    {static_cast<OST_MSGTYPE_E>(7), nullptr},
    {OST_MSGTYPE_UPDATESDB, RUV_ParseTextForUpdateSdb},
    {OST_MSGTYPE_UPDATEVERLIST, RUV_ParseTextForUpdateVerList},
    {OST_MSGTYPE_END, nullptr},
};

namespace {

constexpr OST_UINT32 kSessionKeyLen = 16;
constexpr OST_UINT32 kVersionSize = 32;
constexpr OST_UINT32 kSecurityCodeSize = 64;

// Puts the low 16 bits of the server's code into the server error range: 404 becomes the base
// combined with 0x0194. Higher bits are dropped, so 65540 comes out like 4. The code can be read
// back only while the base keeps its lower 16 bits clear.
OST_INT32 ServerCode(OST_INT32 lCode) {
    return static_cast<OST_INT32>((static_cast<OST_UINT32>(lCode) & 0xFFFFu) |
                                  static_cast<OST_UINT32>(TEV_ERR_SERVER_BASE));
}

// One area inside szCommonBuff that the parsers use in turn. A value read into it lasts until the
// next use, so it has to be checked or copied before that.
OST_INT8 *Scratch(OST_LIB_APPLY_S *pstApply) {
    return pstApply->szCommonBuff + TEV_SCRATCH_OFFSET;
}

/* "<function>: <message>" and the clear text, its secrets masked. */
OST_INT32 TextError(OST_UINT32 ulInfoId, const OST_INT8 *pcMessage, OST_INT8 *pszText,
                    OST_INT32 lCode) {
    // Masking changes the caller's text, not a copy, so no secret can be read from it once an
    // error has been reported with its text.
    RUV_MaskSecretsInText(pszText);
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s%s \n", pcMessage, pszText);
    return lCode;
}

bool IsHexDigit(OST_INT8 c, OST_UINT8 *pucValue) {
    if (c >= '0' && c <= '9') {
        *pucValue = static_cast<OST_UINT8>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        *pucValue = static_cast<OST_UINT8>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        *pucValue = static_cast<OST_UINT8>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

/* Masks from p up to (not including) the first stop character or the end. */
OST_INT8 *MaskUntil(OST_INT8 *p, OST_INT8 stop) {
    for (; *p != '\0' && *p != stop; ++p) {
        *p = '*';
    }
    return p;
}

/* The checks every key-value answer starts with: protocol version and the
 * server's result code. F names the parser in its messages. */
struct KeyValueText {
    OST_UINT32 ulInfoId;
    OST_LIB_APPLY_S *pstApply;
    OST_INT8 *pszText;
    const OST_INT8 *pcFunc;

    // Joins the parser's name and the tail into one line. bWithText adds the masked answer, which
    // callers ask for when a field cannot be read; a version mismatch or a wrong security code is
    // logged without it.
    OST_INT32 Error(const OST_INT8 *pcTail, OST_INT32 lCode, bool bWithText) {
        OST_INT8 szMessage[128] = {};
        (void)TevSprintf(szMessage, sizeof(szMessage), "%s%s", pcFunc, pcTail);
        if (bWithText) {
            return TextError(ulInfoId, szMessage, pszText, lCode);
        }
        return TevError(ulInfoId, szMessage, lCode);
    }

    // The version is tested before the result code, so an answer of another protocol version is
    // reported as a mismatch even if it also carries a server error. Both values pass through the
    // scratch area, which may be reused once this returns.
    OST_INT32 CheckCommon() {
        OST_INT8 *pcScratch = Scratch(pstApply);
        TevClear(pcScratch, kVersionSize);
        OST_INT8 szVersion[] = "version";
        if (RUV_GetSubsectionValue(pszText, szVersion, pcScratch, kVersionSize) != 0) {
            return Error(": Get version failed, message_text is ", TEV_ERR_ANSWER_VERSION, true);
        }
        if (TevStrCmp(pcScratch, TEV_PROTOCOL_VERSION) != 0) {
            return Error(": Version is not matched!", TEV_ERR_PROTOCOL_VERSION, false);
        }
        TevClear(pcScratch, kVersionSize);
        OST_INT8 szResCode[] = "resCode";
        if (RUV_GetSubsectionValue(pszText, szResCode, pcScratch, kVersionSize) != 0) {
            return Error(": Get resCode failed, message_text is ", TEV_ERR_ANSWER_RESCODE, true);
        }
        OST_INT32 lCode = RUV_Atoi(pcScratch);
        if (lCode != 200) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s: vel_status(%d) is not 200\n", pcFunc,
                    lCode);
            return ServerCode(lCode);
        }
        return TEV_OK;
    }
};

/* Shared start of the five key-value parsers. */
OST_INT32 BeginKeyValue(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                        const OST_INT8 *pcFunc, KeyValueText *pstOut) {
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    // pstDevCommand is not used here, but RUV_ParseTextForCheckVersion and
    // RUV_ParseTextForUpdateVerList use the result of TevDevCommand without a test of their own
    // and rely on this one.
    if (pstWs == nullptr || pstWs->pstLibApply == nullptr || pstWs->pstDevCommand == nullptr) {
        return TEV_ERR_NULL_HANDLE;
    }
    if (pszText == nullptr) {
        return TEV_ERR_ANSWER_MISSING;
    }
    *pstOut = KeyValueText{ulInfoId, pstWs->pstLibApply, pszText, pcFunc};
    return pstOut->CheckCommon();
}

/* Names in the trace and failure lines of one XML answer parser. */
struct XmlAnswerText {
    const OST_INT8 *pcFunc;
    const OST_INT8 *pcEntering;
    const OST_INT8 *pcExiting;
    const OST_INT8 *pcVersionMessage;
};

OST_RSP_UPDATESDB_S *UpdateRecord(OST_DEV_COMMAND_S *pstCmd) {
    return &pstCmd->Rsp.stRspUpdateSdb;
}
OST_RSP_GETSERVER_S *ServerRecord(OST_DEV_COMMAND_S *pstCmd) {
    return &pstCmd->Rsp.stRspGetServer;
}

/* The three XML answers: clear the record, read the document into it, then
 * check the protocol version and the server's result code. */
template <typename Record>
OST_INT32 DealXmlAnswer(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                        OST_UINT32 ulTextLen, const XmlAnswerText &stText,
                        Record *(*pfRecord)(OST_DEV_COMMAND_S *),
                        OST_INT32 (*pfRead)(OST_UINT32, OST_INT8 *, OST_UINT32, Record *)) {
    TevTrace(ulInfoId, stText.pcEntering);
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TEV_ERR_NULL_HANDLE;
    }
    Record *pstRecord = pfRecord(pstCmd);
    // Clearing comes first so that nothing of an earlier answer survives. An element the reader
    // leaves untouched then counts as empty or 0, and both fail the checks below: an empty version
    // is not "1.2" and 0 is not 200.
    TevClear(pstRecord, sizeof(*pstRecord));
    OST_INT32 lRet = pfRead(ulInfoId, pszText, ulTextLen, pstRecord);
    if (lRet != TEV_OK) {
        OST_INT8 szMessage[128] = {};
        (void)TevSprintf(szMessage, sizeof(szMessage), "%s%s", stText.pcFunc,
                         ": Parse xml_file failed, message_text is ");
        return TextError(ulInfoId, szMessage, pszText, lRet);
    }
    // The record is already filled when this check or the next one fails, so a caller must go by
    // the return code and not by the contents of the record.
    if (TevStrCmp(pstRecord->szLibVer, TEV_PROTOCOL_VERSION) != 0) {
        return TevError(ulInfoId, stText.pcVersionMessage, TEV_ERR_PROTOCOL_VERSION);
    }
    if (pstRecord->ulResCode != 200) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s: vel_status(%d) is not 200\n", stText.pcFunc,
                static_cast<OST_INT32>(pstRecord->ulResCode));
        return ServerCode(static_cast<OST_INT32>(pstRecord->ulResCode));
    }
    TevTrace(ulInfoId, stText.pcExiting);
    return TEV_OK;
}

}  // namespace

// Takes the one character behind "type=" as a number, so "type=3" gives 3. Other characters are
// left to the switch in RUV_DealwithResponseMessage: 'x' gives 72, and a text ending after '='
// wraps to a huge value, and both land in its default branch.
OST_INT32 RUV_GetChannelType(OST_INT8 *pcMessage, OST_UINT32 *pulChanType) {
    if (pcMessage == nullptr || pulChanType == nullptr) {
        return 1;
    }
    OST_INT8 szMarker[] = "type=";
    OST_INT8 *pcAt = RUV_Strstr(pcMessage, szMarker);
    if (pcAt == nullptr) {
        return 1;
    }
    *pulChanType = static_cast<OST_UINT32>(static_cast<OST_UINT8>(pcAt[5])) - '0';
    return 0;
}

// Returns an offset and not a pointer, so that the caller can compare it with the message length.
// In "type=3&data=" the marker starts at 7 and the data at 12.
OST_INT32 RUV_GetDataStartPos(OST_INT8 *pcMessage, OST_UINT32 *pulStartPos) {
    if (pcMessage == nullptr || pulStartPos == nullptr) {
        return 1;
    }
    OST_INT8 szMarker[] = "data=";
    OST_INT8 *pcAt = RUV_Strstr(pcMessage, szMarker);
    if (pcAt == nullptr) {
        return 1;
    }
    *pulStartPos = static_cast<OST_UINT32>(pcAt - pcMessage) + 5;
    return 0;
}

// Finds the keyword, skips spaces around '=' and takes what follows up to '&' or the end: "resCode
// = 200&a=1" gives "200". Spaces behind the value stay part of it. The destination is not touched
// on failure, so callers that need it empty then clear it first.
OST_INT32 RUV_GetSubsectionValue(OST_INT8 *pcMessage, OST_INT8 *pcKeyword,
                                 OST_INT8 *pszSubsectionValue, OST_UINT32 ulValueSize) {
    if (pcMessage == nullptr || pcKeyword == nullptr || pszSubsectionValue == nullptr ||
        ulValueSize == 0) {
        return 1;
    }
    OST_INT8 *p = RUV_Strstr(pcMessage, pcKeyword);
    if (p == nullptr) {
        return 1;
    }
    p += TevStrLen(pcKeyword);
    while (*p == ' ') {
        ++p;
    }
    if (*p != '=') {
        return 1;
    }
    ++p;
    while (*p == ' ') {
        ++p;
    }
    OST_UINT32 ulLen = 0;
    while (p[ulLen] != '\0' && p[ulLen] != '&') {
        ++ulLen;
    }
    // An empty value counts as missing, and one that does not fit is refused whole. With a size of
    // 4, "200" passes and "1000" fails, because one byte is needed for the terminator.
    if (ulLen == 0 || ulLen >= ulValueSize) {
        return 1;
    }
    (void)TevStrNCpy(pszSubsectionValue, ulValueSize, p, ulLen);
    return 0;
}

// Overwrites secrets with '*' in place, so the length stays the same and the rest remains
// readable: "securityCode=AB12&a=1" becomes "securityCode=****&a=1". The first loop covers the
// key-value form and the second the XML form; both run, so the caller need not know which kind of
// text it has.
OST_VOID RUV_MaskSecretsInText(OST_INT8 *pszText) {
    if (pszText == nullptr) {
        return;
    }
    /* Keys are found as leniently as RUV_GetSubsectionValue finds them. */
    OST_INT8 szKey[] = "securityCode";
    for (OST_INT8 *p = RUV_Strstr(pszText, szKey); p != nullptr && *p != '\0';
         p = RUV_Strstr(p, szKey)) {
        p += sizeof(szKey) - 1;
        while (*p == ' ') {
            ++p;
        }
        if (*p != '=') {
            continue;
        }
        ++p;
        while (*p == ' ') {
            ++p;
        }
        p = MaskUntil(p, '&');
    }
    /* An element's content runs to the next '<', whatever follows it. */
    OST_INT8 szTag[] = "<password";
    // The tag is searched without its '>' so that one with attributes or spaces is found as well.
    // The inner loop then moves to the '>' behind which the content begins.
    for (OST_INT8 *p = RUV_Strstr(pszText, szTag); p != nullptr && *p != '\0';
         p = RUV_Strstr(p, szTag)) {
        p += sizeof(szTag) - 1;
        while (*p != '\0' && *p != '>') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        p = MaskUntil(p + 1, '<');
    }
}

// Turns 32 hexadecimal digits into 16 bytes; "A7" becomes 10 * 16 + 7 = 167. If a later digit is
// bad, the bytes before it are already written, so BinValue must not be used after a nonzero
// return.
OST_INT32 RUV_FormatHexcharToBindata(OST_UINT32 ulInfoId, OST_INT8 *HexString,
                                     OST_UINT8 *BinValue) {
    TevTrace(ulInfoId, "RUV_FormatHexcharToBindata: Entering 0.");
    if (HexString == nullptr || BinValue == nullptr) {
        return 1;
    }
    for (OST_UINT32 i = 0; i < kSessionKeyLen; ++i) {
        OST_UINT8 hi = 0;
        OST_UINT8 lo = 0;
        /* A shorter string fails at its terminator before reading beyond it. */
        if (!IsHexDigit(HexString[2 * i], &hi) || !IsHexDigit(HexString[2 * i + 1], &lo)) {
            return 1;
        }
        BinValue[i] = static_cast<OST_UINT8>(hi * 16 + lo);
    }
    TevTrace(ulInfoId, "RUV_FormatHexcharToBindata: Exiting 0.");
    return 0;
}

// Splits a comma-separated list: "1.0,1.1" gives two entries. An empty entry is refused, which
// covers an empty list, a doubled comma and a comma at the end. num is set last, so on failure it
// keeps its old value while some entries may already be overwritten.
OST_INT32 RUV_ParseSdbVerList(OST_INT8 *pcMessage, OST_RSP_GETVERLIST_S *pstRspGetVerList) {
    if (pcMessage == nullptr || pstRspGetVerList == nullptr) {
        return 1;
    }
    OST_INT32 lCount = 0;
    const OST_INT8 *p = pcMessage;
    for (;;) {
        OST_UINT32 ulLen = 0;
        while (p[ulLen] != '\0' && p[ulLen] != ',') {
            ++ulLen;
        }
        if (ulLen == 0 || ulLen >= sizeof(pstRspGetVerList->szSdbVer[0])) {
            return 1;
        }
        /* More versions than the record holds: refused rather than cut short. */
        if (lCount >= TEV_MAX_VERSIONS) {
            return 1;
        }
        (void)TevStrNCpy(pstRspGetVerList->szSdbVer[lCount], sizeof(pstRspGetVerList->szSdbVer[0]),
                         p, ulLen);
        ++lCount;
        if (p[ulLen] == '\0') {
            break;
        }
        p += ulLen + 1;
    }
    pstRspGetVerList->num = lCount;
    return 0;
}

// Handles a security-channel answer to a business request, from which the result code alone is
// read. The code goes out through ServerCode whatever its value; 200 gets no special treatment
// here, and the protocol version is not compared.
OST_INT32 RUV_ParseTextForException(OST_UINT32 ulInfoId, OST_INT8 *pszText, OST_UINT32 ulTextLen) {
    (void)ulTextLen;
    TevTrace(ulInfoId, "RUV_ParseTextForException: Entering 0.");
    // Three characters and the terminator; a longer code fails the lookup and is reported like a
    // missing one.
    OST_INT8 szCode[4] = {};
    OST_INT8 szKey[] = "resCode";
    if (RUV_GetSubsectionValue(pszText, szKey, szCode, sizeof(szCode)) != 0) {
        return TextError(ulInfoId,
                         "RUV_ParseTextForException: Get resCode failed, message_text is ", pszText,
                         TEV_ERR_ANSWER_RESCODE);
    }
    OST_INT32 lCode = RUV_Atoi(szCode);
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
            "[ERROR] RUV_ParseTextForException: vel_status(%d) exception\n", lCode);
    TevTrace(ulInfoId, "RUV_ParseTextForException: Exiting 0.");
    return ServerCode(lCode);
}

// Completes the key exchange: takes over the session identifier and checks that the server
// returned the key sent in the request. Business messages should follow only after this has
// returned TEV_OK.
OST_INT32 RUV_ParseTextForGetSecurityCode(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                          OST_INT8 *pszText, OST_UINT32 ulTextLen) {
    (void)ulTextLen;
    TevTrace(ulInfoId, "RUV_ParseTextForGetSecurityCode: Entering 0.");
    KeyValueText kv{};
    OST_INT32 lRet =
        BeginKeyValue(hWorkSpace, ulInfoId, pszText, "RUV_ParseTextForGetSecurityCode", &kv);
    if (lRet != TEV_OK) {
        return lRet;
    }
    OST_LIB_APPLY_S *pstApply = kv.pstApply;
    auto *pcSession = reinterpret_cast<OST_INT8 *>(pstApply->ucSessionId);
    OST_INT8 szSessionKey[] = "jsessionid";
    if (RUV_GetSubsectionValue(pszText, szSessionKey, pcSession, sizeof(pstApply->ucSessionId)) !=
        0) {
        return kv.Error(": Get jsessionid failed, message_text is ", TEV_ERR_ANSWER_SESSION_ID,
                        true);
    }
    /* The identifier goes into every later request line: printable only. */
    for (const OST_INT8 *p = pcSession; *p != '\0'; ++p) {
        auto b = static_cast<OST_UINT8>(*p);
        // Spaces, control characters and bytes above 0x7E are refused. A space or line break
        // inside the identifier would split the request line it is inserted into.
        if (b < 0x21 || b > 0x7E) {
            TevClear(pstApply->ucSessionId, sizeof(pstApply->ucSessionId));
            return kv.Error(": Invalid jsessionid, message_text is ", TEV_ERR_ANSWER_SESSION_ID,
                            true);
        }
    }
    OST_INT8 *pcScratch = Scratch(pstApply);
    TevClear(pcScratch, kSecurityCodeSize);
    OST_INT8 szCodeKey[] = "securityCode";
    if (RUV_GetSubsectionValue(pszText, szCodeKey, pcScratch, kSecurityCodeSize) != 0) {
        return kv.Error(": Get SecurityCode failed, message_text is ", TEV_ERR_SECURITY_CODE, true);
    }
    OST_UINT8 aucCode[kSessionKeyLen] = {};
    lRet = RUV_FormatHexcharToBindata(ulInfoId, pcScratch, aucCode);
    // Wiped before the conversion result is tested, so the hexadecimal key leaves the scratch area
    // on both paths.
    TevClear(pcScratch, kSecurityCodeSize);
    if (lRet != 0) {
        return kv.Error(": Format SecurityCode failed !", TEV_ERR_SECURITY_CODE_FORMAT, false);
    }
    // Equality shows that the answer carries the key this workspace generated for the request. The
    // result is kept in lRet so that the local copy can be wiped before branching.
    lRet = TevMemcmp(aucCode, pstApply->ucSecurityCode, kSessionKeyLen);
    TevClear(aucCode, sizeof(aucCode));
    if (lRet != 0) {
        return kv.Error(": The return code is error !", TEV_ERR_SECURITY_CODE, false);
    }
    TevTrace(ulInfoId, "RUV_ParseTextForGetSecurityCode: Exiting 0.");
    return TEV_OK;
}

// The answer carries nothing to store, so the common checks decide the result. The session
// identifier and the key stay in the workspace.
OST_INT32 RUV_ParseTextForRelsesRsr(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                    OST_UINT32 ulTextLen) {
    (void)ulTextLen;
    TevTrace(ulInfoId, "RUV_ParseTextForRelsesRsr: Entering 0.");
    KeyValueText kv{};
    OST_INT32 lRet = BeginKeyValue(hWorkSpace, ulInfoId, pszText, "RUV_ParseTextForRelsesRsr", &kv);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TevTrace(ulInfoId, "RUV_ParseTextForRelsesRsr: Exiting 0.");
    return TEV_OK;
}

OST_INT32 RUV_ParseTextForPostReport(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                     OST_UINT32 ulTextLen) {
    (void)ulTextLen;
    TevTrace(ulInfoId, "RUV_ParseTextForPostReport: Entering 0.");
    KeyValueText kv{};
    OST_INT32 lRet =
        BeginKeyValue(hWorkSpace, ulInfoId, pszText, "RUV_ParseTextForPostReport", &kv);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TevTrace(ulInfoId, "RUV_ParseTextForPostReport: Exiting 0.");
    return TEV_OK;
}

// maSdbVer is required and miSdbVer optional. Each field is cleared before it is read, so an
// answer without a minor version leaves an empty string and not the one from an earlier answer.
OST_INT32 RUV_ParseTextForCheckVersion(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                       OST_INT8 *pszText, OST_UINT32 ulTextLen) {
    (void)ulTextLen;
    TevTrace(ulInfoId, "RUV_ParseTextForCheckVersion: Entering 0.");
    KeyValueText kv{};
    OST_INT32 lRet =
        BeginKeyValue(hWorkSpace, ulInfoId, pszText, "RUV_ParseTextForCheckVersion", &kv);
    if (lRet != TEV_OK) {
        return lRet;
    }
    OST_RSP_CHKVERSION_S &stRsp = TevDevCommand(hWorkSpace)->Rsp.stRspChkVersion;
    TevClear(stRsp.szMaSdbVer, sizeof(stRsp.szMaSdbVer));
    OST_INT8 szMajor[] = "maSdbVer";
    if (RUV_GetSubsectionValue(pszText, szMajor, stRsp.szMaSdbVer, sizeof(stRsp.szMaSdbVer)) != 0) {
        return kv.Error(": Get major_sdbVer failed, message_text is ", TEV_ERR_ANSWER_MAJOR_VER,
                        true);
    }
    TevClear(stRsp.szMiSdbVer, sizeof(stRsp.szMiSdbVer));
    OST_INT8 szMinor[] = "miSdbVer";
    // Presence is tested apart from the value: an answer that does not mention miSdbVer is
    // accepted, while "miSdbVer=" without a value is an error.
    if (RUV_Strstr(pszText, szMinor) != nullptr &&
        RUV_GetSubsectionValue(pszText, szMinor, stRsp.szMiSdbVer, sizeof(stRsp.szMiSdbVer)) != 0) {
        return kv.Error(": Get minor_sdbVer failed, message_text is ", TEV_ERR_ANSWER_MINOR_VER,
                        true);
    }
    TevTrace(ulInfoId, "RUV_ParseTextForCheckVersion: Exiting 0.");
    return TEV_OK;
}

// Copies the list into the scratch area first, because RUV_ParseSdbVerList reads up to the
// terminator and would not stop at the '&' that ends the field in the answer.
OST_INT32 RUV_ParseTextForUpdateVerList(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                        OST_INT8 *pszText, OST_UINT32 ulTextLen) {
    (void)ulTextLen;
    TevTrace(ulInfoId, "RUV_ParseTextForUpdateVerList: Entering 0.");
    KeyValueText kv{};
    OST_INT32 lRet =
        BeginKeyValue(hWorkSpace, ulInfoId, pszText, "RUV_ParseTextForUpdateVerList", &kv);
    if (lRet != TEV_OK) {
        return lRet;
    }
    OST_INT8 *pcScratch = Scratch(kv.pstApply);
    TevClear(pcScratch, TEV_SCRATCH_SIZE);
    OST_INT8 szKey[] = "sdbVerList";
    if (RUV_GetSubsectionValue(pszText, szKey, pcScratch, TEV_SCRATCH_SIZE) != 0) {
        return kv.Error(": Get SdbVerList failed, message_text is ", TEV_ERR_ANSWER_VERLIST, true);
    }
    OST_RSP_GETVERLIST_S &stRsp = TevDevCommand(hWorkSpace)->Rsp.stRspGetVerList;
    // RUV_ParseSdbVerList sets num last, so clearing here leaves num at 0 when the list is
    // malformed.
    TevClear(&stRsp, sizeof(stRsp));
    if (RUV_ParseSdbVerList(pcScratch, &stRsp) != 0) {
        return kv.Error(": Parse SdbVerList failed, message_text is ", TEV_ERR_VERLIST_FORMAT,
                        true);
    }
    TevTrace(ulInfoId, "RUV_ParseTextForUpdateVerList: Exiting 0.");
    return TEV_OK;
}

// Fills the same stRspUpdateSdb record through the same reader as RUV_ParseTextForUpdateSdb; the
// two differ in the names they log. An answer of either kind replaces what the other left there.
OST_INT32 RUV_ParseTextForDownloadSdb(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                      OST_UINT32 ulTextLen) {
    static constexpr XmlAnswerText kText = {
        "RUV_ParseTextForDownloadSdb", "RUV_ParseTextForDownloadSdb: Entering 0.",
        "RUV_ParseTextForDownloadSdb: Exiting 0.",
        "RUV_ParseTextForDownloadSdb: Version is not matched !."};
    return DealXmlAnswer(hWorkSpace, ulInfoId, pszText, ulTextLen, kText, UpdateRecord,
                         RUV_XmlParseUpdateInfo);
}

OST_INT32 RUV_ParseTextForUpdateSdb(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                    OST_UINT32 ulTextLen) {
    static constexpr XmlAnswerText kText = {"RUV_ParseTextForUpdateSdb",
                                            "RUV_ParseTextForUpdateSdb: Entering 0.",
                                            "RUV_ParseTextForUpdateSdb: Exiting 0.",
                                            "RUV_ParseTextForUpdateSdb: Version is not matched !."};
    return DealXmlAnswer(hWorkSpace, ulInfoId, pszText, ulTextLen, kText, UpdateRecord,
                         RUV_XmlParseUpdateInfo);
}

OST_INT32 RUV_ParseTextForGetServer(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                    OST_UINT32 ulTextLen) {
    static constexpr XmlAnswerText kText = {"RUV_ParseTextForGetServer",
                                            "RUV_ParseTextForGetServer: Entering 0.",
                                            "RUV_ParseTextForGetServer: Exiting 0.",
                                            "RUV_ParseTextForGetServer: Version is not matched!"};
    return DealXmlAnswer(hWorkSpace, ulInfoId, pszText, ulTextLen, kText, ServerRecord,
                         RUV_XmlParseServersInfo);
}

// Works in a fixed order: find the channel, find the data, decrypt, terminate, parse. pszMessage
// must lie outside pszCryptBuff and pszTextBuff, since both are cleared before it is decrypted. A
// parser's error code is passed on unchanged.
OST_INT32 RUV_DealwithResponseMessage(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                      OST_MSGTYPE_E enMsgType, OST_INT8 *pszMessage,
                                      OST_UINT32 ulMessageLen) {
    TevTrace(ulInfoId, "RUV_DealwithResponseMessage: Entering 0.");
    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(hWorkSpace);
    if (pstWs == nullptr || pstWs->pstLibApply == nullptr || pstWs->pstDevCommand == nullptr) {
        return TevError(ulInfoId, "RUV_DealwithResponseMessage: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    if (pszMessage == nullptr || ulMessageLen == 0) {
        return TevError(ulInfoId, "RUV_DealwithResponseMessage: Invalid args.",
                        TEV_ERR_ANSWER_MISSING);
    }
    OST_LIB_APPLY_S *pstApply = pstWs->pstLibApply;
    OST_UINT32 ulChannel = 0;
    if (RUV_GetChannelType(pszMessage, &ulChannel) != 0) {
        return TevError(ulInfoId, "RUV_DealwithResponseMessage: cannot get channel-type.",
                        TEV_ERR_ANSWER_NO_TYPE);
    }
    TevClear(pstApply->pszCryptBuff, pstApply->ulCryptSize);
    OST_UINT32 ulStart = 0;
    // A start beyond the received bytes would make the length passed to the decryption wrap
    // around. A start equal to the length goes on as empty input.
    if (RUV_GetDataStartPos(pszMessage, &ulStart) != 0 || ulStart > ulMessageLen) {
        return TevError(ulInfoId, "RUV_DealwithResponseMessage: cannot get data-pos.",
                        TEV_ERR_ANSWER_NO_DATA);
    }
    OST_INT8 *pcText = pstApply->pszTextBuff;
    TevClear(pcText, pstApply->ulTextSize);
    /* One byte stays free, so the text is always terminated. */
    OST_UINT32 ulTextLen = pstApply->ulTextSize - 1;
    OST_CRYPT_PARAM_S stParam = {};
    stParam.pcIn = reinterpret_cast<OST_UINT8 *>(pszMessage + ulStart);
    stParam.ulInLen = ulMessageLen - ulStart;
    stParam.pszOut = reinterpret_cast<OST_UINT8 *>(pcText);
    stParam.pulOutLen = &ulTextLen;
    stParam.pcKey = pstApply->ucSecurityCode;
    stParam.ulKeyLen = kSessionKeyLen;

    // Channels 0 and 2 go to public-key decryption with different key types, while 1 and 3 share
    // the AES decryption under the session key. Requests from RUV_ComposeSendMessage use 2 and 3.
    switch (ulChannel) {
        case 0:
            if (VELAPIPublicDecrypt(ulInfoId, &stParam, OST_KEYTYPE_CERTIF_DEFAULT) != 0) {
                return TevError(ulInfoId,
                                "RUV_DealwithResponseMessage: Decrypt failed in Security Channel.",
                                TEV_ERR_SEC_DECRYPT);
            }
            break;
        case 2:
            if (VELAPIPublicDecryptEX(ulInfoId, &stParam, OST_KEYTYPE_CERTIF_RSA2048_KEY2) != 0) {
                return TevError(
                    ulInfoId, "RUV_DealwithResponseMessage: DecryptEx failed in Security Channel.",
                    TEV_ERR_SEC_DECRYPT);
            }
            break;
        case 1:
        case 3:
            if (VELAPIAesCrcDecrypt(ulInfoId, &stParam) != 0) {
                return TevError(ulInfoId,
                                "RUV_DealwithResponseMessage: Decrypt failed in Business Channel.",
                                TEV_ERR_BIZ_DECRYPT);
            }
            break;
        default:
            /* The separators are the ideographic comma in GB2312. */
            return TevError(ulInfoId,
                            "RUV_DealwithResponseMessage: Msg Format error, type is not "
                            "0\xA1\xA2"
                            "1 \xA1\xA2"
                            "2\xA1\xA2"
                            "3!",
                            TEV_ERR_ANSWER_CHANNEL);
    }
    // With a buffer of 4096 bytes the decryption is offered 4095, which leaves index 4095 for the
    // terminator. A reported length of 4096 would put the terminator one byte past the end, so it
    // is treated as a failed decryption of that channel.
    if (ulTextLen >= pstApply->ulTextSize) {
        TevClear(pcText, pstApply->ulTextSize);
        return TevError(
            ulInfoId, "RUV_DealwithResponseMessage: Decrypt failed in Business Channel.",
            (ulChannel == 1 || ulChannel == 3) ? TEV_ERR_BIZ_DECRYPT : TEV_ERR_SEC_DECRYPT);
    }
    pcText[ulTextLen] = '\0';

    // A security-channel answer to a business message goes to RUV_ParseTextForException and not to
    // the parser of the message type, so no response record is filled on this path.
    bool bSecurityChannel = (ulChannel == 0 || ulChannel == 2);
    if (bSecurityChannel && enMsgType != OST_MSGTYPE_GETSECCODE &&
        enMsgType != OST_MSGTYPE_RELSESRSR) {
        return RUV_ParseTextForException(ulInfoId, pcText, ulTextLen);
    }
    pTevParseTextFunc pfParse = nullptr;
    // The unsigned comparison also keeps a negative type from indexing the table; pfParse then
    // stays null and is refused below like the unused rows.
    if (static_cast<OST_UINT32>(enMsgType) <= OST_MSGTYPE_END) {
        pfParse = g_TevParseTextFunctionLookupTbl[enMsgType].pTextParseFunc;
    }
    if (pfParse == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] RUV_DealwithResponseMessage: Invalid msgType(%d).\n",
                static_cast<OST_INT32>(enMsgType));
        return TEV_ERR_ANSWER_MSG_TYPE;
    }
    OST_INT32 lRet = pfParse(hWorkSpace, ulInfoId, pcText, ulTextLen);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TevTrace(ulInfoId, "RUV_DealwithResponseMessage: Exiting 0.");
    return TEV_OK;
}
