/*
 * Implements the host callback table on the C library and IPv4 sockets, and records what the
 * library does with it. TestHost::Table collects the functions and RegisterTestHost hands them
 * over; since they are plain function pointers without a context argument, they reach their state
 * through the one object from TestHost::Get. Tests set faults, keys or pauses there, run the
 * library, then read log lines, counters and violations back, with Reset in between. Bounded
 * operations that break their limits are counted and kept inside the destination instead of
 * aborting. Nothing here is locked.
 */
#include "sdb_test_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sdbtest {

TestHost &TestHost::Get() {
    static TestHost host;
    return host;
}

// m_live is left alone: blocks handed out earlier may still be freed after the reset, and Free
// needs their sizes for its check.
void TestHost::Reset() {
    m_lines.clear();
    m_progress.clear();
    m_keys.clear();
    m_keyResult.reset();
    // A constant seed restarts the same sequence, so a test that begins with Reset gets the same
    // random bytes on each run.
    m_random.seed(20261218);
    m_randomFails = false;
    // Negative means no failure is planned; 0 would fail the very next Malloc.
    m_failMallocAt = -1;
    m_pause = 0;
    m_pauseWhen = nullptr;
    m_pauseCalls = 0;
    m_freeSpace.reset();
    m_recvWaitMs = 10000;
    m_connects = 0;
    m_recvTimeouts = 0;
    m_recvEnds = 0;
    m_violations = 0;
    m_mallocCalls = 0;
    m_randomCalls = 0;
    m_keyCalls = 0;
    m_dirtyFrees = 0;
}

// Counts lines, not occurrences: a line that holds the text twice adds one. Without a level, lines
// of all levels count, and an empty text matches each of them.
size_t TestHost::CountLines(std::string_view text, std::optional<OST_UINT32> level) const {
    size_t n = 0;
    for (const LogLine &line : m_lines) {
        if (line.text.find(text) != std::string::npos && (!level || *level == line.level)) {
            ++n;
        }
    }
    return n;
}

std::string TestHost::AllText() const {
    std::string all;
    for (const LogLine &line : m_lines) {
        // No separator is added between entries, so line breaks appear only where the messages
        // contain them. Id 5, level 2 and text "x" give "[5/2] x".
        all +=
            "[" + std::to_string(line.infoId) + "/" + std::to_string(line.level) + "] " + line.text;
    }
    return all;
}

std::string Hex(const void *data, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < len; ++i) {
        // High half first: 0x3F gives digits[3] and digits[15], so "3F". A length of zero gives an
        // empty string without touching data.
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

/* ---- memory ---- */

OST_VOID *TestHost::Malloc(OST_UINT32 ulSize) {
    TestHost &h = Get();
    ++h.m_mallocCalls;
    // A countdown to a single failure. Starting at 2, two calls succeed and lower it to 1 and 0,
    // the third returns null and sets -1, and later calls succeed again.
    if (h.m_failMallocAt == 0) {
        h.m_failMallocAt = -1;
        return nullptr;
    }
    if (h.m_failMallocAt > 0) {
        --h.m_failMallocAt;
    }
    // A request for zero bytes still gets a real block, so null means failure only.
    void *p = std::malloc(ulSize == 0 ? 1 : ulSize);
    if (p != nullptr) {
        /* Fresh blocks hold garbage, as a real allocator's may. */
        std::memset(p, 0xA5, ulSize);
        // Keeps the requested size, which is how far Free scans the block.
        h.m_live[p] = ulSize;
    }
    return p;
}

OST_VOID TestHost::Free(OST_VOID *p) {
    if (p != nullptr) {
        TestHost &h = Get();
        auto it = h.m_live.find(p);
        if (it != h.m_live.end()) {
            const auto *bytes = static_cast<const unsigned char *>(p);
            // Counts a block once if any byte is not zero at release, which shows data that was
            // not wiped. Malloc fills blocks with 0xA5, so a block that was never written counts
            // as well.
            for (OST_UINT32 i = 0; i < it->second; ++i) {
                if (bytes[i] != 0) {
                    ++h.m_dirtyFrees;
                    break;
                }
            }
            h.m_live.erase(it);
        }
    }
    std::free(p);
}

OST_VOID *TestHost::Memset(OST_VOID *d, OST_UINT32 dsz, OST_INT32 v, OST_UINT32 n) {
    // On a violation the fill is limited to the destination: n = 20 with dsz = 16 sets 16 bytes
    // and adds one to the count.
    if (d == nullptr || n > dsz) {
        ++Get().m_violations;
        if (d != nullptr) {
            std::memset(d, v, dsz);
        }
        return d;
    }
    std::memset(d, v, n);
    return d;
}

OST_INT32 TestHost::Memcmp(const OST_VOID *a, const OST_VOID *b, OST_UINT32 n) {
    return std::memcmp(a, b, n);
}

OST_VOID *TestHost::Memcpy(OST_VOID *d, OST_UINT32 dsz, const OST_VOID *s, OST_UINT32 n) {
    // A broken constraint clears the whole destination, as memcpy_s does, so no old data passes
    // for a copy. A null source is a violation even when n is 0.
    if (d == nullptr || s == nullptr || n > dsz) {
        ++Get().m_violations;
        if (d != nullptr) {
            std::memset(d, 0, dsz);
        }
        return d;
    }
    std::memcpy(d, s, n);
    return d;
}

OST_INT32 TestHost::Memmove(OST_VOID *d, OST_UINT32 dsz, const OST_VOID *s, OST_UINT32 n) {
    // Unlike Memcpy, a violation leaves the destination as it was and is reported through the
    // result.
    if (d == nullptr || s == nullptr || n > dsz) {
        ++Get().m_violations;
        return EINVAL;
    }
    std::memmove(d, s, n);
    return 0;
}

/* ---- library control ---- */

OST_INT32 TestHost::DebugOut(OST_UINT32 infoId, OST_PRINT_LEVEL_E level, const OST_INT8 *fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    // Text past 8191 characters is cut, so CountLines and AllText see only the start of a longer
    // message.
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    Get().m_lines.push_back({infoId, static_cast<OST_UINT32>(level), buf});
    return 0;
}

OST_UINT32 TestHost::GetKey(OST_UINT32 block, OST_INT8 *buf, OST_UINT32 cap) {
    TestHost &h = Get();
    ++h.m_keyCalls;
    OST_UINT32 len = 0;
    auto it = h.m_keys.find(block);
    if (it != h.m_keys.end() && buf != nullptr) {
        // Copies as much as fits. A 16-character key with cap 16 fills the buffer without a
        // terminator; with cap 17 it gets one. An unknown block or a null buffer copies nothing
        // and leaves len at 0.
        len = static_cast<OST_UINT32>(it->second.size() < cap ? it->second.size() : cap);
        std::memcpy(buf, it->second.data(), len);
        if (len < cap) {
            buf[len] = '\0';
        }
    }
    // A forced result replaces only the returned value; the text has been copied already, so a
    // test can make the two disagree.
    return h.m_keyResult ? *h.m_keyResult : len;
}

OST_UINT32 TestHost::GetRandNumber(OST_UINT8 *buf, OST_UINT32 count) {
    TestHost &h = Get();
    // Counted before the failure test, so failing calls are included; those leave the buffer
    // untouched.
    ++h.m_randomCalls;
    if (h.m_randomFails || buf == nullptr) {
        return 1;
    }
    for (OST_UINT32 i = 0; i < count; ++i) {
        buf[i] = static_cast<OST_UINT8>(h.m_random());
    }
    return 0;
}

// Only static functions, so that their addresses fit the plain function pointers of the table.
struct HostCallbacks {
    static OST_INT32 Printf(const OST_INT8 *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vprintf(fmt, ap);
        va_end(ap);
        return n;
    }
    static OST_INT32 Sprintf(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const OST_INT32 n = TestHost::VSprintf(d, dsz, fmt, ap);
        va_end(ap);
        return n;
    }
    static OST_INT32 Sscanf(const OST_INT8 *text, const OST_INT8 *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsscanf(text, fmt, ap);
        va_end(ap);
        return n;
    }
    static OST_TIME_T Time(OST_TIME_T *t) {
        const OST_TIME_T now = std::time(nullptr);
        if (t != nullptr) {
            *t = now;
        }
        return now;
    }
    static OST_ULONG TmMillSecNow() {
        // The monotonic clock is not moved by changes to the system time, so differences stay
        // usable for timeouts. 12 s and 345678901 ns give 12000 + 345 = 12345.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<OST_ULONG>(ts.tv_sec) * 1000u +
               static_cast<OST_ULONG>(ts.tv_nsec) / 1000000u;
    }
    static OST_VOID TaskDelay(OST_ULONG ms) { usleep(static_cast<useconds_t>(ms * 1000)); }

    static OST_INT32 SocketStartup() { return 0; }
    static OST_VOID SocketCleanup() {}
    static OST_LONG TcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    // Returns 0 or an errno value. *out is written only on success; on the failure paths after
    // socket() the descriptor is closed here, so the caller has nothing to release.
    static OST_INT32 TcpConnect(OST_CONN_ADDR_S *local, OST_USHORT, OST_CONN_ADDR_S *remote,
                                OST_ULONG *out) {
        if (remote == nullptr || out == nullptr) {
            return EINVAL;
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return errno;
        }
        const uint32_t waitMs = TestHost::Get().m_recvWaitMs;
        // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
        // A wait of 0 means no timeout to the kernel, so recv would block without limit.
        timeval rcv{static_cast<time_t>(waitMs / 1000),
                    static_cast<suseconds_t>(waitMs % 1000 * 1000)};
        timeval snd{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv));
        // Has to be set before connect(), because on Linux the send timeout also limits how long
        // connect() waits.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd));
        if (local != nullptr) {
            sockaddr_in la{};
            la.sin_family = AF_INET;
            la.sin_port = htons(local->usPort);
            if (inet_pton(AF_INET, reinterpret_cast<const char *>(local->szIpAdress),
                          &la.sin_addr) != 1 ||
                bind(fd, reinterpret_cast<sockaddr *>(&la), sizeof(la)) != 0) {
                // inet_pton does not set errno for malformed text, so the fallback keeps the
                // result from being 0, which would mean success. The value is saved first because
                // close() may change errno.
                const int err = errno != 0 ? errno : EINVAL;
                close(fd);
                return err;
            }
        }
        sockaddr_in ra{};
        ra.sin_family = AF_INET;
        ra.sin_port = htons(remote->usPort);
        // Takes a dotted IPv4 address only; a host name has to go through GetIpAddr first.
        if (inet_pton(AF_INET, reinterpret_cast<const char *>(remote->szIpAdress), &ra.sin_addr) !=
            1) {
            close(fd);
            return EINVAL;
        }
        if (connect(fd, reinterpret_cast<sockaddr *>(&ra), sizeof(ra)) != 0) {
            const int err = errno;
            close(fd);
            return err;
        }
        *out = static_cast<OST_ULONG>(fd);
        ++TestHost::Get().m_connects;
        return 0;
    }
    static OST_INT32 TcpClose(OST_ULONG s) { return close(static_cast<int>(s)); }
    // Returns 0 only when all bytes were handed over. If send takes 600 of 1000 bytes, the next
    // round offers the remaining 400 from p + 600. After an error, part of the data may already
    // have gone out.
    static OST_INT32 TcpSend(OST_ULONG s, const OST_VOID *buf, OST_ULONG len) {
        const auto *p = static_cast<const char *>(buf);
        while (len > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; the default signal
            // would end the test process.
            const ssize_t n = send(static_cast<int>(s), p, len, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return errno != 0 ? errno : EIO;
            }
            p += n;
            len -= static_cast<OST_ULONG>(n);
        }
        return 0;
    }
    static OST_INT32 TcpRecv(OST_ULONG s, OST_VOID *buf, OST_ULONG cap) {
        ssize_t n;
        do {
            // A single successful recv may deliver fewer bytes than cap, so callers have to loop.
            // Only an interruption by a signal is retried here.
            n = recv(static_cast<int>(s), buf, cap, 0);
        } while (n < 0 && errno == EINTR);
        // An expired SO_RCVTIMEO appears as EAGAIN, and errno counts only when n is negative. A
        // result of 0 is the peer's orderly end, except when no bytes were asked for, hence the
        // test of cap.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ++TestHost::Get().m_recvTimeouts;
        } else if (n == 0 && cap > 0) {
            ++TestHost::Get().m_recvEnds;
        }
        return static_cast<OST_INT32>(n);
    }

    static OST_FILE *FileOpen(const OST_INT8 *path, const OST_INT8 *mode) {
        return std::fopen(path, mode);
    }
    static OST_LONG FileClose(OST_FILE *f) { return std::fclose(static_cast<FILE *>(f)); }
    static OST_LONG FileRead(OST_VOID *buf, OST_SIZE_T size, OST_SIZE_T count, OST_FILE *f) {
        auto *fp = static_cast<FILE *>(f);
        const size_t n = std::fread(buf, size, count, fp);
        // The result is in bytes of whole items: with 10 bytes left, size 4 and count 5, fread
        // returns 2 and this gives 8, although all 10 were consumed. The error flag stays set on
        // the stream, so later calls return -1 too until it is cleared.
        return std::ferror(fp) ? -1 : static_cast<OST_LONG>(n * size);
    }
    static OST_LONG FileWrite(const OST_VOID *buf, OST_SIZE_T size, OST_SIZE_T count, OST_FILE *f) {
        auto *fp = static_cast<FILE *>(f);
        // Success may only mean that the data reached the stdio buffer; a full disk can first show
        // up in FileSeek or FileClose, so their results matter as well.
        const size_t n = std::fwrite(buf, size, count, fp);
        return std::ferror(fp) ? -1 : static_cast<OST_LONG>(n * size);
    }
    static OST_LONG FileSeek(OST_FILE *f, OST_LONG off, OST_INT32 origin) {
        return fseeko(static_cast<FILE *>(f), off, origin);
    }
    static OST_LONG FileTell(OST_FILE *f) { return ftello(static_cast<FILE *>(f)); }
    // True only after a read has run into the end, not merely when the position is there.
    static OST_LONG FileEof(OST_FILE *f) { return std::feof(static_cast<FILE *>(f)); }
    // remove() also deletes an empty directory, not just files.
    static OST_LONG FileDelete(const OST_INT8 *path) { return std::remove(path); }
    static OST_LONG FileLength(const OST_INT8 *path) {
        struct stat st {};
        return stat(path, &st) == 0 ? static_cast<OST_LONG>(st.st_size) : -1;
    }
    static OST_BOOL FileExist(const OST_INT8 *path) {
        struct stat st {};
        // stat() follows symbolic links, so a link to a regular file counts as existing and a
        // dangling link does not.
        return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    static OST_BOOL DirExist(const OST_INT8 *path) {
        struct stat st {};
        return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
    }

    static OST_INT8 *StrCpy(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *s) {
        // The largest n switches the count limit off, leaving dsz as the only bound.
        return StrNCpy(d, dsz, s, 0xFFFFFFFFu);
    }
    static OST_INT8 *StrNCpy(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *s, OST_UINT32 n) {
        if (d == nullptr || s == nullptr || dsz == 0) {
            ++TestHost::Get().m_violations;
            return d;
        }
        const size_t len = strnlen(s, n);
        // The terminator needs a byte too: with dsz 4, "abc" fits and "abcd" is a violation that
        // leaves an empty string. The limit n applies first, so "abcdef" with n = 3 is stored as
        // "abc". Unlike strncpy, the rest of the buffer is not padded.
        if (len >= dsz) {
            ++TestHost::Get().m_violations;
            d[0] = '\0';
            return d;
        }
        std::memcpy(d, s, len);
        d[len] = '\0';
        return d;
    }
    static OST_UINT32 StrLen(const OST_INT8 *s) {
        return s == nullptr ? 0 : static_cast<OST_UINT32>(std::strlen(s));
    }
    static OST_INT8 *StrCat(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *s) {
        return StrNCat(d, dsz, s, 0xFFFFFFFFu);
    }
    static OST_INT8 *StrNCat(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *s, OST_UINT32 n) {
        if (d == nullptr || s == nullptr || dsz == 0) {
            ++TestHost::Get().m_violations;
            return d;
        }
        const size_t have = strnlen(d, dsz);
        const size_t add = strnlen(s, n);
        // have equals dsz when d has no terminator within its size. With "ab" in 6 bytes, adding 3
        // characters makes 5 and fits; adding 4 makes 6, leaves no room for the terminator, and
        // empties d.
        if (have == dsz || have + add >= dsz) {
            ++TestHost::Get().m_violations;
            d[0] = '\0';
            return d;
        }
        std::memcpy(d + have, s, add);
        d[have + add] = '\0';
        return d;
    }
    static OST_INT32 StrCmp(const OST_INT8 *a, const OST_INT8 *b) { return std::strcmp(a, b); }
    static OST_INT32 StrICmp(const OST_INT8 *a, const OST_INT8 *b) { return strcasecmp(a, b); }
    static OST_INT32 StrNCmp(const OST_INT8 *a, const OST_INT8 *b, OST_UINT32 n) {
        return std::strncmp(a, b, n);
    }

    static OST_INT32 GetIpAddr(OST_UINT32, const OST_INT8 *host, OST_INT8 *out, OST_UINT32 cap) {
        if (host == nullptr || out == nullptr || cap < INET_ADDRSTRLEN) {
            return EINVAL;
        }
        addrinfo hints{};
        // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. A host
        // with only IPv6 addresses gives ENOENT, and of several results the first is used.
        hints.ai_family = AF_INET;
        addrinfo *res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
            return ENOENT;
        }
        const auto *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
        inet_ntop(AF_INET, &sin->sin_addr, out, cap);
        freeaddrinfo(res);
        return 0;
    }
    static OST_VOID SendProgress(OST_UINT32 id, OST_UINT32 status, OST_UINT32 size, OST_UINT32 pos,
                                 OST_UINT32 span) {
        TestHost::Get().m_progress.push_back({id, status, size, pos, span});
    }
    static OST_INT32 PauseCmdSet(OST_UINT32) {
        TestHost &h = TestHost::Get();
        ++h.m_pauseCalls;
        // The condition is asked only while no pause is set and sees the current call already
        // counted. Once it is true, m_pause stays 1 and later calls report the pause without
        // asking again.
        if (h.m_pause == 0 && h.m_pauseWhen && h.m_pauseWhen(h)) {
            h.m_pause = 1;
        }
        return h.m_pause;
    }
    // Device and inode together identify a file, so two paths to the same file give equal pairs.
    // Neither is written on failure.
    static OST_INT32 FileId(const OST_INT8 *path, OST_UINT64 *device, OST_UINT64 *inode) {
        struct stat st {};
        if (path == nullptr || stat(path, &st) != 0) {
            return errno != 0 ? errno : EINVAL;
        }
        *device = static_cast<OST_UINT64>(st.st_dev);
        *inode = static_cast<OST_UINT64>(st.st_ino);
        return 0;
    }
    static OST_INT32 FreeSpace(const OST_INT8 *path, OST_UINT64 *out) {
        const TestHost &h = TestHost::Get();
        // A value set by the test wins before the path is looked at, so it holds for any path,
        // even null.
        if (h.m_freeSpace) {
            *out = *h.m_freeSpace;
            return 0;
        }
        // f_bavail counts blocks open to unprivileged users in units of f_frsize: 1000 blocks of
        // 4096 give 4096000 bytes. Widening before the product avoids overflow where the block
        // type is narrower.
        struct statvfs vfs {};
        if (path == nullptr || statvfs(path, &vfs) != 0) {
            return errno != 0 ? errno : EINVAL;
        }
        *out = static_cast<OST_UINT64>(vfs.f_bavail) * vfs.f_frsize;
        return 0;
    }
};

OST_BASECALLBACK_S TestHost::Table() {
    using H = HostCallbacks;
    // Designated initialisers must follow the order in which the struct declares its members. The
    // secure-socket members are null, so a FaultLayer table with secure sockets needs an inner
    // table that sets them.
    OST_BASECALLBACK_S t = {
        .BaseFunc_Malloc = TestHost::Malloc,
        .BaseFunc_Free = TestHost::Free,
        .BaseFunc_Memset = TestHost::Memset,
        .BaseFunc_Memcmp = TestHost::Memcmp,
        .BaseFunc_Memcpy = TestHost::Memcpy,
        .BaseFunc_Memmove = TestHost::Memmove,
        .BaseFunc_Printf = H::Printf,
        .BaseFunc_Sprintf = H::Sprintf,
        .BaseFunc_Sscanf = H::Sscanf,
        .BaseFunc_Time = H::Time,
        .BaseFunc_TmMillSecNow = H::TmMillSecNow,
        .BaseFunc_TaskDelay = H::TaskDelay,
        .BaseFunc_SocketStartup = H::SocketStartup,
        .BaseFunc_SocketCleanup = H::SocketCleanup,
        .BaseFunc_TcpSocket = H::TcpSocket,
        .BaseFunc_TcpConnect = H::TcpConnect,
        .BaseFunc_TcpClose = H::TcpClose,
        .BaseFunc_TcpSend = H::TcpSend,
        .BaseFunc_TcpRecv = H::TcpRecv,
        .BaseFunc_FileOpen = H::FileOpen,
        .BaseFunc_FileClose = H::FileClose,
        .BaseFunc_FileRead = H::FileRead,
        .BaseFunc_FileWrite = H::FileWrite,
        .BaseFunc_FileSeek = H::FileSeek,
        .BaseFunc_FileTell = H::FileTell,
        .BaseFunc_FileEof = H::FileEof,
        .BaseFunc_FileDelete = H::FileDelete,
        .BaseFunc_FileLength = H::FileLength,
        .BaseFunc_FileExist = H::FileExist,
        .BaseFunc_DirExist = H::DirExist,
        .BaseFunc_SSLConnect = nullptr,
        .BaseFunc_SSLClean = nullptr,
        .BaseFunc_SSLSend = nullptr,
        .BaseFunc_SSLRecv = nullptr,
        .BaseFunc_StrCpy = H::StrCpy,
        .BaseFunc_StrNCpy = H::StrNCpy,
        .BaseFunc_StrLen = H::StrLen,
        .BaseFunc_StrCat = H::StrCat,
        .BaseFunc_StrNCat = H::StrNCat,
        .BaseFunc_StrCmp = H::StrCmp,
        .BaseFunc_StrICmp = H::StrICmp,
        .BaseFunc_StrNCmp = H::StrNCmp,
        .BaseFunc_GetIpAddr = H::GetIpAddr,
        .BaseFunc_DebugOut = TestHost::DebugOut,
        .BaseFunc_SendProgress = H::SendProgress,
        .BaseFunc_PauseCmdSet = H::PauseCmdSet,
        .BaseFunc_GetKey = TestHost::GetKey,
        .BaseFunc_GetRandNumber = TestHost::GetRandNumber,
    };
    return t;
}

OST_INT32 TestHost::VSprintf(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *fmt, va_list ap) {
    if (d == nullptr || dsz == 0) {
        ++Get().m_violations;
        return -1;
    }
    const int n = std::vsnprintf(d, dsz, fmt, ap);
    // vsnprintf returns the length the full text needs, so n >= dsz means it was cut. With dsz 4,
    // "abc" gives 3 and is kept; "abcd" gives 4, counts as a violation and leaves an empty string
    // instead of a truncated one.
    if (n < 0 || static_cast<OST_UINT32>(n) >= dsz) {
        ++Get().m_violations;
        d[0] = '\0';
        return -1;
    }
    return n;
}

// HostCallbacks is defined only here, so this is how other code gets the function, for example to
// pass it to FaultLayer::SetInner.
PF_REGISTER_FREESPACE_FUNC TestHost::FreeSpaceFunc() {
    return HostCallbacks::FreeSpace;
}

OST_INT32 RegisterTestHost() {
    OST_BASECALLBACK_S table = TestHost::Table();
    // Only the result for the table is returned; those of the two optional functions are dropped.
    // FaultLayer::RegisterFreeSpace has to run after this, or free-space queries would bypass the
    // layer.
    const OST_INT32 result = MarvokAdaptReg(&table);
    (void)MarvokRegisterFreeSpaceFunc(HostCallbacks::FreeSpace);
    (void)MarvokRegisterFileIdFunc(HostCallbacks::FileId);
    return result;
}

}  // namespace sdbtest
