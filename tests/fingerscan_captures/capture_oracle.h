// Independent expectations for an analysis of a capture: tshark dissects the
// file, the raw record bytes come from a plain pcap reader, and the counting,
// eviction and ranking rules of the analyser are applied to what tshark saw.
// Comparing the library's record with this tells decoding faults apart from
// differences in what is counted.
#ifndef FINGERSCAN_CAPTURE_ORACLE_H
#define FINGERSCAN_CAPTURE_ORACLE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fingerscan.h"

namespace fingerscan_oracle {

// A ranked byte string (or dotted address) and its count.
struct Ranked {
    std::string key;
    uint32_t count = 0;
};

struct Expected {
    uint32_t ip = 0, udp = 0, tcp = 0, http = 0, dns = 0;
    std::vector<Ranked> top_ip;  // at most five, in the library's order
    uint32_t len_bucket[5] = {};
    std::vector<std::pair<uint32_t, uint32_t>> udp_ports, tcp_ports;  // (port, count)
    uint32_t tcp_flags[5] = {};
    uint32_t http_method[3] = {};
    std::vector<Ranked> udp_window[FINGER_UDP_BLOCKS];
    uint16_t udp_offset[FINGER_UDP_BLOCKS] = {};
    bool http_tables = false;  // a GET or POST request was seen: the HTTP blocks are filled
    std::vector<Ranked> http_block[FINGER_HTTP_BLOCKS];
    std::vector<Ranked> dns_block[FINGER_DNS_BLOCKS];

    // tshark's own notions, for the tests that show where the rules differ.
    uint32_t frames = 0;
    uint32_t oversized = 0;             // records longer than the 2048-byte frame buffer
    uint32_t tshark_ipv4 = 0;           // frames with an IPv4 layer anywhere
    uint32_t later_fragments = 0;       // outer IPv4 with a non-zero fragment offset
    uint32_t tagged_ipv4 = 0;           // IPv4 behind a VLAN, MPLS or other EtherType
    uint32_t tshark_http_payloads = 0;  // TCP to port 80 with tcp.len > 0
    uint32_t padded_http = 0;           // counted as HTTP only because of frame padding
    uint32_t tshark_dns = 0;            // DNS messages tshark finds on UDP port 53
    uint32_t tshark_dns_anywhere = 0;   // frames with DNS on any port or transport
    uint32_t tshark_requests = 0;       // frames with an HTTP request on any port
    uint32_t padded_udp = 0;            // UDP with no datagram payload, counted for padding
    uint32_t distinct_sources = 0;
    std::vector<std::string> http_requests;  // "METHOD URI" of every request to port 80
    // Requests whose URI or header value tshark reads otherwise than the rule
    // (case, missing line end, header name inside another, retransmission).
    std::vector<std::string> disagreements;
};

// Runs tshark on path; fails the current test (and returns false) when tshark
// cannot be run or its output does not line up with the file's records.
bool Compute(const std::string &path, Expected *out);

// gtest expectations: the record against the oracle, field by field.
void ExpectRecordMatches(const Expected &e, const FingerResult &r);

// Runs argv (no shell), returns its standard output; *status gets the exit
// status, and *err (when given) the standard error, which is discarded otherwise.
std::string RunCommand(const std::vector<std::string> &argv, int *status,
                       std::string *err = nullptr);

// Copies a file into dir (analyses open captures for update); returns the copy's path.
std::string CopyInto(const std::string &source, const std::string &dir);

// A classic capture as a machine of the other byte order writes it; the
// number of records it holds in *records when that is not null.
std::string OtherByteOrder(std::string bytes, size_t *records = nullptr);

// A fresh directory under the test temp dir, removed with its files on destruction.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string &tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace fingerscan_oracle

#endif
