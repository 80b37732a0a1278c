// The Linux callback table: memory, time, strings, randomness and files, and
// its registration with the update client.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include "adapter_internal.h"
#include "tessel.h"

namespace {

// The table's copy and fill members return the destination, or null when the
// bounds-checked function refused the call.
OST_VOID *TableMemset(OST_VOID *pDest, OST_UINT32 ulDestSize, OST_INT32 lValue,
                      OST_UINT32 ulCount) {
    return memset_s(pDest, ulDestSize, lValue, ulCount) == 0 ? pDest : nullptr;
}

OST_VOID *TableMemcpy(OST_VOID *pDest, OST_UINT32 ulDestSize, const OST_VOID *pSrc,
                      OST_UINT32 ulCount) {
    return memcpy_s(pDest, ulDestSize, pSrc, ulCount) == 0 ? pDest : nullptr;
}

// Unlike the copy and fill members around it, this one returns the status of memmove_s: 0 means
// success, where the pointer results use null for failure.
OST_INT32 TableMemmove(OST_VOID *pDest, OST_UINT32 ulDestSize, const OST_VOID *pSrc,
                       OST_UINT32 ulCount) {
    return memmove_s(pDest, ulDestSize, pSrc, ulCount);
}

// sprintf_s semantics: output that does not fit is a violation, the
// destination is emptied and the result is negative.
OST_INT32 TableSprintf(OST_INT8 *pszDest, OST_UINT32 ulDestSize, const OST_INT8 *pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    int n = vsnprintf_s(pszDest, ulDestSize, pszFormat, ap);
    va_end(ap);
    // A result equal to the size is already too long, because the terminator needs a byte: seven
    // characters fit in 8 bytes, eight do not.
    if (n >= 0 && static_cast<OST_UINT32>(n) >= ulDestSize) {
        pszDest[0] = '\0';
        n = -1;
    }
    return n;
}

OST_INT8 *TableStrCpy(OST_INT8 *pszDest, OST_UINT32 ulDestSize, const OST_INT8 *pszSrc) {
    return strcpy_s(pszDest, ulDestSize, pszSrc) == 0 ? pszDest : nullptr;
}

// ulCount limits what is taken from the source, ulDestSize what the destination holds. Stopping at
// ulCount is a success; a part that does not fit together with its terminator gives null.
OST_INT8 *TableStrNCpy(OST_INT8 *pszDest, OST_UINT32 ulDestSize, const OST_INT8 *pszSrc,
                       OST_UINT32 ulCount) {
    return strncpy_s(pszDest, ulDestSize, pszSrc, ulCount) == 0 ? pszDest : nullptr;
}

OST_INT8 *TableStrCat(OST_INT8 *pszDest, OST_UINT32 ulDestSize, const OST_INT8 *pszSrc) {
    return strcat_s(pszDest, ulDestSize, pszSrc) == 0 ? pszDest : nullptr;
}

OST_INT8 *TableStrNCat(OST_INT8 *pszDest, OST_UINT32 ulDestSize, const OST_INT8 *pszSrc,
                       OST_UINT32 ulCount) {
    return strncat_s(pszDest, ulDestSize, pszSrc, ulCount) == 0 ? pszDest : nullptr;
}

// Widens a 32-bit error number into the 64-bit results, keeping it negative.
inline OST_LONG Wide(OST_INT32 lErr) {
    return static_cast<OST_LONG>(lErr);
}

// Opens a file to write or update ("w", "a", "r+", with '+', 'b' or 'x')
// without following a link as its last component and without waiting on a
// FIFO. Only a regular file with one link is written: a symbolic link
// (ELOOP), a file with other names (EMLINK) or anything else (EINVAL) is
// refused before anything is truncated.
FILE *OpenRegularForWrite(const char *pszPath, const char *pszMode) {
    const bool bPlus = strchr(pszMode, '+') != nullptr;
    int flags = bPlus ? O_RDWR : O_WRONLY;
    if (pszMode[0] == 'w' || pszMode[0] == 'a') {
        flags |= O_CREAT;
    }
    if (pszMode[0] == 'a') {
        flags |= O_APPEND;
    }
    if (strchr(pszMode, 'x') != nullptr) {
        flags |= O_EXCL;
    }
    int fd = ruv::OpenRegular(pszPath, flags | O_NOFOLLOW, 0666, true);
    if (fd >= 0 && pszMode[0] == 'w' && ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        fd = -1;
    }
    // fdopen takes the mode without 'x': the open above made the file.
    const char mode[4] = {pszMode[0], 'b', bPlus ? '+' : '\0', '\0'};
    return ruv::StreamOn(fd, mode);
}

}  // namespace

extern "C" {

// For size 0 malloc may return either null or a pointer that must be freed; answering null here
// makes the result the same everywhere. Null therefore does not always mean that memory ran out.
OST_VOID *__RUV_Malloc(OST_UINT32 ulSize) {
    return ulSize == 0 ? nullptr : malloc(ulSize);
}

OST_VOID __RUV_Free(OST_VOID *pBlock) {
    if (pBlock != nullptr) {
        free(pBlock);
    }
}

// With a count of 0 the pointers are not looked at and may be null, which memcmp itself does not
// allow.
OST_INT32 __RUV_Memcmp(const OST_VOID *pA, const OST_VOID *pB, OST_UINT32 ulCount) {
    return ulCount == 0 ? 0 : memcmp(pA, pB, ulCount);
}

OST_TIME_T __RUV_Time(OST_TIME_T *pTime) {
    const OST_TIME_T now = time(nullptr);
    if (pTime != nullptr) {
        *pTime = now;
    }
    return now;
}

// Wall-clock time in milliseconds since the epoch: 5 s and 250000 us give 5250. It jumps when the
// system clock is set, unlike ruv::NowMs.
OST_ULONG __RUV_TmMillSecNow(OST_VOID) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<OST_ULONG>(tv.tv_sec) * 1000u + static_cast<OST_ULONG>(tv.tv_usec) / 1000u;
}

OST_VOID __RUV_TaskDelay(OST_ULONG ulMilliSeconds) {
    if (ulMilliSeconds == 0) {
        return;
    }
    struct timespec left;
    // 2500 ms becomes 2 s and 500000000 ns. nanosleep rejects a nanosecond part of a full second
    // or more, which the remainder rules out.
    left.tv_sec = static_cast<time_t>(ulMilliSeconds / 1000u);
    left.tv_nsec = static_cast<long>(ulMilliSeconds % 1000u) * 1000000L;
    // A signal cuts the sleep short; sleep the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The text must not be null, and its length is narrowed to 32 bits.
OST_UINT32 __RUV_StrLen(const OST_INT8 *pszText) {
    return static_cast<OST_UINT32>(strlen(pszText));
}

OST_INT32 __RUV_StrCmp(const OST_INT8 *pszA, const OST_INT8 *pszB) {
    return strcmp(pszA, pszB);
}

OST_INT32 __RUV_StrICmp(const OST_INT8 *pszA, const OST_INT8 *pszB) {
    // ASCII only, whatever the process locale says.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    const auto *a = reinterpret_cast<const unsigned char *>(pszA);
    const auto *b = reinterpret_cast<const unsigned char *>(pszB);
    // Testing only a for its end is enough: when b ends first, its zero differs from the character
    // in a and stops the loop.
    while (*a != '\0' && lower(*a) == lower(*b)) {
        ++a;
        ++b;
    }
    // The order is that of the lower-case letters: '_' (95) sorts before 'A', which counts as 97
    // here, while strcmp would put it after.
    return lower(*a) - lower(*b);
}

OST_INT32 __RUV_StrNCmp(const OST_INT8 *pszA, const OST_INT8 *pszB, OST_UINT32 ulCount) {
    return strncmp(pszA, pszB, ulCount);
}

// Returns 0 only when the whole buffer has been filled. An empty request counts as a failure, and
// after a failure part of the buffer may already be written.
OST_UINT32 __RUV_GetRandNumber(OST_UINT8 *pBuf, OST_UINT32 ulCount) {
    if (pBuf == nullptr || ulCount == 0) {
        return 1;
    }
    // Requests of up to 256 bytes are never cut short by a signal.
    OST_UINT32 done = 0;
    while (done < ulCount) {
        // 600 bytes are fetched as 256, 256 and 88.
        const size_t chunk = ulCount - done < 256u ? ulCount - done : 256u;
        const ssize_t n = getrandom(pBuf + done, chunk, 0);
        if (n < 0) {
            // getrandom can be interrupted while it waits for the kernel's generator to become
            // ready. Nothing was delivered then, so the same piece is requested again.
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        done += static_cast<OST_UINT32>(n);
    }
    return 0;
}

OST_FILE *__RUV_FileOpen(const OST_INT8 *pszPath, const OST_INT8 *pszMode) {
    if (pszPath == nullptr || pszMode == nullptr || strnlen(pszPath, 4097) >= 4097) {
        return nullptr;
    }
    // Streams are opened close-on-exec so a host that starts programs does
    // not hand them our files, and never through a link the directory holds:
    // a download or an unpacked entry is written where its path says, or not
    // at all. Read-only streams come only from regular files: opening a FIFO
    // would wait for a writer that may never come.
    if (pszMode[0] == 'r' && strchr(pszMode, '+') == nullptr) {
        return ruv::OpenRegularForRead(pszPath, pszMode, false);
    }
    if (pszMode[0] != 'r' && pszMode[0] != 'w' && pszMode[0] != 'a') {
        errno = EINVAL;
        return nullptr;
    }
    return OpenRegularForWrite(pszPath, pszMode);
}

// The stream is gone after fclose even when an error is returned, so the caller must not use or
// close it again.
OST_LONG __RUV_FileClose(OST_FILE *pFile) {
    if (pFile == nullptr) {
        ruv::Print("[ERROR] __RUV_FileClose: fclose system error: ErrorNo=%d\n", EINVAL);
        return Wide(RUV_ERR_INVALID);
    }
    if (fclose(static_cast<FILE *>(pFile)) != 0) {
        // Saved before anything is printed, because the output itself may change errno.
        const int err = errno;
        ruv::Print("[ERROR] __RUV_FileClose: fclose system error: ErrorNo=%d\n", err);
        return Wide(ruv::ErrNo(err));
    }
    return 0;
}

// Counts bytes, not items: asking for 10 items of 4 bytes with 25 bytes left in the file returns
// 25. Errors come back negative.
OST_LONG __RUV_FileRead(OST_VOID *pBuf, OST_SIZE_T ulSize, OST_SIZE_T ulCount, OST_FILE *pFile) {
    const size_t total = static_cast<size_t>(ulSize) * ulCount;
    if (pBuf == nullptr || pFile == nullptr) {
        ruv::Print("[ERROR] __RUV_FileRead: fread system error: ErrorNo=%d\n", EINVAL);
        return Wide(RUV_ERR_INVALID);
    }
    FILE *stream = static_cast<FILE *>(pFile);
    // Cleared so that a number left over from an earlier call is not reported as the cause of this
    // one.
    errno = 0;
    const size_t n = fread(pBuf, 1, total, stream);
    // A short read at the end of the file is normal and returns what was there, down to 0; only a
    // short read without the end flag is an error.
    if (n < total && !feof(stream)) {
        const int err = errno;
        ruv::Print("[ERROR] __RUV_FileRead: fread system error: ErrorNo=%d\n", err);
        return Wide(ruv::ErrNo(err));
    }
    return static_cast<OST_LONG>(n);
}

// Returns the bytes accepted by the stream, which may still sit in its buffer. A full disk can
// therefore show up as late as __RUV_FileClose, so that result has to be checked too.
OST_LONG __RUV_FileWrite(const OST_VOID *pBuf, OST_SIZE_T ulSize, OST_SIZE_T ulCount,
                         OST_FILE *pFile) {
    const size_t total = static_cast<size_t>(ulSize) * ulCount;
    if (pBuf == nullptr || pFile == nullptr) {
        ruv::Print("[ERROR] __RUV_FileWrite: fwrite system error: ErrorNo=%d\n", EINVAL);
        return Wide(RUV_ERR_INVALID);
    }
    errno = 0;
    const size_t n = fwrite(pBuf, 1, total, static_cast<FILE *>(pFile));
    // A short write that left errno at 0 is not treated as an error: the short count is returned,
    // and the caller has to compare it with the amount it asked for.
    if (n < total && errno != 0) {
        const int err = errno;
        ruv::Print("[ERROR] __RUV_FileWrite: fwrite system error: ErrorNo=%d\n", err);
        return Wide(ruv::ErrNo(err));
    }
    return static_cast<OST_LONG>(n);
}

// lOrigin goes to fseeko unchanged, so it takes the SEEK_ values. Success is 0 and not the new
// position, which __RUV_FileTell gives.
OST_LONG __RUV_FileSeek(OST_FILE *pFile, OST_LONG lOffset, OST_INT32 lOrigin) {
    if (pFile == nullptr || fseeko(static_cast<FILE *>(pFile), lOffset, lOrigin) != 0) {
        const int err = pFile == nullptr ? EINVAL : errno;
        ruv::Print("[ERROR] __RUV_FileSeek: fseek system error: ErrorNo=%d\n", err);
        return Wide(ruv::ErrNo(err));
    }
    return 0;
}

OST_LONG __RUV_FileTell(OST_FILE *pFile) {
    // A null stream is turned into -1 so both failures share one branch; errno is consulted only
    // when ftello really ran.
    const off_t pos = pFile == nullptr ? -1 : ftello(static_cast<FILE *>(pFile));
    if (pos < 0) {
        const int err = pFile == nullptr ? EINVAL : errno;
        ruv::Print("[ERROR] __RUV_FileTell: ftell system error: ErrorNo=%d\n", err);
        return Wide(ruv::ErrNo(err));
    }
    return static_cast<OST_LONG>(pos);
}

// A null stream counts as ended, so a loop that reads until the end stops. For a real stream the
// flag is set only after a read has hit the end, not when the position merely reaches it.
OST_LONG __RUV_FileEof(OST_FILE *pFile) {
    return pFile == nullptr ? 1 : feof(static_cast<FILE *>(pFile));
}

// remove also deletes an empty directory, not only files.
OST_LONG __RUV_FileDelete(const OST_INT8 *pszPath) {
    if (pszPath == nullptr || remove(pszPath) != 0) {
        const int err = pszPath == nullptr ? EINVAL : errno;
        ruv::Print("[ERROR] __RUV_FileDelete: remove system error: %d\n", err);
        return Wide(ruv::ErrNo(err));
    }
    return 0;
}

// Works on the path, so data still buffered in an open stream is not counted yet. Links are
// followed.
OST_LONG __RUV_FileLength(const OST_INT8 *pszPath) {
    struct stat st;
    if (pszPath == nullptr || stat(pszPath, &st) != 0) {
        const int err = pszPath == nullptr ? EINVAL : errno;
        ruv::Print("[ERROR] __RUV_FileLength: _stat system error: %d\n", err);
        return Wide(ruv::ErrNo(err));
    }
    return static_cast<OST_LONG>(st.st_size);
}

// Whatever the path leads to counts, directories included. A link to a missing target does not,
// since stat follows links, and neither does a path that stat may not search.
OST_BOOL __RUV_FileExist(const OST_INT8 *pszPath) {
    struct stat st;
    return pszPath != nullptr && stat(pszPath, &st) == 0 ? OST_TRUE : OST_FALSE;
}

// Only a directory counts: a plain file of that name is no download directory.
OST_BOOL __RUV_DirExist(const OST_INT8 *pszPath) {
    struct stat st;
    return pszPath != nullptr && stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode) ? OST_TRUE
                                                                                : OST_FALSE;
}

// f_bavail counts the blocks an unprivileged process may use, in units of f_frsize: 1000 blocks of
// 4096 bytes are 4096000 bytes. Failure is a plain 1 without an error number, and the output is
// then left unset.
OST_INT32 __RUV_FreeSpace(const OST_INT8 *pszPath, OST_UINT64 *pullFreeBytes) {
    struct statvfs st;
    if (pszPath == nullptr || pullFreeBytes == nullptr || statvfs(pszPath, &st) != 0) {
        return 1;
    }
    *pullFreeBytes = static_cast<OST_UINT64>(st.f_bavail) * st.f_frsize;
    return 0;
}

// Device and inode identify a file only as a pair, since inode numbers repeat across file systems.
// Two paths that lead to one file, through a hard or a symbolic link, give the same pair.
OST_INT32 __RUV_FileId(const OST_INT8 *pszPath, OST_UINT64 *pullDevice, OST_UINT64 *pullInode) {
    struct stat st;
    if (pszPath == nullptr || pullDevice == nullptr || pullInode == nullptr ||
        stat(pszPath, &st) != 0) {
        return 1;
    }
    *pullDevice = static_cast<OST_UINT64>(st.st_dev);
    *pullInode = static_cast<OST_UINT64>(st.st_ino);
    return 0;
}

// The record is replaced as a whole, so a member that is not named here ends up zero and no old
// entry survives. C++ requires these initializers in the order of the record's declaration; a new
// callback has to be inserted at its matching place.
OST_VOID Product_TevCbbBuildTable(OST_BASECALLBACK_S *pstTable) {
    if (pstTable == nullptr) {
        return;
    }
    *pstTable = OST_BASECALLBACK_S{
        .BaseFunc_Malloc = __RUV_Malloc,
        .BaseFunc_Free = __RUV_Free,
        .BaseFunc_Memset = TableMemset,
        .BaseFunc_Memcmp = __RUV_Memcmp,
        .BaseFunc_Memcpy = TableMemcpy,
        .BaseFunc_Memmove = TableMemmove,
        .BaseFunc_Printf = printf,
        .BaseFunc_Sprintf = TableSprintf,
        .BaseFunc_Sscanf = sscanf_s,
        .BaseFunc_Time = __RUV_Time,
        .BaseFunc_TmMillSecNow = __RUV_TmMillSecNow,
        .BaseFunc_TaskDelay = __RUV_TaskDelay,
        .BaseFunc_SocketStartup = __RUV_SocketStartup,
        .BaseFunc_SocketCleanup = __RUV_SocketCleanup,
        .BaseFunc_TcpSocket = __RUV_TcpSocket,
        .BaseFunc_TcpConnect = __RUV_TcpConnect,
        .BaseFunc_TcpClose = __RUV_TcpClose,
        .BaseFunc_TcpSend = __RUV_TcpSend,
        .BaseFunc_TcpRecv = __RUV_TcpRecv,
        .BaseFunc_FileOpen = __RUV_FileOpen,
        .BaseFunc_FileClose = __RUV_FileClose,
        .BaseFunc_FileRead = __RUV_FileRead,
        .BaseFunc_FileWrite = __RUV_FileWrite,
        .BaseFunc_FileSeek = __RUV_FileSeek,
        .BaseFunc_FileTell = __RUV_FileTell,
        .BaseFunc_FileEof = __RUV_FileEof,
        .BaseFunc_FileDelete = __RUV_FileDelete,
        .BaseFunc_FileLength = __RUV_FileLength,
        .BaseFunc_FileExist = __RUV_FileExist,
        .BaseFunc_DirExist = __RUV_DirExist,
        .BaseFunc_SSLConnect = __RUV_SSLConnect,
        .BaseFunc_SSLClean = __RUV_SSLClean,
        .BaseFunc_SSLSend = __RUV_SSLSend,
        .BaseFunc_SSLRecv = __RUV_SSLRecv,
        .BaseFunc_StrCpy = TableStrCpy,
        .BaseFunc_StrNCpy = TableStrNCpy,
        .BaseFunc_StrLen = __RUV_StrLen,
        .BaseFunc_StrCat = TableStrCat,
        .BaseFunc_StrNCat = TableStrNCat,
        .BaseFunc_StrCmp = __RUV_StrCmp,
        .BaseFunc_StrICmp = __RUV_StrICmp,
        .BaseFunc_StrNCmp = __RUV_StrNCmp,
        .BaseFunc_GetIpAddr = MarvokGetIpCallback,
        .BaseFunc_DebugOut = MarvokDebugCallback,
        .BaseFunc_SendProgress = MarvokSendProgressCallback,
        .BaseFunc_PauseCmdSet = MarvokPauseCmdCallback,
        .BaseFunc_GetKey = __RUV_GetKey,
        .BaseFunc_GetRandNumber = __RUV_GetRandNumber,
    };
}

// The table goes first, and if it is refused the two extra functions are not registered at all.
// Their own results are ignored, so 0 says only that the table was accepted.
OST_UINT32 Product_TevCbbInit(OST_VOID) {
    OST_BASECALLBACK_S table;
    Product_TevCbbBuildTable(&table);
    if (MarvokAdaptReg(&table) != 0) {
        return 0xFFFFFFFFu;
    }
    (void)MarvokRegisterFreeSpaceFunc(__RUV_FreeSpace);
    (void)MarvokRegisterFileIdFunc(__RUV_FileId);
    return 0;
}

}  // extern "C"
