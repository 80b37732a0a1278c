// Helpers shared by the adapter's units; not part of the public interface.
#ifndef SDB_ADAPTER_INTERNAL_H
#define SDB_ADAPTER_INTERNAL_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "sdbadapter.h"

// The table the host registered, for the pause the waits ask between slices.
extern "C" OST_BASECALLBACK_S g_TevBaseFuncList;

extern "C" {
// Connects with an optional time limit (null: plain blocking connect).
OST_INT32 __RUV_ConnectWithTimeOut(int iSocket, const struct sockaddr *pstAddr, socklen_t ulAddrLen,
                                   const struct timeval *pstTimeLimit);
}

// The adapter's own helpers are not part of what the library exports.
#pragma GCC visibility push(hidden)
namespace ruv {

// Longest path the adapter hands to the C library.
constexpr size_t kMaxPathLen = 4096;

// The Linux error convention of the callback table.
inline OST_INT32 ErrNo(int err) {
    return RUV_ERRNO(err);
}

// Opens a regular file with flags (access, creation, O_NOFOLLOW to refuse a
// link as the last component: ELOOP), or gives -1 with errno set. The open
// does not wait: a FIFO or a device named where a file should be would
// otherwise block it until a peer appears, so anything but a regular file
// is refused before it is read or written (EINVAL); with singleLink, so is
// a file with other names (EMLINK).
inline int OpenRegular(const char *pszPath, int flags, mode_t mode, bool singleLink) {
    const int fd = open(pszPath, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (singleLink && st.st_nlink != 1) {
        err = EMLINK;
    } else {
        // Reads and writes of a regular file never wait; the flag only mattered for the open.
        const int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            err = errno;
        }
    }
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A stream on fd (null for -1); fd is closed when none can be made, errno kept.
inline FILE *StreamOn(int fd, const char *pszMode) {
    FILE *file = fd < 0 ? nullptr : fdopen(fd, pszMode);
    if (file == nullptr && fd >= 0) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return file;
}

// Opens a regular file for reading, or gives null with errno set.
// With followLink false a link as the last component is refused (ELOOP).
inline FILE *OpenRegularForRead(const char *pszPath, const char *pszMode, bool followLink = true) {
    return StreamOn(OpenRegular(pszPath, O_RDONLY | (followLink ? 0 : O_NOFOLLOW), 0, false),
                    pszMode);
}

// Writes "[ERROR] <text>, ErrorNo=<errno>" to standard output and yields the
// error number for it.
OST_INT32 SysError(const char *pszText, int err);

// Writes "[ERROR] <text>" to standard output.
void PlainError(const char *pszText);

// Milliseconds on the monotonic clock, for waits that survive signals.
long long NowMs();

// Waits for the events on one socket: >0 ready (revents set), 0 time-out,
// <0 failure with errno set. A signal does not shorten the wait; a pause
// the host asks for during it (polled at least every kPauseSliceMs) does:
// -1 with errno EINTR.
int WaitFor(int fd, short events, int timeoutMs, short *revents);
constexpr int kPauseSliceMs = 250;

// A wait limit as the adapter applies it: defaultMs, or less when the
// environment's SDBUPDATE_WAIT_LIMIT_MS asks for less (tests, and hosts that
// cannot wait a minute).
[[gnu::visibility("hidden")]] int WaitLimitMs(int defaultMs);

// Moves up to cap bytes that the plain receive read ahead on fd into pBuf:
// the count, 0 when none are held.
size_t TakeReadAhead(int fd, void *pBuf, size_t cap);
// Releases fd's read-ahead buffer and whatever it still holds.
void DropReadAhead(int fd);

// Notes the name the resolver was last asked for on this thread: the name
// the next secure connect checks the server's certificate against.
void RememberServerName(const char *pszName);

// Records a failed connect to pstPeer begun at llStartMs (NowMs) for
// Product_TevCbbLastConnectError, with a log line. Successes leave the
// record alone: the result report that follows a failed download connects
// again, and the failure is what gets explained.
void NoteConnectFailure(const struct sockaddr_in *pstPeer, OST_INT32 lResult, long long llStartMs);
// Records a name the resolver could not turn into an address (getaddrinfo's code).
void NoteUnresolved(const char *pszName, int iGaiCode);

// Prints one line of diagnostics straight to standard output and flushes it,
// so lines written outside MarvokDebugCallback keep their order with it.
void Print(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ruv
#pragma GCC visibility pop

#endif
