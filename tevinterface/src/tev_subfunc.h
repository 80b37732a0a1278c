/* Registration checks of the host callback table (one per callback group). */
#ifndef TEV_SUBFUNC_H
#define TEV_SUBFUNC_H

#include "sdbupdate.h"

extern "C" {
/* Each returns 0 when every member of its group is set, 1 otherwise. */
OST_INT32 RUV_CheckRegBaseSysMemMgrFunction(OST_BASECALLBACK_S *pstSysCallBack);
OST_INT32 RUV_CheckRegBaseSocketCtrlFunction(OST_BASECALLBACK_S *pstSysCallBack);
OST_INT32 RUV_CheckRegBaseSysFileMgrFunction(OST_BASECALLBACK_S *pstSysCallBack);
OST_INT32 RUV_CheckRegBaseSysTimerFunction(OST_BASECALLBACK_S *pstSysCallBack);
OST_INT32 RUV_CheckRegBaseSysIOFunction(OST_BASECALLBACK_S *pstSysCallBack);
OST_INT32 RUV_CheckRegBaseSysStrFunction(OST_BASECALLBACK_S *pstSysCallBack);
OST_INT32 RUV_CheckRegBaseLibCtrlFunction(OST_BASECALLBACK_S *pstSysCallBack);
}

#endif
