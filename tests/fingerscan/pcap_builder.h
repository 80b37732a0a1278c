// Builds small capture files for the decoder tests: a pcap global header,
// records, and Ethernet/IPv4/TCP/UDP/DNS/HTTP frames with every field
// settable, including the ones that lie.
#ifndef FINGERSCAN_TEST_PCAP_BUILDER_H
#define FINGERSCAN_TEST_PCAP_BUILDER_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace pcapb {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, uint32_t v) {  // network order
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void PutNative32(Bytes &b, uint32_t v) {
    uint8_t raw[4];
    memcpy(raw, &v, sizeof(raw));
    b.insert(b.end(), raw, raw + 4);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

constexpr uint32_t Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

// Ethernet II: destination, source, EtherType.
inline Bytes Ether(const Bytes &payload, uint16_t ethertype = 0x0800) {
    Bytes b = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02};
    Put16(b, ethertype);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct Ip {
    uint32_t src = Addr(10, 0, 0, 1);
    uint32_t dst = Addr(10, 0, 0, 2);
    uint8_t protocol = 6;
    uint8_t version = 4;
    uint8_t ihl = 5;            // header length in words; options are zero bytes
    uint16_t frag = 0;          // flags and fragment offset
    int32_t total_length = -1;  // -1: header + payload
};

inline Bytes Ipv4(const Ip &ip, const Bytes &payload) {
    const uint32_t header = ip.ihl * 4u;
    Bytes b;
    b.push_back(static_cast<uint8_t>((ip.version << 4) | (ip.ihl & 0x0F)));
    b.push_back(0);  // DSCP/ECN
    Put16(b, ip.total_length >= 0 ? static_cast<uint32_t>(ip.total_length)
                                  : header + static_cast<uint32_t>(payload.size()));
    Put16(b, 0x1234);  // identification
    Put16(b, ip.frag);
    b.push_back(64);  // TTL
    b.push_back(ip.protocol);
    Put16(b, 0);  // checksum, not looked at
    Put16(b, ip.src >> 16);
    Put16(b, ip.src & 0xFFFF);
    Put16(b, ip.dst >> 16);
    Put16(b, ip.dst & 0xFFFF);
    while (b.size() < header) {
        b.push_back(0);
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

inline Bytes Tcp(uint16_t sport, uint16_t dport, uint8_t flags, const Bytes &payload = {},
                 uint8_t data_offset = 5) {
    Bytes b;
    Put16(b, sport);
    Put16(b, dport);
    Put16(b, 0);
    Put16(b, 1);  // sequence
    Put16(b, 0);
    Put16(b, 0);  // acknowledgement
    b.push_back(static_cast<uint8_t>(data_offset << 4));
    b.push_back(flags);
    Put16(b, 65535);  // window
    Put16(b, 0);      // checksum
    Put16(b, 0);      // urgent
    while (b.size() < data_offset * 4u) {
        b.push_back(1);  // NOP options
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes Udp(uint16_t sport, uint16_t dport, const Bytes &payload) {
    Bytes b;
    Put16(b, sport);
    Put16(b, dport);
    Put16(b, 8 + static_cast<uint32_t>(payload.size()));
    Put16(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A domain name as labels: "www.example.com" -> 3www7example3com0.
inline Bytes Name(const std::string &dotted, bool terminate = true) {
    Bytes b;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) {
            dot = dotted.size();
        }
        b.push_back(static_cast<uint8_t>(dot - start));
        b.insert(b.end(), dotted.begin() + static_cast<long>(start),
                 dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    if (terminate) {
        b.push_back(0);
    }
    return b;
}

struct DnsHeader {
    uint16_t id = 0x4242;
    uint8_t flags1 = 0x01;  // query, recursion desired
    uint8_t flags2 = 0x00;
    uint16_t questions = 1;
    uint16_t answers = 0;
};

inline Bytes Dns(const DnsHeader &h, const Bytes &body) {
    Bytes b;
    Put16(b, h.id);
    b.push_back(h.flags1);
    b.push_back(h.flags2);
    Put16(b, h.questions);
    Put16(b, h.answers);
    Put16(b, 0);  // authority
    Put16(b, 0);  // additional
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Question: name, type A, class IN.
inline Bytes Question(const Bytes &name) {
    return Cat({name, {0, 1, 0, 1}});
}

// Answer record: owner name, type A, class IN, TTL, 4 data bytes.
inline Bytes Answer(const Bytes &owner) {
    return Cat({owner, {0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, 1}});
}

// Whole frames of the usual shapes.
inline Bytes TcpFrame(uint32_t src, uint16_t sport, uint16_t dport, uint8_t flags,
                      const Bytes &payload = {}) {
    Ip ip;
    ip.src = src;
    ip.protocol = 6;
    return Ether(Ipv4(ip, Tcp(sport, dport, flags, payload)));
}

inline Bytes UdpFrame(uint32_t src, uint16_t sport, uint16_t dport, const Bytes &payload) {
    Ip ip;
    ip.src = src;
    ip.protocol = 17;
    return Ether(Ipv4(ip, Udp(sport, dport, payload)));
}

inline Bytes HttpFrame(const std::string &request, uint32_t src = Addr(10, 0, 0, 1)) {
    return TcpFrame(src, 40000, 80, kPsh | kAck, Text(request));
}

struct Record {
    Bytes data;
    int64_t captured = -1;  // -1: data.size(); else written as the captured length
};

struct Capture {
    uint32_t magic = 0xA1B2C3D4;
    uint32_t link = 1;
    std::vector<Record> records;

    Capture &Add(const Bytes &frame) {
        records.push_back(Record{frame, -1});
        return *this;
    }

    Bytes Build() const {
        Bytes b;
        PutNative32(b, magic);
        b.push_back(2);  // version 2.4, native order
        b.push_back(0);
        b.push_back(4);
        b.push_back(0);
        PutNative32(b, 0);      // time zone
        PutNative32(b, 0);      // accuracy
        PutNative32(b, 65535);  // snapshot length
        PutNative32(b, link);
        uint32_t t = 1700000000;
        for (const Record &r : records) {
            PutNative32(b, t++);
            PutNative32(b, 0);
            const uint32_t captured = r.captured >= 0 ? static_cast<uint32_t>(r.captured)
                                                      : static_cast<uint32_t>(r.data.size());
            PutNative32(b, captured);
            PutNative32(b, captured);
            b.insert(b.end(), r.data.begin(), r.data.end());
        }
        return b;
    }
};

// A scratch directory removed with its files at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        char pattern[] = "/tmp/fingerscan-test-XXXXXX";
        const char *dir = mkdtemp(pattern);
        path_ = dir != nullptr ? dir : "";
    }
    ~ScratchDir() {
        for (const std::string &f : files_) {
            unlink(f.c_str());
        }
        rmdir(path_.c_str());
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string Write(const std::string &name, const Bytes &content) {
        const std::string file = path_ + "/" + name;
        FILE *f = fopen(file.c_str(), "wb");
        if (f != nullptr) {
            if (!content.empty()) {
                fwrite(content.data(), 1, content.size(), f);
            }
            fclose(f);
        }
        files_.push_back(file);
        return file;
    }

    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace pcapb

#endif
