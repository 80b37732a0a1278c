// TCP sockets of the Linux callback table: connects with time limits, sends
// that survive a closed peer, receives with a 60-second wait and a
// read-ahead for the one-byte reads of the header readers. Every wait asks
// the host's pause between slices of 250 ms and ends early for it.
#include <arpa/inet.h>
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "adapter_internal.h"

namespace ruv {

long long NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The registered table's pause: the host's own answer, asked between two
// slices of a wait. The workspace is not known here, so it is asked for 0.
bool HostPauseAsked() {
    const pTevBaseFunc_PauseCmdSet pfPause = g_TevBaseFuncList.BaseFunc_PauseCmdSet;
    return pfPause != nullptr && pfPause(0) != 0;
}

}  // namespace

int WaitLimitMs(int defaultMs) {
    const char *pszEnv = getenv("SDBUPDATE_WAIT_LIMIT_MS");
    if (pszEnv == nullptr || pszEnv[0] == '\0') {
        return defaultMs;
    }
    char *pszEnd = nullptr;
    const long lLimit = strtol(pszEnv, &pszEnd, 10);
    return *pszEnd == '\0' && lLimit > 0 && lLimit < defaultMs ? static_cast<int>(lLimit)
                                                               : defaultMs;
}

int WaitFor(int fd, short events, int timeoutMs, short *revents) {
    const long long deadline = NowMs() + timeoutMs;
    // Only a pause asked while we wait ends the wait: one asked before is
    // the caller's to see (and the report sent after a paused download
    // must still get through).
    const bool bPausedBefore = HostPauseAsked();
    for (;;) {
        if (!bPausedBefore && HostPauseAsked()) {
            errno = EINTR;
            return -1;
        }
        struct pollfd pfd = {fd, events, 0};
        const long long left = deadline - NowMs();
        const long long slice = left < kPauseSliceMs ? left : kPauseSliceMs;
        const int rc = poll(&pfd, 1, slice > 0 ? static_cast<int>(slice) : 0);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc == 0 && left > kPauseSliceMs) {
            continue;
        }
        *revents = pfd.revents;
        return rc;
    }
}

namespace {

// Read-ahead of the small receives (the header readers ask for one byte at
// a time): one recv of what is queued serves the following small reads, and
// larger reads take what is left before they go to the socket. A socket's
// buffer is found by its descriptor, so it is dropped whenever the number
// starts a new socket and when the socket is closed.
constexpr size_t kReadAheadSize = 2048;
constexpr OST_ULONG kSmallRead = 256;
// Slots by descriptor number (512 KiB of zeroed pointers, touched only where
// used); higher descriptors read unbuffered.
constexpr int kReadAheadSlots = 65536;

struct ReadAhead {
    size_t off;
    size_t len;
    unsigned char data[kReadAheadSize];
};

std::atomic<ReadAhead *> g_apReadAhead[kReadAheadSlots];

ReadAhead *Slot(int fd) {
    return fd >= 0 && fd < kReadAheadSlots ? g_apReadAhead[fd].load(std::memory_order_acquire)
                                           : nullptr;
}

}  // namespace

size_t TakeReadAhead(int fd, void *pBuf, size_t cap) {
    ReadAhead *ra = Slot(fd);
    if (ra == nullptr || ra->len == 0) {
        return 0;
    }
    const size_t n = ra->len < cap ? ra->len : cap;
    memcpy(pBuf, ra->data + ra->off, n);
    ra->off += n;
    ra->len -= n;
    return n;
}

void DropReadAhead(int fd) {
    if (fd >= 0 && fd < kReadAheadSlots) {
        free(g_apReadAhead[fd].exchange(nullptr, std::memory_order_acq_rel));
    }
}

}  // namespace ruv

namespace {

using ruv::WaitFor;

// The read-ahead buffer of fd, made on first use; null when there is none
// to be had (the receive then goes straight to the caller's buffer).
ruv::ReadAhead *ReadAheadOf(int fd) {
    ruv::ReadAhead *ra = ruv::Slot(fd);
    if (ra == nullptr && fd >= 0 && fd < ruv::kReadAheadSlots) {
        ra = static_cast<ruv::ReadAhead *>(malloc(sizeof(ruv::ReadAhead)));
        if (ra != nullptr) {
            ra->off = 0;
            ra->len = 0;
            ruv::g_apReadAhead[fd].store(ra, std::memory_order_release);
        }
    }
    return ra;
}

// One attempt: the download driver counts the attempts of a download
// (TEV_DOWN_MAX_ATTEMPTS), and nothing below it retries.
constexpr int kConnectAttempts = 1;
constexpr int kConnectWaitMs = 30 * 1000;
constexpr int kRecvWaitMs = 60 * 1000;
constexpr int kSendBufferFloor = 8192;

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// Dotted IPv4 text of an address record (not necessarily terminated) and a port.
bool ToSockaddr(const OST_CONN_ADDR_S *pstAddr, OST_USHORT usPort, struct sockaddr_in *sin) {
    char text[sizeof(pstAddr->szIpAdress) + 1];
    const size_t len =
        strnlen(reinterpret_cast<const char *>(pstAddr->szIpAdress), sizeof(pstAddr->szIpAdress));
    memcpy(text, pstAddr->szIpAdress, len);
    text[len] = '\0';
    memset(sin, 0, sizeof(*sin));
    sin->sin_family = AF_INET;
    sin->sin_port = htons(usPort);
    return inet_pton(AF_INET, text, &sin->sin_addr) == 1;
}

// Socket handles of the table are 64-bit; descriptors are ints.
bool ToFd(OST_ULONG ulSocket, int *fd) {
    if (ulSocket == 0 || ulSocket > static_cast<OST_ULONG>(INT_MAX)) {
        return false;
    }
    *fd = static_cast<int>(ulSocket);
    return true;
}

}  // namespace

extern "C" {

OST_INT32 __RUV_SocketStartup(OST_VOID) {
    // The same cap for the core's whole-exchange limits as for our waits.
    const int limitMs = ruv::WaitLimitMs(60 * 1000);
    if (limitMs < 60 * 1000) {
        MarvokSetDownloadLimits(static_cast<OST_UINT32>(limitMs), 0,
                                static_cast<OST_UINT32>(limitMs));
    }
    return 0;
}

OST_VOID __RUV_SocketCleanup(OST_VOID) {}

OST_LONG __RUV_TcpSocket(OST_VOID) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return ruv::SysError("__RUV_TcpSocket: socket system failed!", errno);
    }
    ruv::DropReadAhead(fd);  // left by a socket closed past __RUV_TcpClose
    return fd;
}

OST_INT32 __RUV_ConnectWithTimeOut(int iSocket, const struct sockaddr *pstAddr, socklen_t ulAddrLen,
                                   const struct timeval *pstTimeLimit) {
    if (pstTimeLimit == nullptr) {
        while (connect(iSocket, pstAddr, ulAddrLen) != 0) {
            if (errno != EINTR) {
                return ruv::SysError("__RUV_ConnectWithTimeOut: connect ERROR!", errno);
            }
        }
        return 0;
    }
    if (!SetBlocking(iSocket, false)) {
        return ruv::SysError("__RUV_ConnectWithTimeOut: ioctl ERROR!", errno);
    }
    if (connect(iSocket, pstAddr, ulAddrLen) != 0) {
        const int err = errno;
        if (err != EAGAIN && err != EINPROGRESS && err != EALREADY && err != EINTR) {
            ruv::Print("connect: ErrorNo != EWOULDBLOCK || EINPROGRESS || EALREADY, ErrorNo = %d\n",
                       err);
            return ruv::ErrNo(err);
        }
        const long long limitMs =
            static_cast<long long>(pstTimeLimit->tv_sec) * 1000 + pstTimeLimit->tv_usec / 1000;
        short revents = 0;
        const int rc = WaitFor(iSocket, POLLOUT, static_cast<int>(limitMs), &revents);
        if (rc == 0) {
            ruv::PlainError("__RUV_ConnectWithTimeOut: select Time out!");
            return RUV_ERR_TIMEOUT;
        }
        if (rc < 0 && errno == EINTR) {
            return RUV_ERR_INTERRUPTED;
        }
        if (rc < 0) {
            return ruv::SysError("__RUV_ConnectWithTimeOut: select ERROR!", errno);
        }
        if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
            ruv::PlainError("__RUV_ConnectWithTimeOut: FD_ISSET() ERROR!");
            return RUV_ERR_NOTREADY;
        }
        // Writable does not mean connected: a refused or unreachable peer
        // also wakes the wait.
        int pending = 0;
        socklen_t pendingLen = sizeof(pending);
        if (getsockopt(iSocket, SOL_SOCKET, SO_ERROR, &pending, &pendingLen) != 0) {
            pending = errno;
        }
        struct sockaddr_in peer;
        socklen_t peerLen = sizeof(peer);
        if (getpeername(iSocket, reinterpret_cast<struct sockaddr *>(&peer), &peerLen) != 0) {
            const int err = errno;
            ruv::Print("[ERROR] %s, ErrorNo=%d!\n",
                       "__RUV_ConnectWithTimeOut: False connection, getpeername ERROR ", err);
            // The pending error says why the connect failed; report that
            // rather than the mere "not connected".
            return ruv::ErrNo(pending != 0 ? pending : err);
        }
        if (pending != 0) {
            ruv::PlainError("__RUV_ConnectWithTimeOut: getsockopt ERROR!");
            return ruv::ErrNo(pending);
        }
    }
    if (!SetBlocking(iSocket, true)) {
        return ruv::SysError("__RUV_ConnectWithTimeOut: ioctl ERROR!", errno);
    }
    return 0;
}

OST_INT32 __RUV_TcpConnect(OST_CONN_ADDR_S *pstLocalAddr, OST_USHORT usVrfIndex,
                           OST_CONN_ADDR_S *pstPeerAddr, OST_ULONG *pulTCPID) {
    (void)usVrfIndex;  // no VRF support on this platform
    if (pstPeerAddr == nullptr || pulTCPID == nullptr) {
        ruv::PlainError("__RUV_TcpConnect: pstPeerAddr == OST_NULL || pulTCPID = OST_NULL!");
        return RUV_ERR_INVALID;
    }
    struct sockaddr_in peer;
    if (!ToSockaddr(pstPeerAddr, pstPeerAddr->usPort, &peer)) {
        return ruv::SysError("__RUV_TcpConnect: peer address is not a dotted IPv4 address!",
                             EINVAL);
    }
    struct sockaddr_in local;
    if (pstLocalAddr != nullptr && !ToSockaddr(pstLocalAddr, 0, &local)) {
        return ruv::SysError("__RUV_TcpConnect: local address is not a dotted IPv4 address!",
                             EINVAL);
    }

    OST_INT32 result = 0;
    const long long startMs = ruv::NowMs();
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return ruv::SysError("__RUV_TcpConnect: socket_create failed!", errno);
        }
        if (pstLocalAddr != nullptr) {
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) != 0) {
                const int err = errno;
                close(fd);
                return ruv::SysError("__RUV_TcpConnect: bind ERROR!", err);
            }
        }
        const int limitMs = ruv::WaitLimitMs(kConnectWaitMs);
        const struct timeval limit = {limitMs / 1000, (limitMs % 1000) * 1000};
        result = __RUV_ConnectWithTimeOut(fd, reinterpret_cast<struct sockaddr *>(&peer),
                                          sizeof(peer), &limit);
        if (result == 0) {
            ruv::DropReadAhead(fd);  // left by a socket closed past __RUV_TcpClose
            *pulTCPID = static_cast<OST_ULONG>(fd);
            return 0;
        }
        close(fd);
        if (result == RUV_ERR_INTERRUPTED) {
            return result;  // the host paused: no summary of failed attempts
        }
    }
    // "\xA3\xAC" is the full-width comma of the GB2312 code page.
    ruv::Print(
        "[ERROR] __RUV_TcpConnect: connect ERROR!\xA3\xAC"
        "connectTimes = %d\n",
        kConnectAttempts);
    ruv::NoteConnectFailure(&peer, result, startMs);
    return result;
}

OST_INT32 __RUV_TcpClose(OST_ULONG ulTCPID) {
    int fd;
    if (!ToFd(ulTCPID, &fd)) {
        return ruv::SysError("__RUV_TcpClose: close ERROR!", EBADF);
    }
    ruv::DropReadAhead(fd);
    // Linux releases the descriptor even when close reports EINTR: no retry.
    if (close(fd) != 0) {
        return ruv::SysError("__RUV_TcpClose: close ERROR!", errno);
    }
    return 0;
}

OST_INT32 __RUV_TcpSend(OST_ULONG ulTCPID, const OST_VOID *pBuffer, OST_ULONG ulLen) {
    int fd;
    if (ulTCPID == 0 || pBuffer == nullptr || ulLen == 0) {
        ruv::Print("[ERROR] %s \r\n",
                   "__RUV_TcpSend: ulTCPID == 0 | pBuffer == NULL | ulLen == 0!");
        return RUV_ERR_INVALID;
    }
    if (!ToFd(ulTCPID, &fd)) {
        return ruv::SysError("__RUV_TcpSend: send() ERROR!", EBADF);
    }
    int sndbuf = 0;
    socklen_t optLen = sizeof(sndbuf);
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &optLen) == 0 && sndbuf < kSendBufferFloor) {
        const int floor = kSendBufferFloor;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &floor, sizeof(floor));
    }
    const auto *p = static_cast<const unsigned char *>(pBuffer);
    OST_ULONG left = ulLen;
    while (left > 0) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE instead of killing the host.
        const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n < 1) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return ruv::SysError("__RUV_TcpSend: send() ERROR!", n < 0 ? errno : EPIPE);
        }
        p += n;
        left -= static_cast<OST_ULONG>(n);
        // A pause between the pieces of a send the kernel took in parts, but
        // none after the last: the answer is usually back within it.
        if (left > 0) {
            __RUV_TaskDelay(1);
        }
    }
    return 0;
}

OST_INT32 __RUV_TcpRecv(OST_ULONG ulTCPID, OST_VOID *pBuffer, OST_ULONG ulLen) {
    int fd;
    if (ulTCPID == 0 || pBuffer == nullptr || ulLen == 0) {
        ruv::Print("[ERROR] %s \r\n",
                   "__RUV_TcpRecv: ulTCPID == 0 | pBuffer == NULL | ulLen == 0!");
        return RUV_ERR_INVALID;
    }
    if (!ToFd(ulTCPID, &fd)) {
        return ruv::SysError("__RUV_TcpRecv: recv() ERROR!", EBADF);
    }
    // The count is returned as a 32-bit number.
    const size_t cap = ulLen > static_cast<OST_ULONG>(INT_MAX) ? INT_MAX : ulLen;
    memset(pBuffer, 0, cap);
    const size_t queued = ruv::TakeReadAhead(fd, pBuffer, cap);
    if (queued > 0) {
        return static_cast<OST_INT32>(queued);
    }
    // A small read fills the read-ahead instead, then takes its share.
    ruv::ReadAhead *ra = cap < ruv::kSmallRead ? ReadAheadOf(fd) : nullptr;
    void *pInto = ra != nullptr ? static_cast<void *>(ra->data) : pBuffer;
    const size_t intoCap = ra != nullptr ? sizeof(ra->data) : cap;
    // Bytes already queued are taken without waiting: a readiness wait per
    // receive would double the system calls of every answer.
    ssize_t n;
    do {
        n = recv(fd, pInto, intoCap, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        short revents = 0;
        const int rc = WaitFor(fd, POLLIN, ruv::WaitLimitMs(kRecvWaitMs), &revents);
        if (rc == 0) {
            ruv::PlainError("__RUV_TcpRecv: select Time out!");
            return RUV_ERR_TIMEOUT;
        }
        if (rc < 0 && errno == EINTR) {
            return RUV_ERR_INTERRUPTED;
        }
        if (rc < 0) {
            return ruv::SysError("__RUV_TcpRecv: select() ERROR!", errno);
        }
        if ((revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            ruv::PlainError("__RUV_TcpRecv: FD_ISSET() error!");
            return RUV_ERR_NOTREADY;
        }
        do {
            n = recv(fd, pInto, intoCap, 0);
        } while (n < 0 && errno == EINTR);
    }
    if (n == 0) {
        ruv::PlainError("__RUV_TcpRecv: recv ERROR, connection is shutdown!");
        return RUV_ERR_PEERGONE;
    }
    if (n < 0) {
        return ruv::SysError("__RUV_TcpRecv: recv() ERROR!", errno);
    }
    if (ra != nullptr) {
        ra->off = 0;
        ra->len = static_cast<size_t>(n);
        return static_cast<OST_INT32>(ruv::TakeReadAhead(fd, pBuffer, cap));
    }
    return static_cast<OST_INT32>(n);
}

}  // extern "C"
