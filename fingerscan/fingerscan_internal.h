// Internal state and operations of libfingerscan: the counters, the
// statistics tables, the fingerprint matrix, the capture decoders and the
// report writers. Every name has external linkage and plain C spelling so
// that a host driving the state directly, and the unit tests, reach it.
//
// All state is process-wide and unguarded: one analysis at a time.
#ifndef FINGERSCAN_INTERNAL_H
#define FINGERSCAN_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "fingerscan.h"

#define FINGER_API extern "C" __attribute__((visibility("default")))
// For the definitions of the variables declared below with FINGER_API.
#define FINGER_VAR __attribute__((visibility("default")))

extern "C" {

// ---- Counters (filled by the decoders) -----------------------------------

// One counter per layer, in this order; frames is every record read in full.
typedef struct PktNum {
    uint32_t ip;     // IPv4 packets that are not later fragments
    uint32_t tcp;    // TCP segments with a 20..60-byte header
    uint32_t udp;    // UDP datagrams with at least one payload byte
    uint32_t icmp;   // ICMP packets with at least one byte after the IP header
    uint32_t http;   // TCP segments with payload to port 80
    uint32_t dns;    // DNS messages that passed the checks
    uint32_t other;  // IPv4 packets of another protocol with a payload
    uint32_t frames;
} PktNum;
static_assert(sizeof(PktNum) == 8 * 4, "eight 32-bit counters");

enum { kHttpGet = 0, kHttpPost = 1, kHttpOther = 2 };
enum { kFlagSyn = 0, kFlagSynAck = 1, kFlagAck = 2, kFlagFin = 3, kFlagRst = 4 };
enum { kDnsToServer = 1, kDnsFromServer = 2 };

// ---- Statistics tables ----------------------------------------------------

constexpr int kAddrEntries = 100;
constexpr int kContentEntries = 100;
constexpr int kContentMax = 256;
constexpr int kPortRows = 2;
constexpr int kPortEntries = 65537;
constexpr int kTopN = 5;

typedef struct AddrEntry {
    uint32_t address;  // first octet in the most significant byte
    uint32_t count;
} AddrEntry;
static_assert(sizeof(AddrEntry[kAddrEntries]) == 800, "address table size");

typedef struct PortEntry {
    uint32_t port;
    uint32_t count;
} PortEntry;
static_assert(sizeof(PortEntry[kPortEntries]) == 524296, "port row size");
static_assert(sizeof(PortEntry[kTopN]) == 40, "top-five row size");

// A byte string of 1..256 bytes, zero-padded; no length is kept, so a
// shorter string matches any entry that begins with it.
typedef struct ContentEntry {
    int32_t count;
    uint8_t content[kContentMax];
} ContentEntry;
static_assert(sizeof(ContentEntry) == 260, "content entry layout");
static_assert(offsetof(ContentEntry, content) == 4, "content entry layout");

// A content table is 100 entries in a fixed order (the order decides both
// prefix matches and eviction). Around the entries it keeps what makes an
// update cost a binary search instead of a walk over 100 entries 260 bytes
// apart:
//  - the entries stay in their slots; every slot has a stamp, and the order
//    of the positions is the order of the stamps (a newcomer that evicts
//    gets a stamp above all others), so an eviction moves no entry;
//  - the used slots are also kept sorted by their zero-padded contents, with
//    the first 8 bytes of each as a big-endian key beside them: the entries
//    whose first n bytes equal the new bytes are then one run in that order,
//    found by a binary search, and the first of them in table order is the
//    one of the run with the lowest stamp;
//  - the slots whose count is 1 are a list in stamp order, so an eviction
//    finds the first smallest count at once while no count is below 1.
// A table whose contents all have one length of at most 8 bytes (the UDP
// windows) needs no prefix search: while that holds, the sorted order is not
// kept and a hash of the contents' keys finds the one entry that can match.
// The first content of another length sorts the table once and ends that.
// Use ContentAt() for the entry at a position: the slot of each position is
// worked out from the stamps when it is asked for.
constexpr uint8_t kNoSlot = 0xFF;
constexpr uint8_t kMixedWidth = 0xFF;
constexpr int kContentBuckets = 2048;
// The sorted keys take a power of two of ranks: those from used on hold all
// ones, which no masked key is above, so a search takes the same seven steps
// whatever the table's fill and needs no bound.
constexpr int kKeyRanks = 128;

// A sorted table also remembers where recent contents were found. The entry
// a content matches first changes only when that entry leaves (its slot
// then gets a new stamp) or when the table is reordered (which bumps the
// epoch): a newcomer comes last, behind every entry that matched before it.
// So a remembered slot with the same stamp, in the same epoch, holding the
// same bytes, is the answer without a search.
constexpr int kMemoEntries = 256;
typedef struct ContentMemo {
    uint64_t hash;   // of the bytes and their length
    uint64_t stamp;  // the slot's stamp when remembered
    uint32_t epoch;  // the table's epoch when remembered
    uint16_t len;
    uint8_t slot;
} ContentMemo;

typedef struct ContentTable {
    ContentEntry slot[kContentEntries];
    uint64_t stamp[kContentEntries];    // per slot
    uint64_t key[kKeyRanks];            // per rank in sorted: first 8 content bytes, big-endian
    uint64_t next_stamp;                // for the next newcomer that evicts
    uint16_t written[kContentEntries];  // per slot: bytes copied in; all later bytes are zero
    uint8_t sorted[kContentEntries];    // used slots by content, ascending
    uint8_t order[kContentEntries];     // per position: the slot, while order_stale is 0
    uint8_t newer[kContentEntries];     // per slot: next slot of the count-1 list
    uint8_t older[kContentEntries];     // per slot: previous slot of the count-1 list
    uint8_t listed[kContentEntries];    // per slot: on the count-1 list
    uint8_t oldest_one;                 // head of the count-1 list, kNoSlot when empty
    uint8_t newest_one;                 // its tail
    uint8_t used;                       // positions 0..used-1 hold entries
    uint8_t wrapped;      // a count went past INT32_MAX: the list no longer tells the least
    uint8_t order_stale;  // order must be worked out again from the stamps
    uint8_t width;        // the one length of all contents so far (0 none yet), or kMixedWidth
    // While width is one length: slots by key hash, a twentieth of them
    // used, so that a search or a removal mostly looks at one bucket.
    uint8_t bucket[kContentBuckets];     // kNoSlot when empty
    uint64_t slot_key[kContentEntries];  // per slot, its key
    uint16_t where[kContentEntries];     // per slot, its bucket
    uint32_t epoch;                      // bumped by every reordering
    ContentMemo memo[kMemoEntries];      // sorted tables: recent contents and their slots
} ContentTable;
static_assert(sizeof(ContentEntry[kContentEntries]) == 26000, "content table size");
static_assert(kContentEntries < kNoSlot, "slot numbers fit a byte beside kNoSlot");
static_assert(kContentBuckets <= 65536, "bucket numbers fit 16 bits");
static_assert(kKeyRanks >= kContentEntries && (kKeyRanks & (kKeyRanks - 1)) == 0,
              "every rank has a key, searched in halving steps");

// Works out the slot of every position from the stamps.
FINGER_API void ContentSortOrder(ContentTable *table);
// Rebuilds the count-1 list from the table order (after positions were swapped).
FINGER_API void ContentRelistOnes(ContentTable *table);

inline ContentEntry *ContentAt(ContentTable *table, int position) {
    if (table->order_stale != 0) {
        ContentSortOrder(table);
    }
    return &table->slot[table->order[position]];
}

// Exchanges the entries at two positions (the order must be current).
inline void ContentSwap(ContentTable *table, int a, int b) {
    const uint8_t sa = table->order[a];
    const uint8_t sb = table->order[b];
    table->order[a] = sb;
    table->order[b] = sa;
    const uint64_t stamp = table->stamp[sa];
    table->stamp[sa] = table->stamp[sb];
    table->stamp[sb] = stamp;
    ++table->epoch;
}

// ---- Fingerprint matrix ---------------------------------------------------

constexpr int kFingerClasses = 8;
constexpr int kFingerPositions = 512;
constexpr int kFingerRows = 5;
constexpr int kFingerValueSlots = 30;
constexpr int kSegmentMax = 256;

typedef struct FingerClass {
    uint32_t counts[kFingerPositions][256];  // payloads with byte b at position p
    uint32_t dominant_count[kFingerPositions];
    uint32_t payload_count;
    uint8_t dominant[kFingerPositions];
} FingerClass;
static_assert(sizeof(FingerClass) == 526852, "fingerprint class layout");
static_assert(sizeof(FingerClass[kFingerClasses]) == 4214816, "fingerprint matrix size");

// Rows hold the dominant byte where its count equals the row's frequency
// value and the separator ',' elsewhere.
typedef struct SubFinger {
    uint8_t row[kFingerClasses][kFingerRows][kFingerPositions];
    uint16_t freq[kFingerClasses * kFingerRows];
} SubFinger;
static_assert(sizeof(SubFinger) == 20560, "fingerprint rows size");

// ---- Globals --------------------------------------------------------------

FINGER_API PktNum g_pkt_num;
FINGER_API uint32_t g_pkt_http_method[3];
FINGER_API uint32_t g_state_pkt_len[5];
FINGER_API uint32_t g_tcp_flags[5];
FINGER_API AddrEntry *g_pIP_topstat;
FINGER_API PortEntry *g_pstate_port[kPortRows];
FINGER_API PortEntry *g_top5port[kPortRows];
FINGER_API FingerClass *g_all_fingers;
FINGER_API SubFinger *g_sub_finger;
FINGER_API ContentTable *g_udp_finger[FINGER_UDP_BLOCKS];
FINGER_API uint16_t g_udp_finger_offset[FINGER_UDP_BLOCKS];
FINGER_API ContentTable *g_dns_domain[FINGER_DNS_BLOCKS];
FINGER_API ContentTable *g_http_attr_state[FINGER_HTTP_BLOCKS];
FINGER_API char g_http_attr[4][64];

// ---- Counting helpers shared by the decoders and the fan-out ------------

inline void CountLength(uint32_t *buckets, int32_t length) {
    if (length < 0) {
        return;
    }
    ++buckets[length < 100 ? 0 : length < 300 ? 1 : length < 600 ? 2 : length < 1000 ? 3 : 4];
}

// One more packet from a port (1..65536) in a port row.
inline void CountPort(PortEntry *row, uint32_t port) {
    if (row != nullptr && port != 0) {
        row[port].port = port;
        ++row[port].count;
    }
}

inline void CountFlags(uint32_t *counters, uint8_t flags) {
    constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
    if (flags & kFin) {
        ++counters[kFlagFin];
    } else if (flags & kRst) {
        ++counters[kFlagRst];
    } else if ((flags & (kSyn | kAck)) == kSyn) {
        ++counters[kFlagSyn];
    } else if ((flags & (kSyn | kAck)) == (kSyn | kAck)) {
        ++counters[kFlagSynAck];
    } else if ((flags & (kSyn | kAck)) == kAck) {
        ++counters[kFlagAck];
    }
}

// n bytes (w <= n <= 2 w) as the first and the last w of them, which
// overlap.
extern "C++" template <size_t w>
__attribute__((always_inline)) inline void CopyEnds(uint8_t *to, const uint8_t *from, size_t n) {
    uint8_t low[w], high[w];
    memcpy(low, from, w);
    memcpy(high, from + n - w, w);
    memcpy(to, low, w);
    memcpy(to + n - w, high, w);
}

// Copies n bytes. Most of what is copied per packet is short (UDP windows,
// DNS labels, URI prefixes, header values), and two overlapping moves copy
// it in a few instructions where the library's copy would be called and
// dispatch on the length first.
__attribute__((always_inline)) inline void CopyShort(uint8_t *to, const uint8_t *from, size_t n) {
    if (n > 32 && n <= 64) {
        CopyEnds<32>(to, from, n);
    } else if (n >= 16 && n <= 32) {
        CopyEnds<16>(to, from, n);
    } else if (n >= 8 && n < 16) {
        CopyEnds<8>(to, from, n);
    } else if (n >= 4 && n < 8) {
        CopyEnds<4>(to, from, n);
    } else if (n < 4) {
        for (size_t i = 0; i < n; ++i) {
            to[i] = from[i];
        }
    } else {
        memcpy(to, from, n);
    }
}

// The window offsets of the last UDP payload, p bytes long; set also where
// its windows were too short to record.
inline void SetUdpOffsets(uint16_t *offsets, int16_t p) {
    offsets[0] = 0;
    offsets[1] = 0;
    offsets[2] = static_cast<uint16_t>(p - 4);
    offsets[3] = static_cast<uint16_t>(p - 8);
}

// ---- Statistics (stat) ----------------------------------------------------

FINGER_API void StateTopIPN(uint32_t address);
FINGER_API void StateIPktlen(int32_t length);
FINGER_API void StateTopNPort(int32_t port, int row);
FINGER_API void StateTcpFlag(uint8_t flags);
FINGER_API void StateContent(const uint8_t *bytes, int32_t len, ContentTable *table);
// StateTopIPN keeps slots of its own beside g_pIP_topstat; the table is only
// changed through StateTopIPN, and a new or reordered table (InitialProgram,
// ReleaseGloableVar, FindTop5IP) calls this.
FINGER_API void ForgetAddressIndex(void);
// StateTopIPN without writing the table back: the decoders count with this
// and write the table once they return (SyncAddressTable).
FINGER_API void CountAddress(uint32_t address);
// CountAddress for each of n addresses in turn.
FINGER_API void CountAddresses(const uint32_t *addresses, size_t n);
// Writes the slots' entries into g_pIP_topstat, if it lags behind them.
FINGER_API void SyncAddressTable(void);
// Creates the missing tables of a set, zero-filled; 0, or 2 when out of memory.
FINGER_API int CreateContentTables(ContentTable **tables, int count);
FINGER_API void FreeContentTables(ContentTable **tables, int count);
// Whether the set's tables exist, creating them if not (false: out of
// memory); the check alone is inline, as it is made once per packet.
inline bool HaveContentTables(ContentTable **tables, int count) {
    return tables[count - 1] != nullptr || CreateContentTables(tables, count) == FINGER_OK;
}

// ---- Top-five selections and report (main) --------------------------------

FINGER_API void FindTop5(ContentTable *table, int entries);
FINGER_API void FindTop5IP(AddrEntry *table, int entries);
FINGER_API void FindTop5Port(int row);
FINGER_API void OutputResult(FingerResult *result);
FINGER_API void OutputResultMaxTop5(FingerResult *result);
FINGER_API void OutputResultUDPFingerState(FingerResult *result);
FINGER_API void OutputResultHttpAttrState(FingerResult *result);
FINGER_API void OutputDNSDomainState(FingerResult *result);

// ---- Fingerprint matrix (matrix) ------------------------------------------

FINGER_API void GetFingerByFreqforFinger(int finger_class, uint32_t values[kFingerValueSlots],
                                         uint32_t positions[kFingerValueSlots]);
FINGER_API void GetFingerByFreqforDescend(uint32_t values[kFingerValueSlots],
                                          uint32_t positions[kFingerValueSlots]);

// ---- Capture decoding (decodepcap) ----------------------------------------

constexpr int kFrameBuffer = 2048;

FINGER_API int DecodePcapFile(FILE *stream);
FINGER_API int DecodeEveryPkt(FILE *stream);
FINGER_API int DecodeIPPkt(const uint8_t *packet, int32_t len);
FINGER_API int DecodeTcpPkt(const uint8_t *segment, int32_t len);
FINGER_API int DecodeUdpPkt(const uint8_t *datagram, int32_t len);
FINGER_API int checkBeforeDecodeDnsPkt(const uint8_t *message, int32_t len, uint16_t direction);
FINGER_API int DecodeDnsPkt(const uint8_t *message, int32_t len, uint16_t direction);
// remaining: bytes of the message from name on; a name running past them fails.
FINGER_API int DecodeDotStrGetFinger(const uint8_t *name, int32_t remaining, int32_t *length);
FINGER_API int DecodeHttpPkt(const uint8_t *payload, int32_t len);
FINGER_API int32_t HttpGetUri(const uint8_t *payload, uint32_t len, const uint8_t **uri);
FINGER_API int32_t GetHttpAttribute(const uint8_t *payload, uint32_t len, const char *name,
                                    const uint8_t **value);
// Forgets the read-ahead of the stream last decoded (DecodeEveryPkt reads
// the capture in large chunks and keeps the unused rest for the next call).
FINGER_API void ResetPcapReader(void);
// DecodePcapFile on worker threads (2 or more) that read a regular file
// once between them and keep each table's updates in capture order: the
// same state, counters and result. A stream that is no regular file, or a
// run whose buffers cannot be had, is decoded by DecodePcapFile.
FINGER_API int DecodePcapFileInParallel(FILE *stream, unsigned workers);
constexpr unsigned kMaxWorkers = 11;
// Number of threads startFingerAnalysis uses: the setting, else
// FINGERSCAN_THREADS, else 1.
FINGER_API unsigned FingerAnalysisThreads(void);

}  // extern "C"

#endif
