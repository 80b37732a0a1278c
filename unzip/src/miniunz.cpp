/*
 * Extraction policy: every entry becomes a plain file directly in the
 * target directory, named after the last part of its entry name. Names
 * that cannot be kept whole (too long for the list entry or the output
 * path) are refused rather than cut, and a write is only counted when all
 * of its bytes reached the file and the file closed cleanly, so a full disk
 * never passes for a finished extraction.
 *
 * The extractor does not take the archive reader's word for an entry: it
 * counts and checksums the bytes it writes and compares both with the
 * entry's header, so a damaged package never passes. A failed entry's file
 * is removed. Only stored and deflated entries are unpacked, and names with
 * control characters, or two entries that would land on one file, are
 * refused before anything is written.
 */
#include "miniunz.h"

#include "tev_base.h"
#include "tev_crc32.h"
#include "tev_fsinfo.h"
#include "tev_localfile.h"

namespace {

inline void UnzipTrace(OST_UINT32 ulInfoId, const OST_INT8 *pszText) {
    TEV_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, "[TRACE] %s\n", pszText);
}

constexpr OST_INT32 ReaderCode(OST_INT32 lErr) {
    return TEV_ERR_UNZIP_BASE | (lErr & 0xFFFF);
}

/* The result-code list names the reader's codes as they come out here; the
 * extractor's own size and CRC checks give the reader's CRC code. */
static_assert(ReaderCode(UNZ_CRCERROR) == TEV_ERR_UNZIP_CRC);
static_assert(ReaderCode(UNZ_INTERNALERROR) == TEV_ERR_UNZIP_READER_INTERNAL);
static_assert(ReaderCode(UNZ_BADZIPFILE) == TEV_ERR_UNZIP_READER_BAD_FILE);
static_assert(ReaderCode(UNZ_PARAMERROR) == TEV_ERR_UNZIP_READER_PARAM);
static_assert(ReaderCode(UNZ_END_OF_LIST_OF_FILE) == TEV_ERR_UNZIP_READER_END);
static_assert(ReaderCode(UNZ_ERRNO) == TEV_ERR_UNZIP_READER_ERRNO);

/* pszDir "/" pszName into a 256-byte field; false when it would not fit. */
bool JoinPath(OST_INT8 *pszOut, const OST_INT8 *pszDir, OST_UINT32 ulDirCap,
              const OST_INT8 *pszName, OST_UINT32 ulNameCap) {
    const OST_UINT32 ulDirLen = TevBoundedLen(pszDir, ulDirCap);
    const OST_UINT32 ulNameLen = TevBoundedLen(pszName, ulNameCap);
    if (ulDirLen == ulDirCap || ulNameLen == ulNameCap ||
        ulDirLen + 1 + ulNameLen >= TEV_UNZIP_PATH_SIZE) {
        return false;
    }
    pszOut[0] = '\0';
    TevStrCpy(pszOut, TEV_UNZIP_PATH_SIZE, pszDir);
    TevStrCat(pszOut, TEV_UNZIP_PATH_SIZE, "/");
    TevStrCat(pszOut, TEV_UNZIP_PATH_SIZE, pszName);
    return true;
}

/* The part after the last slash or backslash. */
const OST_INT8 *BareName(const OST_INT8 *pszEntry) {
    const OST_INT8 *pszName = pszEntry;
    for (const OST_INT8 *p = pszEntry; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            pszName = p + 1;
        }
    }
    return pszName;
}

bool IsDotName(const OST_INT8 *pszName) {
    return (pszName[0] == '.' && pszName[1] == '\0') ||
           (pszName[0] == '.' && pszName[1] == '.' && pszName[2] == '\0');
}

constexpr uLong kMethodStored = 0;
constexpr uLong kMethodDeflated = 8;

struct CopyResult {
    OST_INT32 lCode;
    OST_UINT64 ullWritten;
    OST_UINT32 ulCrc;
};

/* Copies the open entry into pFile through the 8192-byte buffer, never more
 * than ullDeclared bytes, counting and checksumming what it writes. */
CopyResult CopyEntry(OST_UINT32 ulInfoId, unzFile uf, OST_FILE *pFile, OST_UINT8 *pucBuf,
                     OST_UINT64 ullDeclared) {
    CopyResult stResult = {TEV_OK, 0, 0};
    for (;;) {
        const int lRead = unzReadCurrentFile(uf, pucBuf, TEV_UNZIP_COPY_SIZE);
        if (lRead < 0) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno = %d\n",
                    "RUV_ExtractCurrentFile: Read CurrentFile error.", lRead);
            stResult.lCode = ReaderCode(lRead);
            return stResult;
        }
        if (lRead == 0) {
            return stResult;
        }
        const auto ulRead = static_cast<OST_UINT32>(lRead);
        /* More bytes than the header declares: stop before writing them. */
        if (ulRead > ullDeclared - stResult.ullWritten) {
            stResult.ullWritten += ulRead;
            return stResult;
        }
        const OST_LONG lWritten = TevFileWrite(pucBuf, 1, static_cast<OST_SIZE_T>(ulRead), pFile);
        if (lWritten != lRead) {
            stResult.lCode = TevError(ulInfoId, "RUV_ExtractCurrentFile:  write to file error .",
                                      static_cast<OST_INT32>(TEV_ERR_UNZIP_WRITE));
            return stResult;
        }
        stResult.ullWritten += ulRead;
        stResult.ulCrc = RUV_Crc32Update(stResult.ulCrc, pucBuf, ulRead);
    }
}

/* The entry's bytes against its header: their count, then their CRC-32. */
OST_INT32 CheckAgainstHeader(OST_UINT32 ulInfoId, const CopyResult &stCopy,
                             const unz_file_info64 &stInfo) {
    if (stCopy.ullWritten != stInfo.uncompressed_size) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <written: %llu, declared: %llu>\n",
                "RUV_ExtractCurrentFile: Entry size differs from its header",
                static_cast<unsigned long long>(stCopy.ullWritten),
                static_cast<unsigned long long>(stInfo.uncompressed_size));
        return TEV_ERR_UNZIP_CRC;
    }
    if (stCopy.ulCrc != static_cast<OST_UINT32>(stInfo.crc)) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <crc: %08X, declared: %08X>\n",
                "RUV_ExtractCurrentFile: Entry CRC differs from its header", stCopy.ulCrc,
                static_cast<OST_UINT32>(stInfo.crc));
        return TEV_ERR_UNZIP_CRC;
    }
    return TEV_OK;
}

/* The name of the current entry into szName (TEV_UNZIP_ENTRY_NAME_SIZE
 * bytes); a name the reader would cut is refused whole. */
OST_INT32 CurrentName(OST_UINT32 ulInfoId, unzFile uf, unz_file_info64 *pstInfo, OST_INT8 *szName) {
    const int lErr = unzGetCurrentFileInfo64(uf, pstInfo, szName, TEV_UNZIP_ENTRY_NAME_SIZE,
                                             nullptr, 0, nullptr, 0);
    if (lErr != UNZ_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno = %d\n",
                "RUV_ExtractCurrentFile: Get CurrentFile Info error.", lErr);
        return ReaderCode(lErr);
    }
    if (pstInfo->size_filename >= TEV_UNZIP_ENTRY_NAME_SIZE - 1) {
        return TevError(ulInfoId, "RUV_ExtractCurrentFile: Get filename error.",
                        static_cast<OST_INT32>(TEV_ERR_UNZIP_BAD_NAME));
    }
    szName[pstInfo->size_filename] = '\0';
    return TEV_OK;
}

/* Directory parts, "../" steps included, are dropped: the file lands in
 * the target itself. An entry that names a directory has no file to write;
 * control characters would reach file names and log lines raw. */
bool UsableName(const OST_INT8 *pszEntryName) {
    const OST_INT8 *pszName = BareName(pszEntryName);
    return pszName[0] != '\0' && !IsDotName(pszName) && !TevHasControlByte(pszEntryName);
}

/* Every entry's name before anything is written: a bad name found late
 * would leave part of a package behind, and two entries landing on one
 * file would leave only the last of them. The reader is put back on the
 * first entry. */
OST_INT32 CheckAllNames(OST_UINT32 ulInfoId, unzFile uf, OST_UINT32 ulCount) {
    OST_INT8 aszNames[TEV_UNZIP_MAX_FILES][TEV_UNZIP_ENTRY_NAME_SIZE];
    for (OST_UINT32 i = 0; i < ulCount && i < TEV_UNZIP_MAX_FILES; ++i) {
        unz_file_info64 stInfo;
        OST_INT8 szEntryName[TEV_UNZIP_ENTRY_NAME_SIZE];
        OST_INT32 lResult = CurrentName(ulInfoId, uf, &stInfo, szEntryName);
        if (lResult != TEV_OK) {
            return lResult;
        }
        if (!UsableName(szEntryName)) {
            return TevError(ulInfoId, "RUV_ExtractCurrentFile: Get filename error.",
                            static_cast<OST_INT32>(TEV_ERR_UNZIP_BAD_NAME));
        }
        const OST_INT8 *pszName = BareName(szEntryName);
        for (OST_UINT32 j = 0; j < i; ++j) {
            if (TevStrCmp(aszNames[j], pszName) == 0) {
                TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                        "RUV_ExtractFile: Two entries land on one file", pszName);
                return TEV_ERR_UNZIP_DUPLICATE;
            }
        }
        TevStrCpy(aszNames[i], TEV_UNZIP_ENTRY_NAME_SIZE, pszName);
        const int lErr = i + 1 < ulCount ? unzGoToNextFile(uf) : UNZ_OK;
        if (lErr != UNZ_OK) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno=%d\n",
                    "RUV_ExtractFile: GoTo NextFile.", lErr);
            return ReaderCode(lErr);
        }
    }
    const int lErr = unzGoToFirstFile(uf);
    return lErr == UNZ_OK ? TEV_OK : ReaderCode(lErr);
}

/* Checks made on the header before the entry is opened: a usable name, a
 * supported method, an output that is not the archive, and room for it.
 * Fills szOutPath and the list entry. */
OST_INT32 CheckEntry(OST_UINT32 ulInfoId, const unz_file_info64 &stInfo,
                     const OST_INT8 *pszEntryName, const OST_INT8 *workpath,
                     const OST_INT8 *pszArchive, OST_INT8 *outfile, OST_INT8 *szOutPath) {
    const OST_INT8 *pszName = BareName(pszEntryName);
    if (!UsableName(pszEntryName)) {
        return TevError(ulInfoId, "RUV_ExtractCurrentFile: Get filename error.",
                        static_cast<OST_INT32>(TEV_ERR_UNZIP_BAD_NAME));
    }

    if (!JoinPath(szOutPath, workpath, TEV_UNZIP_PATH_SIZE, pszName, TEV_UNZIP_ENTRY_NAME_SIZE)) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_ExtractCurrentFile: Output path too long", pszName);
        return TEV_ERR_UNZIP_CREATE;
    }
    /* The host learns the names from the 64-byte list entries. */
    if (TevBoundedLen(pszName, TEV_UNZIP_NAME_SIZE) == TEV_UNZIP_NAME_SIZE) {
        return TevError(ulInfoId, "RUV_ExtractCurrentFile: Get filename error.",
                        static_cast<OST_INT32>(TEV_ERR_UNZIP_BAD_NAME));
    }
    TevStrCpy(outfile, TEV_UNZIP_NAME_SIZE, pszName);

    /* Other methods the reader does not inflate: it would hand out their
     * compressed bytes as they are. */
    if (stInfo.compression_method != kMethodStored &&
        stInfo.compression_method != kMethodDeflated) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <method: %lu, FILE_NAME: %s>\n",
                "RUV_ExtractCurrentFile: Unsupported compression method",
                static_cast<unsigned long>(stInfo.compression_method), pszName);
        return TEV_ERR_UNZIP_METHOD;
    }
    /* Creating the output would truncate the archive while it is read. */
    if (pszArchive != nullptr &&
        (TevStrCmp(szOutPath, pszArchive) == 0 || TevIsSameFile(szOutPath, pszArchive))) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_ExtractCurrentFile: Entry would overwrite the archive", szOutPath);
        return TEV_ERR_UNZIP_SELF;
    }
    if (!TevFitsOnDisk(workpath, stInfo.uncompressed_size)) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <size: %llu, FILE_NAME: %s>\n",
                "RUV_ExtractCurrentFile: Entry larger than the free space",
                static_cast<unsigned long long>(stInfo.uncompressed_size), pszName);
        return TEV_ERR_UNZIP_WRITE;
    }
    return TEV_OK;
}

/* One entry into workpath; pszArchive, when known, is the archive's path. */
OST_INT32 ExtractEntry(OST_UINT32 ulInfoId, unzFile uf, OST_INT8 *workpath, OST_INT8 *outfile,
                       const OST_INT8 *pszArchive) {
    UnzipTrace(ulInfoId, "RUV_ExtractCurrentFile: Entering 0.");
    if (uf == nullptr || workpath == nullptr || outfile == nullptr) {
        return TevError(ulInfoId, "RUV_ExtractCurrentFile: Invalid args.",
                        static_cast<OST_INT32>(TEV_ERR_UNZIP_NULL));
    }

    OST_INT8 szEntryName[TEV_UNZIP_ENTRY_NAME_SIZE];
    unz_file_info64 stInfo;
    OST_INT32 lResult = CurrentName(ulInfoId, uf, &stInfo, szEntryName);
    if (lResult != TEV_OK) {
        return lResult;
    }

    OST_INT8 szOutPath[TEV_UNZIP_PATH_SIZE];
    lResult = CheckEntry(ulInfoId, stInfo, szEntryName, workpath, pszArchive, outfile, szOutPath);
    if (lResult != TEV_OK) {
        return lResult;
    }

    int lErr = unzOpenCurrentFile(uf);
    if (lErr != UNZ_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno = %d\n",
                "RUV_ExtractCurrentFile: Open CurrentFile error.", lErr);
        return ReaderCode(lErr);
    }

    OST_FILE *pFile = TevFileOpen(szOutPath, "wb");
    if (pFile == nullptr) {
        (void)unzCloseCurrentFile(uf);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_ExtractCurrentFile: Open a file failure", szOutPath);
        return TEV_ERR_UNZIP_CREATE;
    }

    auto *pucBuf = static_cast<OST_UINT8 *>(TevMalloc(TEV_UNZIP_COPY_SIZE));
    if (pucBuf == nullptr) {
        (void)TevFileClose(pFile);
        (void)TevFileDelete(szOutPath);
        (void)unzCloseCurrentFile(uf);
        return TevError(ulInfoId, "RUV_ExtractCurrentFile: Malloc buf for writebuffer .",
                        static_cast<OST_INT32>(TEV_ERR_UNZIP_NOMEM));
    }

    const CopyResult stCopy = CopyEntry(ulInfoId, uf, pFile, pucBuf, stInfo.uncompressed_size);
    lResult = stCopy.lCode;

    /* The close flushes the last buffered bytes: its failure is a lost write. */
    if (TevFileClose(pFile) != 0 && lResult == TEV_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <FILE_NAME: %s>\n",
                "RUV_ExtractCurrentFile: Close a file failure", szOutPath);
        lResult = TEV_ERR_UNZIP_WRITE;
    }
    TevFree(pucBuf);
    if (lResult == TEV_OK) {
        lResult = CheckAgainstHeader(ulInfoId, stCopy, stInfo);
    }

    /* Closing the entry carries the reader's CRC verdict on the whole entry. */
    lErr = unzCloseCurrentFile(uf);
    if (lErr != UNZ_OK && lResult == TEV_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno = %d\n",
                "RUV_ExtractCurrentFile: Close CurrentFile error.", lErr);
        lResult = ReaderCode(lErr);
    }
    if (lResult != TEV_OK) {
        /* A part of an entry is no file of the package. */
        (void)TevFileDelete(szOutPath);
        return lResult;
    }
    UnzipTrace(ulInfoId, "RUV_ExtractCurrentFile: Exiting 0.");
    return TEV_OK;
}

}  // namespace

extern "C" {

OST_INT32 RUV_ExtractCurrentFile(OST_UINT32 ulInfoId, unzFile uf, OST_INT8 *workpath,
                                 OST_INT8 *outfile) {
    return ExtractEntry(ulInfoId, uf, workpath, outfile, nullptr);
}

OST_INT32 RUV_ExtractFile(OST_UINT32 ulInfoId, unzFile uf, OST_UNZIP_FILE_S *pstUnzipFile) {
    UnzipTrace(ulInfoId, "RUV_ExtractFile: Entering 0.");
    if (uf == nullptr || pstUnzipFile == nullptr) {
        return TevError(ulInfoId, "RUV_ExtractFile: Invalid args.",
                        static_cast<OST_INT32>(TEV_ERR_UNZIP_NULL));
    }

    unz_global_info64 stGlobal;
    int lErr = unzGetGlobalInfo64(uf, &stGlobal);
    if (lErr != UNZ_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno = %d\n",
                "RUV_ExtractFile: Get GlobalInfo error.", lErr);
        return ReaderCode(lErr);
    }
    if (stGlobal.number_entry > TEV_UNZIP_MAX_FILES) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s <entries :%llu>\n",
                "RUV_ExtractFile: Too many files in the package",
                static_cast<unsigned long long>(stGlobal.number_entry));
        return TEV_ERR_UNZIP_TOO_MANY;
    }

    const OST_INT32 lNames =
        CheckAllNames(ulInfoId, uf, static_cast<OST_UINT32>(stGlobal.number_entry));
    if (lNames != TEV_OK) {
        return lNames;
    }

    /* The archive's own path, so no entry can be written over it. */
    OST_INT8 szZipPath[TEV_UNZIP_PATH_SIZE];
    const bool bKnown =
        JoinPath(szZipPath, pstUnzipFile->szLocalPath, sizeof(pstUnzipFile->szLocalPath),
                 pstUnzipFile->szFileIn, sizeof(pstUnzipFile->szFileIn));
    const auto ulCount = static_cast<OST_UINT32>(stGlobal.number_entry);
    for (OST_UINT32 i = 0; i < ulCount; ++i) {
        const OST_INT32 lResult =
            ExtractEntry(ulInfoId, uf, pstUnzipFile->szLocalPath, pstUnzipFile->szFileListOut[i],
                         bKnown ? szZipPath : nullptr);
        if (lResult != TEV_OK) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno=%d\n",
                    "RUV_ExtractFile: Extract CurrentFile error.", lResult);
            return lResult;
        }
        if (i + 1 < ulCount) {
            lErr = unzGoToNextFile(uf);
            if (lErr != UNZ_OK) {
                TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, errno=%d\n",
                        "RUV_ExtractFile: GoTo NextFile.", lErr);
                return ReaderCode(lErr);
            }
        }
    }
    pstUnzipFile->ulFileListLen = ulCount;
    UnzipTrace(ulInfoId, "RUV_ExtractFile: Exiting 0.");
    return TEV_OK;
}

OST_INT32 RUV_UnzipFile(OST_UINT32 ulInfoId, OST_UNZIP_FILE_S *pstUnzipFile) {
    if (pstUnzipFile == nullptr) {
        return TEV_ERR_UNZIP_NULL;
    }
    UnzipTrace(ulInfoId, "RUV_UnzipFile: Entering 0.");

    const OST_UINT32 ulDirCap = sizeof(pstUnzipFile->szLocalPath);
    if (TevBoundedLen(pstUnzipFile->szLocalPath, ulDirCap) == ulDirCap ||
        !TevDirExist(pstUnzipFile->szLocalPath)) {
        return TevError(ulInfoId, "RUV_UnzipFile: Invalid LocalPath (not exist).",
                        static_cast<OST_INT32>(TEV_ERR_UNZIP_NO_DIR));
    }

    OST_INT8 szZipPath[TEV_UNZIP_PATH_SIZE];
    if (!JoinPath(szZipPath, pstUnzipFile->szLocalPath, ulDirCap, pstUnzipFile->szFileIn,
                  sizeof(pstUnzipFile->szFileIn))) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s open file(%s) failed!\n",
                "RUV_UnzipFile: ", "(archive name too long)");
        return TEV_ERR_UNZIP_OPEN;
    }

    zlib_filefunc64_def stFileFunc;
    RUV_fill_fopen_filefunc(&stFileFunc);
    unzFile uf = unzOpen2_64(szZipPath, &stFileFunc);
    if (uf == nullptr) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s open file(%s) failed!\n",
                "RUV_UnzipFile: ", szZipPath);
        return TEV_ERR_UNZIP_OPEN;
    }

    const OST_INT32 lResult = RUV_ExtractFile(ulInfoId, uf, pstUnzipFile);
    (void)unzClose(uf);
    if (lResult != TEV_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s extract file(%s) failed!\n",
                "RUV_UnzipFile: ", szZipPath);
        return lResult;
    }
    UnzipTrace(ulInfoId, "RUV_UnzipFile: Exiting 0.");
    return TEV_OK;
}

}  // extern "C"
