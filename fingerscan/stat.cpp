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

// What StateTopIPN keeps beside the address table: the set of addresses it
// holds, so that a newcomer is known without a walk over the table, and the
// number of entries with count 1, where an eviction looks first. It is
// rebuilt from the table whenever it may be stale (another table, or after
// many removals have left too many tombstones).
constexpr int kAddressBuckets = 256;
constexpr int kMaxTombstones = 64;

struct AddressIndex {
    const AddrEntry *table;  // the table described, null when none
    int members;
    int tombstones;
    PositionBits ones;               // positions whose count is 1
    bool wrapped;                    // a count went past UINT32_MAX
    uint8_t state[kAddressBuckets];  // 0 empty, 1 member, 2 tombstone
    uint32_t key[kAddressBuckets];
};

AddressIndex g_addresses;

inline unsigned AddressBucket(uint32_t address) {
    return (address * 0x9E3779B1U) >> 24;
}
static_assert(kAddressBuckets == 256, "bucket from the top 8 bits");

bool AddressKnown(uint32_t address) {
    for (unsigned b = AddressBucket(address); g_addresses.state[b] != 0;
         b = (b + 1) & (kAddressBuckets - 1)) {
        if (g_addresses.state[b] == 1 && g_addresses.key[b] == address) {
            return true;
        }
    }
    return false;
}

void AddressAdd(uint32_t address) {  // address not known yet
    unsigned b = AddressBucket(address);
    while (g_addresses.state[b] == 1) {
        b = (b + 1) & (kAddressBuckets - 1);
    }
    g_addresses.tombstones -= g_addresses.state[b] == 2 ? 1 : 0;
    g_addresses.state[b] = 1;
    g_addresses.key[b] = address;
    ++g_addresses.members;
}

void AddressRebuild(const AddrEntry *table) {
    memset_s(&g_addresses, sizeof(g_addresses), 0, sizeof(g_addresses));
    g_addresses.table = table;
    for (int i = 0; i < kAddrEntries && table[i].count != 0; ++i) {
        AddressAdd(table[i].address);
        SetBit(&g_addresses.ones, i, table[i].count == 1);
    }
}

void AddressDrop(uint32_t address) {  // address known
    unsigned b = AddressBucket(address);
    while (g_addresses.state[b] != 1 || g_addresses.key[b] != address) {
        b = (b + 1) & (kAddressBuckets - 1);
    }
    g_addresses.state[b] = 2;
    --g_addresses.members;
    if (++g_addresses.tombstones > kMaxTombstones) {
        g_addresses.table = nullptr;  // rebuilt on the next update
    }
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
    if (AddressKnown(address)) {
        const int i = FindAddressOrFree(table, address);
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
    AddressAdd(address);
}

FINGER_API void StateIPktlen(int32_t length) {
    if (length < 0) {
        return;
    }
    int bucket = length < 100 ? 0 : length < 300 ? 1 : length < 600 ? 2 : length < 1000 ? 3 : 4;
    ++g_state_pkt_len[bucket];
}

FINGER_API void StateTcpFlag(uint8_t flags) {
    constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
    if (flags & kFin) {
        ++g_tcp_flags[kFlagFin];
    } else if (flags & kRst) {
        ++g_tcp_flags[kFlagRst];
    } else if ((flags & (kSyn | kAck)) == kSyn) {
        ++g_tcp_flags[kFlagSyn];
    } else if ((flags & (kSyn | kAck)) == (kSyn | kAck)) {
        ++g_tcp_flags[kFlagSynAck];
    } else if ((flags & (kSyn | kAck)) == kAck) {
        ++g_tcp_flags[kFlagAck];
    }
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

// Removes position `from` and moves the later positions one place towards
// the front; the last position is left for the caller.
void RemovePosition(ContentTable *table, int from) {
    const int later = kContentEntries - 1 - from;
    memmove_s(&table->order[from], sizeof(table->order) - from, &table->order[from + 1], later);
    memmove_s(&table->head[from], sizeof(table->head) - sizeof(uint64_t) * from,
              &table->head[from + 1], sizeof(uint64_t) * later);
    memmove_s(&table->count[from], sizeof(table->count) - sizeof(int32_t) * from,
              &table->count[from + 1], sizeof(int32_t) * later);
}

// Hash of a whole content, eight bytes at a time.
uint64_t ContentHash(const uint8_t *bytes, size_t n) {
    uint64_t h = 0x9AE16A3B2F90404FULL ^ n;
    while (n > 0) {
        uint64_t word = 0;
        const size_t take = n < sizeof(word) ? n : sizeof(word);
        memcpy(&word, bytes, take);
        h = (h ^ word) * 0x9FB21C651E98DF25ULL;
        h ^= h >> 29;
        bytes += take;
        n -= take;
    }
    return h;
}

// Hashes of the first k bytes, for k = 1, 2, ...: one multiply per byte, so
// that all prefixes of a content come out of one pass.
constexpr uint64_t kPrefixSeed = 0xCBF29CE484222325ULL;
inline uint64_t PrefixStep(uint64_t h, uint8_t byte) {
    return (h ^ byte) * 0x100000001B3ULL;
}

uint64_t PrefixHash(const uint8_t *bytes, size_t n) {
    uint64_t h = kPrefixSeed;
    for (size_t k = 0; k < n; ++k) {
        h = PrefixStep(h, bytes[k]);
    }
    return h;
}

inline unsigned IndexBucket(uint64_t h) {
    return static_cast<unsigned>((h * 0x9E3779B97F4A7C15ULL) >> 56);
}
static_assert(kContentIndex == 256, "bucket from the top 8 hash bits");

inline unsigned FilterCounter(uint64_t h) {
    return static_cast<unsigned>((h * 0xC2B2AE3D27D4EB4FULL) >> 50);
}
static_assert(kPrefixFilter == 1 << 14, "counter from the top 14 hash bits");

// Length of the content without its trailing zero bytes.
inline size_t Significant(const uint8_t *bytes, size_t n) {
    while (n > 0 && bytes[n - 1] == 0) {
        --n;
    }
    return n;
}

// Adds (delta 1) or removes (delta -1) every proper prefix of a content of
// the given length in the prefix filter.
void CountPrefixes(ContentTable *table, const uint8_t *content, size_t length, int delta) {
    uint64_t h = kPrefixSeed;
    for (size_t k = 0; k + 1 < length; ++k) {
        h = PrefixStep(h, content[k]);
        uint16_t &counter = table->prefixes[FilterCounter(h)];
        counter = static_cast<uint16_t>(counter + delta);
    }
}

// The filter is only needed by tables that get contents shorter than their
// longest entry; it is built on the first such search and kept from then on.
void StartFilter(ContentTable *table) {
    for (int p = 0; p < table->used; ++p) {
        const uint8_t slot = table->order[p];
        CountPrefixes(table, table->slot[slot].content, table->length_of[slot], +1);
    }
    table->filtered = 1;
}

void IndexInsert(ContentTable *table, uint8_t slot) {
    unsigned b = IndexBucket(table->hash_of[slot]);
    while (table->index[b] != 0) {
        b = (b + 1) & (kContentIndex - 1);
    }
    table->index[b] = static_cast<uint8_t>(slot + 1);
}

// Linear probing; removal moves later members of the probe run back so that
// no lookup stops early at the hole.
void IndexRemove(ContentTable *table, uint8_t slot) {
    unsigned hole = IndexBucket(table->hash_of[slot]);
    while (table->index[hole] != slot + 1) {
        hole = (hole + 1) & (kContentIndex - 1);
    }
    unsigned next = hole;
    for (;;) {
        next = (next + 1) & (kContentIndex - 1);
        if (table->index[next] == 0) {
            break;
        }
        const unsigned home = IndexBucket(table->hash_of[table->index[next] - 1]);
        // It may fill the hole unless its home lies cyclically in (hole, next].
        if (((next - home) & (kContentIndex - 1)) >= ((next - hole) & (kContentIndex - 1))) {
            table->index[hole] = table->index[next];
            hole = next;
        }
    }
    table->index[hole] = 0;
}

// The slot whose significant content equals bytes[0, length), or -1.
int IndexFind(const ContentTable *table, const uint8_t *bytes, size_t length, uint64_t h) {
    for (unsigned b = IndexBucket(h); table->index[b] != 0; b = (b + 1) & (kContentIndex - 1)) {
        const int slot = table->index[b] - 1;
        if (table->hash_of[slot] == h && table->length_of[slot] == length &&
            memcmp(table->slot[slot].content, bytes, length) == 0) {
            return slot;
        }
    }
    return -1;
}

// Bit k set for every position base + k (k < 8, position < used) whose
// first 8 bytes agree with want where mask is set.
inline unsigned HeadCandidates(const ContentTable *table, int base, int used, uint64_t want,
                               uint64_t mask) {
    unsigned bits = 0;
#ifdef __SSE2__
    const __m128i w = _mm_set1_epi64x(static_cast<long long>(want));
    const __m128i m = _mm_set1_epi64x(static_cast<long long>(mask));
    const __m128i *v = reinterpret_cast<const __m128i *>(table->head + base);
    for (int k = 0; k < 4; ++k) {
        __m128i e = _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(_mm_loadu_si128(v + k), w), m),
                                    _mm_setzero_si128());
        // A head agrees when both of its 32-bit halves do.
        e = _mm_and_si128(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1)));
        bits |= static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(e))) << (2 * k);
    }
#else
    for (int k = 0; k < 8; ++k) {
        bits |= (((table->head[base + k] ^ want) & mask) == 0 ? 1U : 0U) << k;
    }
#endif
    if (used - base < 8) {
        bits &= (1U << (used - base)) - 1;
    }
    return bits;
}

// Position of the first entry whose first n bytes equal the bytes, by a
// walk over the positions in order; -1 when there is none.
int SearchInOrder(ContentTable *table, const uint8_t *bytes, size_t n) {
    const size_t head_bytes = n < sizeof(uint64_t) ? n : sizeof(uint64_t);
    uint64_t want = 0;
    memcpy(&want, bytes, head_bytes);
    const uint64_t mask =
        head_bytes == sizeof(uint64_t) ? ~uint64_t{0} : (uint64_t{1} << (8 * head_bytes)) - 1;
    const int used = table->used;
    for (int base = 0; base < used; base += 8) {
        unsigned candidates = HeadCandidates(table, base, used, want, mask);
        while (candidates != 0) {
            const int i = base + __builtin_ctz(candidates);
            candidates &= candidates - 1;
            if (n <= sizeof(uint64_t) ||
                memcmp(ContentAt(table, i)->content + sizeof(uint64_t), bytes + sizeof(uint64_t),
                       n - sizeof(uint64_t)) == 0) {
                return i;
            }
        }
    }
    return -1;
}

// First position of a full table with the smallest count.
int FirstSmallest(const ContentTable *table) {
#ifdef __SSE2__
    static_assert(kContentEntries % 4 == 0, "four counts per vector");
    const __m128i *v = reinterpret_cast<const __m128i *>(table->count);
    auto counts = [&](int p) { return _mm_loadu_si128(v + p / 4); };
    if (table->ones != 0 && table->wrapped == 0) {
        return FirstBit(table->ones);  // no count is below 1
    }
    return FirstLeast(kContentEntries, counts);
#else
    int smallest = 0;
    for (int p = 1; p < kContentEntries; ++p) {
        if (table->count[p] < table->count[smallest]) {
            smallest = p;
        }
    }
    return smallest;
#endif
}

}  // namespace

FINGER_API void StateContent(const uint8_t *bytes, int32_t len, ContentTable *table) {
    if (bytes == nullptr || table == nullptr || len <= 0 || len > kContentMax) {
        return;
    }
    const size_t n = static_cast<size_t>(len);
    // Contents are zero-padded, so the first entry whose first n bytes equal
    // the new bytes is either the one whose content equals them without
    // trailing zeros, or an earlier, longer one that begins with them.
    const size_t significant = Significant(bytes, n);
    const uint64_t h = ContentHash(bytes, significant);
    int position = -1;
    bool searched = false;
    if (table->longest > n) {
        if (table->filtered == 0) {
            StartFilter(table);
        }
        if (table->prefixes[FilterCounter(PrefixHash(bytes, n))] != 0) {
            position = SearchInOrder(table, bytes, n);
            searched = true;
        }
    }
    if (!searched) {
        const int slot = IndexFind(table, bytes, significant, h);
        if (slot >= 0) {
            position = static_cast<int>(
                static_cast<const uint8_t *>(memchr(table->order, slot, table->used)) -
                table->order);
        }
    }
    if (position >= 0) {
        ContentEntry *entry = ContentAt(table, position);
        const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(entry->count) + 1U);
        entry->count = count;
        table->count[position] = count;
        if (count == 2) {
            SetBit(&table->ones, position, false);
        } else if (count <= 0) {
            table->wrapped = 1;
        }
        return;
    }

    position = table->used;
    if (position < kContentEntries) {
        ++table->used;  // free entries are zero-filled
    } else {
        // Full and no match: the first entry with the smallest count leaves
        // and the newcomer takes the last position, in the freed slot.
        const int leaving = FirstSmallest(table);
        const uint8_t freed = table->order[leaving];
        RemoveBit(&table->ones, leaving);
        IndexRemove(table, freed);
        const uint16_t gone = table->length_of[freed];
        if (table->filtered != 0) {
            CountPrefixes(table, table->slot[freed].content, gone, -1);
        }
        if (--table->with_length[gone] == 0 && gone == table->longest) {
            while (table->longest > 0 && table->with_length[table->longest] == 0) {
                --table->longest;
            }
        }
        RemovePosition(table, leaving);
        position = kContentEntries - 1;
        table->order[position] = freed;
        ContentEntry *entry = &table->slot[freed];
        memset_s(entry, sizeof(*entry), 0, sizeof(*entry));
    }
    const uint8_t slot = table->order[position];
    ContentEntry *entry = &table->slot[slot];
    memcpy_s(entry->content, sizeof(entry->content), bytes, n);
    entry->count = 1;
    SetBit(&table->ones, position, true);
    uint64_t head = 0;
    memcpy(&head, bytes, n < sizeof(head) ? n : sizeof(head));
    table->head[position] = head;
    table->count[position] = 1;
    table->length_of[slot] = static_cast<uint16_t>(significant);
    ++table->with_length[significant];
    if (significant > table->longest) {
        table->longest = static_cast<uint16_t>(significant);
    }
    table->hash_of[slot] = h;
    if (table->filtered != 0) {
        CountPrefixes(table, bytes, significant, +1);
    }
    IndexInsert(table, slot);
}

FINGER_API int CreateContentTables(ContentTable **tables, int count) {
    for (int k = 0; k < count; ++k) {
        if (tables[k] != nullptr) {
            continue;
        }
        ContentTable *table = static_cast<ContentTable *>(calloc(1, sizeof(ContentTable)));
        if (table == nullptr) {
            return 2;
        }
        for (int i = 0; i < kContentEntries; ++i) {
            table->order[i] = static_cast<uint8_t>(i);
        }
        tables[k] = table;
    }
    return 0;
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
