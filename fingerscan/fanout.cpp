// Capture decoding on worker threads. The file is read once, in blocks that
// the workers take in turn with pread. A block's records are proven by the
// chain of record headers: its reader guesses where the first one starts
// and walks the headers from there while the bytes are at hand, and the
// chain, passing from block to block in capture order, takes that walk
// where the guess is right and walks the block again where it is not. Any
// worker then decodes the block's records into compact events. Each table
// takes the events of every block in block order, from one worker at a
// time, so it sees exactly the updates, in the same order, of the plain
// analysis. The counters and the port rows, whose order does not matter,
// are counted per worker and added up at the end. No worker waits for
// another: each takes what is ready, and sleeps only when nothing is.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "fingerscan_internal.h"
#include "packet_decoders.h"
#include "pcap_reader.h"
#include "tessel.h"

namespace fingerscan {

namespace {

// Records whose header starts within a block belong to it. With the bytes
// that follow the block, every such record's header and decoded bytes are
// in the block's buffer.
constexpr uint64_t kBlock = 128 * 1024;
constexpr size_t kBlockRead = kBlock + kRecordHeader + kFrameBuffer;
constexpr unsigned kSlotsPerWorker = 3;
constexpr unsigned kMaxSlots = kSlotsPerWorker * kMaxWorkers;
constexpr uint64_t kNoMore = UINT64_MAX;  // the chain: the data ended
constexpr size_t kWorkerStack = 256 * 1024;
constexpr uint32_t kPortSlots = 65536;  // a decoded port is 16 bits

// The event streams of a block, and the largest number of bytes each can
// take. A block decodes at most kBlockRead bytes of records (headers
// included): an IPv4 record of at least 50 bytes gives 4 bytes of address;
// a UDP record with a window (63 bytes or more) 18 bytes; a label, a URI or
// a header value is no longer than the bytes it came from, with its length
// prefix in the bytes of the headers before it.
enum Stream : unsigned {
    kAddresses,
    kUdpPayloads,
    kDnsLabels,  // one stream per label table
    kUriPrefixes = kDnsLabels + FINGER_DNS_BLOCKS,
    kHeaderValues,  // one stream per header name
    kStreams = kHeaderValues + kHttpNames,
};
constexpr size_t kUdpEvent = 2 + 8 + 8;  // payload length, first and last 8 bytes
constexpr size_t StreamCapacity(unsigned s) {
    return s == kAddresses ? kBlockRead / 8 : s == kUdpPayloads ? kBlockRead / 3 : kBlockRead;
}
// The block's bytes and each stream end in this much padding, so that a
// short copy may move a whole word of that size.
constexpr size_t kPad = 64;
constexpr size_t SlotBytes() {
    size_t n = kBlockRead + kPad;
    for (unsigned s = 0; s < kStreams; ++s) {
        n += StreamCapacity(s) + kPad;
    }
    return n;
}
// The addresses are applied straight from their stream, which follows the
// block's bytes in every slot.
static_assert((kBlockRead + kPad) % alignof(uint32_t) == 0 && SlotBytes() % alignof(uint32_t) == 0,
              "the address stream is aligned for its words");

// The tables, each applied by one worker.
enum Unit : unsigned {
    kUnitAddresses,
    kUnitUdp,  // one per window
    kUnitDns = kUnitUdp + FINGER_UDP_BLOCKS,
    kUnitUri = kUnitDns + FINGER_DNS_BLOCKS,
    kUnitHeaders = kUnitUri + kUriDepths,
    kUnits = kUnitHeaders + kHttpNames,
};
// Rough cost of each unit's updates on the generated mixes: the address
// table and the random-identifier windows evict on most updates.
constexpr unsigned kUnitCost[kUnits] = {35, 15, 15, 5, 5, 10, 10, 5, 5, 2, 2, 2, 2, 2, 5, 5, 5, 5};

// Each on cache lines of its own: workers write them side by side.
struct alignas(64) Slot {
    uint8_t *data;  // kBlockRead bytes
    uint8_t *stream[kStreams];
    uint32_t used[kStreams];
    bool udp_seen;  // the block has a UDP payload; the last one's length:
    int16_t udp_last;
    uint64_t guess;       // where its reader found the first record likely to start
    uint64_t guess_stop;  // the walk from there
    bool guess_ended;
    size_t bytes;                    // read into data
    std::atomic<uint64_t> read;      // 1 + the block whose bytes are here, 0 none
    uint64_t from, stop;             // its records, once the chain has reached it
    std::atomic<uint64_t> decoding;  // 1 + the block a worker has taken to decode
    std::atomic<uint64_t> decoded;   // 1 + the block whose events are here, 0 none
    std::atomic<uint32_t> pending;   // units yet to apply them
    std::atomic<uint64_t> freed;     // 1 + the last block applied by every unit
};

struct WorkerTally {
    PktNum num;
    uint32_t length[5];
    uint32_t flags[5];
    uint32_t method[3];
};

struct Fanout;

struct alignas(64) Worker {
    Fanout *fan;
    pthread_t thread;
    bool started;
    WorkerTally tally;
    uint32_t *ports[kPortRows];  // counts by port: half the cache lines of a port row
    unsigned units[kUnits];
    unsigned unit_count;
    bool udp_seen, dns_seen, http_seen;  // first uses that create tables
    bool overflow;                       // an event did not fit (cannot happen)
};

struct Fanout {
    int fd;
    uint64_t base;   // where the records start
    uint64_t limit;  // the file's size
    uint64_t blocks;
    uint32_t second;  // in the unit of the record times' fraction
    unsigned slot_count;
    unsigned workers;
    int16_t udp_last;  // of the blocks applied so far
    bool udp_any;
    std::atomic<bool> failed;  // a read failed or came up short
    alignas(64) std::atomic<uint64_t> next_claim;
    alignas(64) std::atomic<uint64_t> chain_block;  // the first block whose records are not known
    std::atomic<uint64_t> chain_start;
    std::atomic<bool> chain_busy;                // a worker walks the chain
    alignas(64) std::atomic<uint32_t> progress;  // bumped whenever a wait may end
    std::atomic<uint32_t> sleepers;
    struct alignas(64) Applied {
        std::atomic<uint64_t> blocks;
        std::atomic<bool> busy;  // a worker applies the unit's events
    } applied[kUnits];           // per unit
    Slot slot[kMaxSlots];
    Worker worker[kMaxWorkers];
};

void Notify(Fanout &f) {
    f.progress.fetch_add(1);
    if (f.sleepers.load() != 0) {
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&f.progress), FUTEX_WAKE_PRIVATE, INT32_MAX,
                nullptr, nullptr, 0);
    }
}

// Waits for progress past seen, spinning briefly first.
void Await(Fanout &f, uint32_t seen) {
    for (int spin = 0; spin < 200; ++spin) {
        if (f.progress.load(std::memory_order_acquire) != seen) {
            return;
        }
        __builtin_ia32_pause();
    }
    f.sleepers.fetch_add(1);
    if (f.progress.load() == seen) {
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&f.progress), FUTEX_WAIT_PRIVATE, seen,
                nullptr, nullptr, 0);
    }
    f.sleepers.fetch_sub(1);
}

inline Slot &SlotOf(Fanout &f, uint64_t block) {
    return f.slot[block % f.slot_count];
}

// ---- Decoding a block into events ----------------------------------------

// Copies n bytes from the block's buffer to a stream in whole rounds of
// kPad bytes, without a branch on the length: what a round moves past the
// n bytes lies in the buffers' own padding at most, and is never read.
inline void CopyPadded(uint8_t *to, const uint8_t *from, size_t n) {
    for (size_t i = 0; i < n; i += kPad) {
        memcpy(to + i, from + i, kPad);
    }
}

struct EventSink {
    Worker *w;
    Slot *slot;

    uint8_t *Reserve(unsigned s, size_t n) {
        if (slot->used[s] + n > StreamCapacity(s)) {
            w->overflow = true;
            return nullptr;
        }
        uint8_t *at = slot->stream[s] + slot->used[s];
        slot->used[s] += static_cast<uint32_t>(n);
        return at;
    }

    void Frame() { ++w->tally.num.frames; }
    void Ip(uint32_t address, int32_t total_length) {
        ++w->tally.num.ip;
        if (uint8_t *at = Reserve(kAddresses, sizeof(address))) {
            memcpy(at, &address, sizeof(address));
        }
        CountLength(w->tally.length, total_length);
    }
    void Icmp() { ++w->tally.num.icmp; }
    void Other() { ++w->tally.num.other; }
    void Count(int row, uint32_t port) { ++w->ports[row][port]; }
    void Tcp(uint32_t port, uint8_t flags) {
        ++w->tally.num.tcp;
        Count(0, port);
        CountFlags(w->tally.flags, flags);
    }
    void Udp(uint32_t port) {
        ++w->tally.num.udp;
        Count(1, port);
    }
    void Http() { ++w->tally.num.http; }
    void Method(int method) { ++w->tally.method[method]; }
    bool DnsMessage() {
        w->dns_seen = true;
        ++w->tally.num.dns;
        return true;
    }
    void DnsLabel(int k, const uint8_t *bytes, int32_t len) {
        // A label is at most 63 bytes: its length fits the byte before it.
        if (uint8_t *at = Reserve(kDnsLabels + k, 1 + static_cast<size_t>(len))) {
            at[0] = static_cast<uint8_t>(len);
            CopyPadded(at + 1, bytes, static_cast<size_t>(len));
        }
    }
    bool UdpPayload(const uint8_t *payload, int16_t p) {
        w->udp_seen = true;
        slot->udp_seen = true;
        slot->udp_last = p;
        if (p <= 4) {
            return true;  // no window to record
        }
        uint8_t *at = Reserve(kUdpPayloads, kUdpEvent);
        if (at == nullptr) {
            return true;
        }
        memcpy(at, &p, sizeof(p));
        if (p >= 16) {
            memcpy(at + 2, payload, 8);
            memcpy(at + 10, payload + p - 8, 8);
            return true;
        }
        memset(at + 2, 0, 16);
        CopyShort(at + 2, payload, p < 8 ? static_cast<size_t>(p) : 8);
        if (p > 12) {
            memcpy(at + 10, payload + p - 8, 8);
        }
        return true;
    }
    bool UriPrefixes(const uint8_t *uri, const int32_t *prefix, int count) {
        w->http_seen = true;
        // Longer prefixes are not recorded, and the depths only grow.
        int kept = 0;
        while (kept < count && prefix[kept] <= kContentMax) {
            ++kept;
        }
        if (kept == 0) {
            return true;
        }
        const size_t bytes = static_cast<size_t>(prefix[kept - 1]);
        uint8_t *at = Reserve(kUriPrefixes, 1 + 2 * static_cast<size_t>(kept) + bytes);
        if (at == nullptr) {
            return true;
        }
        at[0] = static_cast<uint8_t>(kept);
        for (int d = 0; d < kept; ++d) {
            const uint16_t q = static_cast<uint16_t>(prefix[d]);
            memcpy(at + 1 + 2 * d, &q, sizeof(q));
        }
        CopyPadded(at + 1 + 2 * kept, uri, bytes);
        return true;
    }
    bool HttpValues(const uint8_t *const value[kHttpNames], const int32_t size[kHttpNames]) {
        for (int k = 0; k < kHttpNames; ++k) {
            if (size[k] <= 0 || size[k] > kContentMax) {
                continue;  // nothing to record
            }
            const uint16_t n = static_cast<uint16_t>(size[k]);
            if (uint8_t *at = Reserve(kHeaderValues + k, sizeof(n) + n)) {
                memcpy(at, &n, sizeof(n));
                CopyPadded(at + sizeof(n), value[k], n);
            }
        }
        return true;
    }
    const uint32_t *PortRow(int row) const { return w->ports[row]; }
};

// Reads the block's bytes; false when the file failed or came up short.
bool ReadBlock(const Fanout &f, uint64_t start, uint8_t *to, size_t want) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(f.fd, to + got, want - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Where decoding the block stops: the first record start at or past its
// end, or the place of a record that the file does not hold whole (the end
// of the data: *ended).
uint64_t WalkChain(const Fanout &f, const uint8_t *data, uint64_t start, uint64_t from,
                   uint64_t end, bool *ended) {
    *ended = false;
    uint64_t at = from;
    while (at < end) {
        if (f.limit - at < kRecordHeader) {
            *ended = true;  // a partial header
            return at;
        }
        const uint64_t next = at + kRecordHeader + CapturedLength(data + (at - start));
        if (next > f.limit) {
            *ended = true;  // a truncated last record is ignored
            return at;
        }
        at = next;
    }
    return at;
}

// Where the first record of a block probably starts, found in its own bytes
// while they are at hand: the first place from which a few record headers
// chain up plausibly (a captured length no longer than any capture has and
// no longer than the frame on the wire, a sub-second part below a second in
// the file's resolution, times within an hour of each other). The chain
// proves or refutes the guess when it reaches the block; kNoMore when there
// is none.
uint64_t GuessFirstRecord(const Fanout &f, const uint8_t *data, uint64_t start, size_t bytes) {
    constexpr size_t kWindow = 8192;
    constexpr int kLinks = 4;
    constexpr uint32_t kLongest = 262144;
    constexpr uint32_t kHour = 3600;
    const size_t window = bytes < kWindow ? bytes : kWindow;
    for (size_t p = 0; p + kRecordHeader <= window; ++p) {
        size_t at = p;
        const uint32_t first = Native32(data + p);
        int links = 0;
        for (; links < kLinks && at + kRecordHeader <= bytes; ++links) {
            const uint8_t *h = data + at;
            const uint32_t captured = CapturedLength(h);
            const uint32_t wire = Native32(h + 12);
            const uint32_t seconds = Native32(h);
            if (captured > kLongest || wire < captured || wire == 0 ||
                Native32(h + 4) >= f.second || seconds - first + kHour > 2 * kHour) {
                break;
            }
            at += kRecordHeader + captured;
        }
        if (links == kLinks || (links > 0 && at + kRecordHeader > bytes)) {
            return start + p;
        }
    }
    return kNoMore;
}

// Walks the chain through every block whose bytes are read, from the first
// whose records are not yet known; one worker at a time does it, whichever
// finds the next block ready. Where a block's guess of its first record is
// right, the walk its reader made from there stands, and the chain passes
// the block at once.
void AdvanceChain(Fanout &f) {
    for (;;) {
        const uint64_t block = f.chain_block.load();
        if (block >= f.blocks || SlotOf(f, block).read.load() != block + 1) {
            return;
        }
        if (f.chain_busy.load() || f.chain_busy.exchange(true)) {
            return;  // the walker sees this block when it looks again
        }
        bool walked = false;
        const uint64_t next = f.chain_block.load();
        Slot &slot = SlotOf(f, next);
        if (next < f.blocks && slot.read.load() == next + 1) {
            const uint64_t from = f.chain_start.load(std::memory_order_relaxed);
            bool ended = from == kNoMore;
            slot.from = from;
            if (ended) {
                slot.stop = from;
            } else if (from == slot.guess) {
                slot.stop = slot.guess_stop;
                ended = slot.guess_ended;
            } else {
                const uint64_t start = f.base + next * kBlock;
                const uint64_t end = f.limit - start < kBlock ? f.limit : start + kBlock;
                slot.stop = WalkChain(f, slot.data, start, from, end, &ended);
            }
            f.chain_start.store(ended ? kNoMore : slot.stop, std::memory_order_relaxed);
            f.chain_block.store(next + 1);
            walked = true;
        }
        f.chain_busy.store(false);
        if (!walked) {
            return;
        }
        Notify(f);
    }
}

// Decodes the block's records into events; the chain has reached it.
void DecodeBlock(Worker &w, uint64_t block) {
    Fanout &f = *w.fan;
    Slot &slot = SlotOf(f, block);
    const uint64_t start = f.base + block * kBlock;
    for (unsigned s = 0; s < kStreams; ++s) {
        slot.used[s] = 0;
    }
    slot.udp_seen = false;
    const uint64_t from = slot.from;
    const uint64_t stop = slot.stop;
    EventSink sink{&w, &slot};
    const uint64_t buffered = start + slot.bytes;
    for (uint64_t at = from == kNoMore ? stop : from; at < stop;) {
        const uint8_t *record = slot.data + (at - start);
        const uint32_t captured = CapturedLength(record);
        const uint64_t next = at + kRecordHeader + captured;
        if (next < stop) {
            PrefetchPort(sink, slot.data + (next - start), static_cast<size_t>(buffered - next));
        }
        Frame(sink, record + kRecordHeader,
              static_cast<int32_t>(captured < kFrameBuffer ? captured : kFrameBuffer));
        at = next;
    }
    slot.pending.store(kUnits, std::memory_order_relaxed);
    slot.decoded.store(block + 1, std::memory_order_release);
    Notify(f);
}

// Takes the block in the slot for decoding if it is read, the chain has
// reached it and nobody has taken it yet.
bool TryDecode(Worker &w, Slot &slot) {
    Fanout &f = *w.fan;
    const uint64_t tag = slot.read.load();
    if (tag == 0 || tag - 1 >= f.chain_block.load()) {
        return false;
    }
    // Tags only grow: one read before the slot moved on to a later block is
    // below the tag taken for that block's decoding, and fails here.
    uint64_t claimed = slot.decoding.load();
    if (claimed >= tag || !slot.decoding.compare_exchange_strong(claimed, tag)) {
        return false;
    }
    DecodeBlock(w, tag - 1);
    return true;
}

// Any block ready to decode, the oldest first: it holds the tables back.
bool DecodeAny(Worker &w) {
    Fanout &f = *w.fan;
    const uint64_t upto = f.chain_block.load();
    const uint64_t first = upto > f.slot_count ? upto - f.slot_count : 0;
    for (uint64_t block = first; block < upto; ++block) {
        if (TryDecode(w, SlotOf(f, block))) {
            return true;
        }
    }
    return false;
}

// Takes the next block if its slot is free and reads it; then decodes it
// at once if the chain is there already.
bool ClaimAndRead(Worker &w) {
    Fanout &f = *w.fan;
    uint64_t block = f.next_claim.load(std::memory_order_acquire);
    for (;;) {
        if (block >= f.blocks) {
            return false;
        }
        const uint64_t before = block < f.slot_count ? 0 : block - f.slot_count + 1;
        if (SlotOf(f, block).freed.load(std::memory_order_acquire) != before) {
            return false;
        }
        if (f.next_claim.compare_exchange_weak(block, block + 1, std::memory_order_acq_rel)) {
            break;
        }
    }
    Slot &slot = SlotOf(f, block);
    const uint64_t start = f.base + block * kBlock;
    const uint64_t end = f.limit - start < kBlock ? f.limit : start + kBlock;
    slot.bytes = f.limit - start < kBlockRead ? static_cast<size_t>(f.limit - start) : kBlockRead;
    // Once the data has ended, it stays ended: nothing more to read.
    const bool chain_ended = f.chain_start.load(std::memory_order_acquire) == kNoMore;
    if (!chain_ended && !ReadBlock(f, start, slot.data, slot.bytes)) {
        f.failed.store(true, std::memory_order_release);
        Notify(f);
        return true;
    }
    slot.guess = chain_ended  ? kNoMore
                 : block == 0 ? f.base
                              : GuessFirstRecord(f, slot.data, start, slot.bytes);
    if (slot.guess != kNoMore) {
        slot.guess_stop = WalkChain(f, slot.data, start, slot.guess, end, &slot.guess_ended);
    }
    slot.read.store(block + 1);
    AdvanceChain(f);
    TryDecode(w, slot);
    return true;
}

// ---- Applying a block's events to one table ------------------------------

void ApplyUdp(int k, const Slot &slot) {
    constexpr int16_t kThreshold[FINGER_UDP_BLOCKS] = {4, 8, 12, 16};
    constexpr uint8_t kWidth[FINGER_UDP_BLOCKS] = {4, 8, 4, 8};
    constexpr uint8_t kAt[FINGER_UDP_BLOCKS] = {2, 2, 14, 10};
    ContentTable *table = g_udp_finger[k];
    const uint8_t *e = slot.stream[kUdpPayloads];
    const uint8_t *end = e + slot.used[kUdpPayloads];
    for (; e < end; e += kUdpEvent) {
        int16_t p;
        memcpy(&p, e, sizeof(p));
        if (p > kThreshold[k]) {
            StateContent(e + kAt[k], kWidth[k], table);
        }
    }
}

void ApplyUri(int depth, const Slot &slot) {
    ContentTable *table = g_http_attr_state[depth];
    const uint8_t *e = slot.stream[kUriPrefixes];
    const uint8_t *end = e + slot.used[kUriPrefixes];
    while (e < end) {
        const int kept = e[0];
        uint16_t q = 0;
        uint16_t last;
        memcpy(&last, e + 1 + 2 * (kept - 1), sizeof(last));
        const uint8_t *bytes = e + 1 + 2 * kept;
        if (depth < kept) {
            memcpy(&q, e + 1 + 2 * depth, sizeof(q));
            StateContent(bytes, q, table);
        }
        e = bytes + last;
    }
}

void ApplyUnit(unsigned unit, const Slot &slot, Fanout &f) {
    if (unit == kUnitAddresses) {
        CountAddresses(reinterpret_cast<const uint32_t *>(slot.stream[kAddresses]),
                       slot.used[kAddresses] / sizeof(uint32_t));
    } else if (unit < kUnitDns) {
        const int k = static_cast<int>(unit - kUnitUdp);
        ApplyUdp(k, slot);
        if (k == 0 && slot.udp_seen) {
            f.udp_any = true;
            f.udp_last = slot.udp_last;
        }
    } else if (unit < kUnitUri) {
        const unsigned k = unit - kUnitDns;
        ContentTable *table = g_dns_domain[k];
        const uint8_t *e = slot.stream[kDnsLabels + k];
        const uint8_t *end = e + slot.used[kDnsLabels + k];
        for (; e < end; e += 1 + e[0]) {
            StateContent(e + 1, e[0], table);
        }
    } else if (unit < kUnitHeaders) {
        ApplyUri(static_cast<int>(unit - kUnitUri), slot);
    } else {
        const unsigned k = unit - kUnitHeaders;
        ContentTable *table = g_http_attr_state[kUriDepths + k];
        const uint8_t *e = slot.stream[kHeaderValues + k];
        const uint8_t *end = e + slot.used[kHeaderValues + k];
        while (e < end) {
            uint16_t n;
            memcpy(&n, e, sizeof(n));
            StateContent(e + sizeof(n), n, table);
            e += sizeof(n) + n;
        }
    }
}

// Applies the unit's decoded blocks that it has not seen yet, unless
// another worker holds the unit; false when there was none.
bool ApplyUnitBlocks(Fanout &f, unsigned unit) {
    // Looked at before the flag is taken: taking it costs every other
    // worker's cache its line, and most looks find nothing to do.
    const uint64_t next = f.applied[unit].blocks.load(std::memory_order_acquire);
    if (next >= f.blocks || SlotOf(f, next).decoded.load(std::memory_order_acquire) != next + 1) {
        return false;
    }
    std::atomic<bool> &busy = f.applied[unit].busy;
    if (busy.load() || busy.exchange(true)) {
        return false;
    }
    bool any = false;
    for (;;) {
        const uint64_t block = f.applied[unit].blocks.load(std::memory_order_relaxed);
        if (block >= f.blocks) {
            break;
        }
        Slot &slot = SlotOf(f, block);
        if (slot.decoded.load(std::memory_order_acquire) != block + 1) {
            break;
        }
        ApplyUnit(unit, slot, f);
        f.applied[unit].blocks.store(block + 1, std::memory_order_release);
        any = true;
        if (slot.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            slot.freed.store(block + 1, std::memory_order_release);
            Notify(f);
        }
    }
    busy.store(false);
    return any;
}

// The worker's own tables.
bool ApplyOwn(Worker &w) {
    Fanout &f = *w.fan;
    bool any = false;
    for (unsigned i = 0; i < w.unit_count; ++i) {
        any = ApplyUnitBlocks(f, w.units[i]) || any;
    }
    return any;
}

// The other workers' tables, when this one has nothing else to do: a worker
// that the system has put aside holds no table back.
bool ApplyOthers(Worker &w) {
    Fanout &f = *w.fan;
    bool any = false;
    for (unsigned unit = 0; unit < kUnits; ++unit) {
        any = ApplyUnitBlocks(f, unit) || any;
    }
    return any;
}

bool AllApplied(const Fanout &f) {
    for (unsigned unit = 0; unit < kUnits; ++unit) {
        if (f.applied[unit].blocks.load(std::memory_order_acquire) < f.blocks) {
            return false;
        }
    }
    return true;
}

// No step waits for another worker: each takes whatever is ready (its
// tables to update, a block to decode, a block to read, then the others'
// tables), and sleeps only when nothing is.
void Run(Worker &w) {
    Fanout &f = *w.fan;
    for (;;) {
        const uint32_t seen = f.progress.load(std::memory_order_acquire);
        if (f.failed.load(std::memory_order_acquire)) {
            return;
        }
        const bool applied = ApplyOwn(w);
        if (DecodeAny(w) || ClaimAndRead(w) || applied || ApplyOthers(w)) {
            continue;
        }
        AdvanceChain(f);
        if (AllApplied(f)) {
            return;
        }
        Await(f, seen);
    }
}

void *WorkerMain(void *arg) {
    Run(*static_cast<Worker *>(arg));
    return nullptr;
}

// Each worker's own tables, which it applies first (their bytes stay in
// its cache): the costliest unit left goes to the least loaded worker.
void ShareUnits(Fanout &f) {
    unsigned load[kMaxWorkers] = {};
    bool taken[kUnits] = {};
    for (unsigned step = 0; step < kUnits; ++step) {
        unsigned unit = kUnits;
        for (unsigned u = 0; u < kUnits; ++u) {
            if (!taken[u] && (unit == kUnits || kUnitCost[u] > kUnitCost[unit])) {
                unit = u;
            }
        }
        taken[unit] = true;
        unsigned least = 0;
        for (unsigned k = 1; k < f.workers; ++k) {
            least = load[k] < load[least] ? k : least;
        }
        Worker &w = f.worker[least];
        w.units[w.unit_count++] = unit;
        load[least] += kUnitCost[unit];
    }
}

void StartWorkers(Fanout &f) {
    pthread_attr_t attr;
    const bool attr_ok = pthread_attr_init(&attr) == 0;
    if (attr_ok) {
        pthread_attr_setstacksize(&attr, kWorkerStack);
    }
    // The host's signals are not delivered to the workers.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    for (unsigned k = 1; k < f.workers; ++k) {
        Worker &w = f.worker[k];
        w.started = pthread_create(&w.thread, attr_ok ? &attr : nullptr, WorkerMain, &w) == 0;
        if (!w.started) {
            // The calling thread takes this worker's tables as its own.
            Worker &caller = f.worker[0];
            for (unsigned i = 0; i < w.unit_count; ++i) {
                caller.units[caller.unit_count++] = w.units[i];
            }
            w.unit_count = 0;
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (attr_ok) {
        pthread_attr_destroy(&attr);
    }
}

// The content tables the run may feed, created beforehand so that no
// worker allocates; those whose first use never came are released again at
// the end, as the plain analysis would not have created them. False when
// one cannot be had (those created here are released).
struct TableSet {
    ContentTable **tables;
    int count;
};
constexpr TableSet kTableSets[] = {
    {g_dns_domain, FINGER_DNS_BLOCKS},
    {g_udp_finger, FINGER_UDP_BLOCKS},
    {g_http_attr_state, FINGER_HTTP_BLOCKS},
};
constexpr int kSetCount = sizeof(kTableSets) / sizeof(kTableSets[0]);

void ReleaseCreated(const bool created[kSetCount][FINGER_HTTP_BLOCKS], const bool used[kSetCount]) {
    for (int s = 0; s < kSetCount; ++s) {
        for (int k = 0; k < kTableSets[s].count; ++k) {
            if (created[s][k] && !used[s]) {
                FreeContentTables(&kTableSets[s].tables[k], 1);
            }
        }
    }
}

bool CreateTables(bool created[kSetCount][FINGER_HTTP_BLOCKS]) {
    for (int s = 0; s < kSetCount; ++s) {
        for (int k = 0; k < kTableSets[s].count; ++k) {
            created[s][k] = false;
            if (kTableSets[s].tables[k] == nullptr) {
                if (CreateContentTables(&kTableSets[s].tables[k], 1) != FINGER_OK) {
                    const bool unused[kSetCount] = {};
                    ReleaseCreated(created, unused);
                    return false;
                }
                created[s][k] = true;
            }
        }
    }
    return true;
}

void AddUp(Fanout &f, bool used[kSetCount]) {
    for (unsigned k = 0; k < f.workers; ++k) {
        const Worker &w = f.worker[k];
        const uint32_t *from = &w.tally.num.ip;
        uint32_t *to = &g_pkt_num.ip;
        for (size_t i = 0; i < sizeof(PktNum) / sizeof(uint32_t); ++i) {
            to[i] += from[i];
        }
        for (int i = 0; i < 5; ++i) {
            g_state_pkt_len[i] += w.tally.length[i];
            g_tcp_flags[i] += w.tally.flags[i];
        }
        for (int i = 0; i < 3; ++i) {
            g_pkt_http_method[i] += w.tally.method[i];
        }
        for (int row = 0; row < kPortRows; ++row) {
            PortEntry *into = g_pstate_port[row];
            const uint32_t *counts = w.ports[row];
            // Port 0 is never counted.
            for (uint32_t p = 1; into != nullptr && p < kPortSlots; ++p) {
                if (counts[p] != 0) {
                    into[p].port = p;
                    into[p].count += counts[p];
                }
            }
        }
        used[0] = used[0] || w.dns_seen;
        used[1] = used[1] || w.udp_seen;
        used[2] = used[2] || w.http_seen;
    }
    if (f.udp_any) {
        SetUdpOffsets(g_udp_finger_offset, f.udp_last);
    }
}

// DecodePcapFileInParallel on a regular file, from its current position.
int DecodeRegularFile(FILE *stream, unsigned workers, const struct stat &st) {
    const off_t position = ftello(stream);
    uint8_t header[kGlobalHeader];
    const size_t got = fread_unlocked(header, 1, kGlobalHeader, stream);
    const int checked = CheckGlobalHeader(header, got);
    if (checked != FINGER_OK || position < 0) {
        return checked;
    }
    const uint64_t base = static_cast<uint64_t>(position) + kGlobalHeader;
    // The records as they are now: a file that grows meanwhile is read to
    // this size.
    const uint64_t limit =
        static_cast<uint64_t>(st.st_size) > base ? static_cast<uint64_t>(st.st_size) : base;
    const unsigned slots = kSlotsPerWorker * workers;
    const size_t rows = sizeof(uint32_t) * kPortSlots * kPortRows * workers;
    // The record's cache-line alignment is made by hand: calloc gives less.
    void *raw = calloc(1, sizeof(Fanout) + alignof(Fanout));
    Fanout *fan = raw == nullptr ? nullptr
                                 : new (reinterpret_cast<void *>(
                                       (reinterpret_cast<uintptr_t>(raw) + alignof(Fanout) - 1) &
                                       ~(uintptr_t{alignof(Fanout)} - 1))) Fanout();
    // One block for the buffers: the port rows, which must start zeroed,
    // and the block buffers and event streams, of which only what is used
    // is ever touched.
    uint8_t *buffers = static_cast<uint8_t *>(calloc(1, rows + SlotBytes() * slots));
    bool created[kSetCount][FINGER_HTTP_BLOCKS] = {};
    if (fan == nullptr || buffers == nullptr || !CreateTables(created)) {
        free(buffers);
        free(raw);
        return DecodeRestOfStream(stream);  // nothing read past the header yet
    }
    Fanout &f = *fan;
    f.fd = fileno(stream);
    f.base = base;
    f.limit = limit;
    f.blocks = (limit - base + kBlock - 1) / kBlock;
    f.second = Native32(header) == kMagicNano ? 1000000000U : 1000000U;
    f.slot_count = slots;
    f.workers = workers;
    f.chain_start.store(base);
    uint8_t *next = buffers;
    for (unsigned k = 0; k < workers; ++k) {
        f.worker[k].fan = fan;
        for (int row = 0; row < kPortRows; ++row) {
            f.worker[k].ports[row] = reinterpret_cast<uint32_t *>(next);
            next += sizeof(uint32_t) * kPortSlots;
        }
    }
    for (unsigned s = 0; s < slots; ++s) {
        f.slot[s].data = next;
        next += kBlockRead + kPad;
        for (unsigned e = 0; e < kStreams; ++e) {
            f.slot[s].stream[e] = next;
            next += StreamCapacity(e) + kPad;
        }
    }
    ShareUnits(f);
    StartWorkers(f);
    Run(f.worker[0]);

    bool overflow = false;
    for (unsigned k = 0; k < workers; ++k) {
        if (k > 0 && f.worker[k].started) {
            pthread_join(f.worker[k].thread, nullptr);
        }
        overflow = overflow || f.worker[k].overflow;
    }
    bool used[kSetCount] = {};
    AddUp(f, used);
    ReleaseCreated(created, used);
    SyncAddressTable();
    int code = FINGER_OK;
    if (f.failed.load()) {
        // Reported as the single-thread reader reports it.
        printf("\r\n Error in function :%s ; Line:%d", "DecodeEveryPkt", __LINE__);
        code = FINGER_READ_ERROR;
    } else if (overflow) {
        printf("\r\n Error in function :%s ; Line:%d", __func__, __LINE__);
        code = FINGER_INTERNAL;
    }
    // The stream ends where the records read end, as after DecodePcapFile.
    fseeko(stream, static_cast<off_t>(limit), SEEK_SET);
    free(buffers);
    free(raw);
    return code;
}

}  // namespace

}  // namespace fingerscan

FINGER_API int DecodePcapFileInParallel(FILE *stream, unsigned workers) {
    using namespace fingerscan;
    if (workers < 2 || stream == nullptr || ferror(stream)) {
        return DecodePcapFile(stream);
    }
    workers = workers > kMaxWorkers ? kMaxWorkers : workers;
    // Other streams (pipes, devices) cannot be read at several places at once.
    struct stat st;
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return DecodePcapFile(stream);
    }
    return DecodeRegularFile(stream, workers, st);
}
