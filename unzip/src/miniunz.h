/*
 * Internals of the package extraction: the archive reader (minizip) works
 * on the host's file callbacks through RUV_fill_fopen_filefunc.
 */
#ifndef TEV_MINIUNZ_H
#define TEV_MINIUNZ_H

#include <unzip.h>

#include "tev_unzip.h"

extern "C" {
/* All entries of an open archive, in central-directory order. */
OST_INT32 RUV_ExtractFile(OST_UINT32 ulInfoId, unzFile uf, OST_UNZIP_FILE_S *pstUnzipFile);
/* The current entry into workpath; its bare name into outfile (64 bytes). */
OST_INT32 RUV_ExtractCurrentFile(OST_UINT32 ulInfoId, unzFile uf, OST_INT8 *workpath,
                                 OST_INT8 *outfile);
/* minizip's file access mapped onto the host's file callbacks. */
OST_VOID RUV_fill_fopen_filefunc(zlib_filefunc64_def *pzlib_filefunc_def);
}

#endif
