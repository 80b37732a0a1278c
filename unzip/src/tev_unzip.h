/*
 * Package extraction. A package is a ZIP archive of at most eight files;
 * every entry is written as a plain file straight into the directory that
 * holds the archive, whatever directory part its name carries, so no entry
 * can land outside that directory.
 *
 * Codes are 0x30xxxx: the fixed ones below, or 0x300000 OR the low 16 bits
 * of the archive reader's code (a CRC mismatch, -105, gives 0x30FF97, the
 * code the extractor's own size and CRC checks give too).
 */
#ifndef TEV_UNZIP_H
#define TEV_UNZIP_H

#include "sdbupdate.h"

extern "C" {

#define TEV_UNZIP_MAX_FILES 8
#define TEV_UNZIP_NAME_SIZE 64
#define TEV_UNZIP_PATH_SIZE 256
#define TEV_UNZIP_COPY_SIZE 8192
/* Entry names are read into 257 bytes: a name of 256 bytes or more is
 * refused, never cut. */
#define TEV_UNZIP_ENTRY_NAME_SIZE 257

enum : OST_INT32 {
    TEV_ERR_UNZIP = 0x300000,          /* OR the low 16 bits of minizip's code */
    TEV_ERR_UNZIP_NOMEM = 0x30FF32,    /* copy buffer cannot be allocated */
    TEV_ERR_UNZIP_WRITE = 0x30FF33,    /* short or failed write, failed close, no room */
    TEV_ERR_UNZIP_CREATE = 0x30FF34,   /* output file cannot be created, or path too long */
    TEV_ERR_UNZIP_TOO_MANY = 0x30FF35, /* more than eight entries */
    TEV_ERR_UNZIP_OPEN = 0x30FF36,     /* archive missing or not a ZIP archive */
    TEV_ERR_UNZIP_NO_DIR = 0x30FF37,   /* local path is not an existing directory */
    TEV_ERR_UNZIP_NULL = 0x30FF38,     /* null request */
    TEV_ERR_UNZIP_METHOD = 0x30FF39,   /* compressed other than stored or deflated */
    TEV_ERR_UNZIP_SELF = 0x30FF3A,     /* the output file would be the archive itself */
    TEV_ERR_UNZIP_CRC = 0x30FF97,      /* bytes or their CRC-32 differ from the entry's header */
    TEV_ERR_UNZIP_BAD_NAME = 0x30FF99, /* directory entry, control character, or a name too long */
};

/* Extracts every entry of szLocalPath/szFileIn into szLocalPath. */
OST_INT32 RUV_UnzipFile(OST_UINT32 ulInfoId, OST_UNZIP_FILE_S *pstUnzipFile);
}

static_assert(TEV_UNZIP_MAX_FILES == OST_UNZIP_MAX_FILES, "unzip list size");

#endif
