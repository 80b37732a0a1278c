/* The host's query and report operations: request fields, one transaction,
 * and the copy of the answer into the host's record. */
#include "tev_base.h"
#include "tev_process.h"
#include "tev_subfunc_param.h"

namespace {

/* Clears the command text; the caller appends the fields. */
OST_INT8 *BeginFields(OST_DEV_COMMAND_S *pstCmd) {
    // The whole buffer is cleared, not just its first byte, so nothing of the previous request
    // stays behind and the first append finds the end at offset 0.
    TevClear(pstCmd->szSendCmdParam, sizeof(pstCmd->szSendCmdParam));
    return pstCmd->szSendCmdParam;
}

/* Appends a formatted number behind the current end of the command text. */
OST_INT32 AppendNumber(OST_INT8 *pszCmd, const OST_INT8 *pcFormat, OST_INT32 lValue) {
    // The end is searched anew on each call, so the pieces line up in call order and no caller has
    // to carry a write position.
    OST_UINT32 ulUsed = TevStrLen(pszCmd);
    // Asks for 32 spare characters before writing. The longest piece used here is "&p2sType=" with
    // 9 characters plus at most 11 for a 32-bit number, 20 in all, and its terminator. When the
    // room is short, the text is left as it was.
    if (ulUsed + 32 >= TEV_CMD_PARAM_SIZE) {
        return 1;
    }
    // A negative formatter result is turned into 1, so callers need to tell only 0 from not 0.
    return TevSprintf(pszCmd + ulUsed, TEV_CMD_PARAM_SIZE - ulUsed, pcFormat, lValue) < 0 ? 1 : 0;
}

/* One request field through the parameter check; its own code on rejection. */
OST_INT32 Field(OST_UINT32 ulInfoId, OST_INT8 *pszCmd, const OST_INT8 *pcKey, OST_INT8 *pcValue,
                OST_BOOL bVacancy, OST_INT32 lCode) {
    // The keyword goes through a local array of 32 bytes, so a new keyword has to stay within 31
    // characters. The longest one in use, "&issue.category=", has 16.
    OST_INT8 szKey[32] = {};
    (void)TevStrCpy(szKey, sizeof(szKey), pcKey);
    // Whatever non-zero result the check gives is replaced by lCode, which lets the host see from
    // the returned code which field was refused, as far as the builders use different codes.
    return RUV_CheckAndSetCtrlItem(ulInfoId, pszCmd, szKey, pcValue, bVacancy) == 0 ? TEV_OK
                                                                                    : lCode;
}

/* A fixed host text field that need not be terminated, as a terminated copy. */
template <OST_UINT32 N>
struct HostText {
    // One byte longer than the host's field and zeroed at the start. A field of 4 bytes filled
    // with "ABCD" is copied into 5 bytes, and the last one, which the loop cannot reach, ends the
    // text.
    OST_INT8 sz[N + 1] = {};
    // N is deduced from the reference to the array, so the argument must be the array member
    // itself; a plain pointer would carry no size and does not compile.
    explicit HostText(const OST_INT8 (&field)[N]) {
        OST_UINT32 n = 0;
        while (n < N && field[n] != '\0') {
            sz[n] = field[n];
            ++n;
        }
    }
};

/* Copies a terminated answer text into a host field, refusing what does not fit. */
bool CopyOut(OST_INT8 *pcDest, OST_UINT32 ulDestSize, const OST_INT8 *pcSrc) {
    // Equality is refused too, because the terminator needs a byte of its own: a field of 16 bytes
    // takes at most 15 characters. On refusal the destination is not written.
    if (TevStrLen(pcSrc) >= ulDestSize) {
        return false;
    }
    (void)TevStrCpy(pcDest, ulDestSize, pcSrc);
    return true;
}

/* The common start of every workspace operation: steps 1 to 4 of the frame. */
OST_INT32 BeginOperation(OST_HANDLE hWorkSpace, OST_UINT32 *pulInfoId, const OST_INT8 *pcEntering) {
    // The handle is tested before the registration flag, so a null handle gives
    // TEV_ERR_NULL_HANDLE even in an unregistered process. Both early returns leave *pulInfoId
    // alone and write no log line.
    if (hWorkSpace == 0) {
        return TEV_ERR_NULL_HANDLE;
    }
    if (g_uiTevLibInitFlag != 1) {
        return TEV_ERR_NOT_REGISTERED;
    }
    *pulInfoId = RUV_GetInfoID(hWorkSpace);
    TevTrace(*pulInfoId, pcEntering);
    return TEV_OK;
}

}  // namespace

/* ---- Request fields ------------------------------------------------------ */

namespace {

/* How one of the three builders on OST_UPDATE_PARAM_S differs from the others. */
struct UpdateFieldsRule {
    // The texts come with the rule so that the log names the builder that was called and not the
    // shared function behind it.
    const OST_INT8 *pcEntering;
    const OST_INT8 *pcExiting;
    const OST_INT8 *pcInvalidHandle;
    const OST_INT8 *pcInvalidArgs;
    const OST_INT8 *pcTooLong;
    bool bWithSdbVer;    /* "&sdbVer=" follows the name, empty permitted */
    bool bWithDtpType;   /* "&dtpType=" closes the fields */
    // Also returned when one of the closing numbers finds no room, since those have no code of
    // their own.
    OST_INT32 lItemCode; /* rejection of the name */
    // Read only when bWithSdbVer is set.
    OST_INT32 lVerCode;  /* rejection of the version */
};

// Builds the text in a fixed order: name, version if the rule wants it, engine fields, p2sType,
// and dtpType if the rule wants it. Each step runs only while lRet is still TEV_OK, so the first
// failure decides the code. A failure can leave a partly built text in the command, which must
// then not be sent; RunOperation sees to that by returning at once.
OST_INT32 AssembleUpdateFields(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                               OST_UPDATE_PARAM_S *pstParam, const UpdateFieldsRule &stRule) {
    TevTrace(ulInfoId, stRule.pcEntering);
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, stRule.pcInvalidHandle, TEV_ERR_NULL_HANDLE);
    }
    if (pstParam == nullptr) {
        return TevError(ulInfoId, stRule.pcInvalidArgs, TEV_ERR_NULL_ARG);
    }
    // The copies serve both the log line below and the parameter check. With the host's own
    // arrays, a "%s" would read on past a field that is filled to its last byte.
    HostText item(pstParam->szSdbCtrlItem);
    HostText ver(pstParam->szSdbVer);
    HostText engName(pstParam->szEngName);
    HostText engVer(pstParam->szEngVer);
    const auto lP2sType = static_cast<OST_INT32>(pstParam->ulP2sType);
    if (stRule.bWithSdbVer) {
        TEV_LOG(ulInfoId, OST_PRINT_LOG,
                "[INFO ] RequestParam: sdbCtrlItem=%s, sdbVer=%s, engName=%s, engVer=%s, "
                "p2sType=%d\n",
                item.sz, ver.sz, engName.sz, engVer.sz, lP2sType);
    } else {
        TEV_LOG(ulInfoId, OST_PRINT_LOG,
                "[INFO ] RequestParam:  sdbCtrlItem=%s, engName=%s, engVer=%s, p2sType=%d\n",
                item.sz, engName.sz, engVer.sz, lP2sType);
    }
    // The old text is cleared after the handle and the argument have been tested, so a call
    // refused for either of them leaves the command text untouched.
    OST_INT8 *pszCmd = BeginFields(pstCmd);
    OST_INT32 lRet = Field(ulInfoId, pszCmd, "sdbName=", item.sz, OST_FALSE, stRule.lItemCode);
    if (lRet == TEV_OK && stRule.bWithSdbVer) {
        lRet = Field(ulInfoId, pszCmd, "&sdbVer=", ver.sz, OST_TRUE, stRule.lVerCode);
    }
    if (lRet == TEV_OK) {
        // The engine check returns its own code, which goes to the host unchanged, while the other
        // fields get theirs from the rule.
        lRet =
            RUV_CheckAndSetEngineInfo(ulInfoId, pszCmd, engName.sz, engVer.sz, pstParam->ulP2sType);
    }
    // The order of evaluation is the order in the text: p2sType is appended first, and dtpType
    // follows only if that worked and the rule asks for it. Values 1 and 2 give
    // "&p2sType=1&dtpType=2", or just "&p2sType=1" without bWithDtpType.
    if (lRet == TEV_OK &&
        (AppendNumber(pszCmd, "&p2sType=%d", lP2sType) != 0 ||
         (stRule.bWithDtpType && AppendNumber(pszCmd, "&dtpType=%d", pstParam->ucDTPType) != 0))) {
        lRet = TevError(ulInfoId, stRule.pcTooLong, stRule.lItemCode);
    }
    if (lRet == TEV_OK) {
        TevTrace(ulInfoId, stRule.pcExiting);
    }
    return lRet;
}

/* One text field of a report: keyword, the host's field, whether it may be
 * empty, and its rejection code. */
struct ReportField {
    const OST_INT8 *pcKey;
    const OST_INT8 *pcValue;
    // Size of the host's array in bytes, terminator or not; it bounds the read in AssembleReport.
    OST_UINT32 ulValueSize;
    OST_BOOL bVacancy;
    OST_INT32 lCode;
};

/* "rptType=<n>" and then each field, stopping at the first rejection. */
OST_INT32 AssembleReport(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_RPTTYPE_E enType,
                         const ReportField *pstFields, OST_UINT32 ulCount,
                         const OST_INT8 *pcInvalidHandle) {
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, pcInvalidHandle, TEV_ERR_NULL_HANDLE);
    }
    OST_INT8 *pszCmd = BeginFields(pstCmd);
    (void)TevSprintf(pszCmd, TEV_CMD_PARAM_SIZE, "rptType=%d", static_cast<OST_INT32>(enType));
    /* The host's fields need not be terminated: each is read through a copy. */
    OST_INT8 szValue[1025];
    // The order of the table is the order in the text. Each keyword brings its own leading '&',
    // which works because "rptType=" has already been written in front.
    for (OST_UINT32 i = 0; i < ulCount; ++i) {
        const ReportField &stField = pstFields[i];
        OST_UINT32 n = 0;
        // Stops at the end of the host's field, at 1024 characters or at a terminator, whichever
        // comes first. The two bounds are tested before the byte is read, so pcValue is not read
        // beyond ulValueSize.
        while (n < stField.ulValueSize && n < sizeof(szValue) - 1 && stField.pcValue[n] != '\0') {
            szValue[n] = stField.pcValue[n];
            ++n;
        }
        szValue[n] = '\0';
        OST_INT32 lRet =
            Field(ulInfoId, pszCmd, stField.pcKey, szValue, stField.bVacancy, stField.lCode);
        if (lRet != TEV_OK) {
            // Fields accepted before the refused one remain in the command text; the caller passes
            // the code up and nothing is sent.
            return lRet;
        }
    }
    return TEV_OK;
}

}  // namespace

// The fullest of the three update requests: it carries both the version and dtpType. It is also
// the one whose name and version are refused with different codes, so the host can tell them
// apart.
OST_INT32 RUV_AssembleDownloadSdbCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                          OST_UPDATE_PARAM_S *pstParam) {
    static constexpr UpdateFieldsRule kRule = {
        "RUV_AssembleDownloadSdbCmdParam: Entering 0.",
        "RUV_AssembleDownloadSdbCmdParam: Exiting 0.",
        "RUV_AssembleDownloadSdbCmdParam: Invalid workspace handle.",
        "RUV_AssembleDownloadSdbCmdParam: Invalid SdbUpdateParam args.",
        "RUV_AssembleDownloadSdbCmdParam: CtrlItem too long.",
        true,
        true,
        TEV_ERR_REQUEST_FIELD,
        TEV_ERR_REQUEST_VERSION};
    return AssembleUpdateFields(hWorkSpace, ulInfoId, pstParam, kRule);
}

// The host's szSdbVer is neither sent nor logged here, and a refused name gives the general
// TEV_ERR_REFUSED.
OST_INT32 RUV_AssembleCheckVersionCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                           OST_UPDATE_PARAM_S *pstParam) {
    static constexpr UpdateFieldsRule kRule = {
        "RUV_AssembleCheckVersionCmdParam: Entering 0.",
        "RUV_AssembleCheckVersionCmdParam: Exiting 0.",
        "RUV_AssembleCheckVersionCmdParam: Invalid workspace handle.",
        "RUV_AssembleCheckVersionCmdParam: Invalid SdbUpdateParam args.",
        "RUV_AssembleCheckVersionCmdParam: CtrlItem too long.",
        false,
        false,
        TEV_ERR_REFUSED,
        TEV_ERR_REFUSED};
    return AssembleUpdateFields(hWorkSpace, ulInfoId, pstParam, kRule);
}

// Carries the version, which may be empty, but no dtpType. A refused name and a refused version
// give the same code, so the log is the place to look for the difference.
OST_INT32 RUV_AssembleGetSdbVerListCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                            OST_UPDATE_PARAM_S *pstParam) {
    static constexpr UpdateFieldsRule kRule = {
        "RUV_AssembleGetSdbVerListCmdParam: Entering 0.",
        "RUV_AssembleGetSdbVerListCmdParam: Exiting 0.",
        "RUV_AssembleGetSdbVerListCmdParam: Invalid workspace handle.",
        "RUV_AssembleGetSdbVerListCmdParam: Invalid SdbUpdateParam args.",
        "RUV_AssembleGetSdbVerListCmdParam: CtrlItem too long.",
        true,
        false,
        TEV_ERR_REFUSED,
        TEV_ERR_REFUSED};
    return AssembleUpdateFields(hWorkSpace, ulInfoId, pstParam, kRule);
}

// Takes plain pointers without sizes, so the three texts must be terminated; they go to the log
// and to the parameter check directly and not through HostText.
OST_INT32 RUV_AssembleGetServerCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                        OST_INT8 *pcSdbCtrlItem, OST_INT8 *pcServerClass,
                                        OST_INT8 *pcSubClass) {
    TevTrace(ulInfoId, "RUV_AssembleGetServerCmdParam: Entering 0.");
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, "RUV_AssembleGetServerCmdParam: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    if (pcSdbCtrlItem == nullptr || pcServerClass == nullptr || pcSubClass == nullptr) {
        return TevError(ulInfoId, "RUV_AssembleGetServerCmdParam: Invalid SdbCtrlItem args.",
                        TEV_ERR_NULL_ARG);
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG,
            "[INFO ] RequestParam: sdbName=%s, serverClass=%s, subClass=%s\n", pcSdbCtrlItem,
            pcServerClass, pcSubClass);
    OST_INT8 *pszCmd = BeginFields(pstCmd);
    // All three fields are passed with OST_TRUE, so an empty one is permitted, and they share one
    // code. The name is stricter in the update builders, which pass OST_FALSE for it.
    OST_INT32 lRet =
        Field(ulInfoId, pszCmd, "sdbName=", pcSdbCtrlItem, OST_TRUE, TEV_ERR_REQUEST_FIELD);
    if (lRet == TEV_OK) {
        lRet = Field(ulInfoId, pszCmd, "&serverClass=", pcServerClass, OST_TRUE,
                     TEV_ERR_REQUEST_FIELD);
    }
    if (lRet == TEV_OK) {
        lRet = Field(ulInfoId, pszCmd, "&subClass=", pcSubClass, OST_TRUE, TEV_ERR_REQUEST_FIELD);
    }
    if (lRet == TEV_OK) {
        TevTrace(ulInfoId, "RUV_AssembleGetServerCmdParam: Exiting 0.");
    }
    return lRet;
}

// pstUpdateStatus must not be null; MarvokPostUpdateStatus has that tested before this runs. The
// report consists of numbers alone, so it is formatted in one call without the parameter check.
// Index 7, result 0, size 100 and span 0 end as
// "&sdbActIndex=7&updateResult=0&packageSize=100&timespan=1" behind the report type.
OST_INT32 RUV_AssemblePostUpdateStatusCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                               OST_UPDATE_STATUS_S *pstUpdateStatus) {
    TevTrace(ulInfoId, "RUV_AssemblePostUpdateStatusCmdParam: Entering 0.");
    OST_INT8 *pszCmd = BeginFields(TevDevCommand(hWorkSpace));
    /* A time span of 0 is reported as 1. */
    OST_UINT32 ulSpan = pstUpdateStatus->ulSpanTime == 0 ? 1 : pstUpdateStatus->ulSpanTime;
    (void)TevSprintf(pszCmd, TEV_CMD_PARAM_SIZE,
                     "rptType=%d&sdbActIndex=%ld&updateResult=%ld&packageSize=%ld&timespan=%ld",
                     static_cast<OST_INT32>(OST_RPTTYPE_UPDATE),
                     static_cast<long>(pstUpdateStatus->ulSdbActIndex),
                     static_cast<long>(pstUpdateStatus->ulUpdateResult),
                     static_cast<long>(pstUpdateStatus->ulPackageSize), static_cast<long>(ulSpan));
    TevTrace(ulInfoId, "RUV_AssemblePostUpdateStatusCmdParam: Exiting 0.");
    return TEV_OK;
}

// Title and content are mandatory, the category may be empty, and each has its own code.
// pstIssueParam must not be null, because the table below takes the addresses of its members;
// RunOperation tests that first.
OST_INT32 RUV_AssemblePostIssueCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                        OST_ISSUE_PARAM_S *pstIssueParam) {
    TevTrace(ulInfoId, "RUV_AssemblePostIssueCmdParam: Entering 0.");
    const ReportField astFields[] = {
        {"&issue.title=", pstIssueParam->szIssueTitle, sizeof(pstIssueParam->szIssueTitle),
         OST_FALSE, TEV_ERR_ISSUE_TITLE},
        {"&issue.category=", pstIssueParam->szIssueCategory, sizeof(pstIssueParam->szIssueCategory),
         OST_TRUE, TEV_ERR_ISSUE_CATEGORY},
        {"&issue.content=", pstIssueParam->szIssueContent, sizeof(pstIssueParam->szIssueContent),
         OST_FALSE, TEV_ERR_ISSUE_CONTENT},
    };
    // The count must match the number of rows in astFields. A row added without raising it would
    // silently be left out of the report.
    OST_INT32 lRet = AssembleReport(hWorkSpace, ulInfoId, OST_RPTTYPE_ISSUE, astFields, 3,
                                    "RUV_AssemblePostIssueCmdParam: Invalid workspace handle.");
    if (lRet == TEV_OK) {
        TevTrace(ulInfoId, "RUV_AssemblePostIssueCmdParam: Exiting 0.");
    }
    return lRet;
}

// Of the four fields only the country is mandatory. As with the issue report, the record must have
// been tested for null before the table is built.
OST_INT32 RUV_AssemblePostStationCmdParam(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                          OST_STATION_PARAM_S *pstStationParam) {
    TevTrace(ulInfoId, "RUV_AssemblePostStationCmdParam: Entering 0.");
    const ReportField astFields[] = {
        {"&country=", pstStationParam->szCountry, sizeof(pstStationParam->szCountry), OST_FALSE,
         TEV_ERR_STATION_COUNTRY},
        {"&state=", pstStationParam->szState, sizeof(pstStationParam->szState), OST_TRUE,
         TEV_ERR_STATION_STATE},
        {"&city=", pstStationParam->szCity, sizeof(pstStationParam->szCity), OST_TRUE,
         TEV_ERR_STATION_CITY},
        {"&address=", pstStationParam->szAddress, sizeof(pstStationParam->szAddress), OST_TRUE,
         TEV_ERR_STATION_ADDRESS},
    };
    // The count of 4 has to follow the table, as in the issue report.
    OST_INT32 lRet = AssembleReport(hWorkSpace, ulInfoId, OST_RPTTYPE_STATION, astFields, 4,
                                    "RUV_AssemblePostStationCmdParam: Invalid workspace handle.");
    if (lRet == TEV_OK) {
        TevTrace(ulInfoId, "RUV_AssemblePostStationCmdParam: Exiting 0.");
    }
    return lRet;
}

/* ---- Answer copies --------------------------------------------------------- */

OST_INT32 RUV_GetSdbUpdateInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                               OST_UPDATE_ADDR_S *pstSdbUpdateAddr) {
    // Reads what the transaction has left in the workspace's command, so it must come after a
    // successful transaction of type OST_MSGTYPE_DWNLOADSDB and before the next request on the
    // same workspace.
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, "RUV_GetSdbUpdateInfo: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    if (pstSdbUpdateAddr == nullptr) {
        return TevError(ulInfoId, "RUV_GetSdbUpdateInfo: Invalid SdbUpdateAddr args.",
                        TEV_ERR_NULL_ARG);
    }
    TevClear(pstSdbUpdateAddr, sizeof(*pstSdbUpdateAddr));
    OST_RSP_UPDATESDB_S &stRsp = pstCmd->Rsp.stRspUpdateSdb;
    pstSdbUpdateAddr->ulSdbActIndex = static_cast<OST_UINT32>(stRsp.ulSdbActIndex);
    pstSdbUpdateAddr->usServerPort = stRsp.usServerPort;
    // The chain stops at the first text that does not fit, with the texts before it already
    // copied.
    if (!CopyOut(pstSdbUpdateAddr->szServerAddr, sizeof(pstSdbUpdateAddr->szServerAddr),
                 stRsp.szServerAddr) ||
        !CopyOut(pstSdbUpdateAddr->szUserName, sizeof(pstSdbUpdateAddr->szUserName),
                 stRsp.szUserName) ||
        !CopyOut(pstSdbUpdateAddr->szPassword, sizeof(pstSdbUpdateAddr->szPassword),
                 stRsp.szPassword) ||
        !CopyOut(pstSdbUpdateAddr->szPathIndex, sizeof(pstSdbUpdateAddr->szPathIndex),
                 stRsp.szPathIndex)) {
        // Clears the record a second time, so the host gets either the complete answer or an empty
        // record, without an index, port, user name or password left over from the half-finished
        // copy.
        TevClear(pstSdbUpdateAddr, sizeof(*pstSdbUpdateAddr));
        return TevError(ulInfoId, "RUV_GetSdbUpdateInfo: Answer field too long.",
                        TEV_ERR_ANSWER_TOO_LONG);
    }
    // The answer names the protocol as text while the host's record holds a type, so this one is
    // converted instead of copied.
    pstSdbUpdateAddr->ucProtocolType = RUV_ProtocolStr2Type(stRsp.szProtocol);
    return TEV_OK;
}

// Expects the answer of an OST_MSGTYPE_CHKVERSION transaction in the command. The host's record is
// first written after the handle and the pointer have both passed, so a refused call changes
// nothing in it.
OST_INT32 RUV_GetChkVersionResult(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                  OST_CHKVER_RESULT_S *pstChkVerResult) {
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, "RUV_GetChkVersionResult: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    if (pstChkVerResult == nullptr) {
        return TevError(ulInfoId, "RUV_GetChkVersionResult: Invalid pstChkVerResult args.",
                        TEV_ERR_NULL_ARG);
    }
    TevClear(pstChkVerResult, sizeof(*pstChkVerResult));
    const OST_RSP_CHKVERSION_S &stRsp = pstCmd->Rsp.stRspChkVersion;
    (void)TevStrCpy(pstChkVerResult->szMaSdbVer, sizeof(pstChkVerResult->szMaSdbVer),
                    stRsp.szMaSdbVer);
    (void)TevStrCpy(pstChkVerResult->szMiSdbVer, sizeof(pstChkVerResult->szMiSdbVer),
                    stRsp.szMiSdbVer);
    return TEV_OK;
}

// Expects the answer of an OST_MSGTYPE_UPDATEVERLIST transaction in the command.
OST_INT32 RUV_GetSdbVerList(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                            OST_UPDATE_VERLIST_S *pstSdbUpdateVerList) {
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, "RUV_GetSdbVerList: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    if (pstSdbUpdateVerList == nullptr) {
        return TevError(ulInfoId, "RUV_GetSdbVerList: Invalid pstChkVerResult args.",
                        TEV_ERR_NULL_ARG);
    }
    TevClear(pstSdbUpdateVerList, sizeof(*pstSdbUpdateVerList));
    const OST_RSP_GETVERLIST_S &stRsp = pstCmd->Rsp.stRspGetVerList;
    // The count comes from the answer and is forced into 0 to TEV_MAX_VERSIONS before it serves as
    // a loop bound: -1 becomes 0, and TEV_MAX_VERSIONS + 3 becomes TEV_MAX_VERSIONS. Without this
    // the loop could index past the lists.
    OST_INT32 lNum = stRsp.num;
    if (lNum < 0) {
        lNum = 0;
    }
    if (lNum > TEV_MAX_VERSIONS) {
        lNum = TEV_MAX_VERSIONS;
    }
    for (OST_INT32 i = 0; i < lNum; ++i) {
        (void)TevStrCpy(pstSdbUpdateVerList->szSdbVerList[i],
                        sizeof(pstSdbUpdateVerList->szSdbVerList[i]), stRsp.szSdbVer[i]);
    }
    // Stores the limited count and not the one from the answer, so a host looping up to
    // nVerListNum stays within the entries handled here.
    pstSdbUpdateVerList->nVerListNum = lNum;
    return TEV_OK;
}

// The position in the answer gives the meaning: slot 0 is the collect server and slot 1 the
// coordinator. Further slots are not looked at; RUV_GetServerList is the one that passes on the
// whole list.
OST_INT32 RUV_GetURLServers(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                            OST_URL_QUERY_S *pstURLServers) {
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, "RUV_GetURLServers: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    if (pstURLServers == nullptr) {
        return TevError(ulInfoId, "RUV_GetURLServers: Invalid UrlServers args.", TEV_ERR_NULL_ARG);
    }
    TevClear(pstURLServers, sizeof(*pstURLServers));
    const OST_RSP_GETSERVER_S &stRsp = pstCmd->Rsp.stRspGetServer;
    if (!CopyOut(pstURLServers->szCollectAddr, sizeof(pstURLServers->szCollectAddr),
                 stRsp.stServer[0].szServerAddr) ||
        !CopyOut(pstURLServers->szCoordinatorAddr, sizeof(pstURLServers->szCoordinatorAddr),
                 stRsp.stServer[1].szServerAddr)) {
        // As in RUV_GetSdbUpdateInfo, a failure empties the record, so a first address that did
        // fit is not handed out alone.
        TevClear(pstURLServers, sizeof(*pstURLServers));
        return TevError(ulInfoId, "RUV_GetURLServers: Answer field too long.",
                        TEV_ERR_ANSWER_TOO_LONG);
    }
    // The ports are stored once both addresses have been accepted, which keeps every port in the
    // record paired with its address.
    pstURLServers->usCollectPort = stRsp.stServer[0].usServerPort;
    pstURLServers->usCoordinatorPort = stRsp.stServer[1].usServerPort;
    return TEV_OK;
}

// Works on the same answer record as RUV_GetURLServers, but goes through all TEV_MAX_SERVERS slots
// and gives no meaning to their positions.
OST_INT32 RUV_GetServerList(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                            OST_SERVER_INFO_S *pstServerList) {
    OST_DEV_COMMAND_S *pstCmd = TevDevCommand(hWorkSpace);
    if (pstCmd == nullptr) {
        return TevError(ulInfoId, "RUV_GetServerList: Invalid workspace handle.",
                        TEV_ERR_NULL_HANDLE);
    }
    if (pstServerList == nullptr) {
        return TevError(ulInfoId, "RUV_GetServerList: Invalid ServerList args.", TEV_ERR_NULL_ARG);
    }
    TevClear(pstServerList, sizeof(*pstServerList));
    const OST_RSP_GETSERVER_S &stRsp = pstCmd->Rsp.stRspGetServer;
    for (OST_UINT32 i = 0; i < TEV_MAX_SERVERS; ++i) {
        const OST_SERVER_S &stServer = stRsp.stServer[i];
        if (stServer.szServerAddr[0] == '\0') {
            // An empty slot is skipped, not closed up. If slot 0 is empty and slot 1 filled, the
            // host finds entry 0 zeroed and the server in entry 1, so it has to go through all
            // entries and not stop at the first empty one.
            continue;
        }
        // At most 128 characters are copied: an address of 130 is shortened to its first 128,
        // whereas RUV_GetURLServers refuses an address that does not fit its field.
        OST_UINT32 ulLen = TevStrLen(stServer.szServerAddr);
        (void)TevStrNCpy(pstServerList->astServer[i].acServerAddr,
                         sizeof(pstServerList->astServer[i].acServerAddr), stServer.szServerAddr,
                         ulLen > 128 ? 128 : ulLen);
        pstServerList->astServer[i].usServerPort = stServer.usServerPort;
    }
    return TEV_OK;
}

/* ---- Queries and reports ------------------------------------------------ */

namespace {

/* The texts of one operation's frame; a null starting text writes none. */
struct OperationText {
    const OST_INT8 *pcEntering;
    const OST_INT8 *pcInvalidArgs;
    const OST_INT8 *pcStarting;
    // Written through TEV_LOG with "%s", so it has to bring its own "[INFO ]" prefix and line end;
    // the other texts are given without them.
    const OST_INT8 *pcSuccess;
    const OST_INT8 *pcExiting;
};

/* The common frame: handle, registration, trace, arguments, starting line,
 * request fields, one transaction, the answer copy, success and trace lines.
 * assemble and copy take the information id. */
template <typename Assemble, typename Copy>
OST_INT32 RunOperation(OST_HANDLE hWorkSpace, const OperationText &stText, bool bArgsPresent,
                       OST_MSGTYPE_E enMsgType, Assemble assemble, Copy copy) {
    OST_UINT32 ulInfoId = 0;
    // A null handle or a missing registration ends here without a log line, as no information id
    // is known yet.
    OST_INT32 lRet = BeginOperation(hWorkSpace, &ulInfoId, stText.pcEntering);
    if (lRet != TEV_OK) {
        return lRet;
    }
    // The caller works out the flag because only it knows which pointers the operation needs. The
    // two callables hold those pointers but do not run until this test has passed, so they need
    // not test them again.
    if (!bArgsPresent) {
        return TevError(ulInfoId, stText.pcInvalidArgs, TEV_ERR_NULL_ARG);
    }
    if (stText.pcStarting != nullptr) {
        TevInfo(ulInfoId, stText.pcStarting);
    }
    // A refused field ends the operation before the transaction, so a partly built text is not
    // sent.
    lRet = assemble(ulInfoId);
    if (lRet != TEV_OK) {
        return lRet;
    }
    // enMsgType has to belong to both callables: assemble has written the fields for this type,
    // and copy reads the answer record that goes with it.
    lRet = RUV_ProcessDeviceCommandTransaction(hWorkSpace, ulInfoId, enMsgType);
    if (lRet != TEV_OK) {
        return lRet;
    }
    // Runs after a successful transaction only; if an earlier step fails, the host's output record
    // keeps what it held before.
    lRet = copy(ulInfoId);
    if (lRet != TEV_OK) {
        return lRet;
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG, "%s", stText.pcSuccess);
    TevTrace(ulInfoId, stText.pcExiting);
    return TEV_OK;
}

// Stands in for the copy step of the reports, which have no output record, so that they can use
// the same frame as the queries.
OST_INT32 NoCopy(OST_UINT32) {
    return TEV_OK;
}

}  // namespace

OST_INT32 MarvokGetSdbUpdateInfo(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                                 OST_UPDATE_ADDR_S *pstSdbUpdateAddr) {
    static constexpr OperationText kText = {
        "MarvokGetSdbUpdateInfo: Entering 0.", "MarvokGetSdbUpdateInfo: Invalid args.",
        "TEV_CBB GetSdbUpdateInfo Starting......",
        "[INFO ] TEV_CBB Get SdbUpdateInfo Success......\n", "MarvokGetSdbUpdateInfo: Exiting 0."};
    // Both pointers are tested together, so the log and the code do not say which one was null.
    // The lambdas capture by reference, which holds because RunOperation calls them before it
    // returns.
    return RunOperation(
        hWorkSpace, kText, pstSdbUpdateParam != nullptr && pstSdbUpdateAddr != nullptr,
        OST_MSGTYPE_DWNLOADSDB,
        [&](OST_UINT32 id) {
            return RUV_AssembleDownloadSdbCmdParam(hWorkSpace, id, pstSdbUpdateParam);
        },
        [&](OST_UINT32 id) { return RUV_GetSdbUpdateInfo(hWorkSpace, id, pstSdbUpdateAddr); });
}

OST_INT32 MarvokCheckVersion(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstChkVerParam,
                             OST_CHKVER_RESULT_S *pstChkVerResult) {
    static constexpr OperationText kText = {
        "MarvokCheckVersion: Entering 0.", "MarvokCheckVersion: Invalid args.",
        "TEV_CBB CheckVersion Starting......", "[INFO ] TEV_CBB CheckVersion Success......\n",
        "MarvokCheckVersion: Exiting 0."};
    // The message type, the builder and the answer copy form a set and must be changed together;
    // here they are the three for the version check.
    return RunOperation(
        hWorkSpace, kText, pstChkVerParam != nullptr && pstChkVerResult != nullptr,
        OST_MSGTYPE_CHKVERSION,
        [&](OST_UINT32 id) {
            return RUV_AssembleCheckVersionCmdParam(hWorkSpace, id, pstChkVerParam);
        },
        [&](OST_UINT32 id) { return RUV_GetChkVersionResult(hWorkSpace, id, pstChkVerResult); });
}

OST_INT32 MarvokGetSdbVerList(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                              OST_UPDATE_VERLIST_S *pstSdbUpdateVerList) {
    static constexpr OperationText kText = {
        "MarvokGetSdbVerList: Entering 0.", "MarvokGetSdbVerList: Invalid args.",
        "TEV_CBB GetSdbVerList Starting......", "[INFO ] TEV_CBB GetSdbVerList Success......\n",
        "MarvokGetSdbVerList: Exiting 0."};
    return RunOperation(
        hWorkSpace, kText, pstSdbUpdateParam != nullptr && pstSdbUpdateVerList != nullptr,
        OST_MSGTYPE_UPDATEVERLIST,
        [&](OST_UINT32 id) {
            return RUV_AssembleGetSdbVerListCmdParam(hWorkSpace, id, pstSdbUpdateParam);
        },
        [&](OST_UINT32 id) { return RUV_GetSdbVerList(hWorkSpace, id, pstSdbUpdateVerList); });
}

// A special case of the server query with a fixed class, so the host gives just the item name,
// which must be terminated.
OST_INT32 MarvokGetURLServers(OST_HANDLE hWorkSpace, OST_INT8 *pcSdbCtrlItem,
                              OST_URL_QUERY_S *pstURLServers) {
    static constexpr OperationText kText = {
        "MarvokGetURLServers: Entering 0.", "MarvokGetURLServers: Invalid args.",
        "TEV_CBB GetURLServers Starting......", "[INFO ] TEV_CBB GetURLServer Success......\n",
        "MarvokGetURLServers: Exiting 0."};
    // Local arrays and not literals, because the builder takes pointers to writable text. They
    // outlive their use, since the frame runs the lambda before this function returns.
    OST_INT8 szClass[] = "URL";
    OST_INT8 szSubClass[] = "";
    return RunOperation(
        hWorkSpace, kText, pcSdbCtrlItem != nullptr && pstURLServers != nullptr,
        OST_MSGTYPE_GETSERVER,
        [&](OST_UINT32 id) {
            return RUV_AssembleGetServerCmdParam(hWorkSpace, id, pcSdbCtrlItem, szClass,
                                                 szSubClass);
        },
        [&](OST_UINT32 id) { return RUV_GetURLServers(hWorkSpace, id, pstURLServers); });
}

// Goes through the same steps as RunOperation in the same order, but written out, since its log
// lines on failure do not fit that frame. A change to the order of the common steps has to be made
// here as well.
OST_INT32 MarvokGetServers(OST_HANDLE hWorkSpace, OST_INT8 *pcSdbCtrlItem, OST_INT8 *pcServerClass,
                           OST_INT8 *pcSubClass, OST_SERVER_INFO_S *pstServerList) {
    OST_UINT32 ulInfoId = 0;
    OST_INT32 lRet = BeginOperation(hWorkSpace, &ulInfoId, "MarvokGetServers: Entering 0.");
    if (lRet != TEV_OK) {
        return lRet;
    }
    if (pcSdbCtrlItem == nullptr || pcServerClass == nullptr || pcSubClass == nullptr ||
        pstServerList == nullptr) {
        return TevError(ulInfoId, "MarvokGetServers: Invalid args.", TEV_ERR_NULL_ARG);
    }
    /* This operation names each failing step instead of a starting and a success line. */
    lRet = RUV_AssembleGetServerCmdParam(hWorkSpace, ulInfoId, pcSdbCtrlItem, pcServerClass,
                                         pcSubClass);
    if (lRet != TEV_OK) {
        // The line only names the step that failed; the code of that step still goes to the host
        // unchanged.
        TEV_LOG(ulInfoId, OST_PRINT_LOG, "%s",
                "[INFO ] TEV_CBB GetServerList Command Parameters Set Failed......\n");
        return lRet;
    }
    lRet = RUV_ProcessDeviceCommandTransaction(hWorkSpace, ulInfoId, OST_MSGTYPE_GETSERVER);
    if (lRet != TEV_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_LOG, "%s",
                "[INFO ] TEV_CBB GetServerList Process Transaction Failed......\n");
        return lRet;
    }
    // Reached after a successful transaction only, so pstServerList is not touched when the
    // request or the transaction fails.
    lRet = RUV_GetServerList(hWorkSpace, ulInfoId, pstServerList);
    if (lRet != TEV_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_LOG, "%s", "[INFO ] TEV_CBB GetServerList Failed......\n");
        return lRet;
    }
    TevTrace(ulInfoId, "MarvokGetServers: Exiting 0.");
    return TEV_OK;
}

OST_INT32 MarvokPostUpdateStatus(OST_HANDLE hWorkSpace, OST_UPDATE_STATUS_S *pstUpdateStatus) {
    static constexpr OperationText kText = {
        "MarvokPostUpdateStatus: Entering 0.", "MarvokPostUpdateStatus: Invalid UpdateStatus args.",
        nullptr, "[INFO ] TEV_CBB Post UpdateStatus Success......\n",
        "MarvokPostUpdateStatus: Exiting 0."};
    // All three reports use OST_MSGTYPE_POSTREPORT; the "rptType=" number at the head of the
    // request text is what tells them apart.
    return RunOperation(
        hWorkSpace, kText, pstUpdateStatus != nullptr, OST_MSGTYPE_POSTREPORT,
        [&](OST_UINT32 id) {
            return RUV_AssemblePostUpdateStatusCmdParam(hWorkSpace, id, pstUpdateStatus);
        },
        NoCopy);
}

// A refused title, category or content comes back as its own code from the builder, before any
// transaction takes place.
OST_INT32 MarvokPostIssue(OST_HANDLE hWorkSpace, OST_ISSUE_PARAM_S *pstIssueParam) {
    static constexpr OperationText kText = {
        "MarvokPostIssue: Entering 0.", "MarvokPostIssue: Invalid IssueParam args.",
        "TEV_CBB PostIssue Starting......", "[INFO ] TEV_CBB PostIssue Success......\n",
        "MarvokPostIssue: Exiting 0."};
    return RunOperation(
        hWorkSpace, kText, pstIssueParam != nullptr, OST_MSGTYPE_POSTREPORT,
        [&](OST_UINT32 id) { return RUV_AssemblePostIssueCmdParam(hWorkSpace, id, pstIssueParam); },
        NoCopy);
}

OST_INT32 MarvokPostDevStation(OST_HANDLE hWorkSpace, OST_STATION_PARAM_S *pstStationParam) {
    static constexpr OperationText kText = {
        "MarvokPostDevStation: Entering 0.", "MarvokPostDevStation: Invalid StationParam args.",
        "TEV_CBB PostDevStation Starting......", "[INFO ] TEV_CBB PostDevStation Success......\n",
        "MarvokPostDevStation: Exiting 0."};
    // TEV_OK means that the transaction succeeded; no part of the answer is handed to the host, as
    // NoCopy takes the place of the copy step.
    return RunOperation(
        hWorkSpace, kText, pstStationParam != nullptr, OST_MSGTYPE_POSTREPORT,
        [&](OST_UINT32 id) {
            return RUV_AssemblePostStationCmdParam(hWorkSpace, id, pstStationParam);
        },
        NoCopy);
}
