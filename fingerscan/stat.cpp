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

}  // namespace

FINGER_API void StateTopIPN(uint32_t address) {
    AddrEntry *table = g_pIP_topstat;
    if (table == nullptr) {
        return;
    }
    const int i = FindAddressOrFree(table, address);
    if (i < kAddrEntries) {
        table[i].address = address;
        ++table[i].count;
        return;
    }
    // Full: the first entry with the smallest count leaves, the later ones
    // move one place towards the front, the newcomer enters at the end.
    int smallest = 0;
    uint32_t least = table[0].count;
    for (int j = 1; j < kAddrEntries; ++j) {
        if (table[j].count < least) {
            least = table[j].count;
            smallest = j;
        }
    }
    memmove_s(&table[smallest], sizeof(AddrEntry) * (kAddrEntries - smallest), &table[smallest + 1],
              sizeof(AddrEntry) * (kAddrEntries - 1 - smallest));
    table[kAddrEntries - 1].address = address;
    table[kAddrEntries - 1].count = 1;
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

// Removes position `from`, moves the later positions one place towards the
// front and returns the freed slot.
uint8_t RemovePosition(ContentTable *table, int from) {
    const uint8_t freed = table->order[from];
    const int later = kContentEntries - 1 - from;
    memmove_s(&table->order[from], sizeof(table->order) - from, &table->order[from + 1], later);
    memmove_s(&table->head[from], sizeof(table->head) - sizeof(uint64_t) * from,
              &table->head[from + 1], sizeof(uint64_t) * later);
    memmove_s(&table->count[from], sizeof(table->count) - sizeof(int32_t) * from,
              &table->count[from + 1], sizeof(int32_t) * later);
    return freed;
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

// First position of a full table with the smallest count.
int FirstSmallest(const ContentTable *table) {
#ifdef __SSE2__
    static_assert(kContentEntries % 4 == 0, "four counts per vector");
    const __m128i *v = reinterpret_cast<const __m128i *>(table->count);
    __m128i least = _mm_loadu_si128(v);
    for (int p = 4; p < kContentEntries; p += 4) {
        const __m128i x = _mm_loadu_si128(v + p / 4);
        const __m128i greater = _mm_cmpgt_epi32(least, x);
        least = _mm_or_si128(_mm_and_si128(greater, x), _mm_andnot_si128(greater, least));
    }
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), least);
    int32_t m = lanes[0];
    for (int k = 1; k < 4; ++k) {
        m = lanes[k] < m ? lanes[k] : m;
    }
    const __m128i target = _mm_set1_epi32(m);
    for (int p = 0; p < kContentEntries; p += 4) {
        const int b =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(v + p / 4), target)));
        if (b != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(b));
        }
    }
    return 0;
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
    const size_t head_bytes = n < sizeof(uint64_t) ? n : sizeof(uint64_t);
    uint64_t want = 0;
    memcpy(&want, bytes, head_bytes);
    const uint64_t mask =
        head_bytes == sizeof(uint64_t) ? ~uint64_t{0} : (uint64_t{1} << (8 * head_bytes)) - 1;

    // Contents are zero-padded, so comparing the first len bytes matches an
    // entry that equals the new bytes or begins with them.
    const int used = table->used;
    for (int base = 0; base < used; base += 8) {
        unsigned candidates = HeadCandidates(table, base, used, want, mask);
        while (candidates != 0) {
            const int i = base + __builtin_ctz(candidates);
            candidates &= candidates - 1;
            ContentEntry *entry = ContentAt(table, i);
            if (n <= sizeof(uint64_t) ||
                memcmp(entry->content + sizeof(uint64_t), bytes + sizeof(uint64_t),
                       n - sizeof(uint64_t)) == 0) {
                const int32_t count =
                    static_cast<int32_t>(static_cast<uint32_t>(entry->count) + 1U);
                entry->count = count;
                table->count[i] = count;
                return;
            }
        }
    }

    int position = used;
    if (used < kContentEntries) {
        ++table->used;  // free entries are zero-filled
    } else {
        // Full and no match: the first entry with the smallest count leaves
        // and the newcomer takes the last position, in the freed slot.
        const uint8_t freed = RemovePosition(table, FirstSmallest(table));
        position = kContentEntries - 1;
        table->order[position] = freed;
        ContentEntry *entry = &table->slot[freed];
        memset_s(entry, sizeof(*entry), 0, sizeof(*entry));
    }
    ContentEntry *entry = ContentAt(table, position);
    memcpy_s(entry->content, sizeof(entry->content), bytes, n);
    entry->count = 1;
    table->head[position] = want;
    table->count[position] = 1;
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
