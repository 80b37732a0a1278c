/*
 * Package extraction. A package is a ZIP archive of at most eight files;
 * every entry is written as a plain file straight into the directory that
 * holds the archive, whatever directory part its name carries, so no entry
 * can land outside that directory.
 *
 * Results: the UNZIP family of sdbupdate_errors.h, fixed codes or the family
 * base ORed with the low 16 bits of the archive reader's code.
 */
#ifndef TEV_UNZIP_H
#define TEV_UNZIP_H

#include "sdbupdate.h"
#include "tev_errcode.h"

extern "C" {

#define TEV_UNZIP_MAX_FILES 8
#define TEV_UNZIP_NAME_SIZE 64
#define TEV_UNZIP_PATH_SIZE 256
#define TEV_UNZIP_COPY_SIZE 8192
/* Entry names are read into 257 bytes: a name of 256 bytes or more is
 * refused, never cut. */
#define TEV_UNZIP_ENTRY_NAME_SIZE 257

/* Extracts every entry of szLocalPath/szFileIn into szLocalPath. */
OST_INT32 RUV_UnzipFile(OST_UINT32 ulInfoId, OST_UNZIP_FILE_S *pstUnzipFile);
}

static_assert(TEV_UNZIP_MAX_FILES == OST_UNZIP_MAX_FILES, "unzip list size");

#endif
