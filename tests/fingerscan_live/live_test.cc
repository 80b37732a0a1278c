// libfingerscan on traffic recorded here and now: nginx on port 80, dnsmasq on
// port 53, curl and dig as clients, tcpdump on the loopback device of a
// network namespace made for the test (record_loopback.sh). The record must
// agree with tshark's dissection of the same file, and with what the script
// is known to have sent.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "capture_oracle.h"
#include "fingerscan.h"

namespace {

using fingerscan_oracle::ScratchDir;

class LiveCapture : public testing::Test {
  protected:
    // One recording serves every test of the suite.
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            return;
        }
        dir_ = new ScratchDir("live");
        path_ = dir_->path() + "/loopback.pcap";
        int status;
        std::string err;
        fingerscan_oracle::RunCommand({"bash", RECORD_SCRIPT, path_}, &status, &err);
        recorded_ = status == 0;
        record_error_ = err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: network namespace and tcpdump";
        }
        ASSERT_TRUE(recorded_) << record_error_;
    }

    static std::string Text(const uint8_t *content) {
        return std::string(reinterpret_cast<const char *>(content),
                           strnlen(reinterpret_cast<const char *>(content), FINGER_CONTENT_LEN));
    }

    static ScratchDir *dir_;
    static std::string path_;
    static bool recorded_;
    static std::string record_error_;
};

ScratchDir *LiveCapture::dir_ = nullptr;
std::string LiveCapture::path_;
bool LiveCapture::recorded_ = false;
std::string LiveCapture::record_error_;

// tcpdump on Linux loopback writes Ethernet-framed records (zero addresses)
// in this machine's byte order: exactly what the analyser reads.
TEST_F(LiveCapture, IsEthernetInNativeOrder) {
    std::ifstream in(path_, std::ios::binary);
    char header[24];
    ASSERT_TRUE(in.read(header, sizeof header));
    uint32_t magic, link;
    memcpy(&magic, header, 4);
    memcpy(&link, header + 20, 4);
    EXPECT_EQ(0xA1B2C3D4u, magic);
    EXPECT_EQ(1u, link);
}

TEST_F(LiveCapture, RecordAgreesWithTshark) {
    FingerResult r;
    memset(&r, 0xa5, sizeof r);
    ASSERT_EQ(FINGER_OK, startFingerAnalysis(path_.c_str(), &r));
    fingerscan_oracle::Expected e;
    ASSERT_TRUE(fingerscan_oracle::Compute(path_, &e));
    fingerscan_oracle::ExpectRecordMatches(e, r);
    // Plain requests from curl: tshark reads every URI and header as the rule does.
    std::string listed;
    for (const auto &d : e.disagreements) {
        listed += d + "\n";
    }
    EXPECT_TRUE(e.disagreements.empty()) << listed;
    // The 3 kB answers are recorded whole: their first 2048 bytes are decoded
    // and the rest skipped, the records after them still read in step.
    EXPECT_GT(e.oversized, 0u);
    // Nothing here is fragmented, tagged or padded: tshark's own counts agree.
    EXPECT_EQ(e.tshark_ipv4, r.ip_packets);
    EXPECT_EQ(e.tshark_http_payloads, r.http_packets);
    EXPECT_EQ(e.tshark_dns, r.dns_packets);
}

// What record_loopback.sh sent to the ports the analyser decodes: 6 GET and
// 2 POST requests from 127.0.0.2 with the same four headers, and 4 A queries
// over UDP from 127.0.0.3, each answered.
TEST_F(LiveCapture, RecordShowsTheTrafficMade) {
    FingerResult r;
    ASSERT_EQ(FINGER_OK, startFingerAnalysis(path_.c_str(), &r));

    EXPECT_EQ(8u, r.http_packets);
    EXPECT_EQ(6u, r.http_method[0]);
    EXPECT_EQ(2u, r.http_method[1]);
    EXPECT_EQ(0u, r.http_method[2]);
    const char *const headers[4] = {"www.shop.example.test", "fingerscan-live/1.0",
                                    "session=42; theme=dark",
                                    "http://start.example.test/index.html"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(headers[k], Text(r.http_block[5 + k].content[0]));
        EXPECT_EQ(8u, r.http_block[5 + k].count[0]);
        EXPECT_FLOAT_EQ(1.0f, r.http_block[5 + k].ratio[0]);
        EXPECT_EQ(0u, r.http_block[5 + k].count[1]);
    }
    // GET /a/b/c/d/e/page.html reaches depth 5; nothing else goes as deep.
    EXPECT_EQ("/a/b/c/d/e", Text(r.http_block[4].content[0]));
    EXPECT_EQ(1u, r.http_block[4].count[0]);

    EXPECT_EQ(8u, r.dns_packets);
    EXPECT_EQ(8u, r.udp_packets);
    EXPECT_EQ("test", Text(r.dns_block[0].content[0]));
    EXPECT_EQ(8u, r.dns_block[0].count[0]);
    EXPECT_EQ(53u, r.udp_port[0]);
    EXPECT_EQ(4u, r.udp_port_count[0]);

    const std::string sources[3] = {r.top_ip[0], r.top_ip[1], r.top_ip[2]};
    for (const char *address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        EXPECT_NE(std::end(sources), std::find(std::begin(sources), std::end(sources), address))
            << address;
    }
    EXPECT_STREQ("0.0.0.0", r.top_ip[3]);
    EXPECT_EQ(10u, r.tcp_flags[0]);  // one SYN per connection: 9 HTTP, 1 DNS over TCP
    EXPECT_EQ(10u, r.tcp_flags[1]);
}

// HTTP is decoded on TCP destination port 80 only and DNS on UDP port 53 only:
// the GET to port 8080 and the query over TCP are TCP segments and nothing
// more, while tshark dissects both.
TEST_F(LiveCapture, HttpOnPort80AndDnsOnUdpOnly) {
    FingerResult r;
    ASSERT_EQ(FINGER_OK, startFingerAnalysis(path_.c_str(), &r));
    fingerscan_oracle::Expected e;
    ASSERT_TRUE(fingerscan_oracle::Compute(path_, &e));
    EXPECT_EQ(9u, e.tshark_requests);
    EXPECT_EQ(8u, r.http_method[0] + r.http_method[1] + r.http_method[2]);
    EXPECT_EQ(10u, e.tshark_dns_anywhere);  // 4 + 4 over UDP, query and answer over TCP
    EXPECT_EQ(8u, r.dns_packets);
    for (int i = 0; i < FINGER_TOP; ++i) {
        EXPECT_FALSE(Text(r.http_block[0].content[i]).starts_with("/other"))
            << "the request to port 8080 was recorded";
    }
}

}  // namespace
