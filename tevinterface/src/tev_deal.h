/*
 * Response handling: finds the channel type ("type=") and the encrypted
 * data ("data=") in a response body, decrypts the data by channel, and
 * passes the clear text on by the request's message type, whose parser
 * knows what the answer must hold.
 * Security-channel answers to business requests are exception notices.
 *
 * Clear texts are key=value&key=value, or XML documents for getServer,
 * downloadSdb and updateSdb. Failure logs show the clear text with every
 * securityCode value and password element masked.
 */
#ifndef TEV_DEAL_H
#define TEV_DEAL_H

#include "tev_workspace.h"

typedef OST_INT32 (*pTevParseTextFunc)(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                       OST_INT8 *pszText, OST_UINT32 ulTextLen);

typedef struct tagOST_MSG_PARSE_FUNC_S {
    OST_MSGTYPE_E enMsgType;
    pTevParseTextFunc pTextParseFunc;
} OST_MSG_PARSE_FUNC_S;

extern "C" {
extern const OST_MSG_PARSE_FUNC_S g_TevParseTextFunctionLookupTbl[OST_MSGTYPE_END + 1];

OST_INT32 RUV_DealwithResponseMessage(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                      OST_MSGTYPE_E enMsgType, OST_INT8 *pszMessage,
                                      OST_UINT32 ulMessageLen);
/* 0 with the channel type in *pulChanType; 1 when the body has no "type=". */
OST_INT32 RUV_GetChannelType(OST_INT8 *pcMessage, OST_UINT32 *pulChanType);
OST_INT32 RUV_GetDataStartPos(OST_INT8 *pcMessage, OST_UINT32 *pulStartPos);
/* The value of the first occurrence of pcKeyword (even inside a longer
 * name), blanks around "=" skipped, up to the next "&". 0 when copied; 1 when
 * missing, empty or not shorter than ulValueSize (out unchanged). */
OST_INT32 RUV_GetSubsectionValue(OST_INT8 *pcMessage, OST_INT8 *pcKeyword,
                                 OST_INT8 *pszSubsectionValue, OST_UINT32 ulValueSize);
/* Always an error code: TEV_ERR_ANSWER_RESCODE, or TEV_ERR_SERVER_BASE | resCode. */
OST_INT32 RUV_ParseTextForException(OST_UINT32 ulInfoId, OST_INT8 *pszText, OST_UINT32 ulTextLen);
/* Comma-separated versions, 1 to 31 characters each, at most 20. 0 or 1. */
OST_INT32 RUV_ParseSdbVerList(OST_INT8 *pcMessage, OST_RSP_GETVERLIST_S *pstRspGetVerList);
/* 32 hexadecimal characters into 16 bytes. 0 or 1. */
OST_INT32 RUV_FormatHexcharToBindata(OST_UINT32 ulInfoId, OST_INT8 *HexString, OST_UINT8 *BinValue);
/* Masks every securityCode value and password element content in place. */
OST_VOID RUV_MaskSecretsInText(OST_INT8 *pszText);

OST_INT32 RUV_ParseTextForGetSecurityCode(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                          OST_INT8 *pszText, OST_UINT32 ulTextLen);
OST_INT32 RUV_ParseTextForRelsesRsr(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                    OST_UINT32 ulTextLen);
OST_INT32 RUV_ParseTextForDownloadSdb(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                      OST_UINT32 ulTextLen);
OST_INT32 RUV_ParseTextForPostReport(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                     OST_UINT32 ulTextLen);
OST_INT32 RUV_ParseTextForCheckVersion(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                       OST_INT8 *pszText, OST_UINT32 ulTextLen);
OST_INT32 RUV_ParseTextForGetServer(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                    OST_UINT32 ulTextLen);
OST_INT32 RUV_ParseTextForUpdateSdb(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId, OST_INT8 *pszText,
                                    OST_UINT32 ulTextLen);
OST_INT32 RUV_ParseTextForUpdateVerList(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                        OST_INT8 *pszText, OST_UINT32 ulTextLen);
}

#endif
