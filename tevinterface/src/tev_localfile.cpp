/*
 * Checks and shapes the local names of a download and proves a finished file by its MD5. The
 * functions keep no state between calls: they work on the caller's buffers and report through a
 * status code, TEV_OK on success. Text lengths are measured with TevBoundedLen before a name is
 * copied or extended, so a field without a terminator is refused by its length. Only the digest
 * depends on outside settings, the host's release function and g_lReadFileByte, which decide when
 * it calls that function.
 */
#include "tev_localfile.h"

#include "tev_base.h"
#include "tev_digcalc.h"
#include "tev_md5.h"
#include "tev_utils.h"

namespace {

constexpr OST_UINT32 kSuffixLen = 3;     /* "(1)" */
constexpr OST_UINT32 kExtensionCap = 32; /* 31 characters and the terminator */

// Matches exactly "." and ".."; names such as ".a" or "..." pass. The second byte is read only
// after a dot in the first, so an empty text is not read past its terminator.
bool IsDotName(const OST_INT8 *pszName) {
    return (pszName[0] == '.' && pszName[1] == '\0') ||
           (pszName[0] == '.' && pszName[1] == '.' && pszName[2] == '\0');
}

}  // namespace

extern "C" {

OST_INT32 RUV_CheckLocalPath(OST_UINT32 ulInfoId, OST_INT8 *pcLocalPath) {
    TevTrace(ulInfoId, "RUV_CheckLocalPath: Entering 0.");
    if (pcLocalPath == nullptr) {
        return TevError(ulInfoId, "RUV_CheckLocalPath: Input LocalPath is error!.",
                        static_cast<OST_INT32>(TEV_ERR_NULL_ARG));
    }
    const OST_UINT32 ulPathLen = TevBoundedLen(pcLocalPath, RUV_MAX_FILEPATH_LEN);
    // A length equal to the cap means that no terminator was found, so the longest accepted
    // directory has 127 characters. The test has to come before TevDirExist, which gets the bare
    // pointer without a length.
    if (ulPathLen == 0 || ulPathLen >= RUV_MAX_FILEPATH_LEN) {
        return TevError(
            ulInfoId, "RUV_CheckLocalFoder: 0 == ulPathLen || RUV_MAX_FILEPATH_LEN <= ulPathLen!.",
            static_cast<OST_INT32>(TEV_ERR_LOCALPATH_LEN));
    }
    if (!TevDirExist(pcLocalPath)) {
        return TevError(ulInfoId, "RUV_CheckLocalPath: Invalid LocalPath (not exist).",
                        static_cast<OST_INT32>(TEV_ERR_LOCALPATH_NODIR));
    }
    TevTrace(ulInfoId, "RUV_CheckLocalPath: Exiting 0.");
    return TEV_OK;
}

OST_INT32 RUV_GetFileNameFromPath(OST_UINT32 ulInfoId, OST_INT8 *pcFilePath,
                                  OST_INT8 pszFileName[RUV_MAX_FILENAME_LEN]) {
    TevTrace(ulInfoId, "RUV_GetFileNameFromPath: Entering 0.");
    if (pcFilePath == nullptr || pszFileName == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[TRACE] %s\n",
                "RUV_GetFileNameFromPath: Input FilePath is error!.");
        return TEV_ERR_REFUSED;
    }
    if (pcFilePath[0] == '\0') {
        return TevError(ulInfoId, "RUV_GetFileNameFromPath: Input FilePath is error!.",
                        static_cast<OST_INT32>(TEV_ERR_REFUSED));
    }

    /* Backslash first: a server written for another platform separates with it. */
    OST_INT8 *pcSep = RUV_Strrchr(pcFilePath, '\\');
    // The slash counts only when the path has no backslash at all. In "a\b/c.bin" the name starts
    // after the backslash, as "b/c.bin", and the slash left in it gets it refused below.
    if (pcSep == nullptr) {
        pcSep = RUV_Strrchr(pcFilePath, '/');
    }
    // A bare name is refused: "pkg.bin" fails here, while "/pkg.bin" gives "pkg.bin".
    if (pcSep == nullptr) {
        return TevError(ulInfoId, "RUV_GetFileNameFromPath: No File Name in FilePath !.",
                        static_cast<OST_INT32>(TEV_ERR_REFUSED));
    }
    const OST_INT8 *pcName = pcSep + 1;
    const OST_UINT32 ulNameLen = TevBoundedLen(pcName, RUV_MAX_FILENAME_LEN);
    // A path that ends in its separator leaves a name of length 0. A name of 64 characters or more
    // is refused rather than cut, since a shortened name would denote another file.
    if (ulNameLen == 0 || ulNameLen >= RUV_MAX_FILENAME_LEN) {
        return TevError(ulInfoId,
                        "RUV_GetFileNameFromPath: Len of FileName > RUV_MAX_FILENAME_LEN(64)!.",
                        static_cast<OST_INT32>(TEV_ERR_REFUSED));
    }
    /* The name comes from the server and becomes part of a local path: it
     * must not climb out of the download directory or into a sub-directory. */
    if (RUV_Strchr(const_cast<OST_INT8 *>(pcName), '/') != nullptr || IsDotName(pcName)) {
        return TevError(ulInfoId, "RUV_GetFileNameFromPath: Invalid File Name in FilePath !.",
                        static_cast<OST_INT32>(TEV_ERR_REFUSED));
    }
    // The output is written only after the checks have passed, so a refused path leaves the
    // caller's field as it was.
    TevStrNCpy(pszFileName, RUV_MAX_FILENAME_LEN, pcName, ulNameLen);
    (void)RUV_StrLower(pszFileName);
    TevTrace(ulInfoId, "RUV_GetFileNameFromPath: Exiting 0.");
    return TEV_OK;
}

OST_INT32 RUV_GetFileNameWithSuffix(OST_UINT32 ulInfoId, OST_INT8 *pszFileName) {
    TevTrace(ulInfoId, "RUV_GetFileNameWithSuffix: Entering 0.");
    if (pszFileName == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[TRACE] %s\n",
                "RUV_GetFileNameWithSuffix: Input FileName is error!.");
        return TEV_ERR_REFUSED;
    }
    const OST_UINT32 ulLen = TevBoundedLen(pszFileName, RUV_MAX_FILENAME_LEN);
    // The whole text counts here, directory included: 60 characters plus the suffix make 63 and
    // leave one byte for the terminator, 61 would not.
    if (ulLen == 0 || ulLen + kSuffixLen >= RUV_MAX_FILENAME_LEN) {
        return TevError(ulInfoId, "RUV_GetFileNameWithSuffix: Input FileName is error!.",
                        static_cast<OST_INT32>(TEV_ERR_REFUSED));
    }

    /* Only the file name changes: the directory must stay the one the
     * download was meant for, letter case and dots included. */
    OST_INT8 *pcName = RUV_Strrchr(pszFileName, '/');
    pcName = pcName == nullptr ? pszFileName : pcName + 1;
    // The search starts at the name, so a dot in the directory is not taken for an extension:
    // "v1.2/pkg" becomes "v1.2/pkg(1)".
    OST_INT8 *pcDot = RUV_Strrchr(pcName, '.');
    if (pcDot != nullptr) {
        // The extension is saved first because "(1)" is written over it: "pkg.zip" becomes
        // "pkg(1)", then ".zip" is appended to give "pkg(1).zip". The copy holds at most 31
        // characters, the dot included.
        OST_INT8 szFileType[kExtensionCap] = {0};
        TevStrNCpy(szFileType, kExtensionCap, pcDot, TevBoundedLen(pcDot, kExtensionCap - 1));
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[INFO] szFileType:%s\n", szFileType);
        const auto ulDotPos = static_cast<OST_UINT32>(pcDot - pszFileName);
        TevStrCpy(pcDot, RUV_MAX_FILENAME_LEN - ulDotPos, "(1)");
        TevStrCat(pszFileName, RUV_MAX_FILENAME_LEN, szFileType);
    } else {
        TevStrCat(pszFileName, RUV_MAX_FILENAME_LEN, "(1)");
    }
    (void)RUV_StrLower(pcName);
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[INFO] pszFileName:%s\n", pszFileName);
    TevTrace(ulInfoId, "RUV_GetFileNameWithSuffix: Exiting 0.");
    return TEV_OK;
}

OST_INT32 RUV_MD5DigestFile(OST_UINT32 ulInfoId, OST_INT8 *pszFile, OST_INT8 *pszMD5) {
    TevTrace(ulInfoId, "RUV_MD5DigestFile: Entering 0.");
    if (pszFile == nullptr || pszMD5 == nullptr) {
        return TevError(ulInfoId, "RUV_MD5DigestFile: Invalid args.",
                        static_cast<OST_INT32>(TEV_ERR_NULL_ARG));
    }
    OST_FILE *pFile = TevFileOpen(pszFile, "rb");
    if (pFile == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_MD5DigestFile: Open a file failure", pszFile);
        return TEV_ERR_DIGEST_OPEN;
    }

    OST_MD5_CONTEXT_S stCtx;
    RUV_MD5Init(&stCtx);
    /* Read in large blocks (fewer calls into the host), account for the
     * release function in 256-byte steps as if read 256 bytes at a time. */
    OST_UINT8 aucBuf[TEV_MD5_READ_CHUNK];
    // Lives outside the read loop, so bytes left over from one chunk count towards the next
    // release.
    OST_INT32 lSinceRelease = 0;
    for (;;) {
        TevMemset(aucBuf, sizeof(aucBuf), 0, sizeof(aucBuf));
        const OST_LONG lRead = TevFileRead(aucBuf, 1, TEV_MD5_READ_CHUNK, pFile);
        // Must precede the cast to unsigned below, where a negative result would turn into a huge
        // length.
        if (lRead < 0 || lRead > TEV_MD5_READ_CHUNK) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, I/O errno-<%d>\n",
                    "RUV_MD5DigestFile: read file failure", static_cast<OST_INT32>(lRead));
            (void)TevFileClose(pFile);
            return TEV_ERR_DIGEST_READ;
        }
        RUV_MD5Update(&stCtx, aucBuf, static_cast<OST_UINT32>(lRead));
        if (TevHasReleaseCpu()) {
            // A read of 600 bytes is counted as 256, 256 and 88. With g_lReadFileByte at 1000, the
            // fourth full step reaches 1024 and triggers the release; the count then restarts at 0
            // and the surplus 24 is dropped.
            for (OST_LONG lDone = 0; lDone < lRead; lDone += TEV_MD5_READ_BLOCK) {
                const OST_LONG lStep =
                    lRead - lDone < TEV_MD5_READ_BLOCK ? lRead - lDone : TEV_MD5_READ_BLOCK;
                lSinceRelease += static_cast<OST_INT32>(lStep);
                if (lSinceRelease >= g_lReadFileByte) {
                    TevReleaseCpu();
                    lSinceRelease = 0;
                }
            }
        }
        // Only a read of 0 bytes ends the loop, so a short read is followed by another one. The
        // update with 0 bytes before this adds nothing to the digest.
        if (lRead == 0) {
            break;
        }
    }

    OST_HASH aucDigest;
    OST_HASHHEX szCalc;
    RUV_MD5Final(aucDigest, &stCtx);
    RUV_CvtHexForUpperCase(aucDigest, szCalc);
    (void)TevFileClose(pFile);

    if (TevStrICmp(szCalc, pszMD5) != 0) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s\n",
                "RUV_MD5DigestFile: MD5 verify failed!.");
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] CalcMd5Value is : (%s)\n", szCalc);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] WebFileSign is : (%s)\n", pszMD5);
        return TEV_ERR_DIGEST_MISMATCH;
    }
    TevTrace(ulInfoId, "RUV_MD5DigestFile: Exiting 0.");
    return TEV_OK;
}

}  // extern "C"
