/*
 * The local side of a download: the target directory check, the package's
 * file name taken from a remote path, the replacement name used when a
 * local file cannot be continued, and the MD5 check of a finished package.
 * All file access goes through the host's callbacks.
 */
#ifndef TEV_LOCALFILE_H
#define TEV_LOCALFILE_H

#include "sdbupdate.h"
#include "tev_errcode.h"

#define RUV_MAX_FILEPATH_LEN 128 /* local directory, terminator included */
#define RUV_MAX_FILENAME_LEN 64  /* file name field, terminator included */
#define TEV_MD5_READ_BLOCK 256   /* release accounting step */
#define TEV_MD5_READ_CHUNK 16384 /* bytes read per call */

/* Length of a text that must end within ulCap bytes; ulCap when it does
 * not, so fields filled by the host are never read past their end. */
inline OST_UINT32 TevBoundedLen(const OST_INT8 *pszText, OST_UINT32 ulCap) {
    OST_UINT32 ulLen = 0;
    while (ulLen < ulCap && pszText[ulLen] != '\0') {
        ++ulLen;
    }
    return ulLen;
}

/* True when the text holds a control character (below 0x20, or 0x7F). Such a
 * byte ends a request line and starts another command, or makes a file name
 * that prints as something else, so neither a remote path nor an archive
 * entry name may carry one. */
inline bool TevHasControlByte(const OST_INT8 *pszText) {
    for (const OST_INT8 *p = pszText; *p != '\0'; ++p) {
        const auto c = static_cast<OST_UINT8>(*p);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

extern "C" {
/* 0 when pcLocalPath names an existing directory; never creates it. */
OST_INT32 RUV_CheckLocalPath(OST_UINT32 ulInfoId, OST_INT8 *pcLocalPath);
/* The lower-cased name after the last backslash (or, without one, the last
 * slash) into a 64-byte field: 0, or 1 when there is no usable name. A name
 * that would lead out of a directory (a slash left in it, "." or "..") is
 * refused like a missing one. */
OST_INT32 RUV_GetFileNameFromPath(OST_UINT32 ulInfoId, OST_INT8 *pcFilePath,
                                  OST_INT8 pszFileName[RUV_MAX_FILENAME_LEN]);
/* Inserts "(1)" before the last dot of the file name (or appends it) and
 * lower-cases the file name; the directory part is left as it is. Works in
 * a 64-byte field: 0, or 1 for a text of 0 or more than 60 characters. */
OST_INT32 RUV_GetFileNameWithSuffix(OST_UINT32 ulInfoId, OST_INT8 *pszFileName);
/* 0 when the file's MD5 matches the 32 hexadecimal characters of pszMD5
 * (either case); TEV_ERR_DIGEST_MISMATCH when it differs, TEV_ERR_DIGEST_OPEN
 * or TEV_ERR_DIGEST_READ when the file cannot be opened or read. Calls the registered release
 * function after every g_lReadFileByte bytes digested. */
OST_INT32 RUV_MD5DigestFile(OST_UINT32 ulInfoId, OST_INT8 *pszFile, OST_INT8 *pszMD5);
}

#endif
