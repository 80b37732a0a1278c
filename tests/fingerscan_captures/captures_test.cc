// libfingerscan on ten public captures (data/SOURCES.md), compared with what
// tshark dissects in the same files. The first test holds every capture to the
// whole record; the others pin, by the numbers, where the analyser's rules
// count differently from tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "capture_oracle.h"
#include "fingerscan.h"

namespace {

using fingerscan_oracle::Expected;
using fingerscan_oracle::ScratchDir;

struct Capture {
    const char *file;
    // HTTP requests where tshark reads a URI or header value otherwise than
    // the analyser's rule (each is listed when the count is off).
    size_t tshark_disagreements;
    const char *why;
};

const Capture kCaptures[] = {
    {"cs-http_espn.pcap", 1, "a Cookie line cut by the segment end has no CR LF"},
    {"zk-wikipedia.pcap", 0, ""},
    {"zk-var-services-std-ports.pcap", 0, ""},
    {"zk-dhcp_flood.pcap", 0, ""},
    {"zk-erspan.pcap", 0, ""},
    {"zk-mixed-vlan-mpls.pcap", 0, ""},
    {"zk-http_methods.pcap", 8,
     "request lines ended by a bare LF: no space ends the URI, "
     "and no Host line ends in CR LF"},
    {"zk-http_m57-long-49583-80.pcap", 6, "tshark leaves three retransmitted GETs undissected"},
    {"zk-cisco-fabric-path.pcap", 0, ""},
    {"zk-dns_dynamic-update.pcap", 0, ""},
};

// One capture analysed by the library and by the oracle, from a scratch copy.
struct Analysis {
    int result = -1;
    FingerResult record;
    Expected expected;
    bool oracle_ok = false;
};

Analysis Analyse(const std::string &name) {
    ScratchDir dir("captures");
    std::string copy =
        fingerscan_oracle::CopyInto(std::string(CAPTURE_DIR) + "/" + name, dir.path());
    Analysis a;
    memset(&a.record, 0xa5, sizeof a.record);  // every byte must be written
    a.result = startFingerAnalysis(copy.c_str(), &a.record);
    a.oracle_ok = fingerscan_oracle::Compute(copy, &a.expected);
    return a;
}

class CaptureTest : public testing::TestWithParam<Capture> {};

TEST_P(CaptureTest, RecordAgreesWithTshark) {
    Analysis a = Analyse(GetParam().file);
    ASSERT_EQ(FINGER_OK, a.result);
    ASSERT_TRUE(a.oracle_ok);
    fingerscan_oracle::ExpectRecordMatches(a.expected, a.record);
    std::string listed;
    for (const auto &d : a.expected.disagreements) {
        listed += d + "\n";
    }
    EXPECT_EQ(GetParam().tshark_disagreements, a.expected.disagreements.size())
        << GetParam().why << "\n"
        << listed;
}

TEST_P(CaptureTest, SecondAnalysisGivesTheSameRecord) {
    Analysis first = Analyse(GetParam().file);
    ASSERT_EQ(FINGER_OK, first.result);
    ScratchDir dir("again");
    std::string copy =
        fingerscan_oracle::CopyInto(std::string(CAPTURE_DIR) + "/" + GetParam().file, dir.path());
    FingerResult second;
    memset(&second, 0x5a, sizeof second);
    ASSERT_EQ(FINGER_OK, startFingerAnalysis(copy.c_str(), &second));
    EXPECT_EQ(0, memcmp(&first.record, &second, sizeof second));
}

INSTANTIATE_TEST_SUITE_P(Public, CaptureTest, testing::ValuesIn(kCaptures),
                         [](const testing::TestParamInfo<Capture> &info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !isalnum(static_cast<unsigned char>(c)); },
                                 '_');
                             return name;
                         });

// Client ACKs to port 80 are 54-byte frames padded to 60: the 6 padding bytes
// are payload by the analyser's rule, so each counts as an HTTP packet with an
// other method, where tshark sees no TCP payload at all.
TEST(CaptureRules, PaddedAcksToPort80CountAsHttp) {
    Analysis a = Analyse("zk-http_m57-long-49583-80.pcap");
    ASSERT_EQ(FINGER_OK, a.result);
    ASSERT_TRUE(a.oracle_ok);
    EXPECT_EQ(55u, a.expected.padded_http);
    EXPECT_EQ(a.expected.tshark_http_payloads + 55, a.record.http_packets);
    EXPECT_EQ(a.record.http_packets - a.record.http_method[0] - a.record.http_method[1],
              a.record.http_method[2]);
    EXPECT_GE(a.record.http_method[2], 55u);
}

// Mirror traffic in GRE: every outer packet is protocol 47, and the 39 later
// fragments are not IPv4 packets for the analyser while tshark dissects them.
TEST(CaptureRules, LaterFragmentsAreNotCounted) {
    Analysis a = Analyse("zk-erspan.pcap");
    ASSERT_EQ(FINGER_OK, a.result);
    ASSERT_TRUE(a.oracle_ok);
    EXPECT_EQ(39u, a.expected.later_fragments);
    EXPECT_EQ(287u - 39u, a.record.ip_packets);
    EXPECT_EQ(0u, a.record.tcp_packets);
    EXPECT_EQ(0u, a.record.udp_packets);
    EXPECT_EQ(0u, a.record.http_packets);
}

// IPv4 behind a VLAN tag or an MPLS label, and FabricPath frames, have another
// EtherType at offset 12: frames only, although tshark finds IPv4 inside.
TEST(CaptureRules, OtherEtherTypesAreFramesOnly) {
    struct Case {
        const char *file;
        uint32_t tagged;    // IPv4 packets tshark finds behind another EtherType
        uint32_t untagged;  // plain Ethernet IPv4 packets
    };
    const Case cases[] = {
        {"zk-mixed-vlan-mpls.pcap", 25, 22},
        {"zk-cisco-fabric-path.pcap", 32, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Analysis a = Analyse(c.file);
        ASSERT_EQ(FINGER_OK, a.result);
        ASSERT_TRUE(a.oracle_ok);
        EXPECT_EQ(c.tagged, a.expected.tagged_ipv4);
        EXPECT_EQ(c.untagged, a.record.ip_packets);
    }
}

// Zero-length UDP datagrams in 60-byte frames: the padding after the UDP
// header is payload, so they count as UDP datagrams and fill payload windows.
TEST(CaptureRules, PaddedEmptyUdpDatagramsCount) {
    Analysis a = Analyse("zk-cisco-fabric-path.pcap");
    ASSERT_EQ(FINGER_OK, a.result);
    ASSERT_TRUE(a.oracle_ok);
    EXPECT_GT(a.expected.padded_udp, 0u);
    EXPECT_EQ(a.expected.udp, a.record.udp_packets);
    EXPECT_GT(a.record.udp_block[0].count[0], 0u);
}

// DNS UPDATE requests carry prerequisites in the answer-count field, so they
// fail the query check; only the two responses count, of tshark's four messages.
TEST(CaptureRules, DnsUpdateRequestsFailTheQueryCheck) {
    Analysis a = Analyse("zk-dns_dynamic-update.pcap");
    ASSERT_EQ(FINGER_OK, a.result);
    ASSERT_TRUE(a.oracle_ok);
    EXPECT_EQ(4u, a.expected.tshark_dns);
    EXPECT_EQ(2u, a.record.dns_packets);
}

// 500 source addresses in a 100-entry table, and DHCP ports 67 and 68 seen
// equally often: the higher port ranks first.
TEST(CaptureRules, AddressEvictionAndPortTies) {
    Analysis a = Analyse("zk-dhcp_flood.pcap");
    ASSERT_EQ(FINGER_OK, a.result);
    ASSERT_TRUE(a.oracle_ok);
    EXPECT_EQ(500u, a.expected.distinct_sources);
    EXPECT_EQ(a.record.udp_port_count[0], a.record.udp_port_count[1]);
    EXPECT_EQ(68u, a.record.udp_port[0]);
    EXPECT_EQ(67u, a.record.udp_port[1]);
}

// Requests other than GET and POST count as other methods and record no URI.
TEST(CaptureRules, OtherMethodsCountAsOther) {
    Analysis a = Analyse("zk-http_methods.pcap");
    ASSERT_EQ(FINGER_OK, a.result);
    ASSERT_TRUE(a.oracle_ok);
    size_t others = std::count_if(
        a.expected.http_requests.begin(), a.expected.http_requests.end(),
        [](const std::string &r) { return r.rfind("GET ", 0) != 0 && r.rfind("POST ", 0) != 0; });
    EXPECT_GT(others, 0u);
    EXPECT_GE(a.record.http_method[2], others);
}

// The same capture written on a machine of the other byte order: tshark reads
// it as before, the analyser takes captures in its own byte order only and
// rejects it without touching the record.
TEST(CaptureRules, OtherByteOrderIsRejected) {
    ScratchDir dir("swapped");
    std::ifstream in(std::string(CAPTURE_DIR) + "/zk-wikipedia.pcap", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 24u);
    size_t records = 0;
    bytes = fingerscan_oracle::OtherByteOrder(bytes, &records);
    std::string path = dir.path() + "/swapped.pcap";
    std::ofstream(path, std::ios::binary) << bytes;

    FingerResult r;
    memset(&r, 0xa5, sizeof r);
    FingerResult untouched = r;
    EXPECT_EQ(FINGER_BAD_FILE, startFingerAnalysis(path.c_str(), &r));
    EXPECT_EQ(0, memcmp(&untouched, &r, sizeof r));

    int status;
    std::string frames = fingerscan_oracle::RunCommand(
        {"tshark", "-n", "-r", path, "-T", "fields", "-e", "frame.number"}, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(records, static_cast<size_t>(std::count(frames.begin(), frames.end(), '\n')));
    EXPECT_EQ(136u, records);
}

}  // namespace
