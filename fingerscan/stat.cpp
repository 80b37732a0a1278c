// Counting tables fed by the decoders: source addresses, IP length buckets,
// TCP flags, ports and content strings.
#include <stdlib.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The searches below run once or more per packet over 100 entries; with
// SSE2 (part of every x86-64) they compare several entries per instruction.

#ifdef __SSE2__
// Index of the first of n values equal to target, or -1; load(i) gives the
// values i..i+3 as signed 32-bit lanes.
template <typename Load>
int FirstEqual(int n, Load load, __m128i target) {
    for (int i = 0; i < n; i += 4) {
        const int b = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(load(i), target)));
        if (b != 0) {
            return i + __builtin_ctz(static_cast<unsigned>(b));
        }
    }
    return -1;
}

// Index of the first smallest of n values, loaded as for FirstEqual.
template <typename Load>
int FirstLeast(int n, Load load) {
    __m128i least = load(0);
    for (int i = 4; i < n; i += 4) {
        const __m128i x = load(i);
        const __m128i greater = _mm_cmpgt_epi32(least, x);
        least = _mm_or_si128(_mm_and_si128(greater, x), _mm_andnot_si128(greater, least));
    }
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), least);
    int32_t m = lanes[0];
    for (int k = 1; k < 4; ++k) {
        m = lanes[k] < m ? lanes[k] : m;
    }
    return FirstEqual(n, load, _mm_set1_epi32(m));
}
#endif

// Position of the first address entry that holds the address or is free
// (used entries form a prefix of the table), or kAddrEntries.
int FindAddressOrFree(const AddrEntry *table, uint32_t address) {
#ifdef __SSE2__
    static_assert(kAddrEntries % 2 == 0, "two entries per vector");
    const __m128i key = _mm_set_epi32(0, static_cast<int>(address), 0, static_cast<int>(address));
    const __m128i *v = reinterpret_cast<const __m128i *>(table);
    int i = 0;
    for (; i + 8 <= kAddrEntries; i += 8) {
        const int bits =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(v + i / 2), key))) |
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(v + i / 2 + 1), key)))
                << 4 |
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(v + i / 2 + 2), key)))
                << 8 |
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(v + i / 2 + 3), key)))
                << 12;
        if (bits != 0) {
            return i + __builtin_ctz(static_cast<unsigned>(bits)) / 2;
        }
    }
    for (; i < kAddrEntries; ++i) {
        if (table[i].count == 0 || table[i].address == address) {
            return i;
        }
    }
    return kAddrEntries;
#else
    int i = 0;
    while (i < kAddrEntries && table[i].count != 0 && table[i].address != address) {
        ++i;
    }
    return i;
#endif
}

// First entry with the smallest count.
int FirstSmallestAddress(const AddrEntry *table) {
#ifdef __SSE2__
    static_assert(kAddrEntries % 4 == 0, "four entries per step");
    // Counts are unsigned: flipping the top bit lets the signed compare order them.
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000U));
    const float *f = reinterpret_cast<const float *>(table);
    auto counts = [&](int i) {  // counts of entries i..i+3
        const __m128 a = _mm_loadu_ps(f + 2 * i), b = _mm_loadu_ps(f + 2 * i + 4);
        return _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), flip);
    };
    return FirstLeast(kAddrEntries, counts);
#else
    int smallest = 0;
    for (int j = 1; j < kAddrEntries; ++j) {
        if (table[j].count < table[smallest].count) {
            smallest = j;
        }
    }
    return smallest;
#endif
}

// One bit per table position (at most 128), kept in step as positions are
// removed, so that the first position with count 1 is one instruction away.
typedef unsigned __int128 PositionBits;

inline void SetBit(PositionBits *bits, int p, bool on) {
    const PositionBits bit = PositionBits{1} << p;
    *bits = on ? (*bits | bit) : (*bits & ~bit);
}

// The bits above p move down one place, as the positions do.
inline void RemoveBit(PositionBits *bits, int p) {
    const PositionBits below = *bits & ((PositionBits{1} << p) - 1);
    *bits = below | ((*bits >> (p + 1)) << p);
}

inline int FirstBit(PositionBits bits) {  // bits must not be 0
    const uint64_t low = static_cast<uint64_t>(bits);
    return low != 0 ? __builtin_ctzll(low)
                    : 64 + __builtin_ctzll(static_cast<uint64_t>(bits >> 64));
}

// What StateTopIPN keeps beside the address table: the set of addresses it
// holds, so that a newcomer is known without a walk over the table, and the
// positions with count 1, where an eviction looks first. It is rebuilt from
// the table whenever it may be stale (another table, or after a ranking).
constexpr int kAddressBuckets = 256;

struct AddressIndex {
    const AddrEntry *table;  // the table described, null when none
    int members;
    PositionBits ones;                // positions whose count is 1
    bool wrapped;                     // a count went past UINT32_MAX
    uint8_t member[kAddressBuckets];  // 1 where key holds an address
    uint32_t key[kAddressBuckets];
    // Where the address was last seen. Entries only ever move towards the
    // front (until a ranking, which drops the index), so its position now is
    // this one or an earlier one.
    uint8_t seen_at[kAddressBuckets];
};

AddressIndex g_addresses;

inline unsigned AddressBucket(uint32_t address) {
    return (address * 0x9E3779B1U) >> 24;
}
static_assert(kAddressBuckets == 256, "bucket from the top 8 bits");

// The bucket of a known address, or -1.
int AddressFind(uint32_t address) {
    for (unsigned b = AddressBucket(address); g_addresses.member[b] != 0;
         b = (b + 1) & (kAddressBuckets - 1)) {
        if (g_addresses.key[b] == address) {
            return static_cast<int>(b);
        }
    }
    return -1;
}

void AddressAdd(uint32_t address, int position) {  // address not known yet
    unsigned b = AddressBucket(address);
    while (g_addresses.member[b] != 0) {
        b = (b + 1) & (kAddressBuckets - 1);
    }
    g_addresses.member[b] = 1;
    g_addresses.key[b] = address;
    g_addresses.seen_at[b] = static_cast<uint8_t>(position);
    ++g_addresses.members;
}

void AddressRebuild(const AddrEntry *table) {
    memset_s(&g_addresses, sizeof(g_addresses), 0, sizeof(g_addresses));
    g_addresses.table = table;
    for (int i = 0; i < kAddrEntries && table[i].count != 0; ++i) {
        AddressAdd(table[i].address, i);
        SetBit(&g_addresses.ones, i, table[i].count == 1);
    }
}

// Removes a known address; the later members of its probe run move back so
// that no search stops early at the hole.
void AddressDrop(uint32_t address) {
    AddressIndex &x = g_addresses;
    unsigned hole = AddressBucket(address);
    while (x.key[hole] != address || x.member[hole] == 0) {
        hole = (hole + 1) & (kAddressBuckets - 1);
    }
    for (unsigned j = (hole + 1) & (kAddressBuckets - 1); x.member[j] != 0;
         j = (j + 1) & (kAddressBuckets - 1)) {
        // The member at j may fill the hole unless its home bucket lies
        // after the hole, up to j (cyclically).
        const unsigned home = AddressBucket(x.key[j]);
        if (((j - home) & (kAddressBuckets - 1)) >= ((j - hole) & (kAddressBuckets - 1))) {
            x.key[hole] = x.key[j];
            x.seen_at[hole] = x.seen_at[j];
            hole = j;
        }
    }
    x.member[hole] = 0;
    --x.members;
}

}  // namespace

FINGER_API void ForgetAddressIndex(void) {
    g_addresses.table = nullptr;
}

FINGER_API void StateTopIPN(uint32_t address) {
    AddrEntry *table = g_pIP_topstat;
    if (table == nullptr) {
        return;
    }
    if (g_addresses.table != table) {
        AddressRebuild(table);
    }
    const int bucket = AddressFind(address);
    if (bucket >= 0) {
        int i = g_addresses.seen_at[bucket];
        if (g_addresses.wrapped || table[i].address != address) {
            i = FindAddressOrFree(table, address);  // a count of 0 reads as free
        }
        g_addresses.seen_at[bucket] = static_cast<uint8_t>(i);
        if (++table[i].count == 2) {
            SetBit(&g_addresses.ones, i, false);
        } else if (table[i].count == 0) {
            g_addresses.wrapped = true;
        }
        return;
    }
    // Used entries form a prefix of the table: a newcomer takes the first
    // free one, or, when the table is full, the first entry with the
    // smallest count leaves, the later ones move one place towards the
    // front and the newcomer enters at the end.
    int position = g_addresses.members;
    if (position == kAddrEntries) {
        const int smallest = g_addresses.ones != 0 && !g_addresses.wrapped
                                 ? FirstBit(g_addresses.ones)  // no count is below 1
                                 : FirstSmallestAddress(table);
        RemoveBit(&g_addresses.ones, smallest);
        AddressDrop(table[smallest].address);
        memmove_s(&table[smallest], sizeof(AddrEntry) * (kAddrEntries - smallest),
                  &table[smallest + 1], sizeof(AddrEntry) * (kAddrEntries - 1 - smallest));
        position = kAddrEntries - 1;
    }
    table[position].address = address;
    table[position].count = 1;
    SetBit(&g_addresses.ones, position, true);
    AddressAdd(address, position);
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
    PortEntry &entry = g_pstate_port[row][port];
    entry.port = static_cast<uint32_t>(port);
    ++entry.count;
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

// Number of the first count keys (ascending) whose masked value is below
// key, or not above it when or_equal. Branch-free: which way the search goes
// is data the processor cannot predict.
inline int KeysBelow(const uint64_t *keys, int count, uint64_t mask, uint64_t key, bool or_equal) {
    if (count == 0) {
        return 0;
    }
    const uint64_t *base = keys;
    int len = count;
    while (len > 1) {
        const int half = len / 2;
        const uint64_t k = base[half] & mask;
        base += (or_equal ? k <= key : k < key) ? half : 0;
        len -= half;
    }
    const uint64_t k = *base & mask;
    return static_cast<int>(base - keys) + ((or_equal ? k <= key : k < key) ? 1 : 0);
}

// Sign of the bytes after the first 8 of the entry at sorted rank r against
// the probe's (n > 8).
inline int CompareTail(const ContentTable *table, int r, const Probe &probe) {
    return memcmp(table->slot[table->sorted[r]].content + sizeof(uint64_t),
                  probe.bytes + sizeof(uint64_t), probe.n - sizeof(uint64_t));
}

// The sorted ranks [*first, *last) of the entries whose first n bytes equal
// the probe's; where none does, *first == *last is where the probe belongs.
void FindRun(const ContentTable *table, const Probe &probe, int *first, int *last) {
    const int used = table->used;
    int lo = KeysBelow(table->key, used, probe.mask, probe.key, false);
    int hi = lo;
    if (probe.n <= sizeof(uint64_t)) {
        // The key is the whole probe: the run is the equal keys, which the
        // caller walks anyway.
        while (hi < used && (table->key[hi] & probe.mask) == probe.key) {
            ++hi;
        }
    } else if (lo < used && (table->key[lo] & probe.mask) == probe.key) {
        hi = lo + 1 + KeysBelow(table->key + lo + 1, used - lo - 1, probe.mask, probe.key, true);
    }
    if (probe.n > sizeof(uint64_t) && lo < hi) {
        // Equal keys: the later bytes decide.
        int a = lo;
        int b = hi;
        while (a < b) {
            const int mid = (a + b) / 2;
            if (CompareTail(table, mid, probe) < 0) {
                a = mid + 1;
            } else {
                b = mid;
            }
        }
        lo = a;
        b = a;
        while (b < hi && CompareTail(table, b, probe) == 0) {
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
    return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ULL) >> 56);
}
static_assert(kContentBuckets == 256, "bucket from the top 8 bits");

// The slot holding key, or kNoSlot.
inline uint8_t HashFind(const ContentTable *table, uint64_t key) {
    for (unsigned b = KeyBucket(key);; b = (b + 1) & (kContentBuckets - 1)) {
        const uint8_t s = table->bucket[b];
        if (s == kNoSlot || table->slot_key[s] == key) {
            return s;
        }
    }
}

void HashInsert(ContentTable *table, uint64_t key, uint8_t slot) {
    unsigned b = KeyBucket(key);
    while (table->bucket[b] != kNoSlot) {
        b = (b + 1) & (kContentBuckets - 1);
    }
    table->bucket[b] = slot;
    table->slot_key[slot] = key;
}

// Removes the slot's key; the later members of its probe run move back so
// that no search stops early at the hole.
void HashRemove(ContentTable *table, uint8_t slot) {
    const uint64_t key = table->slot_key[slot];
    unsigned hole = KeyBucket(key);
    while (table->bucket[hole] != slot) {
        hole = (hole + 1) & (kContentBuckets - 1);
    }
    for (unsigned j = (hole + 1) & (kContentBuckets - 1);; j = (j + 1) & (kContentBuckets - 1)) {
        const uint8_t s = table->bucket[j];
        if (s == kNoSlot) {
            break;
        }
        // s may fill the hole unless its home bucket lies after the hole,
        // up to j (cyclically).
        const unsigned home = KeyBucket(table->slot_key[s]);
        if (((j - home) & (kContentBuckets - 1)) >= ((j - hole) & (kContentBuckets - 1))) {
            table->bucket[hole] = s;
            hole = j;
        }
    }
    table->bucket[hole] = kNoSlot;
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
// newcomer comes last in table order either way.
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
    ListRemove(table, slot);
    table->stamp[slot] = table->next_stamp++;
    table->order_stale = 1;
    return slot;
}

void WriteEntry(ContentTable *table, uint8_t slot, const uint8_t *bytes, size_t n) {
    ContentEntry *entry = &table->slot[slot];
    const size_t before = table->written[slot];
    if (before > n) {
        memset(entry->content + n, 0, before - n);  // the rest was zero already
    }
    memcpy(entry->content, bytes, n);  // n <= kContentMax, checked on entry
    table->written[slot] = static_cast<uint16_t>(n);
    entry->count = 1;
    ListAppend(table, slot);
}

}  // namespace

namespace {

// Every entry is n bytes long: only an equal one can match.
void CountOneLength(const uint8_t *bytes, size_t n, ContentTable *table) {
    const uint64_t key = ContentKey(bytes, n);
    const uint8_t match = HashFind(table, key);
    if (match != kNoSlot) {
        CountAgain(table, match);
        return;
    }
    const bool evicting = table->used == kContentEntries;
    const uint8_t slot = TakeSlot(table);
    if (evicting) {
        HashRemove(table, slot);
    }
    HashInsert(table, key, slot);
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

void CountSorted(const uint8_t *bytes, size_t n, ContentTable *table) {
    const size_t head = n < sizeof(uint64_t) ? n : sizeof(uint64_t);
    const Probe probe{bytes, n, ContentKey(bytes, n),
                      head == sizeof(uint64_t) ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head))};
    const uint64_t hash = MemoHash(probe.key, bytes, n);
    ContentMemo &memo = table->memo[hash >> 58];
    static_assert(kMemoEntries == 64, "memo index from the top 6 bits");
    if (memo.hash == hash && memo.epoch == table->epoch && memo.len == n &&
        memcmp(table->slot[memo.slot].content, bytes, n) == 0) {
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
        memo =
            ContentMemo{hash, table->epoch, static_cast<uint16_t>(n), static_cast<uint8_t>(match)};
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
    ++table->epoch;
    memo = ContentMemo{hash, table->epoch, static_cast<uint16_t>(n), slot};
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
