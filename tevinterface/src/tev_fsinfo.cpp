/*
 * Answers two questions about the host's file system, free room and file identity, through a
 * function table copied at registration; a null path, or a query that is not registered or fails,
 * yields kUnknown and leaves the decision to the caller.
 */
#include "tev_fsinfo.h"

#include "tev_errcode.h"

namespace {

/* Zero until the host registers its queries; copied, like the callback table. */
OST_FSCALLBACK_S g_stTevFsFuncList = {};

}  // namespace

extern "C" OST_INT32 MarvokRegisterFileSystemFunc(const OST_FSCALLBACK_S *pstFsCallBack) {
    if (pstFsCallBack == nullptr) {
        return TEV_ERR_REFUSED;
    }
    g_stTevFsFuncList = *pstFsCallBack;
    return TEV_OK;
}

TevFsAnswer TevFsHasRoom(const OST_INT8 *pszPath, OST_UINT64 ullBytes) {
    OST_UINT64 ullFree = 0;
    if (g_stTevFsFuncList.BaseFunc_FreeSpace == nullptr || pszPath == nullptr ||
        g_stTevFsFuncList.BaseFunc_FreeSpace(pszPath, &ullFree) != 0) {
        return TevFsAnswer::kUnknown;
    }
    // An exact fit counts as room: 4096 bytes wanted with 4096 free gives kYes.
    return ullBytes <= ullFree ? TevFsAnswer::kYes : TevFsAnswer::kNo;
}

TevFsAnswer TevFsSameFile(const OST_INT8 *pszA, const OST_INT8 *pszB) {
    const pTevFs_FileId pfId = g_stTevFsFuncList.BaseFunc_FileId;
    OST_UINT64 ullDevA = 0, ullInoA = 0, ullDevB = 0, ullInoB = 0;
    if (pfId == nullptr || pszA == nullptr || pszB == nullptr ||
        pfId(pszA, &ullDevA, &ullInoA) != 0 || pfId(pszB, &ullDevB, &ullInoB) != 0) {
        return TevFsAnswer::kUnknown;
    }
    // Inode numbers repeat across devices, so both numbers must match.
    return ullDevA == ullDevB && ullInoA == ullInoB ? TevFsAnswer::kYes : TevFsAnswer::kNo;
}
