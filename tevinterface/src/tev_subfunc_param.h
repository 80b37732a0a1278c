/*
 * Checks of what the host hands the library: the start-up records, stored
 * into the workspace's library state once they pass, and the text values
 * that become form fields of a request, appended escaped to the request's
 * command-parameter text.
 *
 * Forbidden in every checked text: \ / : * ? " |. The only escape is the
 * ampersand, written as %26. A value whose escaped form does not fit its
 * stored field is rejected with the field's own code, never truncated.
 */
#ifndef TEV_SUBFUNC_PARAM_H
#define TEV_SUBFUNC_PARAM_H

#include "tev_workspace.h"

extern "C" {
/* 0 for a text the server accepts; 1 for null or one of \ / : * ? " |. */
OST_INT32 RUV_CheckStringExcludeUnlawChar(OST_UINT32 ulInfoId, OST_INT8 *pcStrName);
/* Unbounded form: pcDest must hold strlen + 2 per ampersand + 1 bytes. */
OST_VOID RUV_CvtStrToUrl(OST_UINT32 ulInfoId, OST_INT8 *pcSrc, OST_INT8 *pcDest);
/* Bounded form: 0, or 1 (nothing written but an empty text) when the
 * escaped text and its terminator do not fit ulDestSize. */
OST_INT32 RUV_CvtStrToUrlCap(OST_UINT32 ulInfoId, const OST_INT8 *pcSrc, OST_INT8 *pcDest,
                             OST_UINT32 ulDestSize);

OST_INT32 RUV_CheckAndSetServerInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                    OST_SERVER_PARAM_S *pstServerParam);
OST_INT32 RUV_CheckAndSetProxyInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                   OST_PROXY_PARAM_S *pstProxyParam);
OST_INT32 RUV_CheckAndSetProductInfo(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                     OST_PRODUCT_PARAM_S *pstProductParam);
/* Appends pcKeyWord and the escaped value to the 4096-byte pszCmdParam.
 * 0 accepted (an empty permitted value appends nothing), 1 rejected. */
OST_INT32 RUV_CheckAndSetCtrlItem(OST_UINT32 ulInfoId, OST_INT8 *pszCmdParam, OST_INT8 *pcKeyWord,
                                  OST_INT8 *pcKeyValue, OST_BOOL bPermitVacancy);
OST_INT32 RUV_CheckAndSetEngineInfo(OST_UINT32 ulInfoId, OST_INT8 *pszCmdParam, OST_INT8 *pcEngName,
                                    OST_INT8 *pcEngVer, OST_UINT32 ulP2sType);
}

#endif
