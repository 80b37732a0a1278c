// Capture decoding: classic pcap records, Ethernet II, IPv4, TCP, UDP, DNS
// and HTTP requests. Every field goes straight into the statistics; no
// packet is kept. No decoder reads beyond the bytes captured for it.
#include <string.h>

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
    FILE *stream;
    size_t pos;
    size_t end;
    bool drained;  // the stream returned a short read: nothing more comes
    uint8_t chunk[kChunk];
};

PcapReader g_reader;
uint8_t g_frame[kFrameBuffer];

void Bind(FILE *stream) {
    g_reader.stream = stream;
    g_reader.pos = 0;
    g_reader.end = 0;
    g_reader.drained = false;
}

inline size_t Available() {
    return g_reader.end - g_reader.pos;
}

// Tries to have n contiguous bytes buffered (n <= kChunk); false when the
// stream ends or fails first. Whatever arrived stays buffered.
bool Fill(size_t n) {
    PcapReader &r = g_reader;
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
        const size_t got = fread(r.chunk + r.end, 1, want, r.stream);
        r.end += got;
        if (got < want) {
            r.drained = true;
            break;
        }
    }
    return r.end >= n;
}

// Consumes up to n bytes without keeping them; returns the number consumed.
uint64_t Skip(uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        if (Available() == 0 && !Fill(1)) {
            break;
        }
        const uint64_t step = n - done < Available() ? n - done : Available();
        g_reader.pos += static_cast<size_t>(step);
        done += step;
    }
    return done;
}

inline bool Exhausted() {
    return g_reader.drained && Available() == 0;
}

}  // namespace

FINGER_API void ResetPcapReader(void) {
    Bind(nullptr);
}

FINGER_API int DecodePcapFile(FILE *stream) {
    if (stream == nullptr || ferror(stream)) {
        REPORT_ERROR();
        return 1;
    }
    Bind(stream);
    Fill(kGlobalHeader);
    if (Available() < kGlobalHeader) {
        printf("\r\nfile read error = %d", static_cast<int>(Available()));
        ResetPcapReader();
        return 1;
    }
    const uint8_t *header = g_reader.chunk + g_reader.pos;
    const uint32_t magic = Native32(header);
    const uint32_t link = Native32(header + 20);
    g_reader.pos += kGlobalHeader;
    // Only the reader's own byte order is accepted; swapped files fail here.
    if (magic != kMagicMicro && magic != kMagicNano) {
        printf("\r\nThe file type is incorrect");
        ResetPcapReader();
        return 1;
    }
    if (link != kLinkEthernet) {
        printf("\r\nfile type is not ethernet");
        ResetPcapReader();
        return 1;
    }
    // A stream in error ends the loop through DecodeEveryPkt's own check.
    int code = 0;
    while (!Exhausted() || ferror_unlocked(stream)) {
        code = DecodeEveryPkt(stream);
        if (code != 0) {
            break;
        }
    }
    ResetPcapReader();
    return code;
}

FINGER_API int DecodeEveryPkt(FILE *stream) {
    if (stream == nullptr || ferror_unlocked(stream)) {
        REPORT_ERROR();
        return 3;
    }
    if (g_reader.stream != stream) {
        Bind(stream);
    }
    if (!Fill(kRecordHeader)) {
        g_reader.pos = g_reader.end;  // a partial header is the end of the data
        return 0;
    }
    const uint32_t captured = Native32(g_reader.chunk + g_reader.pos + 8);
    const size_t kept = captured < kFrameBuffer ? captured : kFrameBuffer;
    if (!Fill(kRecordHeader + kept)) {
        g_reader.pos = g_reader.end;  // a truncated last record is ignored
        return 0;
    }
    const uint8_t *frame = g_reader.chunk + g_reader.pos + kRecordHeader;
    g_reader.pos += kRecordHeader + kept;
    if (captured > kFrameBuffer) {
        // Decode the first 2048 bytes; the rest is read past so that the
        // stream stays in step, and a record cut short still counts for
        // nothing.
        memcpy_s(g_frame, sizeof(g_frame), frame, kept);
        frame = g_frame;
        if (Skip(captured - kFrameBuffer) < captured - kFrameBuffer) {
            return 0;
        }
    }
    ++g_pkt_num.frames;

    const int32_t len = static_cast<int32_t>(kept);
    if (len <= kEthernetHeader || frame[12] != 0x08 || frame[13] != 0x00) {
        return 0;  // too short, VLAN-tagged, ARP, IPv6, ...
    }
    return DecodeIPPkt(frame + kEthernetHeader, len - kEthernetHeader);
}

FINGER_API int DecodeIPPkt(const uint8_t *packet, int32_t len) {
    if (packet == nullptr) {
        REPORT_ERROR();
        return 4;
    }
    if (len < 20) {
        return 0;  // header not captured: not counted at this layer
    }
    const int32_t header = (packet[0] & 0x0F) * 4;
    if ((packet[0] >> 4) != 4 || header < 20 || header > len) {
        return 0;
    }
    if ((Be16(packet + 6) & 0x1FFF) != 0) {
        return 0;  // later fragments carry no transport header
    }
    ++g_pkt_num.ip;
    StateTopIPN((uint32_t{packet[12]} << 24) | (uint32_t{packet[13]} << 16) |
                (uint32_t{packet[14]} << 8) | packet[15]);
    StateIPktlen(static_cast<int32_t>(Be16(packet + 2)));

    // Lengths come from the captured bytes, not the total length field, so
    // Ethernet padding counts as payload.
    const int32_t rest = len - header;
    if (rest <= 0) {
        return 0;
    }
    switch (packet[9]) {
        case 6:
            return DecodeTcpPkt(packet + header, rest);
        case 17:
            return DecodeUdpPkt(packet + header, rest);
        case 1:
            ++g_pkt_num.icmp;
            return 0;
        default:
            ++g_pkt_num.other;
            return 0;
    }
}

FINGER_API int DecodeTcpPkt(const uint8_t *segment, int32_t len) {
    if (segment == nullptr) {
        REPORT_ERROR();
        return 4;
    }
    if (len < 20) {
        return 0;
    }
    const int32_t header = (segment[12] >> 4) * 4;
    if (header < 20 || header > 60 || header > len) {
        return 0;
    }
    ++g_pkt_num.tcp;
    StateTopNPort(static_cast<int32_t>(Be16(segment)), 0);
    StateTcpFlag(segment[13]);
    const int32_t payload = len - header;
    if (payload <= 0 || Be16(segment + 2) != 80) {
        return 0;
    }
    return DecodeHttpPkt(segment + header, payload);
}

FINGER_API int DecodeUdpPkt(const uint8_t *datagram, int32_t len) {
    if (datagram == nullptr) {
        REPORT_ERROR();
        return 4;
    }
    if (len - kUdpHeader <= 0) {
        return 0;
    }
    ++g_pkt_num.udp;
    const uint32_t source = Be16(datagram);
    const uint32_t destination = Be16(datagram + 2);
    StateTopNPort(static_cast<int32_t>(source), 1);
    const int16_t p = static_cast<int16_t>(len - kUdpHeader);
    const uint8_t *payload = datagram + kUdpHeader;

    // A failed DNS decode does not undo the datagram's UDP statistics.
    if (destination == 53) {
        DecodeDnsPkt(payload, p, kDnsToServer);
    }
    if (source == 53) {
        DecodeDnsPkt(payload, p, kDnsFromServer);
    }
    if (CreateContentTables(g_udp_finger, FINGER_UDP_BLOCKS) != 0) {
        return 2;
    }
    if (p > 4) {
        StateContent(payload, 4, g_udp_finger[0]);
    }
    if (p > 8) {
        StateContent(payload, 8, g_udp_finger[1]);
    }
    if (p > 12) {
        StateContent(payload + p - 4, 4, g_udp_finger[2]);
    }
    if (p > 16) {
        StateContent(payload + p - 8, 8, g_udp_finger[3]);
    }
    // The offsets describe the last datagram, even where its windows were
    // too short to record.
    g_udp_finger_offset[0] = 0;
    g_udp_finger_offset[1] = 0;
    g_udp_finger_offset[2] = static_cast<uint16_t>(p - 4);
    g_udp_finger_offset[3] = static_cast<uint16_t>(p - 8);
    return 0;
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
    return 11;
}

namespace {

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

}  // namespace

FINGER_API int DecodeDnsPkt(const uint8_t *message, int32_t len, uint16_t direction) {
    if (message == nullptr) {
        REPORT_ERROR();
        return 4;
    }
    if (checkBeforeDecodeDnsPkt(message, len, direction) == 0) {
        return 0;
    }
    if (CreateContentTables(g_dns_domain, FINGER_DNS_BLOCKS) != 0) {
        return 2;
    }
    ++g_pkt_num.dns;

    const uint32_t questions = Be16(message + 4);
    const uint32_t answers = Be16(message + 6);
    int32_t pos = kDnsHeader;
    for (uint32_t q = 0; q < questions; ++q) {
        int32_t labels = 0;
        if (DecodeDotStrGetFinger(message + pos, len - pos, &labels) != 0 ||
            !StepOverName(message, len, &pos, labels)) {
            return 0;
        }
        pos += 4;  // type, class
        if (pos > len) {
            return 0;
        }
    }
    for (uint32_t a = 0; a < answers; ++a) {
        int32_t labels = 0;
        if (pos >= len || DecodeDotStrGetFinger(message + pos, len - pos, &labels) != 0 ||
            !StepOverName(message, len, &pos, labels)) {
            return 0;
        }
        if (pos + 10 > len) {
            return 0;  // type, class, time to live, data length
        }
        pos += 10 + static_cast<int32_t>(Be16(message + pos + 8));
        if (pos > len) {
            return 0;
        }
    }
    return 0;
}

FINGER_API int DecodeDotStrGetFinger(const uint8_t *name, int32_t remaining, int32_t *length) {
    if (name == nullptr || length == nullptr) {
        return 2;
    }
    // The last four labels are recorded, last first; keep their places.
    int32_t start[FINGER_DNS_BLOCKS];
    int32_t size[FINGER_DNS_BLOCKS];
    int labels = 0;
    int32_t total = 0;
    while (labels < kMaxLabels) {
        if (total >= remaining) {
            return 2;  // the name runs past the message before its end marker
        }
        const int32_t c = name[total];
        if (c == 0 || (c & 0xC0) != 0) {
            break;
        }
        if (total + 1 + c > kMaxName || total + 1 + c > remaining) {
            return 2;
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
    return 0;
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

}  // namespace

FINGER_API int32_t HttpGetUri(const uint8_t *payload, uint32_t len, const uint8_t **uri) {
    if (payload == nullptr || uri == nullptr) {
        return 0;
    }
    uint32_t skip;
    if (len >= 4 && memcmp(payload, "GET ", 4) == 0) {
        ++g_pkt_http_method[kHttpGet];
        skip = 4;
    } else if (len >= 5 && memcmp(payload, "POST ", 5) == 0) {
        ++g_pkt_http_method[kHttpPost];
        skip = 5;
    } else {
        ++g_pkt_http_method[kHttpOther];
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

FINGER_API int DecodeHttpPkt(const uint8_t *payload, int32_t len) {
    if (payload == nullptr) {
        REPORT_ERROR();
        return 4;
    }
    ++g_pkt_num.http;
    if (len <= 0) {
        return 0;
    }
    const uint8_t *uri = nullptr;
    const int32_t n = HttpGetUri(payload, static_cast<uint32_t>(len), &uri);
    if (n == 0) {
        return 0;
    }
    if (CreateContentTables(g_http_attr_state, FINGER_HTTP_BLOCKS) != 0) {
        return 2;
    }
    // Delimiters are '/' and the space that ends the URI (at n - 1, when the
    // URI has one); the first byte never delimits.
    const int32_t uri_bytes = len - static_cast<int32_t>(uri - payload);
    const int32_t last = n - 1 < uri_bytes ? n - 1 : uri_bytes - 1;
    int depth = 0;
    for (int32_t q = 1; q <= last && depth < 5; ++q) {
        if (uri[q] == '/' || q == n - 1) {
            StateContent(uri, q, g_http_attr_state[depth]);
            ++depth;
        }
    }
    const uint8_t *value[kHttpNames];
    int32_t size[kHttpNames];
    GetHttpAttributes(payload, static_cast<uint32_t>(len), value, size);
    for (int k = 0; k < kHttpNames; ++k) {
        if (size[k] > 0) {
            StateContent(value[k], size[k], g_http_attr_state[5 + k]);
        }
    }
    return 0;
}
