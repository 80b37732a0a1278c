// Capture decoding on hand-built files and frames: the file and record
// checks, each layer's counting rules, lengths that lie, DNS names and HTTP
// requests.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace pcapb;
using Decode = FingerState;

// The order here is the order of the literal lists in the tests below: ip, tcp, udp, icmp, http,
// dns, other, frames. Changing it means changing each of those lists.
std::vector<uint32_t> Counters() {
    const PktNum &n = g_pkt_num;
    return {n.ip, n.tcp, n.udp, n.icmp, n.http, n.dns, n.other, n.frames};
}

// ---- File and record checks ---------------------------------------------

struct FileCase {
    const char *name;
    Bytes file;
    int code;
    std::string printed;
    uint32_t frames;
    uint32_t tcp;
};

// A file of just the 24-byte global header, for checks that must act before any record is read.
// The link type 1 is Ethernet.
Bytes Global(uint32_t magic, uint32_t link = 1) {
    Capture c;
    c.magic = magic;
    c.link = link;
    return c.Build();
}

// Drops the last cut bytes of a copy. cut must not exceed the size, or the unsigned subtraction
// wraps to a huge length.
Bytes WithTail(Bytes file, size_t cut) {
    file.resize(file.size() - cut);
    return file;
}

// One record without a file around it: a file is built and its 24-byte global header cut off.
// captured goes into the record header as given, so it can disagree with the size of data.
Bytes Record(uint32_t captured, const Bytes &data) {
    Capture c;
    c.records.push_back({data, captured});
    Bytes b = c.Build();
    return Bytes(b.begin() + 24, b.end());
}

TEST_F(Decode, FileAndRecordChecks) {
    // A 54-byte frame to port 22, so TCP is counted and HTTP plays no part.
    const Bytes frame = TcpFrame(Addr(1, 2, 3, 4), 1234, 22, kSyn);
    const Bytes two = Capture().Add(frame).Add(frame).Build();
    // A bad global header gives code 1 and a message. A damaged record instead ends the reading
    // quietly with code 0, and the complete records before it stay counted. A captured length of 0
    // is no damage: the record counts as a frame and the next one is still decoded, hence 2 frames
    // but 1 TCP packet.
    const FileCase cases[] = {
        {"empty file", {}, 1, "\r\nfile read error = 0", 0, 0},
        {"truncated global header", Bytes(two.begin(), two.begin() + 10), 1,
         "\r\nfile read error = 10", 0, 0},
        {"wrong magic", Global(0x12345678), 1, "\r\nThe file type is incorrect", 0, 0},
        {"byte-swapped magic", Global(0xD4C3B2A1), 1, "\r\nThe file type is incorrect", 0, 0},
        {"byte-swapped nanosecond magic", Global(0x4D3CB2A1), 1, "\r\nThe file type is incorrect",
         0, 0},
        {"not Ethernet", Global(0xA1B2C3D4, 101), 1, "\r\nfile type is not ethernet", 0, 0},
        {"header only", Global(0xA1B2C3D4), 0, "", 0, 0},
        {"nanosecond magic", Cat({Global(0xA1B23C4D), Record(uint32_t(frame.size()), frame)}), 0,
         "", 1, 1},
        {"two records", two, 0, "", 2, 2},
        {"last record cut short", WithTail(two, 1), 0, "", 1, 1},
        {"last record header cut short", Cat({two, Bytes(9, 0)}), 0, "", 2, 2},
        {"captured length beyond the file", Cat({two, Record(1000000, frame)}), 0, "", 2, 2},
        {"captured length 0xFFFFFFFF", Cat({two, Record(0xFFFFFFFF, frame)}), 0, "", 2, 2},
        {"captured length 0",
         Cat({Global(0xA1B2C3D4), Record(0, {}), Record(uint32_t(frame.size()), frame)}), 0, "", 2,
         1},
    };
    for (const FileCase &c : cases) {
        // The counters are global and add up, so each case needs a fresh state.
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        std::string printed;
        EXPECT_EQ(DecodeBytes(c.file, &printed), c.code) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
        EXPECT_EQ(g_pkt_num.frames, c.frames) << c.name;
        EXPECT_EQ(g_pkt_num.tcp, c.tcp) << c.name;
    }
}

TEST_F(Decode, RecordLongerThanTheFrameBufferKeepsTheStreamInStep) {
    // A 3000-byte UDP frame: its first 2048 bytes are decoded, so the
    // payload seen is 2048 - 14 - 20 - 8 = 2006 bytes.
    Bytes payload(2958, 0);
    // The repeating alphabet tells the two possible ends apart: payload bytes 2002 to 2005 are
    // "abcd", while the real end of the payload would read "qrst".
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>('a' + i % 26);
    }
    const Bytes big = UdpFrame(Addr(10, 1, 1, 1), 5000, 6000, payload);
    ASSERT_EQ(big.size(), 3000u);
    Capture c;
    // The short frame between the long ones is decoded only if the reader also skips the 3000 -
    // 2048 = 952 bytes it does not decode.
    c.Add(big).Add(TcpFrame(Addr(10, 2, 2, 2), 1, 2, kAck)).Add(big);
    ASSERT_EQ(DecodeBytes(c.Build()), 0);
    EXPECT_EQ(Counters(), (std::vector<uint32_t>{3, 1, 2, 0, 0, 0, 0, 3}));
    // The offsets count from the start of the decoded payload: 2006 - 4 = 2002 and 2006 - 8 =
    // 1998.
    EXPECT_EQ(g_udp_finger_offset[2], 2002);
    EXPECT_EQ(g_udp_finger_offset[3], 1998);
    // The last 4 bytes of the decoded part: payload bytes 2002..2005.
    const std::string tail(payload.begin() + 2002, payload.begin() + 2006);
    EXPECT_EQ(ContentText(g_udp_finger[2], 0), tail);
    // Both long frames give the same window, so it is one entry with count 2.
    EXPECT_EQ(ContentCount(g_udp_finger[2], 0), 2);
}

TEST_F(Decode, LongRecordCutShortAtTheEndIsNotCounted) {
    const Bytes big = UdpFrame(Addr(10, 1, 1, 1), 5000, 6000, Bytes(2958, 'x'));
    Capture c;
    c.Add(TcpFrame(Addr(10, 2, 2, 2), 1, 2, kAck)).Add(big);
    // The cut record still has 2900 bytes, more than the 2048 that are decoded. It must not count
    // all the same, because the record is incomplete.
    ASSERT_EQ(DecodeBytes(WithTail(c.Build(), 100)), 0);
    EXPECT_EQ(Counters(), (std::vector<uint32_t>{1, 1, 0, 0, 0, 0, 0, 1}));
}

TEST_F(Decode, ManyRecordsAcrossReadChunks) {
    // About 1.5 MB: records straddle the reader's chunk boundaries.
    Capture c;
    uint32_t expected_http = 0;
    for (int i = 0; i < 1500; ++i) {
        // Scatters the lengths over 200 to 1499 bytes so that chunk boundaries fall at varying
        // places in a record. The frames stay below the 2048-byte limit, which has its own test.
        const size_t n = 200 + static_cast<size_t>(i * 7919 % 1300);
        if (i % 3 == 0) {
            c.Add(HttpFrame("GET /p" + std::to_string(i % 7) + " HTTP/1.1\r\n" +
                            std::string(n, 'h')));
            ++expected_http;
        } else {
            c.Add(UdpFrame(Addr(10, 0, 0, uint8_t(i % 200)), 7000, 7001, Bytes(n, uint8_t(i))));
        }
    }
    ASSERT_EQ(DecodeBytes(c.Build()), 0);
    // One record read out of step would spoil the headers after it, so exact totals show that each
    // boundary was crossed correctly. A third of the records, 500, are GET requests and the other
    // 1000 are UDP.
    EXPECT_EQ(g_pkt_num.frames, 1500u);
    EXPECT_EQ(g_pkt_num.ip, 1500u);
    EXPECT_EQ(g_pkt_num.http, expected_http);
    EXPECT_EQ(g_pkt_http_method[kHttpGet], expected_http);
    EXPECT_EQ(g_pkt_num.udp, 1000u);
}

TEST_F(Decode, StreamInErrorIsReported) {
    // A stream opened for writing only fails every read.
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    // Opening the descriptor again through /proc gives a second stream on the same file with write
    // access only.
    FILE *writer = fopen(("/proc/self/fd/" + std::to_string(fileno(stream))).c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    ::testing::internal::CaptureStdout();
    // The failed read looks like a file of 0 bytes to the caller, and it sets the stream's error
    // flag, which the second half of the test relies on.
    EXPECT_EQ(DecodePcapFile(writer), 1);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "\r\nfile read error = 0");

    // Now in error: both entry points refuse it, naming themselves.
    ASSERT_TRUE(ferror(writer));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DecodePcapFile(writer), 1);
    EXPECT_EQ(DecodeEveryPkt(writer), 3);
    printed = ::testing::internal::GetCapturedStdout();
    // The text is compared only up to "Line:", so moving code in the decoder does not break the
    // test.
    EXPECT_NE(printed.find("\r\n Error in function :DecodePcapFile ; Line:"), std::string::npos);
    EXPECT_NE(printed.find("\r\n Error in function :DecodeEveryPkt ; Line:"), std::string::npos);
    fclose(writer);
    fclose(stream);
}

TEST_F(Decode, DecodersWithoutDataReportAndReturn4) {
    struct Case {
        const char *name;
        // The decoders take different arguments; lambdas without captures turn into plain function
        // pointers and give them one signature.
        int (*call)();
    } cases[] = {
        {"DecodeIPPkt", [] { return DecodeIPPkt(nullptr, 40); }},
        {"DecodeTcpPkt", [] { return DecodeTcpPkt(nullptr, 40); }},
        {"DecodeUdpPkt", [] { return DecodeUdpPkt(nullptr, 40); }},
        {"DecodeDnsPkt", [] { return DecodeDnsPkt(nullptr, 40, kDnsToServer); }},
        {"DecodeHttpPkt", [] { return DecodeHttpPkt(nullptr, 40); }},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), 4) << c.name;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the output begins with the text.
        EXPECT_EQ(printed.rfind(std::string("\r\n Error in function :") + c.name + " ; Line:", 0),
                  0u)
            << printed;
    }
    // For a null name the label decoder returns 2, the code it also gives for a malformed name,
    // and not the 4 of the packet decoders.
    int32_t len = 0;
    EXPECT_EQ(DecodeDotStrGetFinger(nullptr, 10, &len), 2);
    // None of the refused calls may have touched a counter.
    EXPECT_EQ(Counters(), std::vector<uint32_t>(8, 0));
}

// ---- Layers ------------------------------------------------------------

struct LayerCase {
    const char *name;
    Bytes frame;
    // ip, tcp, udp, icmp, http, dns, other, frames
    std::vector<uint32_t> counters;
};

Bytes IpFrame(Ip ip, const Bytes &payload) {
    return Ether(Ipv4(ip, payload));
}

Ip Proto(uint8_t protocol) {
    Ip ip;
    ip.protocol = protocol;
    return ip;
}

// Sets the raw 16-bit field with both flags and offset. 0x2000 is "more fragments" at offset 0,
// 0x2001 the same flag at offset 1, and 0x00B9 is offset 185 in units of 8 bytes, with no more to
// come.
Ip Frag(uint16_t frag) {
    Ip ip = Proto(6);
    ip.frag = frag;
    return ip;
}

// The header length is in 32-bit words: 5 is a header without options, 15 is 60 bytes, and 4 is
// less than the smallest legal header.
Ip Header(uint8_t version, uint8_t ihl) {
    Ip ip = Proto(6);
    ip.version = version;
    ip.ihl = ihl;
    return ip;
}

// Keeps the first keep bytes. Cutting a built frame leaves its length fields as they were, so they
// claim more than the capture holds.
Bytes Cut(Bytes frame, size_t keep) {
    frame.resize(keep);
    return frame;
}

// Fills up with zeros behind the packet, as Ethernet does for short frames. The length in the IP
// header does not change.
Bytes Pad(Bytes frame, size_t size) {
    frame.resize(size, 0);
    return frame;
}

TEST_F(Decode, EachLayerCountsWhatItCanRead) {
    // Port 22 keeps the HTTP rules out of the rows that are about lower layers.
    const Bytes syn = Tcp(40000, 22, kSyn);
    const Bytes query = Dns({}, Question(Name("example.com")));
    // A layer counts only when its own header is complete and plausible, and a bad inner header
    // does not take back the outer count: a TCP data offset of 4 still leaves ip at 1. Later
    // fragments do not count even as IP, since they hold no transport header. UDP needs at least
    // one payload byte, while TCP counts without any. HTTP is any payload sent to port 80,
    // whatever its bytes are.
    const LayerCase cases[] = {
        {"VLAN tag", Ether(Ipv4(Proto(6), syn), 0x8100), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"ARP", Ether(Bytes(28, 1), 0x0806), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"IPv6", Ether(Bytes(40, 0x60), 0x86DD), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"Ethernet header only", Ether({}), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"frame shorter than Ethernet", Bytes(10, 0x08), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"TCP SYN", IpFrame(Proto(6), syn), {1, 1, 0, 0, 0, 0, 0, 1}},
        {"first fragment, more to come", IpFrame(Frag(0x2000), syn), {1, 1, 0, 0, 0, 0, 0, 1}},
        {"later fragment", IpFrame(Frag(0x2001), syn), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"last fragment", IpFrame(Frag(0x00B9), syn), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"IP version 6 in an IPv4 frame", IpFrame(Header(6, 5), syn), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"IP header length 4 words", IpFrame(Header(4, 4), syn), {0, 0, 0, 0, 0, 0, 0, 1}},
        {"IP options", IpFrame(Header(4, 15), syn), {1, 1, 0, 0, 0, 0, 0, 1}},
        {"IP header only", IpFrame(Proto(6), {}), {1, 0, 0, 0, 0, 0, 0, 1}},
        {"IP header cut at 19 bytes",
         Cut(IpFrame(Proto(6), syn), 14 + 19),
         {0, 0, 0, 0, 0, 0, 0, 1}},
        {"IP header length beyond the capture",
         Cut(IpFrame(Header(4, 15), syn), 14 + 30),
         {0, 0, 0, 0, 0, 0, 0, 1}},
        {"IP total length lies",
         IpFrame(
             [] {
                 Ip ip = Proto(6);
                 // Far more than the 40 bytes present. The packet is still counted, since the
                 // captured length decides what can be read.
                 ip.total_length = 9999;
                 return ip;
             }(),
             syn),
         {1, 1, 0, 0, 0, 0, 0, 1}},
        {"ICMP", IpFrame(Proto(1), Bytes(8, 0)), {1, 0, 0, 1, 0, 0, 0, 1}},
        {"ICMP without payload", IpFrame(Proto(1), {}), {1, 0, 0, 0, 0, 0, 0, 1}},
        {"GRE", IpFrame(Proto(47), Bytes(4, 0)), {1, 0, 0, 0, 0, 0, 1, 1}},
        {"TCP data offset 4",
         IpFrame(Proto(6), Tcp(1, 80, kAck, Text("GET / HTTP/1.1\r\n"), 4)),
         {1, 0, 0, 0, 0, 0, 0, 1}},
        {"TCP data offset 15",
         IpFrame(Proto(6), Tcp(1, 22, kAck, {}, 15)),
         {1, 1, 0, 0, 0, 0, 0, 1}},
        {"TCP header cut at 19 bytes",
         Cut(IpFrame(Proto(6), syn), 14 + 20 + 19),
         {1, 0, 0, 0, 0, 0, 0, 1}},
        {"TCP options beyond the capture",
         Cut(IpFrame(Proto(6), Tcp(1, 80, kAck, {}, 8)), 14 + 20 + 24),
         {1, 0, 0, 0, 0, 0, 0, 1}},
        {"TCP to port 80 without payload",
         IpFrame(Proto(6), Tcp(1, 80, kAck)),
         {1, 1, 0, 0, 0, 0, 0, 1}},
        // 14 + 20 + 20 = 54 bytes, padded to the 60-byte minimum: 6 bytes of
        // padding are payload.
        {"padded ACK to port 80",
         Pad(IpFrame(Proto(6), Tcp(1, 80, kAck)), 60),
         {1, 1, 0, 0, 1, 0, 0, 1}},
        {"TCP payload from port 80",
         IpFrame(Proto(6), Tcp(80, 1, kAck, Text("HTTP/1.1 200 OK\r\n"))),
         {1, 1, 0, 0, 0, 0, 0, 1}},
        {"UDP header only", IpFrame(Proto(17), Udp(1, 2, {})), {1, 0, 0, 0, 0, 0, 0, 1}},
        {"UDP header cut",
         Cut(IpFrame(Proto(17), Udp(1, 2, {})), 14 + 20 + 6),
         {1, 0, 0, 0, 0, 0, 0, 1}},
        {"UDP one payload byte", IpFrame(Proto(17), Udp(1, 2, {7})), {1, 0, 1, 0, 0, 0, 0, 1}},
        {"DNS query", IpFrame(Proto(17), Udp(5353, 53, query)), {1, 0, 1, 0, 0, 1, 0, 1}},
        {"DNS query from port 53 to 53",
         IpFrame(Proto(17), Udp(53, 53, query)),
         {1, 0, 1, 0, 0, 1, 0, 1}},
        {"DNS query shorter than its header",
         IpFrame(Proto(17), Udp(5353, 53, Cut(query, 11))),
         {1, 0, 1, 0, 0, 0, 0, 1}},
        {"DNS query with the reserved bit",
         IpFrame(Proto(17), Udp(5353, 53, Dns({.flags2 = 0x40}, Question(Name("a.b"))))),
         {1, 0, 1, 0, 0, 0, 0, 1}},
        {"DNS on TCP is not decoded",
         IpFrame(Proto(6), Tcp(5353, 53, kAck, query)),
         {1, 1, 0, 0, 0, 0, 0, 1}},
    };
    for (const LayerCase &c : cases) {
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        // Decoding succeeds for malformed frames too; only the counters tell what was understood.
        EXPECT_EQ(DecodeFrames({c.frame}), 0) << c.name;
        EXPECT_EQ(Counters(), c.counters) << c.name;
    }
}

TEST_F(Decode, FieldsReachTheStatistics) {
    Ip ip = Proto(6);
    ip.src = Addr(192, 168, 7, 9);
    ip.total_length = 1500;  // the field, not the captured length, is bucketed
    ASSERT_EQ(DecodeFrames({IpFrame(ip, Tcp(443, 5555, kSyn | kAck))}), 0);
    EXPECT_EQ(g_pIP_topstat[0].address, Addr(192, 168, 7, 9));
    // The packet really has 40 bytes, which belongs in bucket 0; bucket 4 shows that the claimed
    // 1500 was used.
    EXPECT_EQ(g_state_pkt_len[4], 1u);
    // The first index selects TCP (0) or UDP (1), and the second is the source port. The
    // destination port must not be counted.
    EXPECT_EQ(g_pstate_port[0][443].count, 1u);
    EXPECT_EQ(g_pstate_port[0][5555].count, 0u);
    EXPECT_EQ(g_tcp_flags[kFlagSynAck], 1u);

    // No release in between, so the UDP frame is added to the state the TCP frame left, and must
    // not change the TCP table.
    ASSERT_EQ(DecodeFrames({UdpFrame(Addr(1, 1, 1, 1), 123, 456, Bytes(3, 0))}), 0);
    EXPECT_EQ(g_pstate_port[1][123].count, 1u);
    EXPECT_EQ(g_pstate_port[0][123].count, 0u);
}

TEST_F(Decode, UdpWindowsByPayloadLength) {
    struct Case {
        size_t payload;
        // Windows in order: first 4 bytes, first 8, last 4, last 8. A payload of exactly 4 bytes
        // records nothing; the windows join in at 5, 9, 13 and 17 bytes.
        bool windows[4];
        // The offsets are stored even for windows that are not recorded, and wrap in 16 bits: a
        // 4-byte payload gives 4 - 8 = 0xFFFC for the last window.
        uint16_t offsets[4];
    } cases[] = {
        {4, {false, false, false, false}, {0, 0, 0, 0xFFFC}},
        {5, {true, false, false, false}, {0, 0, 1, 0xFFFD}},
        {9, {true, true, false, false}, {0, 0, 5, 1}},
        {13, {true, true, true, false}, {0, 0, 9, 5}},
        {17, {true, true, true, true}, {0, 0, 13, 9}},
    };
    for (const Case &c : cases) {
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        Bytes payload(c.payload);
        for (size_t i = 0; i < payload.size(); ++i) {
            // Consecutive letters make a wrong window start visible: 17 bytes run from A to Q, so
            // the last four are NOPQ.
            payload[i] = static_cast<uint8_t>('A' + i);
        }
        ASSERT_EQ(DecodeFrames({UdpFrame(Addr(1, 1, 1, 1), 1000, 2000, payload)}), 0);
        EXPECT_EQ(g_pkt_num.udp, 1u);
        const std::string text(payload.begin(), payload.end());
        // The two tail windows are guarded by the length, because payload - 8 would wrap for a
        // short payload and substr would throw.
        const std::string expected[4] = {text.substr(0, 4), text.substr(0, 8),
                                         c.payload >= 4 ? text.substr(c.payload - 4) : "",
                                         c.payload >= 8 ? text.substr(c.payload - 8) : ""};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(ContentText(g_udp_finger[k], 0), c.windows[k] ? expected[k] : "")
                << c.payload << " bytes, window " << k;
            EXPECT_EQ(g_udp_finger_offset[k], c.offsets[k]) << c.payload << " bytes, window " << k;
        }
    }
}

// ---- DNS ---------------------------------------------------------------

TEST_F(Decode, DnsChecks) {
    struct Case {
        const char *name;
        DnsHeader header;
        uint16_t direction;
        // 11 lets the message through to decoding and 0 refuses it. A query must have the top bit
        // of flags1 clear and no answers; a response must have that bit set and a plausible number
        // of questions, with 0 and 257 both refused. Bit 0x40 of flags2 is refused in either
        // direction.
        int result;
    } cases[] = {
        {"query to the server", {}, kDnsToServer, 11},
        {"query with two questions", {.questions = 2}, kDnsToServer, 11},
        {"response sent to the server", {.flags1 = 0x81}, kDnsToServer, 0},
        {"query carrying an answer", {.answers = 1}, kDnsToServer, 0},
        {"reserved bit", {.flags2 = 0x40}, kDnsToServer, 0},
        {"other low flags are fine", {.flags2 = 0x3F}, kDnsToServer, 11},
        {"response from the server", {.flags1 = 0x81, .answers = 3}, kDnsFromServer, 11},
        {"query from the server", {}, kDnsFromServer, 0},
        {"response with no question", {.flags1 = 0x81, .questions = 0}, kDnsFromServer, 0},
        {"response with 257 questions", {.flags1 = 0x81, .questions = 257}, kDnsFromServer, 0},
        {"response with reserved bit", {.flags1 = 0x81, .flags2 = 0x40}, kDnsFromServer, 0},
    };
    for (const Case &c : cases) {
        // The messages are bare headers, even where they announce questions, so the check has to
        // decide from the header alone.
        const Bytes m = Dns(c.header, {});
        EXPECT_EQ(checkBeforeDecodeDnsPkt(m.data(), int32_t(m.size()), c.direction), c.result)
            << c.name;
    }
    const Bytes m = Dns({}, {});
    // The buffer has all 12 bytes, but only the length passed in counts: 11 is too short for a DNS
    // header.
    EXPECT_EQ(checkBeforeDecodeDnsPkt(m.data(), 11, kDnsToServer), 0);
    EXPECT_EQ(checkBeforeDecodeDnsPkt(m.data(), 12, kDnsToServer), 11);
}

struct NameCase {
    const char *name;
    Bytes encoded;
    int32_t remaining;  // -1: the encoded size
    int result;
    // Counts the length bytes and label bytes without the end marker or pointer. For a.bb.ccc that
    // is 2 + 3 + 4 = 9, although the encoded name has 10 bytes.
    int32_t length;
    std::vector<std::string> labels;  // recorded into tables 0.. (last label first)
};

// The first size bytes of a vector in a heap block of exactly that size
// (even 0), so the sanitizer catches a read past them.
struct ExactBytes {
    ExactBytes(const Bytes &bytes, size_t size) : data(static_cast<uint8_t *>(malloc(size))) {
        // Copies no more than the source has. If size is larger, the rest of the block stays
        // unset.
        memcpy(data, bytes.data(), std::min(size, bytes.size()));
    }
    explicit ExactBytes(const Bytes &bytes) : ExactBytes(bytes, bytes.size()) {}
    explicit ExactBytes(const std::string &text) : ExactBytes(Text(text)) {}
    ~ExactBytes() { free(data); }
    // The destructor frees the block, so a copy would free it twice.
    ExactBytes(const ExactBytes &) = delete;
    ExactBytes &operator=(const ExactBytes &) = delete;
    uint8_t *data;
};

// A length byte followed by n equal characters. Up to 63 this is an ordinary label; larger values
// set the bits that mark a pointer or another label type.
Bytes Label(size_t n, char c) {
    Bytes b(1, static_cast<uint8_t>(n));
    b.insert(b.end(), n, static_cast<uint8_t>(c));
    return b;
}

// Labels of 63 bytes: four of them and a one-byte label total 256 + 2.
Bytes Long(int labels63, Bytes tail) {
    Bytes b;
    for (int i = 0; i < labels63; ++i) {
        // Each long label gets its own letter, a to d, so the test can see which label went into
        // which table.
        Bytes l = Label(63, static_cast<char>('a' + i));
        b.insert(b.end(), l.begin(), l.end());
    }
    return Cat({b, tail});
}

// With a one-byte label repeated 128 times this makes a name of 256 bytes, the limit reached by
// the number of labels instead of their length.
Bytes Repeat(const Bytes &part, int times, Bytes tail) {
    Bytes b;
    for (int i = 0; i < times; ++i) {
        b.insert(b.end(), part.begin(), part.end());
    }
    return Cat({b, tail});
}

TEST_F(Decode, DomainNames) {
    // Names of up to 256 bytes pass and 257 fail. Labels are recorded from the right, at most four
    // of them, so v.w.x.y.z loses its v. A name that fails records nothing, not even the labels
    // before the fault: with 7 bytes of abc.defgh, abc is complete but does not appear. An end
    // marker, a pointer or another label type ends a name normally, whereas running out of bytes
    // is an error.
    const NameCase cases[] = {
        {"three labels", Name("a.bb.ccc"), -1, 0, 9, {"ccc", "bb", "a"}},
        {"five labels keep the last four", Name("v.w.x.y.z"), -1, 0, 10, {"z", "y", "x", "w"}},
        {"root name", {0}, -1, 0, 0, {}},
        {"ends in a pointer", Cat({Name("www", false), {0xC0, 0x0C}}), -1, 0, 4, {"www"}},
        {"only a pointer", {0xC0, 0x0C}, -1, 0, 0, {}},
        {"ends in another label type", Cat({Name("x", false), {0x40}}), -1, 0, 2, {"x"}},
        {"exactly 256 bytes",
         Long(4, {0}),
         -1,
         0,
         256,
         {std::string(63, 'd'), std::string(63, 'c'), std::string(63, 'b'), std::string(63, 'a')}},
        {"257 bytes", Long(3, Cat({Label(62, 'y'), Label(1, 'z'), {0}})), -1, 2, 0, {}},
        {"128 one-byte labels", Repeat(Label(1, 'q'), 128, {0}), -1, 0, 256, {"q", "q", "q", "q"}},
        {"label runs past the message", Name("abc.defgh"), 7, 2, 0, {}},
        {"128th label runs past the message", Repeat(Label(1, 'q'), 128, {0}), 255, 2, 0, {}},
        {"no end marker before the message ends", Name("abc", false), -1, 2, 0, {}},
        {"nothing left", {0}, 0, 2, 0, {}},
    };
    for (const NameCase &c : cases) {
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        // The name decoder writes into these tables but InitialProgram does not create them; in a
        // normal run that happens when a DNS message is decoded.
        ASSERT_EQ(CreateContentTables(g_dns_domain, 4), 0);
        // The name is copied to a buffer of exactly the bytes it may use, so
        // the sanitizer catches any read past them.
        const size_t size = c.remaining >= 0 ? size_t(c.remaining) : c.encoded.size();
        ExactBytes exact(c.encoded, size);
        // The output length is checked only for accepted names, so it may hold anything after a
        // failure.
        int32_t length = -1;
        EXPECT_EQ(DecodeDotStrGetFinger(exact.data, int32_t(size), &length), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(length, c.length) << c.name;
        }
        for (int k = 0; k < 4; ++k) {
            const std::string want = k < int(c.labels.size()) ? c.labels[k] : "";
            EXPECT_EQ(ContentText(g_dns_domain[k], 0), want) << c.name << ", table " << k;
        }
    }
}

Bytes DnsFrame(uint16_t sport, uint16_t dport, const Bytes &message) {
    return UdpFrame(Addr(10, 9, 9, 9), sport, dport, message);
}

constexpr uint16_t kQuery = kDnsToServer, kResponse = kDnsFromServer;

TEST_F(Decode, DnsMessageWalk) {
    // Announces two answers whatever the body holds, so the rows can leave answers out or cut them
    // short.
    const DnsHeader response{.flags1 = 0x81, .flags2 = 0x80, .questions = 1, .answers = 2};
    struct Case {
        const char *name;
        Bytes message;
        uint16_t direction;
        // The message is counted once its header passes, even if its first name turns out to be
        // cut.
        uint32_t dns;
        // Shows how far the walk got. A name is recorded before the fields after it are checked,
        // so an answer with cut data still adds its label. After an unreadable name the walk
        // stops: late.net, behind the overlong question, does not appear.
        std::vector<std::string> last_labels;  // table 0, in table order
    } cases[] = {
        {"query", Dns({}, Question(Name("www.example.com"))), kQuery, 1, {"com"}},
        {"two questions",
         Dns({.questions = 2}, Cat({Question(Name("a.org")), Question(Name("b.net"))})),
         kQuery,
         1,
         {"org", "net"}},
        {"response with uncompressed owners",
         Dns(response, Cat({Question(Name("x.example.com")), Answer(Name("y.example.org")),
                            Answer(Name("z.example.net"))})),
         kResponse,
         1,
         {"com", "org", "net"}},
        {"compressed owners record nothing",
         Dns(response,
             Cat({Question(Name("x.example.com")), Answer({0xC0, 0x0C}), Answer({0xC0, 0x0C})})),
         kResponse,
         1,
         {"com"}},
        {"owner with labels before a pointer",
         Dns(response,
             Cat({Question(Name("x.example.com")), Answer(Cat({Name("mail", false), {0xC0, 0x0C}})),
                  Answer({0xC0, 0x0C})})),
         kResponse,
         1,
         {"com", "mail"}},
        {"answer data running past the message",
         Dns(response,
             Cat({Question(Name("q.com")), Answer(Name("a.org")), Cut(Answer(Name("b.net")), 20)})),
         kResponse,
         1,
         {"com", "org", "net"}},
        {"answer cut in its fixed fields",
         Dns(response, Cat({Question(Name("q.com")), Cut(Answer(Name("a.org")), 12)})),
         kResponse,
         1,
         {"com", "org"}},
        {"question cut in its type and class",
         Dns({.questions = 2}, Cat({Cut(Question(Name("a.org")), 8)})),
         kQuery,
         1,
         {"org"}},
        {"question name cut", Dns({}, Cut(Question(Name("abc.example")), 6)), kQuery, 1, {}},
        {"pointer cut after its first byte",
         Dns(response, Cat({Question(Name("q.com")), {0xC0}})),
         kResponse,
         1,
         {"com"}},
        {"more questions than present",
         Dns({.questions = 40000}, Question(Name("a.io"))),
         kQuery,
         1,
         {"io"}},
        {"answers counted but absent",
         Dns(response, Question(Name("q.com"))),
         kResponse,
         1,
         {"com"}},
        {"overlong name ends the walk",
         Dns({.questions = 2},
             Cat({Question(Name("ok.com")), Question(Long(4, Cat({Label(4, 'z'), {0}}))),
                  Question(Name("late.net"))})),
         kQuery,
         1,
         {"com"}},
        {"response on the query port is not decoded",
         Dns(response, Question(Name("q.com"))),
         kQuery,
         0,
         {}},
    };
    for (const Case &c : cases) {
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        // The block ends exactly with the message, so following a false count or length past the
        // end is caught by the sanitizer.
        ExactBytes exact(c.message);
        ASSERT_EQ(DecodeDnsPkt(exact.data, int32_t(c.message.size()), c.direction), 0) << c.name;
        EXPECT_EQ(g_pkt_num.dns, c.dns) << c.name;
        std::string want;
        for (const std::string &l : c.last_labels) {
            // Entries lists "label:count" in order of first appearance. No label repeats within
            // these messages, so each count is 1.
            want += (want.empty() ? "" : " ") + l + ":1";
        }
        if (c.dns == 0) {
            // A refused message must not even create the tables.
            EXPECT_EQ(g_dns_domain[0], nullptr) << c.name;
        } else {
            EXPECT_EQ(Entries(g_dns_domain[0]), want) << c.name;
        }
    }
}

TEST_F(Decode, DnsLabelsByPositionFromTheRight) {
    ASSERT_EQ(DecodeFrames({DnsFrame(5000, 53, Dns({}, Question(Name("a.b.c")))),
                            DnsFrame(5000, 53, Dns({}, Question(Name("mail.b.c")))),
                            DnsFrame(5000, 53, Dns({}, Question(Name("1.2.3.4.5"))))}),
              0);
    // The table index is the label's distance from the right end. Thus b is counted twice in table
    // 1 although different labels stand before it, and the leftmost label of 1.2.3.4.5 is in no
    // table, as it would need a fifth.
    EXPECT_EQ(Entries(g_dns_domain[0]), "c:2 5:1");
    EXPECT_EQ(Entries(g_dns_domain[1]), "b:2 4:1");
    EXPECT_EQ(Entries(g_dns_domain[2]), "a:1 mail:1 3:1");
    EXPECT_EQ(Entries(g_dns_domain[3]), "2:1");
}

// ---- HTTP --------------------------------------------------------------

TEST_F(Decode, RequestLineAndUri) {
    struct Case {
        std::string payload;
        // The length of the URI plus one: "/a" gives 3 and "/no/space", which no blank ends, gives
        // 10. An empty URI gives 1, which leaves 0 free to mean that the payload begins with
        // neither "GET " nor "POST ".
        int32_t result;
        int method;  // counter incremented
        size_t uri_offset;
    } cases[] = {
        {"GET /a HTTP/1.1\r\n", 3, kHttpGet, 4},
        {"POST /x HTTP/1.0", 3, kHttpPost, 5},
        {"GET /no/space", 10, kHttpGet, 4},
        {"GET ", 1, kHttpGet, 4},
        {"GET  /", 1, kHttpGet, 4},
        {"POST ", 1, kHttpPost, 5},
        {"GET", 0, kHttpOther, 0},
        {"POS", 0, kHttpOther, 0},
        {"POST", 0, kHttpOther, 0},
        {"get / HTTP/1.1", 0, kHttpOther, 0},
        {"HEAD / HTTP/1.1", 0, kHttpOther, 0},
        {"GETX / HTTP/1.1", 0, kHttpOther, 0},
    };
    for (const Case &c : cases) {
        uint32_t before[3];
        // The state is not reset between the cases, so the test compares increases instead of
        // totals.
        memcpy(before, g_pkt_http_method, sizeof(before));
        ExactBytes exact(c.payload);
        const uint8_t *uri = nullptr;
        const uint8_t *data = exact.data;
        EXPECT_EQ(HttpGetUri(data, uint32_t(c.payload.size()), &uri), c.result) << c.payload;
        for (int m = 0; m < 3; ++m) {
            // Exactly one of the three counters rises by one for each payload, including those
            // without a usable method.
            EXPECT_EQ(g_pkt_http_method[m], before[m] + (m == c.method ? 1u : 0u)) << c.payload;
        }
        if (c.result != 0) {
            // The URI pointer must lead into the given buffer, just behind the method and its
            // blank, and not to a copy.
            EXPECT_EQ(uri, data + c.uri_offset) << c.payload;
        }
    }
}

TEST_F(Decode, UriPrefixDepths) {
    const std::string long_segment = "/" + std::string(300, 'a');
    struct Case {
        std::string request;
        std::vector<std::string> depths;  // recorded prefix at depth 1..5, "" for none
    } cases[] = {
        {"GET /a/b/c HTTP/1.1\r\n", {"/a", "/a/b", "/a/b/c"}},
        {"GET / HTTP/1.1\r\n", {"/"}},
        {"POST /x/y/z?k=1 HTTP/1.0\r\n", {"/x", "/x/y", "/x/y/z?k=1"}},
        {"GET /1/2/3/4/5/6/7 HTTP/1.1", {"/1", "/1/2", "/1/2/3", "/1/2/3/4", "/1/2/3/4/5"}},
        {"GET /a/b/", {"/a", "/a/b"}},
        {"GET /a/ HTTP/1.1", {"/a", "/a/"}},
        {"GET /a/b", {"/a"}},
        {"GET /", {}},
        {"GET //x HTTP/1.1", {"/", "//x"}},
        {"GET dir/f HTTP/1.1", {"dir", "dir/f"}},
        {"GET " + long_segment + "/b HTTP/1.1", {"", ""}},
        {"GET /p" + long_segment + " HTTP/1.1", {"/p"}},
    };
    for (const Case &c : cases) {
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        ExactBytes exact(c.request);
        ASSERT_EQ(DecodeHttpPkt(exact.data, int32_t(c.request.size())), 0) << c.request;
        ASSERT_NE(g_http_attr_state[0], nullptr);
        for (int d = 0; d < 5; ++d) {
            const std::string want = d < int(c.depths.size()) ? c.depths[d] : "";
            EXPECT_EQ(ContentText(g_http_attr_state[d], 0), want)
                << c.request << ", depth " << d + 1;
        }
    }
}

TEST_F(Decode, HeaderValues) {
    struct Case {
        const char *name;
        std::string request;
        // The names are searched as plain text including the blank after the colon, anywhere in
        // the payload, and the first match wins. That is why X-Forwarded-Host supplies the Host
        // value and "/Host: x" in the request line does too. A value needs a full CR LF behind it,
        // and an empty one or one of more than 256 bytes is not recorded.
        std::vector<std::string> values;  // Host, User-Agent, Cookie, Referer
    } cases[] = {
        {"all four",
         "GET / HTTP/1.1\r\nHost: example.com\r\nUser-Agent: curl/8\r\nCookie: a=1\r\nReferer: "
         "http://r/\r\n\r\n",
         {"example.com", "curl/8", "a=1", "http://r/"}},
        {"no space after the colon",
         "GET / HTTP/1.1\r\nHost:example.com\r\n\r\n",
         {"", "", "", ""}},
        {"a longer name matches first",
         "GET / HTTP/1.1\r\nX-Forwarded-Host: proxy\r\nHost: real\r\n\r\n",
         {"proxy", "", "", ""}},
        {"case matters", "GET / HTTP/1.1\r\nhost: lower\r\n\r\n", {"", "", "", ""}},
        {"value without a line end", "GET / HTTP/1.1\r\nHost: cut", {"", "", "", ""}},
        {"lone CR", "GET / HTTP/1.1\r\nHost: cut\r", {"", "", "", ""}},
        {"empty value", "GET / HTTP/1.1\r\nHost: \r\nCookie: c\r\n", {"", "", "c", ""}},
        {"name at the very end", "GET / HTTP/1.1\r\nReferer: ", {"", "", "", ""}},
        {"overlong value",
         "GET / HTTP/1.1\r\nUser-Agent: " + std::string(257, 'u') + "\r\n",
         {"", "", "", ""}},
        {"value of 256 bytes",
         "GET / HTTP/1.1\r\nUser-Agent: " + std::string(256, 'u') + "\r\n",
         {"", std::string(256, 'u'), "", ""}},
        {"first occurrence wins", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n", {"a", "", "", ""}},
        {"inside another value",
         "GET / HTTP/1.1\r\nReferer: r?Cookie: c1\r\nCookie: c2\r\n",
         {"", "", "c1", "r?Cookie: c1"}},
        {"in the request line", "GET /Host: x HTTP/1.1\r\nHost: y\r\n", {"x HTTP/1.1", "", "", ""}},
        {"names in reverse order",
         "GET / HTTP/1.1\r\nReferer: 4\r\nCookie: 3\r\nUser-Agent: 2\r\nHost: 1\r\n",
         {"1", "2", "3", "4"}},
    };
    for (const Case &c : cases) {
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        ExactBytes exact(c.request);
        ASSERT_EQ(DecodeHttpPkt(exact.data, int32_t(c.request.size())), 0) << c.name;
        for (int k = 0; k < 4; ++k) {
            // Tables 0 to 4 belong to the URI prefixes, so the header values start at table 5.
            EXPECT_EQ(ContentText(g_http_attr_state[5 + k], 0), c.values[k])
                << c.name << ", header " << k;
        }
    }
}

// A host may put names of another form into the name table; they are
// looked for just the same.
TEST_F(Decode, HeaderNamesOfAnotherForm) {
    // The name table is global, so it is saved here and put back right after the decoding, before
    // other tests can use it.
    char saved[4][64];
    memcpy(saved, g_http_attr, sizeof(saved));
    // Without the trailing blank the value starts directly after the colon, so "Host:bare" now
    // gives a value that the usual name would miss.
    strcpy(g_http_attr[0], "Host:");
    // Takes the place of the Cookie name, so its value arrives in table 5 + 2 = 7. It matches in
    // the middle of the X line, which shows that a name need not start a line or end in a colon.
    strcpy(g_http_attr[2], "id=");
    const std::string request = "GET / HTTP/1.1\r\nHost:bare\r\nUser-Agent: u\r\nX: id=7\r\n";
    ExactBytes exact(request);
    ASSERT_EQ(DecodeHttpPkt(exact.data, int32_t(request.size())), 0);
    memcpy(g_http_attr, saved, sizeof(saved));
    EXPECT_EQ(ContentText(g_http_attr_state[5], 0), "bare");
    EXPECT_EQ(ContentText(g_http_attr_state[6], 0), "u");
    EXPECT_EQ(ContentText(g_http_attr_state[7], 0), "7");
}

// Names of the usual form that end alike, one the end of another, and one
// with nothing before its ": ": each still takes its first occurrence, even
// where they share a colon.
TEST_F(Decode, HeaderNamesSharingAColon) {
    char saved[4][64];
    memcpy(saved, g_http_attr, sizeof(saved));
    strcpy(g_http_attr[0], "Agent: ");
    strcpy(g_http_attr[1], "User-Agent: ");
    strcpy(g_http_attr[2], ": ");
    strcpy(g_http_attr[3], "Host: ");
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: u\r\nAgent: a\r\n";
    ExactBytes exact(request);
    ASSERT_EQ(DecodeHttpPkt(exact.data, int32_t(request.size())), 0);
    memcpy(g_http_attr, saved, sizeof(saved));
    EXPECT_EQ(ContentText(g_http_attr_state[5], 0), "u");
    EXPECT_EQ(ContentText(g_http_attr_state[6], 0), "u");
    EXPECT_EQ(ContentText(g_http_attr_state[7], 0), "h");
    EXPECT_EQ(ContentText(g_http_attr_state[8], 0), "h");
}

TEST_F(Decode, HttpCountsEverySegmentToPort80) {
    ASSERT_EQ(
        DecodeFrames({HttpFrame("GET /x HTTP/1.1\r\n\r\n"), HttpFrame("POST /y HTTP/1.1\r\n\r\n"),
                      HttpFrame("body bytes of a POST"), HttpFrame("PUT /z HTTP/1.1\r\n"),
                      Pad(TcpFrame(Addr(10, 0, 0, 1), 40000, 80, kAck), 60)}),
        0);
    EXPECT_EQ(g_pkt_num.http, 5u);
    EXPECT_EQ(g_pkt_http_method[kHttpGet], 1u);
    EXPECT_EQ(g_pkt_http_method[kHttpPost], 1u);
    // The three are the body text, the PUT request and the 6 padding bytes behind the bare ACK,
    // which fill its 54 bytes up to 60.
    EXPECT_EQ(g_pkt_http_method[kHttpOther], 3u) << "padding is an other-method payload";
    // Only GET and POST supply a URI, so the /z of the PUT request is missing although the segment
    // was counted.
    EXPECT_EQ(Entries(g_http_attr_state[0]), "/x:1 /y:1");
}

}  // namespace
