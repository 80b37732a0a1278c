// Capture decoding on the calling thread: the record loop over the buffered
// reader, the protocol decoders with the statistics updated in place, and
// the decoders' exported entry points.
#include <stdlib.h>
#include <string.h>

#include "fingerscan_internal.h"
#include "packet_decoders.h"
#include "pcap_reader.h"
#include "tessel.h"

FINGER_VAR ContentTable *g_udp_finger[FINGER_UDP_BLOCKS] = {};
FINGER_VAR uint16_t g_udp_finger_offset[FINGER_UDP_BLOCKS] = {};
FINGER_VAR ContentTable *g_dns_domain[FINGER_DNS_BLOCKS] = {};
FINGER_VAR ContentTable *g_http_attr_state[FINGER_HTTP_BLOCKS] = {};
FINGER_VAR char g_http_attr[4][64] = {"Host: ", "User-Agent: ", "Cookie: ", "Referer: "};

#define REPORT_ERROR() printf("\r\n Error in function :%s ; Line:%d", __func__, __LINE__)

namespace fingerscan {

namespace {

// The statistics themselves, updated as each field is decoded.
struct PlainSink {
    void Frame() { ++g_pkt_num.frames; }
    void Ip(uint32_t address, int32_t total_length) {
        ++g_pkt_num.ip;
        CountAddress(address);
        CountLength(g_state_pkt_len, total_length);
    }
    void Icmp() { ++g_pkt_num.icmp; }
    void Other() { ++g_pkt_num.other; }
    void Tcp(uint32_t port, uint8_t flags) {
        ++g_pkt_num.tcp;
        CountPort(g_pstate_port[0], port);  // a decoded port is below 65536
        CountFlags(g_tcp_flags, flags);
    }
    void Udp(uint32_t port) {
        ++g_pkt_num.udp;
        CountPort(g_pstate_port[1], port);
    }
    void Http() { ++g_pkt_num.http; }
    void Method(int method) { ++g_pkt_http_method[method]; }
    bool DnsMessage() {
        if (!HaveContentTables(g_dns_domain, FINGER_DNS_BLOCKS)) {
            return false;
        }
        ++g_pkt_num.dns;
        return true;
    }
    void DnsLabel(int k, const uint8_t *bytes, int32_t len) {
        StateContent(bytes, len, g_dns_domain[k]);
    }
    bool UdpPayload(const uint8_t *payload, int16_t p) {
        if (!HaveContentTables(g_udp_finger, FINGER_UDP_BLOCKS)) {
            return false;
        }
        // Each window only when the payload is longer than it.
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
        // The offsets describe the last datagram, even where its windows
        // were too short to record.
        SetUdpOffsets(g_udp_finger_offset, p);
        return true;
    }
    bool UriPrefixes(const uint8_t *uri, const int32_t *prefix, int count) {
        if (!HaveContentTables(g_http_attr_state, kUriDepths)) {
            return false;
        }
        for (int d = 0; d < count; ++d) {
            StateContent(uri, prefix[d], g_http_attr_state[d]);
        }
        return true;
    }
    bool HttpValues(const uint8_t *const value[kHttpNames], const int32_t size[kHttpNames]) {
        if (!HaveContentTables(g_http_attr_state + kUriDepths, kHttpNames)) {
            return false;
        }
        for (int k = 0; k < kHttpNames; ++k) {
            if (size[k] > 0) {
                StateContent(value[k], size[k], g_http_attr_state[kUriDepths + k]);
            }
        }
        return true;
    }
    const PortEntry *PortRow(int row) const { return g_pstate_port[row]; }
};

uint8_t g_chunk[kChunk];
PcapReader g_reader = {nullptr, 0, 0, false, g_chunk, {}};

// The next record's port entry is fetched only when it is at hand.
inline int DecodeAndPrefetch(PlainSink &sink, PcapReader &r, const Record &record) {
    PrefetchPort(sink, r.chunk + r.pos, Available(r));
    return Frame(sink, record.frame, record.kept);
}

// Reads and decodes one record; FINGER_OK also when no complete record
// remains.
int ReadAndDecode(PcapReader &r) {
    PlainSink sink;
    Record record;
    return NextRecord(r, &record) ? DecodeAndPrefetch(sink, r, record) : FINGER_OK;
}

// Decodes the records that lie wholly in the chunk, without a refill check
// each.
int DecodeBuffered(PcapReader &r) {
    PlainSink sink;
    Record record;
    while (NextBuffered(r, &record)) {
        const int code = DecodeAndPrefetch(sink, r, record);
        if (code != FINGER_OK) {
            return code;
        }
    }
    return FINGER_OK;
}

// DecodeEveryPkt but for writing the address table back.
int NextOnStream(FILE *stream) {
    if (stream == nullptr || ferror_unlocked(stream)) {
        printf("\r\n Error in function :%s ; Line:%d", "DecodeEveryPkt", __LINE__);
        return FINGER_READ_ERROR;
    }
    if (g_reader.stream != stream) {
        BindReader(g_reader, stream);
    }
    return ReadAndDecode(g_reader);
}

// The records from the reader's position to the end of the stream: what
// calling DecodeEveryPkt until the end gives.
int DecodeRecordsOnStream(FILE *stream) {
    int code = FINGER_OK;
    for (;;) {
        // The stream's error state changes only when the chunk is refilled,
        // so it is looked at after each refill, not before each record.
        if (ferror_unlocked(stream)) {
            code = NextOnStream(stream);  // reports the error
            break;
        }
        if (Exhausted(g_reader)) {
            break;
        }
        code = DecodeBuffered(g_reader);
        if (code == FINGER_OK) {
            code = NextOnStream(stream);
        }
        if (code != FINGER_OK) {
            break;
        }
    }
    BindReader(g_reader, nullptr);
    SyncAddressTable();
    return code;
}

}  // namespace

int DecodeRestOfStream(FILE *stream) {
    BindReader(g_reader, stream);
    return DecodeRecordsOnStream(stream);
}

}  // namespace fingerscan

using namespace fingerscan;

FINGER_API void ResetPcapReader(void) {
    BindReader(g_reader, nullptr);
}

FINGER_API int DecodePcapFile(FILE *stream) {
    if (stream == nullptr || ferror(stream)) {
        REPORT_ERROR();
        return FINGER_BAD_FILE;
    }
    BindReader(g_reader, stream);
    Fill(g_reader, kGlobalHeader);
    const int checked = CheckGlobalHeader(g_reader.chunk + g_reader.pos, Available(g_reader));
    if (checked != FINGER_OK) {
        ResetPcapReader();
        return checked;
    }
    g_reader.pos += kGlobalHeader;
    return DecodeRecordsOnStream(stream);
}

FINGER_API int DecodeEveryPkt(FILE *stream) {
    const int code = NextOnStream(stream);
    SyncAddressTable();
    return code;
}

FINGER_API int DecodeIPPkt(const uint8_t *packet, int32_t len) {
    if (packet == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    PlainSink sink;
    const int code = IpPacket(sink, packet, len);
    SyncAddressTable();
    return code;
}

FINGER_API int DecodeTcpPkt(const uint8_t *segment, int32_t len) {
    if (segment == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    PlainSink sink;
    return TcpSegment(sink, segment, len);
}

FINGER_API int DecodeUdpPkt(const uint8_t *datagram, int32_t len) {
    if (datagram == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    PlainSink sink;
    return UdpDatagram(sink, datagram, len);
}

FINGER_API int DecodeDnsPkt(const uint8_t *message, int32_t len, uint16_t direction) {
    if (message == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    PlainSink sink;
    return DnsMessage(sink, message, len, direction);
}

FINGER_API int DecodeHttpPkt(const uint8_t *payload, int32_t len) {
    if (payload == nullptr) {
        REPORT_ERROR();
        return FINGER_INTERNAL;
    }
    PlainSink sink;
    return HttpPayload(sink, payload, len);
}

FINGER_API int checkBeforeDecodeDnsPkt(const uint8_t *message, int32_t len, uint16_t direction) {
    constexpr int kDecodeDns = 11;
    return DnsWorthDecoding(message, len, direction) ? kDecodeDns : 0;
}

FINGER_API int DecodeDotStrGetFinger(const uint8_t *name, int32_t remaining, int32_t *length) {
    if (name == nullptr || length == nullptr) {
        return kBadName;
    }
    PlainSink sink;
    return DotName(sink, name, remaining, length);
}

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
