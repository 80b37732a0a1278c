/*
 * The test host: a complete OST_BASECALLBACK_S implemented on the C library.
 *
 * It records every BaseFunc_DebugOut line (information id, level, text) and
 * every progress call, so tests assert on the library's own texts. Key texts,
 * the random source's seed, the pause answer and allocation failures are set
 * per test; Reset() returns to the defaults. Bounded copies that would break
 * their Annex K constraints are counted as violations instead of performed,
 * so a test can show the library never asked for one.
 *
 * Registration is once per process (each GoogleTest case runs in a process of
 * its own under ctest), so RegisterTestHost() is idempotent.
 */
#ifndef SDB_TEST_HOST_H
#define SDB_TEST_HOST_H

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sdbupdate.h"

namespace sdbtest {

struct LogLine {
    OST_UINT32 infoId;
    OST_UINT32 level;
    std::string text;
};

struct ProgressCall {
    OST_UINT32 infoId;
    OST_UINT32 status;
    OST_UINT32 fileSize;
    OST_UINT32 filePos;
    OST_UINT32 timeSpan;
};

class TestHost {
  public:
    static TestHost &Get();
    /* The full table: every member set except the four secure-socket ones. */
    static OST_BASECALLBACK_S Table();

    void Reset();

    /* ---- what the library did ---- */
    const std::vector<LogLine> &Lines() const { return m_lines; }
    /* Lines containing text, optionally only those at a level. */
    size_t CountLines(std::string_view text, std::optional<OST_UINT32> level = {}) const;
    bool HasLine(std::string_view text, std::optional<OST_UINT32> level = {}) const {
        return CountLines(text, level) != 0;
    }
    std::string AllText() const;
    void ClearLines() { m_lines.clear(); }
    const std::vector<ProgressCall> &Progress() const { return m_progress; }
    /* Bounded copies or fills that broke their constraints. */
    uint64_t Violations() const { return m_violations; }
    uint64_t LiveAllocations() const { return m_live.size(); }
    /* Blocks released while still holding a non-zero byte. */
    uint64_t DirtyFrees() const { return m_dirtyFrees; }
    uint64_t MallocCalls() const { return m_mallocCalls; }
    uint64_t RandomCalls() const { return m_randomCalls; }
    uint64_t KeyCalls() const { return m_keyCalls; }
    /* Connections opened, and receives that ended because the wait ran out. */
    uint64_t Connects() const { return m_connects; }
    uint64_t ReceiveTimeouts() const { return m_recvTimeouts; }
    /* Receives that found the peer's end of the stream. */
    uint64_t ReceiveEnds() const { return m_recvEnds; }

    /* ---- how the host answers ---- */
    /* Base64 text served for key block 0, 1 or 2 (none: GetKey returns 0). */
    void SetKeyText(OST_UINT32 block, std::string text) { m_keys[block] = std::move(text); }
    /* Forces GetKey's result (after copying what fits). */
    void SetKeyResult(std::optional<OST_UINT32> result) { m_keyResult = result; }
    void SetRandomSeed(uint64_t seed) { m_random.seed(seed); }
    /* GetRandNumber returns non-zero and leaves the buffer untouched. */
    void SetRandomFails(bool fails) { m_randomFails = fails; }
    /* The n-th allocation from now fails (0: the next one); -1 never. */
    void FailMallocAt(int64_t n) { m_failMallocAt = n; }
    void SetPauseAnswer(OST_INT32 answer) { m_pause = answer; }
    /* PauseCmdSet answers 1 from the first call at which `when` holds (it
     * sees the call already counted), so a test can pause a download at a
     * chosen point: after so many polls, after a stream ended, ... */
    void SetPauseWhen(std::function<bool(const TestHost &)> when) { m_pauseWhen = std::move(when); }
    uint64_t PauseCalls() const { return m_pauseCalls; }
    /* How long one receive may wait on sockets connected from now on
     * (default 10 s), so tests of silent peers need not wait long. */
    void SetReceiveWaitMs(uint32_t ms) { m_recvWaitMs = ms; }
    /* Free bytes the free-space callback reports; none: the file system's own. */
    void SetFreeSpace(std::optional<uint64_t> bytes) { m_freeSpace = bytes; }

    /* ---- the callbacks, for tables built by hand ---- */
    static OST_VOID *Malloc(OST_UINT32 ulSize);
    static OST_VOID Free(OST_VOID *p);
    static OST_VOID *Memset(OST_VOID *d, OST_UINT32 dsz, OST_INT32 v, OST_UINT32 n);
    static OST_INT32 Memcmp(const OST_VOID *a, const OST_VOID *b, OST_UINT32 n);
    static OST_VOID *Memcpy(OST_VOID *d, OST_UINT32 dsz, const OST_VOID *s, OST_UINT32 n);
    static OST_INT32 Memmove(OST_VOID *d, OST_UINT32 dsz, const OST_VOID *s, OST_UINT32 n);
    static OST_INT32 DebugOut(OST_UINT32 infoId, OST_PRINT_LEVEL_E level, const OST_INT8 *fmt, ...)
        __attribute__((format(printf, 3, 4)));
    static OST_UINT32 GetKey(OST_UINT32 block, OST_INT8 *buf, OST_UINT32 cap);
    static OST_UINT32 GetRandNumber(OST_UINT8 *buf, OST_UINT32 count);
    /* BaseFunc_Sprintf on a va_list: output that does not fit is a
     * violation, empties the destination and gives -1. */
    static OST_INT32 VSprintf(OST_INT8 *d, OST_UINT32 dsz, const OST_INT8 *fmt, va_list ap);
    /* The free-space function RegisterTestHost() registers beside the table. */
    static PF_REGISTER_FREESPACE_FUNC FreeSpaceFunc();

  private:
    TestHost() { Reset(); }

    std::vector<LogLine> m_lines;
    std::vector<ProgressCall> m_progress;
    std::map<OST_UINT32, std::string> m_keys;
    std::optional<OST_UINT32> m_keyResult;
    std::mt19937_64 m_random;
    bool m_randomFails = false;
    int64_t m_failMallocAt = -1;
    OST_INT32 m_pause = 0;
    std::function<bool(const TestHost &)> m_pauseWhen;
    uint64_t m_pauseCalls = 0;
    std::optional<uint64_t> m_freeSpace;
    uint32_t m_recvWaitMs = 10000;
    uint64_t m_connects = 0;
    uint64_t m_recvTimeouts = 0;
    uint64_t m_recvEnds = 0;
    uint64_t m_violations = 0;
    uint64_t m_mallocCalls = 0;
    uint64_t m_randomCalls = 0;
    uint64_t m_keyCalls = 0;
    uint64_t m_dirtyFrees = 0;
    std::map<const void *, OST_UINT32> m_live;

    friend struct HostCallbacks;
};

/* Registers the test host's table (once per process), its free-space and
 * file-identity callbacks; the result of MarvokAdaptReg. */
OST_INT32 RegisterTestHost();

/* Bytes as upper-case hexadecimal, for readable failures. */
std::string Hex(const void *data, size_t len);

}  // namespace sdbtest

#endif
