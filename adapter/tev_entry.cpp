// The host's two one-call entry points: the newest version the server
// offers, and the newest package downloaded into a local directory. Each is
// a whole session in one call (the Linux table registered when it is not
// yet, a workspace with information id 8, one operation, the clean-up), so
// its answer is a TEV_ENTRY_RESULTS number naming the step that failed.
#include <stdio.h>
#include <string.h>

#include "sdbadapter.h"
#include "tessel.h"
#include "tev_entry.h"

// Both entry points follow one path: open the log, reject null arguments, register the callbacks,
// start a workspace, run the operation, then close workspace and log. A failed library call is
// logged with its own code, while the caller gets a number that names the stage. After startup the
// branches meet at one shared ending and carry their outcome there in ulResult. The log pointer is
// process-wide state, changed here by PrepareLogFile and CleanupLogFile. A successful download
// also goes through libDealProductNameKey, which renames the stored file.
extern "C" FILE *g_LibUpdateLogFile;
// The declaration above gives this definition C linkage. Null means closed, and both log functions
// test for it.
FILE *g_LibUpdateLogFile = nullptr;

namespace {

// Passed to startup and to log calls made once a workspace exists; earlier messages use 0.
constexpr OST_UINT32 kInfoId = 8;
constexpr char kLogFilePath[] = "/mnt/tovrin/update/update.log";
// The caller's version buffer needs two halves of this size: bytes 0 to 63 and 64 to 127.
constexpr size_t kVersionHalf = 64;

// Needs kVersionHalf writable bytes at pszDest, whichever half it is given. A failed copy is
// logged but not reported back, so it does not alter libGetVersion's result.
void CopyVersion(OST_INT8 *pszDest, const OST_INT8 *pszVersion) {
    const errno_t err = strcpy_s(pszDest, kVersionHalf, pszVersion);
    if (err != 0) {
        MarvokDebugCallback(0, OST_PRINT_LOG, "[ERROR] [ADPT] strcpy_s failed.Error code:%d\n",
                            static_cast<int>(err));
    }
}

// Where and why the connect behind lCode failed, when one did.
void LogConnectFailure(OST_INT32 lCode, const OST_PROXY_PARAM_S *pstProxy) {
    const OST_INT8 *pszTarget =
        Product_TevCbbConnectTarget(static_cast<OST_UINT32>(lCode), pstProxy->type != 0 ? 1 : 0);
    const OST_INT8 *pszDetail = Product_TevCbbLastConnectError();
    if (pszTarget != nullptr && pszDetail[0] != '\0') {
        MarvokDebugCallback(kInfoId, OST_PRINT_LOG, "[ERROR] [ADPT] cannot connect to the %s %s\n",
                            pszTarget, pszDetail);
    }
}

}  // namespace

extern "C" {

// Returns 0 without opening anything when printing is off or the file is already open, so repeated
// calls do not leak a handle. Both entry points ignore a failed open and run without the file.
OST_UINT32 PrepareLogFile(OST_VOID) {
    if (g_TEVCBBPrintLevel == 0 || g_LibUpdateLogFile != nullptr) {
        return 0;
    }
    // Append mode keeps earlier runs' lines, and "e" closes the descriptor on exec so that child
    // processes do not inherit it.
    g_LibUpdateLogFile = fopen(kLogFilePath, "a+e");
    return g_LibUpdateLogFile == nullptr ? 0xFFFFFFFFu : 0;
}

// Resetting the pointer lets the next PrepareLogFile open the file again and makes a second
// cleanup do nothing.
OST_VOID CleanupLogFile(OST_VOID) {
    if (g_LibUpdateLogFile != nullptr) {
        fclose(g_LibUpdateLogFile);
        g_LibUpdateLogFile = nullptr;
    }
}

OST_UINT32 libGetVersion(OST_SERVER_PARAM_S *pstServer, OST_PROXY_PARAM_S *pstProxy,
                         OST_PRODUCT_PARAM_S *pstProduct, OST_UPDATE_PARAM_S *pstRequest,
                         OST_INT8 *pszVersion) {
    (void)PrepareLogFile();
    if (pstServer == nullptr || pstProxy == nullptr || pstProduct == nullptr ||
        pstRequest == nullptr || pszVersion == nullptr) {
        MarvokDebugCallback(0, OST_PRINT_LOG, "[ERROR] [ADPT] Input parameter is null.\n");
        return TEV_ENTRY_NULL_ARG;
    }
    _RUV_PrintDebugDateAndTime(1);
    const OST_UINT32 ulInit = Product_TevCbbInit();
    if (ulInit != 0) {
        MarvokDebugCallback(0, OST_PRINT_LOG,
                            "[ERROR] [ADPT] Get Version CBB init failed.Error code:%d\n",
                            static_cast<int>(ulInit));
        CleanupLogFile();
        return TEV_ENTRY_VER_REGISTER;
    }
    // The host's record is never changed: the second stage edits a copy.
    OST_UPDATE_PARAM_S stRequest;
    const errno_t err = memcpy_s(&stRequest, sizeof(stRequest), pstRequest, sizeof(*pstRequest));
    if (err != 0) {
        MarvokDebugCallback(0, OST_PRINT_LOG, "[ERROR] memcpy_s failed, errno[%d].\r\n",
                            static_cast<int>(err));
        return TEV_ENTRY_VER_COPY;
    }

    OST_HANDLE hWorkSpace = 0;
    OST_UINT32 ulResult = TEV_ENTRY_OK;
    OST_UPDATE_VERLIST_S stList;
    memset(&stList, 0, sizeof(stList));
    OST_INT32 lCode = MarvokStartupInit(pstServer, pstProxy, pstProduct, kInfoId, &hWorkSpace);
    if (lCode != 0) {
        MarvokDebugCallback(0, OST_PRINT_LOG,
                            "[ERROR] [ADPT] Get Version Startup init failed.Error code:%d\n",
                            lCode);
        ulResult = TEV_ENTRY_VER_STARTUP;
    } else if ((lCode = MarvokGetSdbVerList(hWorkSpace, &stRequest, &stList)) != 0) {
        MarvokDebugCallback(kInfoId, OST_PRINT_LOG,
                            "[ERROR] [ADPT] Get Version List1 failed.Error code:%d\n", lCode);
        LogConnectFailure(lCode, pstProxy);
        ulResult = TEV_ENTRY_VER_QUERY;
    } else {
        // IPS packages are versioned in two stages: the engine version found
        // first selects the signature versions offered for it.
        if (strncmp(stRequest.szSdbCtrlItem, "IPS", 3) == 0) {
            CopyVersion(pszVersion + kVersionHalf, stList.szSdbVerList[0]);
            errno_t e1 = strcpy_s(stRequest.szEngName, sizeof(stRequest.szEngName), "IPS");
            errno_t e2 =
                strcpy_s(stRequest.szEngVer, sizeof(stRequest.szEngVer), stList.szSdbVerList[0]);
            if (e1 != 0 || e2 != 0) {
                MarvokDebugCallback(kInfoId, OST_PRINT_LOG,
                                    "[ERROR] [ADPT] strcpy_s failed.Error code:%d\n",
                                    static_cast<int>(e1 != 0 ? e1 : e2));
            }
            stRequest.ulP2sType = 1;
            memset(&stList, 0, sizeof(stList));
            lCode = MarvokGetSdbVerList(hWorkSpace, &stRequest, &stList);
            if (lCode != 0) {
                MarvokDebugCallback(kInfoId, OST_PRINT_LOG,
                                    "[ERROR] [ADPT] Get Version List2 failed.Error code:%d\n",
                                    lCode);
                LogConnectFailure(lCode, pstProxy);
                ulResult = TEV_ENTRY_VER_ENGINE_QUERY;
            }
        }
        if (ulResult == TEV_ENTRY_OK) {
            CopyVersion(pszVersion, stList.szSdbVerList[0]);
            MarvokDebugCallback(kInfoId, OST_PRINT_LOG, "[INFO] [ADPT] SDB Version:%s\n",
                                pszVersion);
        }
    }
    MarvokCleanup(&hWorkSpace);
    _RUV_PrintDebugDateAndTime(0);
    CleanupLogFile();
    return ulResult;
}

OST_UINT32 libUpdate(OST_SERVER_PARAM_S *pstServer, OST_PROXY_PARAM_S *pstProxy,
                     OST_PRODUCT_PARAM_S *pstProduct, OST_UPDATE_PARAM_S *pstRequest) {
    (void)PrepareLogFile();
    if (pstServer == nullptr || pstProxy == nullptr || pstProduct == nullptr ||
        pstRequest == nullptr) {
        MarvokDebugCallback(0, OST_PRINT_LOG, "[ERROR] [ADPT] Input parameter is null!\n");
        return TEV_ENTRY_NULL_ARG;
    }
    _RUV_PrintDebugDateAndTime(1);
    const OST_UINT32 ulInit = Product_TevCbbInit();
    if (ulInit != 0) {
        MarvokDebugCallback(0, OST_PRINT_LOG,
                            "[ERROR] [ADPT] Download cbb init failed.Error code:%d\n",
                            static_cast<int>(ulInit));
        CleanupLogFile();
        return TEV_ENTRY_UPD_REGISTER;
    }
    OST_HANDLE hWorkSpace = 0;
    OST_UINT32 ulResult = TEV_ENTRY_OK;
    OST_UPDATE_FILE_S stFile;
    memset(&stFile, 0, sizeof(stFile));
    OST_INT32 lCode = MarvokStartupInit(pstServer, pstProxy, pstProduct, kInfoId, &hWorkSpace);
    if (lCode != 0) {
        MarvokDebugCallback(0, OST_PRINT_LOG,
                            "[ERROR] [ADPT] Download Startup init failed.Error code:%d\n", lCode);
        ulResult = TEV_ENTRY_UPD_STARTUP;
    } else if ((lCode = MarvokUpdateSdb(hWorkSpace, pstRequest, &stFile)) != 0) {
        MarvokDebugCallback(kInfoId, OST_PRINT_LOG,
                            "[ERROR] [ADPT] Download file failed.Error code:%d\n", lCode);
        LogConnectFailure(lCode, pstProxy);
        ulResult = TEV_ENTRY_UPD_DOWNLOAD;
    } else {
        MarvokDebugCallback(kInfoId, OST_PRINT_LOG, "[INFO] [ADPT] Download ok. File name:%s\n",
                            stFile.szFileName);
        (void)libDealProductNameKey(pstRequest, stFile.szFileName);
    }
    MarvokCleanup(&hWorkSpace);
    _RUV_PrintDebugDateAndTime(0);
    CleanupLogFile();
    return ulResult;
}

// Renames the file inside the request's szLocalPath. Returns 0 when renamed or when there is no
// name, and 1 otherwise. The new spelling is not written back to pszFileName.
OST_UINT32 libDealProductNameKey(OST_UPDATE_PARAM_S *pstRequest, OST_INT8 *pszFileName) {
    if (pszFileName == nullptr) {
        return 0;
    }
    if (pstRequest == nullptr) {
        return 1;
    }
    // The product's own spelling: the name up to its first full stop in
    // capitals (ips_1.2.zip becomes IPS_1.2.zip).
    char szNewName[sizeof(((OST_UPDATE_FILE_S *)nullptr)->szFileName)];
    const size_t ulLen = strnlen(pszFileName, sizeof(szNewName));
    // No terminator within the field's size means the name cannot fit szNewName, so it is refused
    // before the copy loop.
    if (ulLen == sizeof(szNewName)) {
        return 1;
    }
    bool bBeforeDot = true;
    // Running up to and including ulLen copies the terminator as well.
    for (size_t i = 0; i <= ulLen; ++i) {
        char c = pszFileName[i];
        if (c == '.') {
            bBeforeDot = false;
        }
        if (bBeforeDot && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        szNewName[i] = c;
    }
    const size_t ulDirLen = strnlen(pstRequest->szLocalPath, sizeof(pstRequest->szLocalPath));
    if (ulDirLen == sizeof(pstRequest->szLocalPath)) {
        return 1;
    }
    char szOld[128];
    char szNew[128];
    const int lOld = sprintf_s(szOld, sizeof(szOld), "%s/%s", pstRequest->szLocalPath, pszFileName);
    const int lNew = sprintf_s(szNew, sizeof(szNew), "%s/%s", pstRequest->szLocalPath, szNewName);
    // Capitals replace letters one for one, so both paths must have the same length: "/tmp/sdb"
    // and "ips_1.2.zip" give 8 + 1 + 11 = 20. Any other count means a path was not written whole,
    // and renaming would hit the wrong file.
    const int lWant = static_cast<int>(ulDirLen + 1 + ulLen);
    if (lOld != lWant || lNew != lWant) {
        return 1;
    }
    // A name already in capitals gives two equal paths, which rename accepts without change. An
    // existing file under the new name is replaced.
    return rename(szOld, szNew) == 0 ? 0 : 1;
}

OST_INT32 Product_TevCbbSetMirror(const OST_INT8 *pszMirrorUrl, OST_UINT32 ulFlags) {
    // libUpdate registers on its first call; the setting needs the table now.
    if (Product_TevCbbInit() != 0) {
        return static_cast<OST_INT32>(0xFFFFFFFFu);
    }
    return MarvokSetDownloadMirror(pszMirrorUrl, ulFlags);
}

}  // extern "C"
