#include "tev_api.h"

#include "tev_base.h"
#include "tev_subfunc.h"

extern "C" {
OST_BASECALLBACK_S g_TevBaseFuncList = {};
OST_UINT32 g_uiTevLibInitFlag = 0;
OST_UINT32 g_TevInitNum = 0;
OST_UINT32 g_SocketInitNum = 0;
OST_UINT32 g_TevPrintLevel = 0;
PF_REGISTER_MD5_RELEASECPU_FUNC g_TevMd5CheckReleaseCpuFunc = nullptr;
PF_REGISTER_FREESPACE_FUNC g_TevFreeSpaceFunc = nullptr;
PF_REGISTER_FILEID_FUNC g_TevFileIdFunc = nullptr;
OST_INT32 g_lReadFileByte = TEV_READ_FILE_BYTE_DEFAULT;
}

namespace {

struct TevGroupCheck {
    OST_INT32 (*check)(OST_BASECALLBACK_S *);
    OST_INT32 code;
};

constexpr TevGroupCheck kGroupChecks[] = {
#define TEV_GROUP_CHECK(group, check, code) {check, code},
    TEV_HOST_GROUPS(TEV_GROUP_CHECK)
#undef TEV_GROUP_CHECK
};

// Being constexpr, it lets the length of a version part be a compile-time constant; "1.1" gives 3.
constexpr OST_UINT32 TevLiteralLen(const char *text) {
    OST_UINT32 n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

}  // namespace

OST_INT32 MarvokAdaptReg(OST_BASECALLBACK_S *pstSysCallBack) {
    if (pstSysCallBack == nullptr) {
        return TEV_ERR_NULL_ARG;
    }
    /* Already registered: the first table stays, so workspaces opened
     * under it keep the functions they started with. */
    if (g_uiTevLibInitFlag == 1) {
        return TEV_OK;
    }
    for (const TevGroupCheck &group : kGroupChecks) {
        if (group.check(pstSysCallBack) != 0) {
            return group.code;
        }
    }

    OST_CRYPT_INIT_S stCrypt = {};
    stCrypt.TevCrypt_Malloc = pstSysCallBack->BaseFunc_Malloc;
    stCrypt.TevCrypt_Free = pstSysCallBack->BaseFunc_Free;
    stCrypt.TevCrypt_Memset = pstSysCallBack->BaseFunc_Memset;
    stCrypt.TevCrypt_Memcpy = pstSysCallBack->BaseFunc_Memcpy;
    stCrypt.TevCrypt_Memcmp = pstSysCallBack->BaseFunc_Memcmp;
    stCrypt.TevCrypt_DebugOut = pstSysCallBack->BaseFunc_DebugOut;
    stCrypt.TevCrypt_GetKey = pstSysCallBack->BaseFunc_GetKey;
    stCrypt.TevCrypt_GetRandNumber = pstSysCallBack->BaseFunc_GetRandNumber;
    if (VELAPIBaseEnvInit(&stCrypt) != 0) {
        return TEV_ERR_NOT_REGISTERED;
    }

    /* By value, so the host may discard its record afterwards. */
#define TEV_COPY_MEMBER(name, group, optional, call) \
    g_TevBaseFuncList.BaseFunc_##name = pstSysCallBack->BaseFunc_##name;
    TEV_HOST_MEMBERS(TEV_COPY_MEMBER)
#undef TEV_COPY_MEMBER
    g_uiTevLibInitFlag = 1;
    return TEV_OK;
}

OST_INT32 MarvokRegisterMd5CheckRelesaeCpuFunc(PF_REGISTER_MD5_RELEASECPU_FUNC pfFunc) {
    if (pfFunc == nullptr) {
        return TEV_ERR_REFUSED;
    }
    g_TevMd5CheckReleaseCpuFunc = pfFunc;
    return TEV_OK;
}

OST_INT32 MarvokRegisterFreeSpaceFunc(PF_REGISTER_FREESPACE_FUNC pfFunc) {
    if (pfFunc == nullptr) {
        return TEV_ERR_REFUSED;
    }
    g_TevFreeSpaceFunc = pfFunc;
    return TEV_OK;
}

OST_INT32 MarvokRegisterFileIdFunc(PF_REGISTER_FILEID_FUNC pfFunc) {
    if (pfFunc == nullptr) {
        return TEV_ERR_REFUSED;
    }
    g_TevFileIdFunc = pfFunc;
    return TEV_OK;
}

OST_VOID MarvokMd5CheckDelayPerFileSize(OST_INT32 lSize) {
    // Zero and negative sizes are ignored without a code, and the previous size stays in force.
    if (lSize > 0) {
        g_lReadFileByte = lSize;
    }
}

// The cast to unsigned turns a negative level into a very large one, so a single comparison
// refuses both ends; a refused level leaves the old one set.
OST_INT32 MarvokPrintControl(OST_PRINT_LEVEL_E level) {
    /* Levels are a bit set, but only 0 to 8 are accepted (OST_PRINT_ALL is not). */
    if (static_cast<OST_UINT32>(level) > OST_PRINT_FUNC_TRACE) {
        return TEV_ERR_REFUSED;
    }
    g_TevPrintLevel = static_cast<OST_UINT32>(level);
    return TEV_OK;
}

OST_VOID MarvokGetPrintLevel(OST_PRINT_LEVEL_E *pPrintLevel) {
    if (pPrintLevel != nullptr) {
        *pPrintLevel = static_cast<OST_PRINT_LEVEL_E>(g_TevPrintLevel);
    }
}

OST_INT32 MarvokGetLibVersion(OST_INT8 *szLivVersion) {
    if (szLivVersion == nullptr) {
        return TEV_ERR_REFUSED;
    }
    if (g_uiTevLibInitFlag != 1) {
        return TEV_ERR_NOT_REGISTERED;
    }
    constexpr OST_UINT32 ulMajorLen = TevLiteralLen(TEV_LIB_VERSION_MAJOR);
    (void)TevStrNCpy(szLivVersion, TEV_LIB_VERSION_CAP, TEV_LIB_VERSION_MAJOR, ulMajorLen);
    (void)TevStrNCpy(szLivVersion + ulMajorLen, TEV_LIB_VERSION_CAP - ulMajorLen,
                     TEV_LIB_VERSION_MINOR, TevLiteralLen(TEV_LIB_VERSION_MINOR));
    return TEV_OK;
}
