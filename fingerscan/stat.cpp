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

FINGER_API void StateTopIPN(uint32_t address) {
    AddrEntry *table = g_pIP_topstat;
    if (table == nullptr) {
        return;
    }
    int smallest = 0;
    for (int i = 0; i < kAddrEntries; ++i) {
        if (table[i].address == address && table[i].count != 0) {
            ++table[i].count;
            return;
        }
        if (table[i].count == 0) {
            table[i].address = address;
            table[i].count = 1;
            return;
        }
        if (table[i].count < table[smallest].count) {
            smallest = i;
        }
    }
    // Full: the first entry with the smallest count leaves, the newcomer
    // enters at the end.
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

FINGER_API void StateContent(const uint8_t *bytes, int32_t len, ContentTable *table) {
    if (bytes == nullptr || table == nullptr || len <= 0 || len > kContentMax) {
        return;
    }
    const size_t n = static_cast<size_t>(len);
    const uint8_t first = bytes[0];
    int smallest = 0;
    int32_t smallest_count = 0;
    for (int i = 0; i < table->used; ++i) {
        ContentEntry *entry = ContentAt(table, i);
        // Equal first bytes are rare among distinct strings, so most entries
        // cost one comparison.
        if (entry->content[0] == first && memcmp(entry->content, bytes, n) == 0) {
            entry->count = static_cast<int32_t>(static_cast<uint32_t>(entry->count) + 1U);
            return;
        }
        if (i == 0 || entry->count < smallest_count) {
            smallest = i;
            smallest_count = entry->count;
        }
    }
    if (table->used < kContentEntries) {
        // Free entries are zero-filled, and a count-0 entry would match an
        // all-zero string with the same outcome as taking it.
        ContentEntry *entry = ContentAt(table, table->used);
        memcpy_s(entry->content, sizeof(entry->content), bytes, n);
        entry->count = 1;
        ++table->used;
        return;
    }
    // Full and no match: the first entry with the smallest count leaves,
    // the later ones move one place towards the front, the newcomer takes
    // the last position in the slot that was freed.
    const uint8_t freed = table->order[smallest];
    memmove_s(&table->order[smallest], kContentEntries - smallest, &table->order[smallest + 1],
              kContentEntries - 1 - smallest);
    table->order[kContentEntries - 1] = freed;
    ContentEntry *entry = &table->slot[freed];
    memset_s(entry, sizeof(*entry), 0, sizeof(*entry));
    memcpy_s(entry->content, sizeof(entry->content), bytes, n);
    entry->count = 1;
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
