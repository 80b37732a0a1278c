// Capture decoding: classic pcap records, Ethernet II, IPv4, TCP, UDP, DNS
// and HTTP requests. Every field goes straight into the statistics; no
// packet is kept. No decoder reads beyond the bytes captured for it.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fingerscan_internal.h"
#include "tessel.h"

FINGER_VAR ContentTable *g_udp_finger[FINGER_UDP_BLOCKS] = {};
FINGER_VAR uint16_t g_udp_finger_offset[FINGER_UDP_BLOCKS] = {};
FINGER_VAR ContentTable *g_dns_domain[FINGER_DNS_BLOCKS] = {};
FINGER_VAR ContentTable *g_http_attr_state[FINGER_HTTP_BLOCKS] = {};
FINGER_VAR char g_http_attr[4][64] = {"Host: ", "User-Agent: ", "Cookie: ", "Referer: "};

#define REPORT_ERROR() printf("\r\n Error in function :%s ; Line:%d", __func__, __LINE__)

namespace {

constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
constexpr uint32_t kLinkEthernet = 1;
constexpr size_t kGlobalHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr int32_t kEthernetHeader = 14;
constexpr int32_t kUdpHeader = 8;
constexpr int32_t kDnsHeader = 12;
constexpr int kMaxLabels = 128;
constexpr int32_t kMaxName = 256;
constexpr int kDecodeDns = 11;  // checkBeforeDecodeDnsPkt: decode the message
constexpr int kBadName = 2;     // DecodeDotStrGetFinger: no name, or one too long

inline uint32_t Be16(const uint8_t *p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

inline uint32_t Native32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// The capture is read in large chunks and records are decoded where they
// lie in the chunk; only a record cut by the chunk's end is moved to the
// chunk's front. This keeps the per-record cost far below that of one
// stdio call per header and per body.
constexpr size_t kChunk = 256 * 1024;

struct PcapReader {
    FILE *stream;  // read through the stream; or, when null,
    int fd;        // with pread from offset up to limit
    uint64_t offset;
    uint64_t limit;
    bool failed;  // pread failed
    size_t pos;
    size_t end;
    bool drained;                 // a short read: nothing more comes
    uint64_t records;             // complete records read
    uint8_t *chunk;               // kChunk bytes
    uint8_t frame[kFrameBuffer];  // the decoded part of a longer record
};

uint8_t g_chunk[kChunk];
PcapReader g_reader = {nullptr, -1, 0, 0, false, 0, 0, false, 0, g_chunk, {}};

void Bind(FILE *stream) {
    g_reader.stream = stream;
    g_reader.pos = 0;
    g_reader.end = 0;
    g_reader.drained = false;
}

inline size_t Available(const PcapReader &r = g_reader) {
    return r.end - r.pos;
}

size_t ReadInto(PcapReader &r, uint8_t *to, size_t want) {
    if (r.stream != nullptr) {
        return fread_unlocked(to, 1, want, r.stream);
    }
    size_t got = 0;
    while (got < want && r.offset < r.limit) {
        const uint64_t left = r.limit - r.offset;
        const ssize_t n = pread(r.fd, to + got, want - got < left ? want - got : left,
                                static_cast<off_t>(r.offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            r.failed = n < 0;
            break;
        }
        got += static_cast<size_t>(n);
        r.offset += static_cast<uint64_t>(n);
    }
    return got;
}

inline bool InError(const PcapReader &r) {
    return r.stream != nullptr ? ferror_unlocked(r.stream) != 0 : r.failed;
}

// Tries to have n contiguous bytes buffered (n <= kChunk); false when the
// stream ends or fails first. Whatever arrived stays buffered.
bool Fill(PcapReader &r, size_t n) {
    if (r.end - r.pos >= n) {
        return true;
    }
    if (r.drained) {
        return false;
    }
    if (r.pos != 0) {
        memmove_s(r.chunk, kChunk, r.chunk + r.pos, r.end - r.pos);
        r.end -= r.pos;
        r.pos = 0;
    }
    while (r.end < n) {
        const size_t want = kChunk - r.end;
        const size_t got = ReadInto(r, r.chunk + r.end, want);
        r.end += got;
        if (got < want) {
            r.drained = true;
            break;
        }
    }
    return r.end >= n;
}

// Consumes up to n bytes without keeping them; returns the number consumed.
uint64_t Skip(PcapReader &r, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        if (Available(r) == 0 && !Fill(r, 1)) {
            break;
        }
        const uint64_t step = n - done < Available(r) ? n - done : Available(r);
        r.pos += static_cast<size_t>(step);
        done += step;
    }
    return done;
}

inline bool Exhausted(const PcapReader &r = g_reader) {
    return r.drained && Available(r) == 0;
}

// The checks of the 24-byte global header, with their messages; got is the
// number of bytes that arrived.
int CheckGlobalHeader(const uint8_t *header, size_t got) {
    if (got < kGlobalHeader) {
        printf("\r\nfile read error = %d", static_cast<int>(got));
        return FINGER_BAD_FILE;
    }
    const uint32_t magic = Native32(header);
    // Only the reader's own byte order is accepted; swapped files fail here.
    if (magic != kMagicMicro && magic != kMagicNano) {
        printf("\r\nThe file type is incorrect");
        return FINGER_BAD_FILE;
    }
    if (Native32(header + 20) != kLinkEthernet) {
        printf("\r\nfile type is not ethernet");
        return FINGER_BAD_FILE;
    }
    return FINGER_OK;
}

// A hint to load the line of p. GCC drops an inlined __builtin_prefetch
// whose address it loads from memory, so on x86 the instruction is given.
inline void PrefetchLine(const void *p) {
#if defined(__x86_64__)
    __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// The port entry of a record is the one likely cache miss of its decoding
// (two rows of 512 KB indexed by port); the next record's bytes are already
// buffered, so its entry is fetched while this record is decoded.
inline void PrefetchPort(const uint8_t *record, size_t available) {
    constexpr size_t kIp = kRecordHeader + kEthernetHeader;
    if (available < kIp + 20) {
        return;
    }
    const uint8_t *frame = record + kRecordHeader;
    const uint8_t *ip = frame + kEthernetHeader;
    const size_t header = (ip[0] & 0x0FU) * 4;
    if (frame[12] != 0x08 || frame[13] != 0x00 || available < kIp + header + 2) {
        return;
    }
    const int row = ip[9] == 6 ? 0 : ip[9] == 17 ? 1 : -1;
    if (row >= 0 && g_pstate_port[row] != nullptr) {
        PrefetchLine(&g_pstate_port[row][Be16(ip + header)]);
    }
}

// ---- Decoders on a share of the statistics -------------------------------

constexpr Share kWholeShare = {
    kOwnAll, {&g_pkt_num, g_state_pkt_len, g_tcp_flags, g_pkt_http_method, g_udp_finger_offset}};

constexpr unsigned kOwnUdpWindows = 0xFU * kOwnUdpWindow0;
constexpr unsigned kOwnHttp = kOwnCounters | kOwnUri | kOwnHeaders;
// What a share needs a layer for.
constexpr unsigned kOwnTcp = kOwnTcpPorts | kOwnHttp;
constexpr unsigned kOwnUdp = kOwnCounters | kOwnUdpPorts | kOwnDns | kOwnUdpWindows;

int IpPacket(const Share &s, const uint8_t *packet, int32_t len);
int TcpSegment(const Share &s, const uint8_t *segment, int32_t len);
int UdpDatagram(const Share &s, const uint8_t *datagram, int32_t len);
int DnsMessage(const Share &s, const uint8_t *message, int32_t len, uint16_t direction);
int HttpPayload(const Share &s, const uint8_t *payload, int32_t len);

// One record's captured bytes (at most the frame buffer's worth).
inline int Frame(const Share &s, const uint8_t *frame, int32_t len) {
    if ((s.own & kOwnCounters) != 0) {
        ++s.tally.num->frames;
    }
    if (len <= kEthernetHeader || frame[12] != 0x08 || frame[13] != 0x00) {
        return FINGER_OK;  // too short, VLAN-tagged, ARP, IPv6, ...
    }
    return IpPacket(s, frame + kEthernetHeader, len - kEthernetHeader);
}

// Reads and decodes one record; FINGER_OK also when no complete record
// remains.
int ReadRecord(PcapReader &r, const Share &s) {
    if (!Fill(r, kRecordHeader)) {
        r.pos = r.end;  // a partial header is the end of the data
        return FINGER_OK;
    }
    const uint32_t captured = Native32(r.chunk + r.pos + 8);
    const size_t kept = captured < kFrameBuffer ? captured : kFrameBuffer;
    if (!Fill(r, kRecordHeader + kept)) {
        r.pos = r.end;  // a truncated last record is ignored
        return FINGER_OK;
    }
    const uint8_t *frame = r.chunk + r.pos + kRecordHeader;
    r.pos += kRecordHeader + kept;
    ++r.records;
    if (captured > kFrameBuffer) {
        // Decode the first 2048 bytes; the rest is read past so that the
        // stream stays in step, and a record cut short still counts for
        // nothing.
        memcpy_s(r.frame, sizeof(r.frame), frame, kept);
        frame = r.frame;
        if (Skip(r, captured - kFrameBuffer) < captured - kFrameBuffer) {
            --r.records;
            return FINGER_OK;
        }
    } else if ((s.own & (kOwnTcpPorts | kOwnUdpPorts)) != 0) {
        PrefetchPort(r.chunk + r.pos, Available(r));
    }
    return Frame(s, frame, static_cast<int32_t>(kept));
}

// Decodes the records that lie wholly in the chunk, without a refill check
// each; the one cut by the chunk's end, a longer one and the end of the
// data are left to ReadRecord.
int DecodeBuffered(PcapReader &r, const Share &s) {
    const bool ports = (s.own & (kOwnTcpPorts | kOwnUdpPorts)) != 0;
    for (;;) {
        const size_t left = r.end - r.pos;
        if (left < kRecordHeader) {
            return FINGER_OK;
        }
        const uint8_t *record = r.chunk + r.pos;
        const uint32_t captured = Native32(record + 8);
        if (captured > kFrameBuffer || left - kRecordHeader < captured) {
            return FINGER_OK;
        }
        r.pos += kRecordHeader + captured;
        ++r.records;
        if (ports) {
            PrefetchPort(r.chunk + r.pos, left - kRecordHeader - captured);
        }
        const int code = Frame(s, record + kRecordHeader, static_cast<int32_t>(captured));
        if (code != FINGER_OK) {
            return code;
        }
    }
}

// DecodeEveryPkt but for writing the address table back.
int NextRecord(FILE *stream) {
    if (stream == nullptr || ferror_unlocked(stream)) {
        printf("\r\n Error in function :%s ; Line:%d", "DecodeEveryPkt", __LINE__);
        return FINGER_READ_ERROR;
    }
    if (g_reader.stream != stream) {
        Bind(stream);
    }
    return ReadRecord(g_reader, kWholeShare);
}

// The records from the reader's position to the end of the stream: what
// calling DecodeEveryPkt until the end gives. The stream's error state
// changes only when the chunk is refilled, so it is looked at after each
// refill, not before each buffered record.
int DecodeRecords(FILE *stream) {
    int code = FINGER_OK;
    for (;;) {
        if (ferror_unlocked(stream)) {
            code = NextRecord(stream);  // reports the error
            break;
        }
        if (Exhausted()) {
            break;
        }
        code = DecodeBuffered(g_reader, kWholeShare);
        if (code == FINGER_OK) {
            code = NextRecord(stream);
        }
        if (code != FINGER_OK) {
            break;
        }
    }
    ResetPcapReader();
    SyncAddressTable();
    return code;
}

}  // namespace

FINGER_API void ResetPcapReader(void) {
    Bind(nullptr);
}

FINGER_API int DecodePcapFile(FILE *stream) {
    if (stream == nullptr || ferror(stream)) {
        REPORT_ERROR();
        return FINGER_BAD_FILE;
    }
    Bind(stream);
    Fill(g_reader, kGlobalHeader);
    const int checked = CheckGlobalHeader(g_reader.chunk + g_reader.pos, Available());
    if (checked != FINGER_OK) {
        ResetPcapReader();
        return checked;
    }
    g_reader.pos += kGlobalHeader;
    return DecodeRecords(stream);
}

FINGER_API int DecodeEveryPkt(FILE *stream) {
    const int code = NextRecord(stream);
    SyncAddressTable();
    return code;
}

FINGER_API int DecodeIPPkt(const uint8_t *packet, int32_t len) {
    if (packet == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    const int code = IpPacket(kWholeShare, packet, len);
    SyncAddressTable();
    return code;
}

FINGER_API int DecodeTcpPkt(const uint8_t *segment, int32_t len) {
    if (segment == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    return TcpSegment(kWholeShare, segment, len);
}

FINGER_API int DecodeUdpPkt(const uint8_t *datagram, int32_t len) {
    if (datagram == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    return UdpDatagram(kWholeShare, datagram, len);
}

FINGER_API int DecodeDnsPkt(const uint8_t *message, int32_t len, uint16_t direction) {
    if (message == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    return DnsMessage(kWholeShare, message, len, direction);
}

FINGER_API int DecodeHttpPkt(const uint8_t *payload, int32_t len) {
    if (payload == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    return HttpPayload(kWholeShare, payload, len);
}

FINGER_API int checkBeforeDecodeDnsPkt(const uint8_t *message, int32_t len, uint16_t direction) {
    if (message == nullptr || len < kDnsHeader) {
        return 0;
    }
    const bool response = (message[2] & 0x80) != 0;
    if ((message[3] & 0x40) != 0) {
        return 0;
    }
    if (direction == kDnsToServer && (response || Be16(message + 6) != 0)) {
        return 0;
    }
    if (direction == kDnsFromServer && (!response || Be16(message + 4) != 1)) {
        return 0;
    }
    return kDecodeDns;
}

FINGER_API int DecodeDotStrGetFinger(const uint8_t *name, int32_t remaining, int32_t *length) {
    if (name == nullptr || length == nullptr) {
        return kBadName;
    }
    // The last four labels are recorded, last first; keep their places.
    int32_t start[FINGER_DNS_BLOCKS];
    int32_t size[FINGER_DNS_BLOCKS];
    int labels = 0;
    int32_t total = 0;
    while (labels < kMaxLabels) {
        if (total >= remaining) {
            return kBadName;  // the name runs past the message before its end marker
        }
        const int32_t c = name[total];
        if (c == 0 || (c & 0xC0) != 0) {
            break;
        }
        if (total + 1 + c > kMaxName || total + 1 + c > remaining) {
            return kBadName;
        }
        start[labels % FINGER_DNS_BLOCKS] = total + 1;
        size[labels % FINGER_DNS_BLOCKS] = c;
        ++labels;
        total += 1 + c;
    }
    *length = total;
    for (int k = 0; k < FINGER_DNS_BLOCKS && k < labels; ++k) {
        const int label = (labels - 1 - k) % FINGER_DNS_BLOCKS;
        StateContent(name + start[label], size[label], g_dns_domain[k]);
    }
    return FINGER_OK;
}

namespace {

constexpr int kHttpNames = 4;

// Bytes from start to the first CR LF before end, or 0 when there is none.
int32_t LineLength(const uint8_t *start, const uint8_t *end) {
    for (const uint8_t *p = start; p + 1 < end;) {
        const uint8_t *cr = static_cast<const uint8_t *>(memchr(p, '\r', end - p - 1));
        if (cr == nullptr) {
            return 0;
        }
        if (cr[1] == '\n') {
            return static_cast<int32_t>(cr - start);
        }
        p = cr + 1;
    }
    return 0;
}

// GetHttpAttribute for the four names of g_http_attr at once. Each name ends
// in ": ", so one walk over the places where ": " occurs finds every name's
// first occurrence: the name's other bytes must lie just before such a place,
// and the first place that has them is where the name first occurs. Names of
// another form are looked for one by one.
void GetHttpAttributes(const uint8_t *payload, uint32_t len, const uint8_t *value[kHttpNames],
                       int32_t size[kHttpNames]) {
    size_t name_len[kHttpNames];
    bool one_walk = true;
    for (int k = 0; k < kHttpNames; ++k) {
        value[k] = nullptr;
        size[k] = 0;
        name_len[k] = strlen(g_http_attr[k]);
        one_walk = one_walk && name_len[k] >= 2 && g_http_attr[k][name_len[k] - 2] == ':' &&
                   g_http_attr[k][name_len[k] - 1] == ' ';
    }
    if (!one_walk) {
        for (int k = 0; k < kHttpNames; ++k) {
            size[k] = GetHttpAttribute(payload, len, g_http_attr[k], &value[k]);
        }
        return;
    }
    const uint8_t *end = payload + len;
    unsigned missing = (1U << kHttpNames) - 1;
    for (const uint8_t *p = payload; missing != 0 && p + 1 < end;) {
        const uint8_t *colon = static_cast<const uint8_t *>(memchr(p, ':', end - p - 1));
        if (colon == nullptr) {
            break;
        }
        p = colon + 1;
        if (colon[1] != ' ') {
            continue;
        }
        const size_t before = static_cast<size_t>(colon - payload);
        for (int k = 0; k < kHttpNames; ++k) {
            const size_t rest = name_len[k] - 2;
            if ((missing & (1U << k)) != 0 && rest <= before &&
                (rest == 0 || colon[-1] == static_cast<uint8_t>(g_http_attr[k][rest - 1])) &&
                memcmp(colon - rest, g_http_attr[k], rest) == 0) {
                missing &= ~(1U << k);
                value[k] = colon + 2;
                size[k] = LineLength(colon + 2, end);
            }
        }
    }
}

// The method of an HTTP payload, uncounted, and the URI as HttpGetUri gives it.
int32_t FindUri(const uint8_t *payload, uint32_t len, const uint8_t **uri, int *method) {
    uint32_t skip;
    if (len >= 4 && memcmp(payload, "GET ", 4) == 0) {
        *method = kHttpGet;
        skip = 4;
    } else if (len >= 5 && memcmp(payload, "POST ", 5) == 0) {
        *method = kHttpPost;
        skip = 5;
    } else {
        *method = kHttpOther;
        return 0;
    }
    const uint8_t *start = payload + skip;
    const uint32_t rest = len - skip;
    *uri = start;
    const void *space = memchr(start, ' ', rest);
    const uint32_t before = space != nullptr
                                ? static_cast<uint32_t>(static_cast<const uint8_t *>(space) - start)
                                : rest;
    return static_cast<int32_t>(before + 1);
}

int IpPacket(const Share &s, const uint8_t *packet, int32_t len) {
    if (len < 20) {
        return FINGER_OK;  // header not captured: not counted at this layer
    }
    const int32_t header = (packet[0] & 0x0F) * 4;
    if ((packet[0] >> 4) != 4 || header < 20 || header > len) {
        return FINGER_OK;
    }
    if ((Be16(packet + 6) & 0x1FFF) != 0) {
        return FINGER_OK;  // later fragments carry no transport header
    }
    const bool counting = (s.own & kOwnCounters) != 0;
    if (counting) {
        ++s.tally.num->ip;
    }
    if ((s.own & kOwnAddresses) != 0) {
        CountAddress((uint32_t{packet[12]} << 24) | (uint32_t{packet[13]} << 16) |
                     (uint32_t{packet[14]} << 8) | packet[15]);
    }
    if (counting) {
        CountLength(s.tally.length, static_cast<int32_t>(Be16(packet + 2)));
    }

    // Lengths come from the captured bytes, not the total length field, so
    // Ethernet padding counts as payload.
    const int32_t rest = len - header;
    if (rest <= 0) {
        return FINGER_OK;
    }
    switch (packet[9]) {
        case 6:
            return (s.own & kOwnTcp) != 0 ? TcpSegment(s, packet + header, rest) : FINGER_OK;
        case 17:
            return (s.own & kOwnUdp) != 0 ? UdpDatagram(s, packet + header, rest) : FINGER_OK;
        case 1:
            if (counting) {
                ++s.tally.num->icmp;
            }
            return FINGER_OK;
        default:
            if (counting) {
                ++s.tally.num->other;
            }
            return FINGER_OK;
    }
}

int TcpSegment(const Share &s, const uint8_t *segment, int32_t len) {
    if (len < 20) {
        return FINGER_OK;
    }
    const int32_t header = (segment[12] >> 4) * 4;
    if (header < 20 || header > 60 || header > len) {
        return FINGER_OK;
    }
    if ((s.own & kOwnCounters) != 0) {
        ++s.tally.num->tcp;
    }
    if ((s.own & kOwnTcpPorts) != 0) {
        StateTopNPort(static_cast<int32_t>(Be16(segment)), 0);
    }
    if ((s.own & kOwnCounters) != 0) {
        CountFlags(s.tally.flags, segment[13]);
    }
    const int32_t payload = len - header;
    if (payload <= 0 || Be16(segment + 2) != 80 || (s.own & kOwnHttp) == 0) {
        return FINGER_OK;
    }
    return HttpPayload(s, segment + header, payload);
}

int UdpDatagram(const Share &s, const uint8_t *datagram, int32_t len) {
    if (len - kUdpHeader <= 0) {
        return FINGER_OK;
    }
    if ((s.own & kOwnCounters) != 0) {
        ++s.tally.num->udp;
    }
    const uint32_t source = Be16(datagram);
    const uint32_t destination = Be16(datagram + 2);
    if ((s.own & kOwnUdpPorts) != 0) {
        StateTopNPort(static_cast<int32_t>(source), 1);
    }
    const int16_t p = static_cast<int16_t>(len - kUdpHeader);
    const uint8_t *payload = datagram + kUdpHeader;

    // A failed DNS decode does not undo the datagram's UDP statistics; only
    // running out of memory ends the analysis, which would otherwise succeed
    // with that message missing from the DNS counts.
    if ((s.own & kOwnDns) != 0) {
        if (destination == 53 && DnsMessage(s, payload, p, kDnsToServer) == FINGER_NO_MEMORY) {
            return FINGER_NO_MEMORY;
        }
        if (source == 53 && DnsMessage(s, payload, p, kDnsFromServer) == FINGER_NO_MEMORY) {
            return FINGER_NO_MEMORY;
        }
    }
    if ((s.own & kOwnUdpWindows) != 0) {
        for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
            if ((s.own & (kOwnUdpWindow0 << k)) != 0 && g_udp_finger[k] == nullptr &&
                CreateContentTables(&g_udp_finger[k], 1) != FINGER_OK) {
                return FINGER_NO_MEMORY;
            }
        }
        // Each window only when the payload is longer than it.
        const int16_t threshold[FINGER_UDP_BLOCKS] = {4, 8, 12, 16};
        const int32_t size[FINGER_UDP_BLOCKS] = {4, 8, 4, 8};
        for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
            if ((s.own & (kOwnUdpWindow0 << k)) != 0 && p > threshold[k]) {
                StateContent(k < 2 ? payload : payload + p - size[k], size[k], g_udp_finger[k]);
            }
        }
    }
    if ((s.own & kOwnCounters) != 0) {
        // The offsets describe the last datagram, even where its windows
        // were too short to record.
        s.tally.udp_offset[0] = 0;
        s.tally.udp_offset[1] = 0;
        s.tally.udp_offset[2] = static_cast<uint16_t>(p - 4);
        s.tally.udp_offset[3] = static_cast<uint16_t>(p - 8);
    }
    return FINGER_OK;
}

// Steps over the name at message + pos (its labels, already measured, and
// its end marker). False when the name ends in another marker or runs past
// the message.
bool StepOverName(const uint8_t *message, int32_t len, int32_t *pos, int32_t labels) {
    const int32_t marker = *pos + labels;
    if (marker >= len) {
        return false;
    }
    if (message[marker] == 0) {
        *pos = marker + 1;
        return true;
    }
    if ((message[marker] & 0xC0) == 0xC0 && marker + 2 <= len) {
        *pos = marker + 2;
        return true;
    }
    return false;
}

int DnsMessage(const Share &s, const uint8_t *message, int32_t len, uint16_t direction) {
    if (checkBeforeDecodeDnsPkt(message, len, direction) == 0) {
        return FINGER_OK;
    }
    if (g_dns_domain[FINGER_DNS_BLOCKS - 1] == nullptr &&
        CreateContentTables(g_dns_domain, FINGER_DNS_BLOCKS) != FINGER_OK) {
        return FINGER_NO_MEMORY;
    }
    ++s.tally.num->dns;

    const uint32_t questions = Be16(message + 4);
    const uint32_t answers = Be16(message + 6);
    int32_t pos = kDnsHeader;
    for (uint32_t q = 0; q < questions; ++q) {
        int32_t labels = 0;
        if (DecodeDotStrGetFinger(message + pos, len - pos, &labels) != FINGER_OK ||
            !StepOverName(message, len, &pos, labels)) {
            return FINGER_OK;
        }
        pos += 4;  // type, class
        if (pos > len) {
            return FINGER_OK;
        }
    }
    for (uint32_t a = 0; a < answers; ++a) {
        int32_t labels = 0;
        if (pos >= len || DecodeDotStrGetFinger(message + pos, len - pos, &labels) != FINGER_OK ||
            !StepOverName(message, len, &pos, labels)) {
            return FINGER_OK;
        }
        if (pos + 10 > len) {
            return FINGER_OK;  // type, class, time to live, data length
        }
        pos += 10 + static_cast<int32_t>(Be16(message + pos + 8));
        if (pos > len) {
            return FINGER_OK;
        }
    }
    return FINGER_OK;
}

int HttpPayload(const Share &s, const uint8_t *payload, int32_t len) {
    const bool counting = (s.own & kOwnCounters) != 0;
    if (counting) {
        ++s.tally.num->http;
    }
    if (len <= 0) {
        return FINGER_OK;
    }
    const uint8_t *uri = nullptr;
    int method;
    const int32_t n = FindUri(payload, static_cast<uint32_t>(len), &uri, &method);
    if (counting) {
        ++s.tally.method[method];
    }
    if (n == 0) {
        return FINGER_OK;
    }
    if ((s.own & kOwnUri) != 0) {
        if (CreateContentTables(g_http_attr_state, 5) != FINGER_OK) {
            return FINGER_NO_MEMORY;
        }
        // Delimiters are '/' and the space that ends the URI (at n - 1,
        // when the URI has one); the first byte never delimits.
        const int32_t uri_bytes = len - static_cast<int32_t>(uri - payload);
        const int32_t last = n - 1 < uri_bytes ? n - 1 : uri_bytes - 1;
        int depth = 0;
        for (int32_t q = 1; q <= last && depth < 5; ++q) {
            if (uri[q] == '/' || q == n - 1) {
                StateContent(uri, q, g_http_attr_state[depth]);
                ++depth;
            }
        }
    }
    if ((s.own & kOwnHeaders) != 0) {
        if (CreateContentTables(g_http_attr_state + 5, kHttpNames) != FINGER_OK) {
            return FINGER_NO_MEMORY;
        }
        const uint8_t *value[kHttpNames];
        int32_t size[kHttpNames];
        GetHttpAttributes(payload, static_cast<uint32_t>(len), value, size);
        for (int k = 0; k < kHttpNames; ++k) {
            if (size[k] > 0) {
                StateContent(value[k], size[k], g_http_attr_state[5 + k]);
            }
        }
    }
    return FINGER_OK;
}

}  // namespace

FINGER_API int32_t HttpGetUri(const uint8_t *payload, uint32_t len, const uint8_t **uri) {
    if (payload == nullptr || uri == nullptr) {
        return 0;
    }
    int method;
    const int32_t n = FindUri(payload, len, uri, &method);
    ++g_pkt_http_method[method];
    return n;
}

FINGER_API int32_t GetHttpAttribute(const uint8_t *payload, uint32_t len, const char *name,
                                    const uint8_t **value) {
    if (payload == nullptr || name == nullptr || value == nullptr) {
        return 0;
    }
    const size_t name_len = strlen(name);
    if (name_len == 0) {
        return 0;
    }
    const uint8_t *found = static_cast<const uint8_t *>(memmem(payload, len, name, name_len));
    if (found == nullptr) {
        return 0;
    }
    const uint8_t *start = found + name_len;
    *value = start;
    return LineLength(start, payload + len);
}

// ---- Decoding with worker threads -----------------------------------------
//
// The tables are shared out among workers that each walk every record of a
// regular file, reading it for themselves with pread into their own chunk:
// no buffer is shared and no worker waits for another, each copy out of the
// page cache stays in its core's cache, and each table sees exactly the
// updates, in the same order, of the plain analysis.

namespace {

constexpr size_t kWorkerStack = 256 * 1024;

struct WorkerTally {
    PktNum num;
    uint32_t length[5];
    uint32_t flags[5];
    uint32_t method[3];
    uint16_t udp_offset[FINGER_UDP_BLOCKS];
};

void AddUp(const WorkerTally &t, bool counting) {
    const uint32_t *from = &t.num.ip;
    uint32_t *to = &g_pkt_num.ip;
    for (size_t k = 0; k < sizeof(PktNum) / sizeof(uint32_t); ++k) {
        to[k] += from[k];
    }
    for (int k = 0; k < 5; ++k) {
        g_state_pkt_len[k] += t.length[k];
        g_tcp_flags[k] += t.flags[k];
    }
    for (int k = 0; k < 3; ++k) {
        g_pkt_http_method[k] += t.method[k];
    }
    if (counting) {
        memcpy(g_udp_finger_offset, t.udp_offset, sizeof(g_udp_finger_offset));
    }
}

struct SoloWorker {
    pthread_t thread;
    PcapReader reader;
    Share share;
    WorkerTally tally;
    int code;
};

int WalkRecords(PcapReader &r, const Share &s) {
    while (!Exhausted(r) || InError(r)) {
        if (InError(r)) {
            return FINGER_READ_ERROR;
        }
        int code = DecodeBuffered(r, s);
        if (code == FINGER_OK) {
            code = ReadRecord(r, s);
        }
        if (code != FINGER_OK) {
            return code;
        }
    }
    return FINGER_OK;
}

void *SoloMain(void *arg) {
    SoloWorker &w = *static_cast<SoloWorker *>(arg);
    w.code = WalkRecords(w.reader, w.share);
    return nullptr;
}

// Rough cost of each unit of kOwn* bits beyond the walk over all records
// that every worker pays, from per-thread profiles of the generated mixes
// (the address table and the random-identifier windows evict on most
// updates).
constexpr unsigned kUnitCost[kShareUnits] = {1, 7, 1, 1, 3, 3, 1, 1, 6, 2, 4};

}  // namespace

FINGER_API void SplitShares(unsigned n, unsigned own[]) {
    n = n < 1 ? 1 : n > kShareUnits ? kShareUnits : n;
    unsigned load[kShareUnits] = {};
    bool taken[kShareUnits] = {};
    for (unsigned w = 0; w < n; ++w) {
        own[w] = 0;
    }
    // The costliest unit left goes to the least loaded worker.
    for (int step = 0; step < kShareUnits; ++step) {
        int unit = -1;
        for (int u = 0; u < kShareUnits; ++u) {
            if (!taken[u] && (unit < 0 || kUnitCost[u] > kUnitCost[unit])) {
                unit = u;
            }
        }
        taken[unit] = true;
        unsigned least = 0;
        for (unsigned w = 1; w < n; ++w) {
            least = load[w] < load[least] ? w : least;
        }
        own[least] |= 1U << unit;
        load[least] += kUnitCost[unit];
    }
}

namespace {

// DecodePcapFileInParallel on a regular file, from its current position.
int DecodeRegularFile(FILE *stream, unsigned workers, const struct stat &st) {
    const off_t start = ftello(stream);
    uint8_t header[kGlobalHeader];
    const size_t got = fread_unlocked(header, 1, kGlobalHeader, stream);
    const int checked = CheckGlobalHeader(header, got);
    if (checked != FINGER_OK || start < 0) {
        return checked;
    }
    // The records as they are now: a file that grows meanwhile is read to
    // this size by every worker alike.
    const uint64_t limit = static_cast<uint64_t>(st.st_size);
    SoloWorker *worker = static_cast<SoloWorker *>(calloc(workers, sizeof(SoloWorker)));
    uint8_t *chunks = static_cast<uint8_t *>(malloc(kChunk * workers));
    if (worker == nullptr || chunks == nullptr) {
        free(chunks);
        free(worker);
        Bind(stream);
        return DecodeRecords(stream);  // nothing read past the header yet
    }
    unsigned own[kShareUnits];
    SplitShares(workers, own);
    for (unsigned k = 0; k < workers; ++k) {
        SoloWorker &w = worker[k];
        WorkerTally &t = w.tally;
        w.share = Share{own[k], {&t.num, t.length, t.flags, t.method, t.udp_offset}};
        w.reader.fd = fileno(stream);
        w.reader.offset = static_cast<uint64_t>(start) + kGlobalHeader;
        w.reader.limit = limit;
        w.reader.chunk = chunks + kChunk * k;
    }

    pthread_attr_t attr;
    const bool attr_ok = pthread_attr_init(&attr) == 0;
    if (attr_ok) {
        pthread_attr_setstacksize(&attr, kWorkerStack);
    }
    // The host's signals are not delivered to the workers.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    bool started[kShareUnits] = {};
    for (unsigned k = 1; k < workers; ++k) {
        started[k] =
            pthread_create(&worker[k].thread, attr_ok ? &attr : nullptr, SoloMain, &worker[k]) == 0;
        if (!started[k]) {
            worker[0].share.own |= worker[k].share.own;  // the caller does its share
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (attr_ok) {
        pthread_attr_destroy(&attr);
    }
    SoloMain(&worker[0]);

    int code = FINGER_OK;
    uint64_t first_failure = UINT64_MAX;
    bool agreed = true;
    for (unsigned k = 0; k < workers; ++k) {
        SoloWorker &w = worker[k];
        if (k > 0 && started[k]) {
            pthread_join(w.thread, nullptr);
        }
        if (k > 0 && !started[k]) {
            continue;
        }
        AddUp(w.tally, (w.share.own & kOwnCounters) != 0);
        if (w.code != FINGER_OK && w.reader.records < first_failure) {
            code = w.code;
            first_failure = w.reader.records;
        }
        agreed = agreed && w.reader.records == worker[0].reader.records;
    }
    if (code == FINGER_OK && !agreed) {
        code = FINGER_READ_ERROR;  // the file shrank while it was read
    }
    if (code == FINGER_READ_ERROR) {
        // Reported as the single-thread reader reports it.
        printf("\r\n Error in function :%s ; Line:%d", "DecodeEveryPkt", __LINE__);
    }
    SyncAddressTable();
    // The stream ends where the records read end, as after DecodePcapFile.
    fseeko(stream, static_cast<off_t>(limit), SEEK_SET);
    free(chunks);
    free(worker);
    return code;
}

}  // namespace

FINGER_API int DecodePcapFileInParallel(FILE *stream, unsigned workers) {
    if (workers < 2 || stream == nullptr || ferror(stream)) {
        return DecodePcapFile(stream);
    }
    workers = workers > kShareUnits ? kShareUnits : workers;
    // Other streams (pipes, devices) cannot be read at several places at once.
    struct stat st;
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return DecodePcapFile(stream);
    }
    return DecodeRegularFile(stream, workers, st);
}
