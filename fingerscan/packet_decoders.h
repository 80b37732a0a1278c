// The protocol decoders: one record's captured bytes as Ethernet II, IPv4,
// TCP, UDP, DNS and HTTP requests. Every field of interest goes to a sink at
// once and nothing is kept. The sink decides what a field does: the plain
// analysis updates the statistics in place, the fan-out turns the fields
// into events for the tables. No decoder reads beyond the bytes captured
// for it.
//
// A sink provides:
//   Frame(), Ip(address, total length), Icmp(), Other(), Tcp(source port,
//   flags), Udp(source port), Http(), Method(kHttp*);
//   DnsMessage(): a message passed the checks (false: out of memory);
//   DnsLabel(table, bytes, length);
//   UdpPayload(payload, p): the windows and offsets (false: out of memory);
//   UriPrefixes(uri, lengths, count): the prefixes by depth (false: ditto);
//   HttpValues(values, sizes): the four header values (false: ditto);
//   PortRow(row): the port row the next record's entry is fetched from.
#ifndef FINGERSCAN_PACKET_DECODERS_H
#define FINGERSCAN_PACKET_DECODERS_H

#include <stdint.h>
#include <string.h>

#include "fingerscan_internal.h"
#include "pcap_reader.h"

namespace fingerscan {

constexpr int32_t kEthernetHeader = 14;
constexpr int32_t kUdpHeader = 8;
constexpr int32_t kDnsHeader = 12;
constexpr int kMaxLabels = 128;
constexpr int32_t kMaxName = 256;
constexpr int kBadName = 2;  // DecodeDotStrGetFinger: no name, or one too long
constexpr int kHttpNames = 4;
constexpr int kUriDepths = 5;

// Bytes from start to the first CR LF before end, or 0 when there is none.
int32_t LineLength(const uint8_t *start, const uint8_t *end);
// The four header values of g_http_attr in one walk (sizes 0 where absent).
void GetHttpAttributes(const uint8_t *payload, uint32_t len, const uint8_t *value[kHttpNames],
                       int32_t size[kHttpNames]);
// The method of an HTTP payload, uncounted, and the URI as HttpGetUri gives it.
int32_t FindUri(const uint8_t *payload, uint32_t len, const uint8_t **uri, int *method);
// checkBeforeDecodeDnsPkt's test: true when the message is to be decoded.
bool DnsWorthDecoding(const uint8_t *message, int32_t len, uint16_t direction);

// Measures the name and hands its last four labels, last first, to the sink.
template <typename Sink>
int DotName(Sink &sink, const uint8_t *name, int32_t remaining, int32_t *length) {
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
        sink.DnsLabel(k, name + start[label], size[label]);
    }
    return FINGER_OK;
}

// Steps over the name at message + pos (its labels, already measured, and
// its end marker). False when the name ends in another marker or runs past
// the message.
inline bool StepOverName(const uint8_t *message, int32_t len, int32_t *pos, int32_t labels) {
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

template <typename Sink>
int DnsMessage(Sink &sink, const uint8_t *message, int32_t len, uint16_t direction) {
    if (!DnsWorthDecoding(message, len, direction)) {
        return FINGER_OK;
    }
    if (!sink.DnsMessage()) {
        return FINGER_NO_MEMORY;
    }
    const uint32_t questions = Be16(message + 4);
    const uint32_t answers = Be16(message + 6);
    int32_t pos = kDnsHeader;
    for (uint32_t q = 0; q < questions; ++q) {
        int32_t labels = 0;
        if (DotName(sink, message + pos, len - pos, &labels) != FINGER_OK ||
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
        if (pos >= len || DotName(sink, message + pos, len - pos, &labels) != FINGER_OK ||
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

template <typename Sink>
int HttpPayload(Sink &sink, const uint8_t *payload, int32_t len) {
    sink.Http();
    if (len <= 0) {
        return FINGER_OK;
    }
    const uint8_t *uri = nullptr;
    int method;
    const int32_t n = FindUri(payload, static_cast<uint32_t>(len), &uri, &method);
    sink.Method(method);
    if (n == 0) {
        return FINGER_OK;
    }
    // Delimiters are '/' and the space that ends the URI (at n - 1, when the
    // URI has one); the first byte never delimits.
    const int32_t uri_bytes = len - static_cast<int32_t>(uri - payload);
    const int32_t last = n - 1 < uri_bytes ? n - 1 : uri_bytes - 1;
    int32_t prefix[kUriDepths];
    int depth = 0;
    // From one '/' to the next by memchr: URIs run to tens of bytes between
    // few delimiters.
    for (int32_t q = 1; q <= last && depth < kUriDepths;) {
        const void *slash = memchr(uri + q, '/', static_cast<size_t>(last - q + 1));
        int32_t at = slash != nullptr
                         ? static_cast<int32_t>(static_cast<const uint8_t *>(slash) - uri)
                         : last + 1;
        if (n - 1 >= q && n - 1 < at) {
            at = n - 1;  // at most last
        }
        if (at > last) {
            break;
        }
        prefix[depth++] = at;
        q = at + 1;
    }
    if (!sink.UriPrefixes(uri, prefix, depth)) {
        return FINGER_NO_MEMORY;
    }
    const uint8_t *value[kHttpNames];
    int32_t size[kHttpNames];
    GetHttpAttributes(payload, static_cast<uint32_t>(len), value, size);
    return sink.HttpValues(value, size) ? FINGER_OK : FINGER_NO_MEMORY;
}

template <typename Sink>
int TcpSegment(Sink &sink, const uint8_t *segment, int32_t len) {
    if (len < 20) {
        return FINGER_OK;
    }
    const int32_t header = (segment[12] >> 4) * 4;
    if (header < 20 || header > 60 || header > len) {
        return FINGER_OK;
    }
    sink.Tcp(Be16(segment), segment[13]);
    const int32_t payload = len - header;
    if (payload <= 0 || Be16(segment + 2) != 80) {
        return FINGER_OK;
    }
    return HttpPayload(sink, segment + header, payload);
}

template <typename Sink>
int UdpDatagram(Sink &sink, const uint8_t *datagram, int32_t len) {
    if (len - kUdpHeader <= 0) {
        return FINGER_OK;
    }
    const uint32_t source = Be16(datagram);
    const uint32_t destination = Be16(datagram + 2);
    sink.Udp(source);
    const int16_t p = static_cast<int16_t>(len - kUdpHeader);
    const uint8_t *payload = datagram + kUdpHeader;
    // A failed DNS decode does not undo the datagram's UDP statistics; only
    // running out of memory ends the analysis, which would otherwise succeed
    // with that message missing from the DNS counts.
    if (destination == 53 && DnsMessage(sink, payload, p, kDnsToServer) == FINGER_NO_MEMORY) {
        return FINGER_NO_MEMORY;
    }
    if (source == 53 && DnsMessage(sink, payload, p, kDnsFromServer) == FINGER_NO_MEMORY) {
        return FINGER_NO_MEMORY;
    }
    return sink.UdpPayload(payload, p) ? FINGER_OK : FINGER_NO_MEMORY;
}

template <typename Sink>
int IpPacket(Sink &sink, const uint8_t *packet, int32_t len) {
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
    sink.Ip((uint32_t{packet[12]} << 24) | (uint32_t{packet[13]} << 16) |
                (uint32_t{packet[14]} << 8) | packet[15],
            static_cast<int32_t>(Be16(packet + 2)));
    // Lengths come from the captured bytes, not the total length field, so
    // Ethernet padding counts as payload.
    const int32_t rest = len - header;
    if (rest <= 0) {
        return FINGER_OK;
    }
    switch (packet[9]) {
        case 6:
            return TcpSegment(sink, packet + header, rest);
        case 17:
            return UdpDatagram(sink, packet + header, rest);
        case 1:
            sink.Icmp();
            return FINGER_OK;
        default:
            sink.Other();
            return FINGER_OK;
    }
}

// One record's captured bytes (at most the frame buffer's worth).
template <typename Sink>
inline int Frame(Sink &sink, const uint8_t *frame, int32_t len) {
    sink.Frame();
    if (len <= kEthernetHeader || frame[12] != 0x08 || frame[13] != 0x00) {
        return FINGER_OK;  // too short, VLAN-tagged, ARP, IPv6, ...
    }
    return IpPacket(sink, frame + kEthernetHeader, len - kEthernetHeader);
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
// (two rows of 512 KB indexed by port); the next record's bytes are mostly
// at hand already, so its entry is fetched while this record is decoded.
template <typename Sink>
inline void PrefetchPort(Sink &sink, const uint8_t *record, size_t available) {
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
    const auto *entries = row >= 0 ? sink.PortRow(row) : nullptr;
    if (entries != nullptr) {
        PrefetchLine(&entries[Be16(ip + header)]);
    }
}

// The plain analysis of the records from the stream's position on
// (decodepcap).
int DecodeRestOfStream(FILE *stream);

}  // namespace fingerscan

#endif
