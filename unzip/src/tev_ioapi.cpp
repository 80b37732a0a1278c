/*
 * minizip's file-function table on the host's file callbacks, so the
 * archive reader touches files only the way the rest of the core does.
 */
#include "miniunz.h"

#include "tev_base.h"

namespace {

voidpf ZCALLBACK TevOpen(voidpf, const void *filename, int mode) {
    if (filename == nullptr) {
        return nullptr;
    }
    const OST_INT8 *pszMode = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        pszMode = "rb";
    } else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
        pszMode = "r+b";
    } else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
        pszMode = "wb";
    } else {
        return nullptr;
    }
    return TevFileOpen(static_cast<const OST_INT8 *>(filename), pszMode);
}

uLong ZCALLBACK TevRead(voidpf, voidpf stream, void *buf, uLong size) {
    const OST_LONG lRead = TevFileRead(buf, 1, static_cast<OST_SIZE_T>(size), stream);
    /* A negative count is the host's error; minizip sees a short read. */
    return lRead < 0 ? 0 : static_cast<uLong>(lRead);
}

uLong ZCALLBACK TevWrite(voidpf, voidpf stream, const void *buf, uLong size) {
    const OST_LONG lWritten = TevFileWrite(buf, 1, static_cast<OST_SIZE_T>(size), stream);
    return lWritten < 0 ? 0 : static_cast<uLong>(lWritten);
}

ZPOS64_T ZCALLBACK TevTell(voidpf, voidpf stream) {
    const OST_LONG lPos = TevFileTell(stream);
    return lPos < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(lPos);
}

long ZCALLBACK TevSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    OST_INT32 lOrigin;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            lOrigin = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            lOrigin = 1;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            lOrigin = 2;
            break;
        default:
            return -1;
    }
    /* minizip passes negative offsets from the end as wrapped unsigned values. */
    const OST_LONG lOffset = static_cast<OST_LONG>(offset);
    return TevFileSeek(stream, lOffset, lOrigin) == 0 ? 0 : -1;
}

int ZCALLBACK TevClose(voidpf, voidpf stream) {
    return TevFileClose(stream) == 0 ? 0 : -1;
}

int ZCALLBACK TevError(voidpf, voidpf) {
    /* There is no error callback: read failures surface as short reads. */
    return 0;
}

}  // namespace

extern "C" OST_VOID RUV_fill_fopen_filefunc(zlib_filefunc64_def *pzlib_filefunc_def) {
    if (pzlib_filefunc_def == nullptr) {
        return;
    }
    pzlib_filefunc_def->zopen64_file = TevOpen;
    pzlib_filefunc_def->zread_file = TevRead;
    pzlib_filefunc_def->zwrite_file = TevWrite;
    pzlib_filefunc_def->ztell64_file = TevTell;
    pzlib_filefunc_def->zseek64_file = TevSeek;
    pzlib_filefunc_def->zclose_file = TevClose;
    pzlib_filefunc_def->zerror_file = TevError;
    pzlib_filefunc_def->opaque = nullptr;
}
