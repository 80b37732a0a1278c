// Counting tables fed by the decoders: source addresses, IP length buckets,
// TCP flags, ports and content strings.
#include <stdlib.h>
#include <string.h>

#include "fingerscan_internal.h"
#include "tessel.h"

FINGER_VAR PktNum g_pkt_num = {};
FINGER_VAR uint32_t g_pkt_http_method[3] = {};
FINGER_VAR uint32_t g_state_pkt_len[5] = {};
FINGER_VAR uint32_t g_tcp_flags[5] = {};
FINGER_VAR AddrEntry *g_pIP_topstat = nullptr;
FINGER_VAR PortEntry *g_pstate_port[kPortRows] = {};
FINGER_VAR PortEntry *g_top5port[kPortRows] = {};

namespace {

// StateTopIPN works on slots of its own beside the address table: an entry
// stays in its slot, and the table order is the order of arrival stamps (a
// newcomer always comes last and an eviction moves nobody), so an update is
// a hash lookup and, at worst, one slot rewritten, instead of a shift of the
// table. The table itself is written from the slots when it is looked at
// (SyncAddressTable). The slots with count 1 are a list in stamp order, so an
// eviction finds the first smallest count at once while no count is below 1.
constexpr unsigned kAddressBuckets = 8192;
constexpr uint8_t kNoAddress = 0xFF;

// A bucket holds its slot + 1 (0: empty). An eightieth of them are used, so
// that a search or a removal mostly looks at one bucket.
struct AddressIndex {
    AddrEntry *table;  // the table described, null when none
    bool stale;        // the table lags behind the slots
    bool wrapped;      // a count went past UINT32_MAX: the list no longer tells the least
    uint8_t used;      // slots 0..used-1 hold entries
    uint8_t oldest_one, newest_one;  // the count-1 list
    uint64_t next_stamp;
    uint32_t address[kAddrEntries];  // per slot
    uint32_t count[kAddrEntries];
    uint64_t stamp[kAddrEntries];
    uint8_t newer[kAddrEntries], older[kAddrEntries];
    uint8_t listed[kAddrEntries];
    uint16_t where[kAddrEntries];  // per slot: its bucket
    uint8_t bucket[kAddressBuckets];
};
static_assert(kAddrEntries < kNoAddress, "slot numbers fit a byte beside kNoAddress");

AddressIndex g_addresses;

inline unsigned AddressBucket(uint32_t address) {
    return (address * 0x9E3779B1U) >> 19;
}
static_assert(kAddressBuckets == 8192, "bucket from the top 13 bits");

void AddressInsert(uint8_t slot) {
    const uint32_t address = g_addresses.address[slot];
    unsigned b = AddressBucket(address);
    while (g_addresses.bucket[b] != 0) {
        b = (b + 1) & (kAddressBuckets - 1);
    }
    g_addresses.bucket[b] = static_cast<uint8_t>(slot + 1);
    g_addresses.where[slot] = static_cast<uint16_t>(b);
}

// Empties a bucket; the later members of its probe run move back so that
// no search stops early at the hole.
void AddressClose(unsigned hole) {
    AddressIndex &x = g_addresses;
    for (unsigned j = (hole + 1) & (kAddressBuckets - 1); x.bucket[j] != 0;
         j = (j + 1) & (kAddressBuckets - 1)) {
        // The member at j may fill the hole unless its home bucket lies
        // after the hole, up to j (cyclically).
        const uint8_t e = x.bucket[j];
        const unsigned home = AddressBucket(x.address[e - 1]);
        if (((j - home) & (kAddressBuckets - 1)) >= ((j - hole) & (kAddressBuckets - 1))) {
            x.bucket[hole] = e;
            x.where[e - 1] = static_cast<uint16_t>(hole);
            hole = j;
        }
    }
    x.bucket[hole] = 0;
}

void OnesAppend(uint8_t slot) {
    AddressIndex &x = g_addresses;
    x.listed[slot] = 1;
    x.newer[slot] = kNoAddress;
    x.older[slot] = x.newest_one;
    if (x.newest_one == kNoAddress) {
        x.oldest_one = slot;
    } else {
        x.newer[x.newest_one] = slot;
    }
    x.newest_one = slot;
}

void OnesRemove(uint8_t slot) {
    AddressIndex &x = g_addresses;
    if (x.listed[slot] == 0) {
        return;
    }
    x.listed[slot] = 0;
    const uint8_t newer = x.newer[slot];
    const uint8_t older = x.older[slot];
    if (older == kNoAddress) {
        x.oldest_one = newer;
    } else {
        x.newer[older] = newer;
    }
    if (newer == kNoAddress) {
        x.newest_one = older;
    } else {
        x.older[newer] = older;
    }
}

// The slots of the table as it stands: entry i in slot i, in this order.
void AddressRebuild(AddrEntry *table) {
    AddressIndex &x = g_addresses;
    memset_s(&x, sizeof(x), 0, sizeof(x));
    x.oldest_one = kNoAddress;
    x.newest_one = kNoAddress;
    x.table = table;
    int i = 0;
    for (; i < kAddrEntries && table[i].count != 0; ++i) {
        const uint8_t s = static_cast<uint8_t>(i);
        x.address[s] = table[i].address;
        x.count[s] = table[i].count;
        x.stamp[s] = static_cast<uint64_t>(i);
        AddressInsert(s);
        if (x.count[s] == 1) {
            OnesAppend(s);
        }
    }
    x.used = static_cast<uint8_t>(i);
    x.next_stamp = static_cast<uint64_t>(i);
}

// The slot, first in table order, of those with the smallest count (all
// slots are used).
uint8_t FirstSmallestSlot() {
    const AddressIndex &x = g_addresses;
    if (x.oldest_one != kNoAddress && !x.wrapped) {
        return x.oldest_one;  // no count is below 1
    }
    uint8_t best = 0;
    for (uint8_t s = 1; s < kAddrEntries; ++s) {
        if (x.count[s] < x.count[best] ||
            (x.count[s] == x.count[best] && x.stamp[s] < x.stamp[best])) {
            best = s;
        }
    }
    return best;
}

}  // namespace

FINGER_API void ForgetAddressIndex(void) {
    g_addresses.table = nullptr;
}

FINGER_API void SyncAddressTable(void) {
    AddressIndex &x = g_addresses;
    if (x.table == nullptr || !x.stale || x.table != g_pIP_topstat) {
        return;
    }
    // Slots by stamp: an insertion sort of the slot numbers.
    uint8_t order[kAddrEntries];
    for (int i = 0; i < x.used; ++i) {
        const uint8_t s = static_cast<uint8_t>(i);
        int j = i;
        while (j > 0 && x.stamp[order[j - 1]] > x.stamp[s]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = s;
    }
    for (int i = 0; i < x.used; ++i) {
        x.table[i] = AddrEntry{x.address[order[i]], x.count[order[i]]};
    }
    x.stale = false;
}

namespace {

// The slots' update for one address; the index describes the table.
inline void CountIndexed(AddressIndex &x, uint32_t address) {
    unsigned b = AddressBucket(address);
    for (;; b = (b + 1) & (kAddressBuckets - 1)) {
        const uint8_t e = x.bucket[b];
        if (e == 0) {
            break;
        }
        if (x.address[e - 1] == address) {
            const uint8_t found = static_cast<uint8_t>(e - 1);
            const uint32_t count = ++x.count[found];
            if (count == 2) {
                OnesRemove(found);
            } else if (count == 0) {
                x.wrapped = true;
            }
            return;
        }
    }
    // A newcomer takes the next free slot or, when all are used, the slot of
    // the first entry with the smallest count, which leaves; either way it
    // comes last in table order. It goes into the empty bucket its search
    // ended at before the leaver's bucket is closed, which may move it back
    // (and so finds its home from the slot's new address).
    uint8_t slot;
    if (x.used < kAddrEntries) {
        slot = x.used++;
        x.address[slot] = address;
        x.bucket[b] = static_cast<uint8_t>(slot + 1);
        x.where[slot] = static_cast<uint16_t>(b);
        OnesAppend(slot);
    } else {
        slot = FirstSmallestSlot();
        const unsigned leaving = x.where[slot];
        x.address[slot] = address;
        x.bucket[b] = static_cast<uint8_t>(slot + 1);
        x.where[slot] = static_cast<uint16_t>(b);
        AddressClose(leaving);
        // Mostly the leaver was the newest count-1 entry already.
        if (x.newest_one != slot || x.listed[slot] == 0) {
            OnesRemove(slot);
            OnesAppend(slot);
        }
    }
    x.count[slot] = 1;
    x.stamp[slot] = x.next_stamp++;
}

}  // namespace

// The address table's update without writing the table; SyncAddressTable
// brings it up to date.
FINGER_API void CountAddress(uint32_t address) {
    CountAddresses(&address, 1);
}

FINGER_API void CountAddresses(const uint32_t *addresses, size_t n) {
    AddrEntry *table = g_pIP_topstat;
    if (table == nullptr || n == 0) {
        return;
    }
    AddressIndex &x = g_addresses;
    if (x.table != table) {
        AddressRebuild(table);
    }
    x.stale = true;
    for (size_t i = 0; i < n; ++i) {
        CountIndexed(x, addresses[i]);
    }
}

FINGER_API void StateTopIPN(uint32_t address) {
    CountAddress(address);
    SyncAddressTable();
}

FINGER_API void StateIPktlen(int32_t length) {
    CountLength(g_state_pkt_len, length);
}

FINGER_API void StateTcpFlag(uint8_t flags) {
    CountFlags(g_tcp_flags, flags);
}

FINGER_API void StateTopNPort(int32_t port, int row) {
    if (row < 0 || row >= kPortRows || g_pstate_port[row] == nullptr) {
        return;
    }
    if (port < 1 || port >= kPortEntries) {
        return;
    }
    CountPort(g_pstate_port[row], static_cast<uint32_t>(port));
}

namespace {

// The first 8 bytes of a zero-padded content as a number that orders like
// the bytes.
inline uint64_t ContentKey(const uint8_t *bytes, size_t n) {
    uint64_t word = 0;
    if (n >= sizeof(word)) {
        memcpy(&word, bytes, sizeof(word));
    } else if (n >= 4) {
        // Two overlapping 4-byte loads, without reading past the bytes.
        uint32_t low, high;
        memcpy(&low, bytes, 4);
        memcpy(&high, bytes + n - 4, 4);
        word = low | (uint64_t{high} << (8 * (n - 4)));
    } else {
        word = bytes[0] | (n > 1 ? uint64_t{bytes[1]} << 8 : 0) |
               (n > 2 ? uint64_t{bytes[2]} << 16 : 0);
    }
    return __builtin_bswap64(word);
}

// What a search compares: the first n bytes of the new content, as key and
// key mask (the first min(n, 8) bytes) and the bytes themselves.
struct Probe {
    const uint8_t *bytes;
    size_t n;
    uint64_t key;
    uint64_t mask;
};

// Number of ranks whose masked key is below the probe's key, or not above it
// when OrEqual. The keys are sorted, so they are counted in three rounds of
// loads that do not wait for each other: the last key of each quarter, the
// last key of each eighth of the first quarter whose last key does not
// count, then the keys of the first such eighth. A search of halves would
// chain seven loads, each waiting for the last.
template <bool OrEqual>
inline int CountKeys(const uint64_t *keys, uint64_t mask, uint64_t key) {
    const auto counts = [&](int rank) {
        const uint64_t k = keys[rank] & mask;
        return OrEqual ? k <= key : k < key;
    };
    constexpr int kQuarter = kKeyRanks / 4;
    constexpr int kEighth = kQuarter / 4;
    if (counts(kKeyRanks - 1)) {
        return kKeyRanks;
    }
    int n = 0;
    for (int q = 1; q < 4; ++q) {
        n += counts(q * kQuarter - 1) ? kQuarter : 0;
    }
    int e = n;
    for (int q = 1; q < 4; ++q) {
        e += counts(n + q * kEighth - 1) ? kEighth : 0;
    }
    n = e;
    for (int j = 0; j < kEighth - 1; ++j) {
        n += counts(e + j) ? 1 : 0;
    }
    return n;
}
static_assert(kKeyRanks == 128, "quarters of four eighths of eight keys");

// The probe's bytes 8..15 (as many as it has, n > 8) as a key and its mask:
// most entries whose first 8 bytes are equal differ in these, and comparing
// them as one number spares a library compare.
struct Tail {
    uint64_t key;
    uint64_t mask;
};

inline Tail TailOf(const Probe &probe) {
    const size_t tail = probe.n - sizeof(uint64_t);
    const size_t head = tail < sizeof(uint64_t) ? tail : sizeof(uint64_t);
    return Tail{ContentKey(probe.bytes + sizeof(uint64_t), head),
                head == sizeof(uint64_t) ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head))};
}

// Sign of the bytes after the first 8 of the entry at sorted rank r against
// the probe's (n > 8). An entry's 256 bytes are all there to load.
inline int CompareTail(const ContentTable *table, int r, const Probe &probe, const Tail &tail) {
    const uint8_t *content = table->slot[table->sorted[r]].content;
    uint64_t word;
    memcpy(&word, content + sizeof(uint64_t), sizeof(word));
    const uint64_t k = __builtin_bswap64(word) & tail.mask;
    if (k != tail.key) {
        return k < tail.key ? -1 : 1;
    }
    if (probe.n <= 2 * sizeof(uint64_t)) {
        return 0;
    }
    return memcmp(content + 2 * sizeof(uint64_t), probe.bytes + 2 * sizeof(uint64_t),
                  probe.n - 2 * sizeof(uint64_t));
}

// The sorted ranks [*first, *last) of the entries whose first n bytes equal
// the probe's; where none does, *first == *last is where the probe belongs.
void FindRun(const ContentTable *table, const Probe &probe, int *first, int *last) {
    const int used = table->used;
    // The ranks from used on hold all ones, which no masked key is below.
    int lo = CountKeys<false>(table->key, probe.mask, probe.key);
    int hi = lo;
    if (probe.n <= sizeof(uint64_t)) {
        // The key is the whole probe: the run is the equal keys, which the
        // caller walks anyway.
        while (hi < used && (table->key[hi] & probe.mask) == probe.key) {
            ++hi;
        }
    } else if (lo < used && (table->key[lo] & probe.mask) == probe.key) {
        // All ones is not above a probe of all ones: those ranks may count.
        const int at_most = CountKeys<true>(table->key, probe.mask, probe.key);
        hi = at_most < used ? at_most : used;
    }
    if (probe.n > sizeof(uint64_t) && lo < hi) {
        // Equal keys: the later bytes decide.
        const Tail tail = TailOf(probe);
        int a = lo;
        int b = hi;
        while (a < b) {
            const int mid = (a + b) / 2;
            if (CompareTail(table, mid, probe, tail) < 0) {
                a = mid + 1;
            } else {
                b = mid;
            }
        }
        lo = a;
        b = a;
        while (b < hi && CompareTail(table, b, probe, tail) == 0) {
            ++b;
        }
        hi = b;
    }
    *first = lo;
    *last = hi;
}

void ListAppend(ContentTable *table, uint8_t slot) {
    table->listed[slot] = 1;
    table->newer[slot] = kNoSlot;
    table->older[slot] = table->newest_one;
    if (table->newest_one == kNoSlot) {
        table->oldest_one = slot;
    } else {
        table->newer[table->newest_one] = slot;
    }
    table->newest_one = slot;
}

void ListRemove(ContentTable *table, uint8_t slot) {
    if (table->listed[slot] == 0) {
        return;
    }
    table->listed[slot] = 0;
    const uint8_t newer = table->newer[slot];
    const uint8_t older = table->older[slot];
    if (older == kNoSlot) {
        table->oldest_one = newer;
    } else {
        table->newer[older] = newer;
    }
    if (newer == kNoSlot) {
        table->newest_one = older;
    } else {
        table->older[newer] = older;
    }
}

// The used slot that comes first in table order among those with the
// smallest count (the table is full).
uint8_t FirstSmallest(const ContentTable *table) {
    if (table->oldest_one != kNoSlot && table->wrapped == 0) {
        return table->oldest_one;  // no count is below 1
    }
    uint8_t best = 0;
    for (uint8_t s = 1; s < kContentEntries; ++s) {
        const int32_t c = table->slot[s].count;
        const int32_t b = table->slot[best].count;
        if (c < b || (c == b && table->stamp[s] < table->stamp[best])) {
            best = s;
        }
    }
    return best;
}

// ---- One-length tables: the hash of the keys ----

inline unsigned KeyBucket(uint64_t key) {
    return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ULL) >> 53);
}
static_assert(kContentBuckets == 2048, "bucket from the top 11 bits");

// Empties a bucket; the later members of its probe run move back so that
// no search stops early at the hole.
void HashClose(ContentTable *table, unsigned hole) {
    for (unsigned j = (hole + 1) & (kContentBuckets - 1);; j = (j + 1) & (kContentBuckets - 1)) {
        const uint8_t s = table->bucket[j];
        if (s == kNoSlot) {
            break;
        }
        // The member at j may fill the hole unless its home bucket lies
        // after the hole, up to j (cyclically).
        const unsigned home = KeyBucket(table->slot_key[s]);
        if (((j - home) & (kContentBuckets - 1)) >= ((j - hole) & (kContentBuckets - 1))) {
            table->bucket[hole] = s;
            table->where[s] = static_cast<uint16_t>(hole);
            hole = j;
        }
    }
    table->bucket[hole] = kNoSlot;
}

void HashPut(ContentTable *table, unsigned b, uint64_t key, uint8_t slot) {
    table->bucket[b] = slot;
    table->where[slot] = static_cast<uint16_t>(b);
    table->slot_key[slot] = key;
}

// Leaves the one-length mode: the used slots sorted by content. Their
// contents are at most 8 bytes long, so their keys order them.
void SortByKeys(ContentTable *table) {
    const int used = table->used;
    if (table->order_stale != 0) {
        ContentSortOrder(table);
    }
    for (int i = 0; i < used; ++i) {
        const uint8_t s = table->order[i];
        const uint64_t k = table->slot_key[s];
        int j = i;
        while (j > 0 && table->key[j - 1] > k) {
            table->key[j] = table->key[j - 1];
            table->sorted[j] = table->sorted[j - 1];
            --j;
        }
        table->key[j] = k;
        table->sorted[j] = s;
    }
    table->width = kMixedWidth;
}

}  // namespace

FINGER_API void ContentSortOrder(ContentTable *table) {
    // Insertion sort from the last order: mostly in place already.
    uint8_t *order = table->order;
    for (int i = 1; i < kContentEntries; ++i) {
        const uint8_t s = order[i];
        const uint64_t t = table->stamp[s];
        int j = i;
        while (j > 0 && table->stamp[order[j - 1]] > t) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = s;
    }
    table->order_stale = 0;
}

FINGER_API void ContentRelistOnes(ContentTable *table) {
    table->oldest_one = kNoSlot;
    table->newest_one = kNoSlot;
    memset(table->listed, 0, sizeof(table->listed));
    for (int p = 0; p < table->used; ++p) {
        const uint8_t s = table->order[p];
        if (table->slot[s].count == 1) {
            ListAppend(table, s);
        }
    }
}

namespace {

void CountAgain(ContentTable *table, uint8_t slot) {
    ContentEntry *entry = &table->slot[slot];
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(entry->count) + 1U);
    entry->count = count;
    if (count == 2) {
        ListRemove(table, slot);
    } else if (count <= 0) {
        table->wrapped = 1;
    }
}

// The slot a newcomer takes: the first free one, or, when the table is full,
// that of the first entry with the smallest count, which leaves; the
// newcomer comes last in table order either way. WriteEntry puts it last on
// the count-1 list.
uint8_t TakeSlot(ContentTable *table) {
    const int used = table->used;
    if (used < kContentEntries) {
        // Free entries are zero-filled and follow the used ones.
        if (table->order_stale != 0) {
            ContentSortOrder(table);
        }
        table->used = static_cast<uint8_t>(used + 1);
        return table->order[used];
    }
    const uint8_t slot = FirstSmallest(table);
    table->stamp[slot] = table->next_stamp++;
    table->order_stale = 1;
    return slot;
}

void WriteEntry(ContentTable *table, uint8_t slot, const uint8_t *bytes, size_t n) {
    ContentEntry *entry = &table->slot[slot];
    const size_t before = table->written[slot];
    // The old bytes past the new ones are cleared in whole words: the words
    // end within the 256 bytes, whatever they clear past the old bytes was
    // zero already, and what they clear before n is copied over next.
    for (size_t i = n & ~size_t{7}; i < before; i += sizeof(uint64_t)) {
        memset(entry->content + i, 0, sizeof(uint64_t));
    }
    static_assert(kContentMax % sizeof(uint64_t) == 0, "whole words end within the content");
    CopyShort(entry->content, bytes, n);  // n <= kContentMax, checked on entry
    table->written[slot] = static_cast<uint16_t>(n);
    entry->count = 1;
    // A leaver with count 1 is on the list, mostly as its newest already.
    if (table->listed[slot] == 0 || table->newest_one != slot) {
        ListRemove(table, slot);
        ListAppend(table, slot);
    }
}

}  // namespace

namespace {

// Every entry is n bytes long: only an equal one can match.
void CountOneLength(const uint8_t *bytes, size_t n, ContentTable *table) {
    const uint64_t key = ContentKey(bytes, n);
    unsigned b = KeyBucket(key);
    for (;; b = (b + 1) & (kContentBuckets - 1)) {
        const uint8_t s = table->bucket[b];
        if (s == kNoSlot) {
            break;
        }
        if (table->slot_key[s] == key) {
            CountAgain(table, s);
            return;
        }
    }
    // The newcomer goes into the empty bucket its search ended at before
    // the leaver's bucket is closed, which may move it back.
    const bool evicting = table->used == kContentEntries;
    const uint8_t slot = TakeSlot(table);
    const unsigned leaving = table->where[slot];
    HashPut(table, b, key, slot);
    if (evicting) {
        HashClose(table, leaving);
    }
    WriteEntry(table, slot, bytes, n);
}

void CountSorted(const uint8_t *bytes, size_t n, ContentTable *table);

}  // namespace

FINGER_API void StateContent(const uint8_t *bytes, int32_t len, ContentTable *table) {
    if (bytes == nullptr || table == nullptr || len <= 0 || len > kContentMax) {
        return;
    }
    const size_t n = static_cast<size_t>(len);
    if (table->width != kMixedWidth) {
        if (table->width == 0) {
            table->width = n <= sizeof(uint64_t) ? static_cast<uint8_t>(n) : kMixedWidth;
        }
        if (table->width == n) {
            CountOneLength(bytes, n, table);
            return;
        }
        if (table->width != kMixedWidth) {
            SortByKeys(table);
        }
    }
    CountSorted(bytes, n, table);
}

namespace {

// Of the bytes and their length; equal hashes are confirmed on the bytes.
inline uint64_t MemoHash(uint64_t key, const uint8_t *bytes, size_t n) {
    uint64_t tail = 0;
    if (n > sizeof(tail)) {
        memcpy(&tail, bytes + n - sizeof(tail), sizeof(tail));
    }
    return (key ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ n) * 0x9E3779B97F4A7C15ULL;
}

// Whether n bytes (w <= n <= 2 w) at a and b are equal, compared as their
// first and last w bytes, which overlap.
template <typename Word>
inline bool SameEnds(const uint8_t *a, const uint8_t *b, size_t n) {
    Word a0, a1, b0, b1;
    memcpy(&a0, a, sizeof(Word));
    memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
    memcpy(&b0, b, sizeof(Word));
    memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether the n bytes (n >= 1) at a and b are equal; short ones without a
// library call.
inline bool SameBytes(const uint8_t *a, const uint8_t *b, size_t n) {
    if (n >= 8 && n <= 16) {
        return SameEnds<uint64_t>(a, b, n);
    }
    if (n >= 4 && n < 8) {
        return SameEnds<uint32_t>(a, b, n);
    }
    return memcmp(a, b, n) == 0;
}

void CountSorted(const uint8_t *bytes, size_t n, ContentTable *table) {
    const size_t head = n < sizeof(uint64_t) ? n : sizeof(uint64_t);
    const Probe probe{bytes, n, ContentKey(bytes, n),
                      head == sizeof(uint64_t) ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head))};
    const uint64_t hash = MemoHash(probe.key, bytes, n);
    ContentMemo &memo = table->memo[hash >> 56];
    static_assert(kMemoEntries == 256, "memo index from the top 8 bits");
    if (memo.hash == hash && memo.epoch == table->epoch && memo.len == n &&
        memo.stamp == table->stamp[memo.slot] &&
        SameBytes(table->slot[memo.slot].content, bytes, n)) {
        CountAgain(table, memo.slot);
        return;
    }
    // Contents are zero-padded and sorted: the entries whose first n bytes
    // equal the new bytes form one run.
    int lower;
    int upper;
    FindRun(table, probe, &lower, &upper);
    int match = -1;
    for (int r = lower; r < upper; ++r) {
        const uint8_t s = table->sorted[r];
        if (match < 0 || table->stamp[s] < table->stamp[match]) {
            match = s;
        }
    }
    if (match >= 0) {
        memo = ContentMemo{hash, table->stamp[match], table->epoch, static_cast<uint16_t>(n),
                           static_cast<uint8_t>(match)};
        CountAgain(table, static_cast<uint8_t>(match));
        return;
    }

    const int used = table->used;
    const uint8_t slot = TakeSlot(table);
    int rank;
    if (used < kContentEntries) {
        rank = lower;
        memmove(&table->sorted[rank + 1], &table->sorted[rank], used - rank);
        memmove(&table->key[rank + 1], &table->key[rank], sizeof(uint64_t) * (used - rank));
    } else {
        const int leaving = static_cast<int>(
            static_cast<const uint8_t *>(memchr(table->sorted, slot, used)) - table->sorted);
        if (leaving < lower) {
            rank = lower - 1;
            memmove(&table->sorted[leaving], &table->sorted[leaving + 1], rank - leaving);
            memmove(&table->key[leaving], &table->key[leaving + 1],
                    sizeof(uint64_t) * (rank - leaving));
        } else {
            rank = lower;
            memmove(&table->sorted[rank + 1], &table->sorted[rank], leaving - rank);
            memmove(&table->key[rank + 1], &table->key[rank], sizeof(uint64_t) * (leaving - rank));
        }
    }
    table->sorted[rank] = slot;
    table->key[rank] = probe.key;
    WriteEntry(table, slot, bytes, n);
    // The newcomer is the one entry these bytes match.
    memo = ContentMemo{hash, table->stamp[slot], table->epoch, static_cast<uint16_t>(n), slot};
}

}  // namespace

FINGER_API int CreateContentTables(ContentTable **tables, int count) {
    if (count > 0 && tables[count - 1] != nullptr) {
        return FINGER_OK;  // created in order: the last one exists only when all do
    }
    for (int k = 0; k < count; ++k) {
        if (tables[k] != nullptr) {
            continue;
        }
        ContentTable *table = static_cast<ContentTable *>(calloc(1, sizeof(ContentTable)));
        if (table == nullptr) {
            return FINGER_NO_MEMORY;
        }
        for (int i = 0; i < kContentEntries; ++i) {
            table->order[i] = static_cast<uint8_t>(i);
            table->stamp[i] = static_cast<uint64_t>(i);
        }
        memset(table->key, 0xFF, sizeof(table->key));
        table->next_stamp = kContentEntries;
        table->oldest_one = kNoSlot;
        table->newest_one = kNoSlot;
        memset(table->bucket, kNoSlot, sizeof(table->bucket));
        tables[k] = table;
    }
    return FINGER_OK;
}

FINGER_API void FreeContentTables(ContentTable **tables, int count) {
    for (int k = 0; k < count; ++k) {
        if (tables[k] != nullptr) {
            // Captured contents (cookies, URIs) do not linger in freed memory.
            memset_s(tables[k], sizeof(ContentTable), 0, sizeof(ContentTable));
            free(tables[k]);
            tables[k] = nullptr;
        }
    }
}
