// Helpers shared by the adapter's units; not part of the public interface.
#ifndef SDB_ADAPTER_INTERNAL_H
#define SDB_ADAPTER_INTERNAL_H

#include <stdio.h>
#include <sys/time.h>
#include <sys/socket.h>

#include "sdbadapter.h"

extern "C" {
// Connects with an optional time limit (null: plain blocking connect).
OST_INT32 __RUV_ConnectWithTimeOut(int iSocket, const struct sockaddr *pstAddr, socklen_t ulAddrLen,
                                   const struct timeval *pstTimeLimit);
}

namespace ruv {

// Longest path the adapter hands to the C library.
constexpr size_t kMaxPathLen = 4096;

// The Linux error convention of the callback table.
inline OST_INT32 ErrNo(int err) {
    return RUV_ERRNO(err);
}

// Writes "[ERROR] <text>, ErrorNo=<errno>" to standard output and yields the
// error number for it.
OST_INT32 SysError(const char *pszText, int err);

// Writes "[ERROR] <text>" to standard output.
void PlainError(const char *pszText);

// Milliseconds on the monotonic clock, for waits that survive signals.
long long NowMs();

// Waits for the events on one socket: >0 ready (revents set), 0 time-out,
// <0 failure with errno set. A signal does not shorten the wait.
int WaitFor(int fd, short events, int timeoutMs, short *revents);

// Moves up to cap bytes that the plain receive read ahead on fd into pBuf:
// the count, 0 when none are held.
size_t TakeReadAhead(int fd, void *pBuf, size_t cap);
// Releases fd's read-ahead buffer and whatever it still holds.
void DropReadAhead(int fd);

// Notes the name the resolver was last asked for on this thread: the name
// the next secure connect checks the server's certificate against.
void RememberServerName(const char *pszName);

// Prints one line of diagnostics straight to standard output and flushes it,
// so lines written outside MarvokDebugCallback keep their order with it.
void Print(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ruv

#endif
