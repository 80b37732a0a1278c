/*
 * Builds a callback table whose entries pass through the single FaultLayer object before they
 * reach the inner table. A member that can fail asks Hit whether this call is the armed one; if so
 * its row's failure answers, otherwise the inner member runs and its result may update the block
 * or socket account. SetInner has to come before the library makes calls, and ResetCounts before
 * Arm, because it disarms. The counters and the block set take no lock, so calls are expected from
 * one thread at a time.
 */
#include "sdb_fault_layer.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "sdb_test_host.h"

namespace sdbtest {

namespace {

using Table = OST_BASECALLBACK_S;
using sdbtest::TestHost;

FaultLayer &Layer() {
    return FaultLayer::Get();
}
// Looked up on each call rather than stored in the wrappers, so SetInner redirects a table that is
// already registered.
const Table &Inner() {
    return FaultLayer::Get().Inner();
}

/* Member numbers: the order of kRows below. */
enum : size_t {
    kMalloc,
    kSprintf,
    kSscanf,
    kSocketStartup,
    kTcpSocket,
    kTcpConnect,
    kTcpClose,
    kTcpSend,
    kTcpRecv,
    kSSLConnect,
    kSSLSend,
    kSSLRecv,
    kFileOpen,
    kFileClose,
    kFileRead,
    kFileWrite,
    kFileWriteShort,
    kFileSeek,
    kFileTell,
    kFileDelete,
    kFileLength,
    kFileExist,
    kDirExist,
    kGetIpAddr,
    kGetKey,
    kGetRandNumber,
    kFreeSpace,
    kMemberCount
};
// Hit indexes m_calls by these numbers without a range check, so a new member that exceeds the
// array must raise kMaxMembers too.
static_assert(kMemberCount <= FaultLayer::kMaxMembers);

/* What a successful call leaves for the layer's own accounts. */
template <auto Field>
struct Observe {
    template <typename R, typename... A>
    static void After(const R &, A...) {}
};
// Faulty runs this only when the call was not made to fail, so an injected null never reaches the
// account; a genuine null from the inner table is dropped by Allocated.
template <>
struct Observe<&Table::BaseFunc_Malloc> {
    static void After(OST_VOID *p, OST_UINT32) { Layer().Allocated(p); }
};
template <>
struct Observe<&Table::BaseFunc_SocketStartup> {
    static void After(OST_INT32 r) {
        if (r == 0) {
            Layer().SocketStarted();
        }
    }
};

template <size_t Member, auto Field, auto Fail>
struct Faulty;
// Matching on the type of Field deduces R and A, so Call gets exactly the signature the table
// field needs. A variadic member such as Sprintf does not match this pattern and needs a
// handwritten wrapper.
template <size_t Member, typename R, typename... A, R (*Table::*Field)(A...), auto Fail>
struct Faulty<Member, Field, Fail> {
    static R Call(A... a) {
        // On a hit the inner member is not reached unless Fail calls it itself, as the rows for
        // TcpClose and FileClose do.
        if (Layer().Hit(Member)) {
            return Fail(a...);
        }
        R r = (Inner().*Field)(a...);
        Observe<Field>::After(r, a...);
        return r;
    }
};

template <auto Field>
struct Pass;
// For members without a row: no count is kept and no fault can be armed. Returning the call
// expression directly also works when R is void, which the local result in Faulty would not allow.
template <typename R, typename... A, R (*Table::*Field)(A...)>
struct Pass<Field> {
    static R Call(A... a) { return (Inner().*Field)(a...); }
    static void Install(Table *t) { t->*Field = Call; }
};

template <size_t Member, auto Field, auto Fail>
void Install(Table *t) {
    t->*Field = Faulty<Member, Field, Fail>::Call;
}

struct Row {
    size_t member;
    FaultMember info;
    void (*install)(Table *);
};

/* Sprintf and Sscanf are variadic: their rows fail through these. */
OST_INT32 LayerSprintf(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *fmt, ...) {
    if (Layer().Hit(kSprintf)) {
        // The same state VSprintf leaves after an overflow: an empty string when there is room for
        // one, so no stale text is read after the failure.
        if (d != nullptr && dsz != 0) {
            d[0] = '\0';
        }
        return -1;
    }
    va_list ap;
    va_start(ap, fmt);
    const OST_INT32 n = TestHost::VSprintf(d, dsz, fmt, ap);
    va_end(ap);
    return n;
}

OST_INT32 LayerSscanf(const OST_INT8 *text, const OST_INT8 *fmt, ...) {
    if (Layer().Hit(kSscanf)) {
        // What sscanf itself returns when the input ends before the first conversion; the output
        // arguments keep their old values.
        return EOF;
    }
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsscanf(text, fmt, ap);
    va_end(ap);
    return n;
}

OST_INT32 LayerPrintf(const OST_INT8 *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vprintf(fmt, ap);
    va_end(ap);
    return n;
}

OST_INT32 LayerDebugOut(OST_UINT32 id, OST_PRINT_LEVEL_E level, const OST_INT8 *fmt, ...) {
    char line[8192];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" because it may contain percent signs: "50% done" used as
    // a format would be parsed again, with no arguments behind it. Text beyond 8191 characters has
    // been cut by then.
    return Inner().BaseFunc_DebugOut(id, level, "%s", line);
}

/* FileWrite has two rows: an error, and a short write. */
OST_LONG LayerFileWrite(const OST_VOID *buf, OST_SIZE_T size, OST_SIZE_T count, OST_FILE *f) {
    // Both counters advance on every write, before either result is used, so index n means the
    // same write in both rows.
    const bool fail = Layer().Hit(kFileWrite);
    const bool cut = Layer().Hit(kFileWriteShort);
    if (fail) {
        return -1;
    }
    const OST_SIZE_T bytes = size * count;
    // A write of 4 * 10 = 40 bytes becomes 20 items of size 1, and the inner table returns 20. A
    // write of 0 or 1 bytes has no smaller part to keep, so it goes through whole although Fired()
    // is then true.
    if (cut && bytes >= 2) {
        return Inner().BaseFunc_FileWrite(buf, 1, bytes / 2, f); /* the result counts bytes */
    }
    return Inner().BaseFunc_FileWrite(buf, size, count, f);
}

OST_INT32 LayerFreeSpace(const OST_INT8 *path, OST_UINT64 *freeBytes) {
    if (Layer().Hit(kFreeSpace)) {
        return EIO;
    }
    // Both an injected fault and an absent inner function give a nonzero result and leave
    // *freeBytes untouched; EIO and EINVAL tell them apart.
    const PF_REGISTER_FREESPACE_FUNC inner = Layer().InnerFreeSpace();
    return inner == nullptr ? EINVAL : inner(path, freeBytes);
}

OST_VOID LayerFree(OST_VOID *p) {
    // Done before the inner free, because the value of a pointer may no longer be used once its
    // block is gone.
    Layer().Released(p);
    Inner().BaseFunc_Free(p);
}

OST_VOID LayerSocketCleanup() {
    // Counted without a condition, so a cleanup with no matching successful start-up drives
    // SocketLayers() below zero.
    Layer().SocketStopped();
    Inner().BaseFunc_SocketCleanup();
}

// Used by rows whose wrapper Table() assigns by hand, and by FreeSpace, which has no field in the
// table.
void InstallNothing(Table *) {}

/* One row per member that can fail, and how it fails. Members that cannot
 * report a failure (Free, Memset, Memcmp, Time, TaskDelay, SocketCleanup,
 * StrLen, the comparisons, DebugOut, SendProgress, SSLClean) are not here,
 * nor are the bounded copies (Memcpy, Memmove, StrCpy, StrNCpy, StrCat,
 * StrNCat): those fail only when their constraints are broken, which the
 * test host counts as a violation instead. PauseCmdSet asks for a pause
 * rather than failing. A close that fails still releases its descriptor or
 * stream, as close(2) and fclose(3) do. */
const Row kRows[] = {
    {kMalloc,
     {"BaseFunc_Malloc", "returns null", true},
     Install<kMalloc, &Table::BaseFunc_Malloc, [](OST_UINT32) -> OST_VOID * { return nullptr; }>},
    {kSprintf, {"BaseFunc_Sprintf", "empties the destination, returns -1", true}, InstallNothing},
    {kSscanf, {"BaseFunc_Sscanf", "converts nothing, returns EOF", true}, InstallNothing},
    {kSocketStartup,
     {"BaseFunc_SocketStartup", "returns -1", true},
     Install<kSocketStartup, &Table::BaseFunc_SocketStartup, []() -> OST_INT32 { return -1; }>},
    {kTcpSocket,
     {"BaseFunc_TcpSocket", "returns -1", true},
     Install<kTcpSocket, &Table::BaseFunc_TcpSocket, []() -> OST_LONG { return -1; }>},
    {kTcpConnect,
     {"BaseFunc_TcpConnect", "returns ECONNREFUSED, no socket", true},
     Install<kTcpConnect, &Table::BaseFunc_TcpConnect,
             [](OST_CONN_ADDR_S *, OST_USHORT, OST_CONN_ADDR_S *, OST_ULONG *) -> OST_INT32 {
                 // The out parameter for the socket is not written, so a caller may not read or
                 // close it after this result.
                 return ECONNREFUSED;
             }>},
    {kTcpClose,
     {"BaseFunc_TcpClose", "closes, then returns EIO", true},
     Install<kTcpClose, &Table::BaseFunc_TcpClose,
             [](OST_ULONG s) -> OST_INT32 {
                 (void)Inner().BaseFunc_TcpClose(s);
                 // The descriptor is already gone, so a caller that closes again after this error
                 // could hit a number that has been reused since.
                 return EIO;
             }>},
    {kTcpSend,
     {"BaseFunc_TcpSend", "sends nothing, returns EPIPE", true},
     Install<kTcpSend, &Table::BaseFunc_TcpSend,
             [](OST_ULONG, const OST_VOID *, OST_ULONG) -> OST_INT32 { return EPIPE; }>},
    {kTcpRecv,
     {"BaseFunc_TcpRecv", "receives nothing, returns -1", false},
     Install<kTcpRecv, &Table::BaseFunc_TcpRecv,
             [](OST_ULONG, OST_VOID *, OST_ULONG) -> OST_INT32 { return -1; }>},
    {kSSLConnect,
     {"BaseFunc_SSLConnect", "returns -1, no handle", true},
     Install<kSSLConnect, &Table::BaseFunc_SSLConnect,
             [](OST_INT32, OST_HSSL *) -> OST_INT32 { return -1; }>},
    {kSSLSend,
     {"BaseFunc_SSLSend", "sends nothing, returns -1", true},
     Install<kSSLSend, &Table::BaseFunc_SSLSend,
             [](OST_HSSL, const OST_VOID *, OST_ULONG) -> OST_INT32 { return -1; }>},
    {kSSLRecv,
     {"BaseFunc_SSLRecv", "receives nothing, returns -1", false},
     Install<kSSLRecv, &Table::BaseFunc_SSLRecv,
             [](OST_HSSL, OST_VOID *, OST_ULONG) -> OST_INT32 { return -1; }>},
    {kFileOpen,
     {"BaseFunc_FileOpen", "returns a null stream", true},
     Install<kFileOpen, &Table::BaseFunc_FileOpen,
             [](const OST_INT8 *, const OST_INT8 *) -> OST_FILE * { return nullptr; }>},
    {kFileClose,
     {"BaseFunc_FileClose", "closes, then returns -1", true},
     Install<kFileClose, &Table::BaseFunc_FileClose,
             [](OST_FILE *f) -> OST_LONG {
                 (void)Inner().BaseFunc_FileClose(f);
                 // The inner close has ended the stream, so f must not be used again despite the
                 // error.
                 return -1;
             }>},
    {kFileRead,
     {"BaseFunc_FileRead", "reads nothing, returns -1", false},
     Install<kFileRead, &Table::BaseFunc_FileRead,
             [](OST_VOID *, OST_SIZE_T, OST_SIZE_T, OST_FILE *) -> OST_LONG { return -1; }>},
    {kFileWrite, {"BaseFunc_FileWrite", "writes nothing, returns -1", false}, InstallNothing},
    {kFileWriteShort,
     {"BaseFunc_FileWrite (short)", "writes half, returns that count, as on a full disk", false},
     InstallNothing},
    {kFileSeek,
     {"BaseFunc_FileSeek", "does not move, returns -1", true},
     Install<kFileSeek, &Table::BaseFunc_FileSeek,
             [](OST_FILE *, OST_LONG, OST_INT32) -> OST_LONG { return -1; }>},
    {kFileTell,
     {"BaseFunc_FileTell", "returns -1", true},
     Install<kFileTell, &Table::BaseFunc_FileTell, [](OST_FILE *) -> OST_LONG { return -1; }>},
    {kFileDelete,
     {"BaseFunc_FileDelete", "keeps the file, returns -1", true},
     Install<kFileDelete, &Table::BaseFunc_FileDelete,
             [](const OST_INT8 *) -> OST_LONG { return -1; }>},
    {kFileLength,
     {"BaseFunc_FileLength", "returns -1", true},
     Install<kFileLength, &Table::BaseFunc_FileLength,
             [](const OST_INT8 *) -> OST_LONG { return -1; }>},
    {kFileExist,
     {"BaseFunc_FileExist", "returns FALSE (cannot be looked at)", true},
     Install<kFileExist, &Table::BaseFunc_FileExist,
             [](const OST_INT8 *) -> OST_BOOL { return OST_FALSE; }>},
    {kDirExist,
     {"BaseFunc_DirExist", "returns FALSE (cannot be looked at)", true},
     Install<kDirExist, &Table::BaseFunc_DirExist,
             [](const OST_INT8 *) -> OST_BOOL { return OST_FALSE; }>},
    {kGetIpAddr,
     {"BaseFunc_GetIpAddr", "returns 1, out text untouched", true},
     Install<kGetIpAddr, &Table::BaseFunc_GetIpAddr,
             [](OST_UINT32, const OST_INT8 *, OST_INT8 *, OST_UINT32) -> OST_INT32 { return 1; }>},
    {kGetKey,
     {"BaseFunc_GetKey", "returns 0, no text", true},
     Install<kGetKey, &Table::BaseFunc_GetKey,
             [](OST_UINT32, OST_INT8 *, OST_UINT32) -> OST_UINT32 { return 0; }>},
    {kGetRandNumber,
     {"BaseFunc_GetRandNumber", "returns 1, buffer untouched", true},
     Install<kGetRandNumber, &Table::BaseFunc_GetRandNumber,
             [](OST_UINT8 *, OST_UINT32) -> OST_UINT32 { return 1; }>},
    {kFreeSpace, {"FreeSpace", "returns EIO, free space unknown", true}, InstallNothing},
};
// Checks the number of rows only. Their order must be kept equal to the enum by hand, because Find
// returns a row position that Arm and Hit then use as a member number.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kMemberCount);

constexpr auto kMembers = [] {
    std::array<FaultMember, kMemberCount> m{};
    for (size_t i = 0; i < kMemberCount; ++i) {
        m[i] = kRows[i].info;
    }
    return m;
}();

}  // namespace

FaultLayer &FaultLayer::Get() {
    static FaultLayer layer;
    return layer;
}

// The array behind the span has static storage, so the span stays valid, and position i is the
// member number to pass to Arm and Calls.
std::span<const FaultMember> FaultLayer::Members() {
    return kMembers;
}

std::optional<size_t> FaultLayer::Find(std::string_view name) {
    for (size_t i = 0; i < kMemberCount; ++i) {
        // The whole name has to match, case included: the short write is found only as
        // "BaseFunc_FileWrite (short)", and the free-space function has no "BaseFunc_" prefix.
        if (name == kMembers[i].name) {
            return i;
        }
    }
    return std::nullopt;
}

// Wrappers are set whether or not the inner table has the member, and they call it without a null
// test, so the inner table must provide each forwarded member the library uses.
OST_BASECALLBACK_S FaultLayer::Table(bool withSecureSockets) {
    OST_BASECALLBACK_S t{};
#define SDB_FAULT_PASS(NAME) Pass<&OST_BASECALLBACK_S::BaseFunc_##NAME>::Install(&t);
    SDB_FAULT_PASS(Memset)
    SDB_FAULT_PASS(Memcmp)
    SDB_FAULT_PASS(Memcpy)
    SDB_FAULT_PASS(Memmove)
    SDB_FAULT_PASS(FileEof)
    SDB_FAULT_PASS(Time)
    SDB_FAULT_PASS(TmMillSecNow)
    SDB_FAULT_PASS(TaskDelay)
    SDB_FAULT_PASS(StrCpy)
    SDB_FAULT_PASS(StrNCpy)
    SDB_FAULT_PASS(StrLen)
    SDB_FAULT_PASS(StrCat)
    SDB_FAULT_PASS(StrNCat)
    SDB_FAULT_PASS(StrCmp)
    SDB_FAULT_PASS(StrICmp)
    SDB_FAULT_PASS(StrNCmp)
    SDB_FAULT_PASS(SendProgress)
    SDB_FAULT_PASS(PauseCmdSet)
    SDB_FAULT_PASS(SSLClean)
#undef SDB_FAULT_PASS
    t.BaseFunc_Free = LayerFree;
    t.BaseFunc_SocketCleanup = LayerSocketCleanup;
    t.BaseFunc_Printf = LayerPrintf;
    t.BaseFunc_Sprintf = LayerSprintf;
    t.BaseFunc_Sscanf = LayerSscanf;
    t.BaseFunc_DebugOut = LayerDebugOut;
    t.BaseFunc_FileWrite = LayerFileWrite;
    // Runs after the assignments above; rows with InstallNothing leave those wrappers in place,
    // while the others set their own field.
    for (const Row &row : kRows) {
        row.install(&t);
    }
    // Has to follow the loop, whose rows would otherwise set three of these four members again.
    if (!withSecureSockets) {
        t.BaseFunc_SSLConnect = nullptr;
        t.BaseFunc_SSLClean = nullptr;
        t.BaseFunc_SSLSend = nullptr;
        t.BaseFunc_SSLRecv = nullptr;
    }
    return t;
}

OST_INT32 FaultLayer::Register(bool withSecureSockets) {
    OST_BASECALLBACK_S t = Table(withSecureSockets);
    return MarvokAdaptReg(&t);
}

void FaultLayer::RegisterFreeSpace() {
    (void)MarvokRegisterFreeSpaceFunc(LayerFreeSpace);
}

// The live blocks and the socket balance are kept, since a block allocated before the reset may be
// released after it. A leak check over one run should therefore compare with the value at its
// start.
void FaultLayer::ResetCounts() {
    for (uint64_t &c : m_calls) {
        c = 0;
    }
    m_armed.reset();
    m_fired = false;
}

// The index counts from the last ResetCounts, not from here. After 5 calls of a member, index 5 is
// its next call, and an index below 5 will not fire.
void FaultLayer::Arm(size_t member, uint64_t index) {
    m_armed = Armed{member, index};
    m_fired = false;
}

bool FaultLayer::Hit(size_t member) {
    // Takes the old value, then counts, so the first call has index 0. With index 2 armed, calls 0
    // and 1 pass, the third fails, and call 3 passes again because the count has moved on; no
    // disarming is needed.
    const uint64_t index = m_calls[member]++;
    if (m_armed && m_armed->member == member && m_armed->index == index) {
        m_fired = true;
        return true;
    }
    return false;
}

void FaultLayer::Allocated(const void *p) {
    if (p != nullptr) {
        m_live.insert(p);
    }
}

void FaultLayer::Released(const void *p) {
    // Erasing a pointer that is not in the set does nothing, so null and blocks allocated
    // elsewhere need no test.
    m_live.erase(p);
}

}  // namespace sdbtest
