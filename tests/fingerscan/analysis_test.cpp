// The analysis entry point: its failure paths, the result record written
// from a small mixed capture, and state that does not survive a call.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace pcapb;

// Source addresses of the mixed capture. kA sends three IPv4 packets (SYN, GET, POST), kC three
// datagrams, kD three packets (DNS response, ICMP, protocol 47) and kB two, which gives the
// ranking the first test expects.
const uint32_t kA = Addr(10, 0, 0, 1), kB = Addr(10, 0, 0, 2), kC = Addr(10, 0, 0, 3),
               kD = Addr(10, 0, 0, 53);

// Twelve frames of every kind; the expectations below are counted by hand.
Bytes MixedCapture() {
    // Five TCP frames, four UDP, one ICMP, one ARP and one of IP protocol 47. Eleven of the twelve
    // are IPv4, so 11 is the divisor of the address, length, TCP and UDP shares. Adding or
    // resizing a frame changes the hand-counted numbers in MixedCaptureFillsTheRecord.
    Capture c;
    c.Add(TcpFrame(kA, 40000, 80, kSyn));
    c.Add(TcpFrame(kB, 80, 40000, kSyn | kAck));
    c.Add(TcpFrame(kA, 40000, 80, kPsh | kAck,
                   Text("GET /a/b HTTP/1.1\r\nHost: h.example\r\nUser-Agent: ua\r\n"
                        "Accept: */*\r\n\r\n")));  // IP total length 107
    c.Add(TcpFrame(kA, 40000, 80, kPsh | kAck,
                   Text("POST /a HTTP/1.1\r\nHost: h.example\r\nCookie: k=v\r\n\r\n")));
    c.Add(TcpFrame(kB, 80, 40000, kFin | kAck));
    c.Add(UdpFrame(kC, 5353, 53, Dns({.id = 0x1111}, Question(Name("www.example.com")))));
    c.Add(UdpFrame(kD, 53, 5353,
                   Dns({.id = 0x2222, .flags1 = 0x81, .flags2 = 0x80, .answers = 1},
                       Cat({Question(Name("www.example.com")), Answer({0xC0, 0x0C})}))));
    c.Add(UdpFrame(kC, 5353, 9999, Bytes(700, 'p')));  // IP total length 728
    // Nineteen distinct letters make each UDP window recognisable: ABCD, ABCDEFGH, PQRS at offset
    // 15 and LMNOPQRS at offset 11.
    c.Add(UdpFrame(kC, 5353, 9999, Text("ABCDEFGHIJKLMNOPQRS")));
    Ip icmp;
    icmp.src = kD;
    icmp.protocol = 1;
    c.Add(Ether(Ipv4(icmp, Bytes(8, 0))));
    // The ARP frame is the one that must stay out of ip_packets.
    c.Add(Ether(Bytes(28, 0), 0x0806));
    Ip gre;
    gre.src = kD;
    gre.protocol = 47;
    // The header claims 1200 bytes although only 4 follow it. The length buckets go by this field,
    // so the packet lands in the last bucket.
    gre.total_length = 1200;
    c.Add(Ether(Ipv4(gre, Bytes(4, 0))));
    return c.Build();
}

// Content shorter than the field is followed by zeros, but content that fills it has no
// terminator. The bound is therefore tested before the byte is read, and a full field comes back
// whole.
std::string Text256(const uint8_t (&content)[FINGER_CONTENT_LEN]) {
    size_t n = 0;
    while (n < FINGER_CONTENT_LEN && content[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char *>(content), n);
}

// Writes two lowercase digits per byte, high half first, so 0x4C gives "4c". The callers print
// nine bytes of a window of at most eight, which also shows that the byte after the window is
// zero.
std::string Hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

class Analysis : public ::testing::Test {
  protected:
    // Runs one analysis with stdout captured. The capture is ended before the code is returned, so
    // a later call can start its own; the text is dropped when printed is null.
    int Analyse(const std::string &path, FingerResult *result, std::string *printed = nullptr) {
        ::testing::internal::CaptureStdout();
        const int code = startFingerAnalysis(path.c_str(), result);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed != nullptr) {
            *printed = out;
        }
        return code;
    }
    ScratchDir dir_;
    // The fixture does not fill the record itself. A test that cares about earlier contents, such
    // as the failure test, must do so before the call.
    FingerResult result_;
};

TEST_F(Analysis, MixedCaptureFillsTheRecord) {
    const std::string path = dir_.Write("mixed.pcap", MixedCapture());
    std::string printed;
    ASSERT_EQ(Analyse(path, &result_, &printed), 0);
    EXPECT_EQ(printed, "");
    const FingerResult &r = result_;

    EXPECT_EQ(r.ip_packets, 11u);
    // The ratio is 1 although one of the twelve frames is not IPv4, so it is not a share of the
    // frames. CaptureWithoutIpv4 expects 1 even with no IPv4 packet.
    EXPECT_EQ(r.ip_ratio, 1.0f);
    const char *ips[5] = {"10.0.0.1", "10.0.0.3", "10.0.0.53", "10.0.0.2", "0.0.0.0"};
    const uint32_t ip_counts[5] = {3, 3, 3, 2, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(r.top_ip[i], ips[i]) << i;
        EXPECT_EQ(r.top_ip_count[i], ip_counts[i]) << i;
        EXPECT_FLOAT_EQ(r.top_ip_ratio[i], ip_counts[i] / 11.0f) << i;
    }
    // Total lengths of 28 to 90 bytes fill the first bucket eight times: 40, 40, 90, 40, 61, 77,
    // 47 and 28. The 107-byte GET is in the second, the 728-byte datagram in the fourth and the
    // claimed 1200 in the fifth.
    const uint32_t buckets[5] = {8, 1, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.len_bucket[i], buckets[i]) << i;
        EXPECT_FLOAT_EQ(r.len_ratio[i], buckets[i] / 11.0f) << i;
    }

    EXPECT_EQ(r.udp_packets, 4u);
    EXPECT_FLOAT_EQ(r.udp_ratio, 4 / 11.0f);
    // Only source ports are ranked: 5353 sent three datagrams and 53 one, while destination 9999
    // does not appear. The port shares are taken of the 4 datagrams, hence 3 / 4 = 0.75, not of
    // the 11 IP packets.
    EXPECT_EQ(r.udp_port[0], 5353u);
    EXPECT_EQ(r.udp_port_count[0], 3u);
    EXPECT_FLOAT_EQ(r.udp_port_ratio[0], 0.75f);
    EXPECT_EQ(r.udp_port[1], 53u);
    EXPECT_EQ(r.udp_port_count[1], 1u);
    EXPECT_EQ(r.udp_port[2], 0u);
    EXPECT_EQ(r.udp_port_ratio[2], 0.0f);

    // Windows of the four datagrams, in order of arrival (all seen once).
    const FingerUdpBlock &first4 = r.udp_block[0];
    EXPECT_EQ(first4.total, 4u);
    EXPECT_EQ(first4.block, 0);
    EXPECT_EQ(first4.offset, 0);
    // The DNS id 0x1111 and the two flag bytes 01 00 make up the four-byte window; the other five
    // bytes are the zero fill.
    EXPECT_EQ(Hex(first4.content[0], 9), "111101000000000000");
    EXPECT_EQ(Hex(first4.content[1], 9), "222281800000000000");
    EXPECT_EQ(Hex(first4.content[2], 9), "707070700000000000");
    EXPECT_EQ(Hex(first4.content[3], 9), "414243440000000000");
    EXPECT_EQ(Hex(first4.content[4], 9), "000000000000000000");
    EXPECT_EQ(first4.count[3], 1u);
    EXPECT_EQ(first4.count[4], 0u);
    EXPECT_FLOAT_EQ(first4.ratio[0], 0.25f);
    EXPECT_EQ(Hex(r.udp_block[1].content[3], 9), "414243444546474800");
    EXPECT_EQ(Hex(r.udp_block[2].content[0], 9), "000100010000000000");  // type A, class IN
    EXPECT_EQ(Hex(r.udp_block[2].content[1], 9),
              "c000020100000000"
              "00");  // answer data
    EXPECT_EQ(Hex(r.udp_block[3].content[3], 9), "4c4d4e4f5051525300");
    // One offset is kept per window, and the latest datagram sets it: 19 - 4 = 15 and 19 - 8 = 11.
    // The 700-byte datagram before it would have given 696 and 692.
    const uint16_t offsets[4] = {0, 0, 15, 11};  // of the last, 19-byte datagram
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r.udp_block[k].block, k);
        EXPECT_EQ(r.udp_block[k].offset, offsets[k]) << k;
    }

    EXPECT_EQ(r.tcp_packets, 5u);
    EXPECT_FLOAT_EQ(r.tcp_ratio, 5 / 11.0f);
    EXPECT_EQ(r.tcp_port[0], 40000u);
    EXPECT_EQ(r.tcp_port_count[0], 3u);
    EXPECT_FLOAT_EQ(r.tcp_port_ratio[0], 0.6f);
    EXPECT_EQ(r.tcp_port[1], 80u);
    EXPECT_EQ(r.tcp_port_count[1], 2u);
    // One SYN, one SYN with ACK, two PSH with ACK (the GET and the POST) and one FIN with ACK, as
    // shares of the 5 TCP packets.
    const uint32_t flags[5] = {1, 1, 2, 1, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.tcp_flags[i], flags[i]) << i;
        EXPECT_FLOAT_EQ(r.tcp_flag_ratio[i], flags[i] / 5.0f) << i;
    }

    // The SYN also goes to port 80 but carries no payload, so only the GET and the POST count. The
    // share is of the TCP packets: 2 / 5 = 0.4.
    EXPECT_EQ(r.http_packets, 2u);
    EXPECT_FLOAT_EQ(r.http_ratio, 0.4f);
    EXPECT_EQ(r.http_method[0], 1u);
    EXPECT_EQ(r.http_method[1], 1u);
    EXPECT_EQ(r.http_method[2], 0u);
    EXPECT_FLOAT_EQ(r.http_method_ratio[0], 0.5f);
    // Expected first entry of a content block. Blocks 0 to 4 hold URI prefixes of one to five
    // segments, blocks 5 to 8 the Host, User-Agent, Cookie and Referer values. "/a" has count 2
    // because it is the first prefix of /a/b as well as the whole URI of the POST.
    struct Expect {
        int block;
        const char *content;
        uint32_t count;
    } http[] = {{0, "/a", 2},        {1, "/a/b", 1}, {2, "", 0},    {3, "", 0}, {4, "", 0},
                {5, "h.example", 2}, {6, "ua", 1},   {7, "k=v", 1}, {8, "", 0}};
    for (const Expect &e : http) {
        const FingerContentBlock &b = r.http_block[e.block];
        EXPECT_EQ(b.block, e.block);
        // The total is the number of HTTP packets even in a block without entries. A User-Agent
        // seen once therefore has the ratio 1 / 2, although it is the only value in its block.
        EXPECT_EQ(b.total, 2u) << e.block;
        EXPECT_EQ(Text256(b.content[0]), e.content) << e.block;
        EXPECT_EQ(b.count[0], e.count) << e.block;
        EXPECT_FLOAT_EQ(b.ratio[0], e.count / 2.0f) << e.block;
        EXPECT_EQ(b.count[1], 0u) << e.block;
    }

    EXPECT_EQ(r.dns_packets, 2u);
    EXPECT_FLOAT_EQ(r.dns_ratio, 0.5f);
    // DNS block numbers continue after the nine HTTP blocks, and the labels run from the right of
    // the name. Three labels leave the fourth block empty but still numbered 12.
    const Expect dns[] = {{9, "com", 2}, {10, "example", 2}, {11, "www", 2}, {12, "", 0}};
    for (int k = 0; k < 4; ++k) {
        const FingerContentBlock &b = r.dns_block[k];
        EXPECT_EQ(b.block, dns[k].block);
        EXPECT_EQ(b.total, 2u);
        EXPECT_EQ(Text256(b.content[0]), dns[k].content) << k;
        EXPECT_EQ(b.count[0], dns[k].count) << k;
        EXPECT_FLOAT_EQ(b.ratio[0], dns[k].count / 2.0f) << k;
    }
}

TEST_F(Analysis, CaptureWithoutIpv4) {
    Capture c;
    // The second frame does hold an IPv4 packet, but behind type 0x8100, and such a frame is not
    // looked into.
    c.Add(Ether(Bytes(28, 0), 0x0806)).Add(Ether(Ipv4({}, Tcp(1, 2, kSyn)), 0x8100));
    ASSERT_EQ(Analyse(dir_.Write("l2.pcap", c.Build()), &result_), 0);
    FingerResult expected;
    // The whole record is compared with memcmp, so any padding bytes must be zero in both copies
    // too.
    memset(&expected, 0, sizeof(expected));
    expected.ip_ratio = 1.0f;
    for (int i = 0; i < 5; ++i) {
        strcpy(expected.top_ip[i], "0.0.0.0");
    }
    // The HTTP and DNS blocks carry their numbers even when nothing was counted. The UDP blocks
    // stay all zero, block number included.
    for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
        expected.http_block[k].block = static_cast<uint16_t>(k);
    }
    for (int k = 0; k < FINGER_DNS_BLOCKS; ++k) {
        expected.dns_block[k].block = static_cast<uint16_t>(9 + k);
    }
    EXPECT_EQ(memcmp(&result_, &expected, sizeof(expected)), 0);
}

TEST_F(Analysis, TcpWithoutUdpClearsTheUdpGroup) {
    Capture c;
    c.Add(HttpFrame("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_EQ(Analyse(dir_.Write("tcp.pcap", c.Build()), &result_), 0);
    EXPECT_EQ(result_.tcp_packets, 1u);
    EXPECT_EQ(result_.udp_packets, 0u);
    // With no UDP packet even the block number of windows 1 to 3 is 0, whereas a capture with
    // datagrams numbers them 0 to 3. The DNS blocks differ: the last one is still numbered 9 + 3 =
    // 12.
    const FingerUdpBlock empty = {};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(memcmp(&result_.udp_block[k], &empty, sizeof(empty)), 0) << k;
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(result_.udp_port[i], 0u);
        EXPECT_EQ(result_.udp_port_count[i], 0u);
    }
    EXPECT_EQ(result_.dns_block[3].block, 12);
    EXPECT_EQ(result_.dns_block[3].total, 0u);
}

TEST_F(Analysis, ContentOf256BytesHasNoTerminator) {
    const std::string host(256, 'h');
    Capture c;
    c.Add(HttpFrame("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    // A second value fills the next entry, which shows that the full 256-byte one does not run
    // into it.
    c.Add(HttpFrame("GET / HTTP/1.1\r\nHost: other\r\n\r\n"));
    ASSERT_EQ(Analyse(dir_.Write("host.pcap", c.Build()), &result_), 0);
    const FingerContentBlock &b = result_.http_block[5];
    // The length is given explicitly because a search for a terminator would read on into whatever
    // follows the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.content[0]), 256), host);
    EXPECT_EQ(Text256(b.content[1]), "other");
}

// One failing call with its expected code and exact output. When file is null nothing is written
// and content is ignored; a false pass_path or pass_record passes a null pointer instead.
struct Failure {
    const char *name;
    const char *file;  // written into the scratch directory unless null
    Bytes content;
    bool pass_path, pass_record;
    int code;
    std::string printed;  // "%s" stands for the path
};

TEST_F(Analysis, FailuresLeaveTheRecordUntouched) {
    const Failure cases[] = {
        {"missing path", nullptr, {}, false, true, 1, "\r\n invalid parameters"},
        {"missing record", "ok.pcap", MixedCapture(), true, false, 1, "\r\n invalid parameters"},
        {"no such file", nullptr, {}, true, true, 1, "\r\nThe file %s was not opened"},
        {"empty file",
         "empty.pcap",
         {},
         true,
         true,
         1,
         "\r\nfile read error = 0\r\nDecodePcapFile error"},
        {"wrong magic", "magic.pcap", Bytes(24, 0x11), true, true, 1,
         "\r\nThe file type is incorrect\r\nDecodePcapFile error"},
        {"not Ethernet", "link.pcap",
         [] {
             Capture c;
             // The file is well formed and has no records, so the link type alone must cause the
             // failure.
             c.link = 113;
             return c.Build();
         }(),
         true, true, 1, "\r\nfile type is not ethernet\r\nDecodePcapFile error"},
    };
    for (const Failure &c : cases) {
        // This name is not written by any case, so it serves as the path that does not exist.
        std::string path = dir_.path() + "/absent.pcap";
        if (c.file != nullptr) {
            path = dir_.Write(c.file, c.content);
        }
        // With a non-zero fill, a stray clearing of the record shows up as well as a stray result.
        memset(&result_, 0xA5, sizeof(result_));
        std::string printed;
        ::testing::internal::CaptureStdout();
        // Called directly because Analyse takes the path as a string and so cannot pass a null
        // one.
        const int code = startFingerAnalysis(c.pass_path ? path.c_str() : nullptr,
                                             c.pass_record ? &result_ : nullptr);
        printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << c.name;
        std::string want = c.printed;
        const size_t at = want.find("%s");
        if (at != std::string::npos) {
            want.replace(at, 2, path);
        }
        EXPECT_EQ(printed, want) << c.name;
        const std::vector<uint8_t> untouched(sizeof(result_), 0xA5);
        EXPECT_EQ(memcmp(&result_, untouched.data(), sizeof(result_)), 0) << c.name;
        // Nothing of a failed analysis remains for the next one.
        EXPECT_EQ(g_pIP_topstat, nullptr) << c.name;
        // The cases run one after another without a release between them, so the failing call
        // itself must free the tables and reset the counters.
        EXPECT_EQ(g_all_fingers, nullptr) << c.name;
        EXPECT_EQ(g_pkt_num.frames, 0u) << c.name;
    }
}

TEST_F(Analysis, DirectoryCannotBeOpened) {
    std::string printed;
    EXPECT_EQ(Analyse(dir_.path(), &result_, &printed), 1);
    // The expected message is that of a failed open, not the read error an empty file gives.
    EXPECT_EQ(printed, "\r\nThe file " + dir_.path() + " was not opened");
}

TEST_F(Analysis, ReadableButNotWritableFileIsNotOpened) {
    const std::string path = dir_.Write("ro.pcap", MixedCapture());
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The other user must be able to search the directory, or the open would fail for a reason
    // this test is not about.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // Root may write anything: drop to an ordinary user for the attempt.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    ASSERT_EQ(access(path.c_str(), R_OK), 0);
    std::string printed;
    const int code = Analyse(path, &result_, &printed);
    if (root) {
        // Only the effective user was changed, so root can be taken back. This comes before the
        // expectations, and the rest of the run has its rights again.
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(printed, "\r\nThe file " + path + " was not opened");
}

TEST_F(Analysis, RepeatedAnalysesAreIdentical) {
    const std::string mixed = dir_.Write("mixed.pcap", MixedCapture());
    Capture small;
    small.Add(UdpFrame(kB, 1000, 53, Dns({}, Question(Name("only.example")))));
    const std::string other = dir_.Write("small.pcap", small.Build());
    // Thirty bytes are enough for the 24-byte global header, so this file is read and then refused
    // for its magic number.
    const std::string bad = dir_.Write("bad.pcap", Bytes(30, 0));

    FingerResult first, second, alone, after;
    ASSERT_EQ(Analyse(mixed, &first), 0);
    ASSERT_EQ(Analyse(mixed, &second), 0);
    // Equality of all bytes also means that a run has to set the entire record, since these locals
    // start out unfilled.
    EXPECT_EQ(memcmp(&first, &second, sizeof(first)), 0);

    ASSERT_EQ(Analyse(other, &alone), 0);
    ASSERT_EQ(Analyse(mixed, &first), 0);
    ASSERT_EQ(Analyse(bad, &second), 1);
    ASSERT_EQ(Analyse(other, &after), 0);
    // The first of these two runs follows a success, the second a success and then a failure. A
    // leftover common to both would not show here; the counts of 1 below would reveal it.
    EXPECT_EQ(memcmp(&alone, &after, sizeof(alone)), 0);
    EXPECT_EQ(after.ip_packets, 1u);
    EXPECT_EQ(after.dns_packets, 1u);
}

TEST_F(Analysis, FileIsLeftUnchanged) {
    const Bytes content = MixedCapture();
    const std::string path = dir_.Write("mixed.pcap", content);
    ASSERT_EQ(Analyse(path, &result_), 0);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than was written, so a file that has grown gives a larger count than expected.
    Bytes back(content.size() + 1);
    EXPECT_EQ(fread(back.data(), 1, back.size(), f), content.size());
    fclose(f);
    back.resize(content.size());
    EXPECT_EQ(back, content);
}

TEST(AnalysisState, ReleaseIsIdempotentAndPartialStateIsReleased) {
    // Twice at the start: the first call clears whatever earlier tests left, the second has
    // nothing to release.
    ReleaseGloableVar();
    ReleaseGloableVar();
    ASSERT_EQ(InitialProgram(), 0);
    // Only two of the DNS tables are created, so the release meets some pointers that are set and
    // some that are null.
    ASSERT_EQ(CreateContentTables(g_dns_domain, 2), 0);
    g_pkt_num.ip = 5;
    g_udp_finger_offset[3] = 9;
    ReleaseGloableVar();
    EXPECT_EQ(g_dns_domain[0], nullptr);
    EXPECT_EQ(g_dns_domain[1], nullptr);
    EXPECT_EQ(g_pstate_port[1], nullptr);
    EXPECT_EQ(g_sub_finger, nullptr);
    EXPECT_EQ(g_pkt_num.ip, 0u);
    EXPECT_EQ(g_udp_finger_offset[3], 0);
    ReleaseGloableVar();
}

TEST(AnalysisState, IpInt2String) {
    struct Case {
        uint32_t address;
        const char *text;
    } cases[] = {{Addr(1, 2, 3, 4), "1.2.3.4"},
                 {0, "0.0.0.0"},
                 {0xFFFFFFFF, "255.255.255.255"},
                 {Addr(192, 168, 0, 10), "192.168.0.10"}};
    for (const Case &c : cases) {
        char text[16];
        // The buffer holds the longest address, 15 characters, and its terminator. The fill makes
        // a missing terminator visible after a short address such as 1.2.3.4.
        memset(text, 'x', sizeof(text));
        IpInt2String(c.address, text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace

namespace {

// Files at the edges of the record rules, analysed with one thread and with
// workers: the same result, the same messages and the same record.
TEST_F(Analysis, WorkersGiveTheResultOfOneThread) {
    const Bytes big = UdpFrame(Addr(10, 1, 1, 1), 5000, 6000, Bytes(2958, 'x'));  // 3000 bytes
    const Bytes ack = TcpFrame(Addr(10, 2, 2, 2), 1, 2, kAck);
    auto cut = [](Bytes b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    // Enough records to cross the read chunks, longer ones among them.
    Capture many;
    for (int i = 0; i < 900; ++i) {
        many.Add(
            i % 5 == 0
                ? big
                : UdpFrame(Addr(10, 0, 1, uint8_t(i)), 7000, 53,
                           Dns({}, Question(Name("n" + std::to_string(i % 130) + ".example")))));
    }
    Capture zero;
    zero.records.push_back({{}, 0});
    zero.Add(ack);
    Capture headers_only;
    Capture link;
    link.link = 113;
    // Records longer than the workers' read blocks (128 KiB), amid short
    // ones, and a last record whose captured length runs far past the file.
    const Bytes huge = UdpFrame(Addr(10, 3, 3, 3), 53, 53, Bytes(300000, 'y'));
    Capture spanning;
    for (int i = 0; i < 3000; ++i) {
        spanning.Add(i % 1000 == 500 ? huge : i % 3 == 0 ? big : ack);
    }
    Capture overlong = spanning;
    overlong.records.push_back({Bytes(200000, 'z'), 1000000});
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"mixed", MixedCapture()},
        {"longer records", Capture().Add(big).Add(ack).Add(big).Build()},
        {"last record cut short", cut(Capture().Add(ack).Add(ack).Build(), 1)},
        {"longer last record cut short", cut(Capture().Add(ack).Add(big).Build(), 100)},
        {"record header cut short", Cat({Capture().Add(ack).Build(), Bytes(9, 0)})},
        {"records longer than a block", spanning.Build()},
        {"last record running past the end", overlong.Build()},
        {"captured length 0", zero.Build()},
        {"header only", headers_only.Build()},
        {"many records", many.Build()},
        {"empty file", {}},
        {"cut global header", Bytes(10, 0xD4)},
        {"wrong magic", Bytes(24, 0x11)},
        {"not Ethernet", link.Build()},
    };
    for (const auto &c : cases) {
        const std::string path = dir_.Write("edge.pcap", c.file);
        FingerResult plain, shared;
        memset(&plain, 0xA5, sizeof plain);
        std::string plain_text;
        setFingerAnalysisThreads(1);
        const int plain_code = Analyse(path, &plain, &plain_text);
        for (unsigned threads : {2U, 11U}) {
            memset(&shared, 0xA5, sizeof shared);
            std::string text;
            setFingerAnalysisThreads(threads);
            EXPECT_EQ(Analyse(path, &shared, &text), plain_code) << c.name << ", " << threads;
            EXPECT_EQ(text, plain_text) << c.name << ", " << threads;
            EXPECT_EQ(memcmp(&plain, &shared, sizeof plain), 0) << c.name << ", " << threads;
        }
        setFingerAnalysisThreads(1);
    }
}

// Decoding from a stream that is not a regular file falls back to one thread.
TEST(AnalysisState, WorkersOnAStreamThatIsNoFile) {
    Capture c;
    // The datagram has no payload: it counts as a frame but not as UDP, so two frames and one TCP
    // packet are expected.
    c.Add(TcpFrame(Addr(10, 0, 0, 9), 1234, 80, kSyn)).Add(UdpFrame(Addr(10, 0, 0, 9), 1, 53, {}));
    Bytes file = c.Build();
    // The stream reads from the vector's memory and has no file descriptor behind it. The vector
    // must stay alive until fclose.
    FILE *stream = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(stream, nullptr);
    // The decoder is called without the analysis entry point, so the test has to set up the tables
    // and release them itself.
    ASSERT_EQ(InitialProgram(), 0);
    EXPECT_EQ(DecodePcapFileInParallel(stream, 4), FINGER_OK);
    EXPECT_EQ(g_pkt_num.frames, 2u);
    EXPECT_EQ(g_pkt_num.tcp, 1u);
    EXPECT_EQ(g_pstate_port[0][1234].count, 1u);
    fclose(stream);
    ReleaseGloableVar();
}

}  // namespace
