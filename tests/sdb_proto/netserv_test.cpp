/* Connections, response headers and the two proxy handshakes, against
 * scripted peers on socket pairs (the real proxies are in the e2e tests). */
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "proto_fixture.h"
#include "tev_base.h"
#include "tev_netserv.h"
#include "tev_process.h"
#include "tev_proxy.h"

namespace {

using sdbproto::Addr;
using sdbproto::ScriptedPeer;

// Covers the network functions without a workspace: each test calls them directly, mostly on one
// end of a ScriptedPeer. The test host counts allocations and log lines, so a handshake that
// leaves memory behind fails in TearDown even when its result was right.
class NetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
        // The test host is a single object shared by the tests. Resetting it keeps the counts and
        // lines of one test out of the next.
        Host().Reset();
    }
    void TearDown() override {
        EXPECT_EQ(Host().Violations(), 0u);
        /* The handshake buffers hold credentials: wiped and released on
         * every path, refusals included. */
        EXPECT_EQ(Host().DirtyFrees(), 0u) << "a block released unwiped";
        EXPECT_EQ(Host().LiveAllocations(), 0u) << "a block never released";
    }
    sdbtest::TestHost &Host() { return sdbtest::TestHost::Get(); }
};

// One response header with the status and length expected from it. In rows that fail, both numbers
// are 0 and are not compared.
struct HeaderCase {
    const char *header;
    OST_INT32 result;
    OST_UINT32 status;
    OST_ULONG length;
};

class ParseHeaderTest : public NetTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ParseHeaderTest, StatusAndLength) {
    const HeaderCase &c = GetParam();
    std::string h = c.header;
    // Presets that no row expects. They prove that the parser sets both outputs, including a
    // length of 0 for the 404 answer that announces none.
    OST_UINT32 status = 12345;
    OST_ULONG length = 12345;
    EXPECT_EQ(RUV_ParseResponseHeader(h.data(), h.size(), &status, &length), c.result) << c.header;
    if (c.result == 0) {
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(length, c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseHeaderTest,
    ::testing::Values(
        HeaderCase{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 0, 200, 10},
        HeaderCase{"HTTP/1.0 206 Partial\r\nContent-Length:10\r\n\r\n", 0, 206, 10},
        HeaderCase{"HTTP/1.1 200 OK\r\nContent-Length:    7\r\n\r\n", 0, 200, 7},
        /* Other statuses need no length. */
        HeaderCase{"HTTP/1.1 404 Not Found\r\n\r\n", 0, 404, 0},
        HeaderCase{"HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n", 1, 0, 0},
        HeaderCase{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", 1, 0, 0},
        HeaderCase{"HTTP/2 200\r\nContent-Length: 1\r\n\r\n", 1, 0, 0},
        HeaderCase{"garbage", 1, 0, 0},
        /* The length is a 64-bit decimal; signed, beyond 63 bits or given
         * twice with two values, it is no length. */
        HeaderCase{"HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n", 0, 200, 5000000000ull},
        HeaderCase{"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 1, 0, 0},
        HeaderCase{"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", 1, 0, 0},
        HeaderCase{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 1, 0, 0}));

TEST_F(NetTest, HeaderHelpers) {
    std::string h =
        "HTTP/1.1 206 Partial\r\nX: 1\r\nContent-Range: 5\r\nContent-Length: 42\r\n\r\nBODY";
    // The header length includes the empty line, so just the four bytes of BODY remain.
    EXPECT_EQ(RUV_GetHtmlHeaderLen(h.c_str(), h.size()), h.size() - 4);
    EXPECT_EQ(RUV_GetHtmlHeaderLen("XTTP/1.1 200\r\n\r\n", 17), 0u);
    EXPECT_EQ(RUV_GetServerStatus(h.data(), h.size()), 206u);
    // The length argument limits the search: with 0 nothing is read, although the text is there.
    EXPECT_EQ(RUV_GetServerStatus(h.data(), 0), 0u);
    // Content-Range comes first and shares the beginning of the name, so a loose match would
    // return 5 instead of 42.
    EXPECT_EQ(RUV_GetServerInt(h.data(), h.size(), "Content-Length"), 42u);
    EXPECT_EQ(RUV_GetServerInt(h.data(), h.size(), "content-length"), 0u);
    // The end of a header's name does not count as a match for it.
    EXPECT_EQ(RUV_GetServerInt(h.data(), h.size(), "Length"), 0u);
}

// The header is cut in the middle of a name, so the reader has to join several receives. The body
// must stay in the socket, since whoever reads next expects to find it there.
TEST_F(NetTest, HeaderReaderTakesNothingBeyondTheEmptyLine) {
    ScriptedPeer peer;
    peer.Run(0, {"HTTP/1.1 200 OK\r\nContent-", "Length: 3\r\n\r\nabc"});
    char buf[64];
    OST_UINT32 len = 0;
    ASSERT_EQ(RUV_GetResponseHeader(0, peer.LibrarySocket(), buf, sizeof(buf), &len), 0);
    EXPECT_EQ(std::string(buf), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(len, std::strlen(buf));
    char body[4] = {};
    EXPECT_EQ(recv(static_cast<int>(peer.LibrarySocket()), body, 3, 0), 3);
    EXPECT_STREQ(body, "abc");
}

TEST_F(NetTest, HeaderThatFillsTheBufferIsRefused) {
    /* 20 bytes with the empty line; it fits a 21-byte buffer, not a 20-byte one. */
    const std::string header = "HTTP/1.1 200 OK\r\n\r\n";
    ASSERT_EQ(header.size(), 19u);
    // The header has 19 bytes. A size of 20 leaves one for the terminator; with 19 there is none,
    // and the reader gives 0x7025A.
    for (OST_UINT32 size : {20u, 19u}) {
        ScriptedPeer peer;
        peer.Run(0, {header});
        char buf[32];
        OST_UINT32 len = 0;
        OST_INT32 r = RUV_GetResponseHeader(0, peer.LibrarySocket(), buf, size, &len);
        if (size == 20u) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(len, 19u);
        } else {
            EXPECT_EQ(r, 0x7025A);
        }
    }
}

TEST_F(NetTest, PeerClosingInTheHeaderIsOneLine) {
    ScriptedPeer peer;
    peer.Run(0, {"HTTP/1.1 200 OK\r\nCont"}, true);
    char buf[64];
    OST_UINT32 len = 0;
    EXPECT_EQ(RUV_GetResponseHeader(0, peer.LibrarySocket(), buf, sizeof(buf), &len), 0x33000);
    EXPECT_EQ(Host().CountLines("[ERROR]"), 1u);
    EXPECT_TRUE(Host().HasLine("RUV_GetResponseHeader: recv header failed"));
}

// RUV_IpAddr returns 0 for text that is not a dotted quad, so 0 cannot stand for an address. Each
// part needs one to three digits and a value up to 255, and leading spaces are refused.
TEST_F(NetTest, DottedQuadsOnly) {
    const struct {
        const char *text;
        bool valid;
        unsigned char bytes[4];
    } cases[] = {
        {"192.168.1.10", true, {192, 168, 1, 10}},
        {"0.0.0.1", true, {0, 0, 0, 1}},
        {"1.2.3", false, {}},
        {"1..2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.256", false, {}},
        {"1234.1.1.1", false, {}},
        {"a.b.c.d", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        std::string t = c.text;
        OST_ULONG v = RUV_IpAddr(t.data());
        if (c.valid) {
            unsigned char got[8];
            // The octets must lie in memory in written order, the first at the lowest address. The
            // copy takes 8 bytes, as the result is a 64-bit value whose upper half has to be 0.
            std::memcpy(got, &v, 8);
            EXPECT_EQ(std::memcmp(got, c.bytes, 4), 0) << c.text;
            EXPECT_EQ(v >> 32, 0u);
        } else {
            EXPECT_EQ(v, 0u) << c.text;
        }
    }
    // These expectations hold on a little-endian machine, where conversion to network order swaps
    // the bytes: 443 is 0x01BB and becomes 0xBB01.
    EXPECT_EQ(RUV_Htons(0x01BB), 0xBB01);
    EXPECT_EQ(RUV_Htonl(0x11223344u), 0x44332211u);
    EXPECT_EQ(RUV_HostIsBigEndian(), 0u);
}

TEST_F(NetTest, Base64OfCredentials) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"abc", "YWJj"},     {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"user:pass", "dXNlcjpwYXNz"},
        {"\xff\xfe", "//4="}};
    for (const auto &c : cases) {
        char out[32];
        RUV_Base64(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Three characters encode to four, which with the terminator fill the 5 bytes. Four characters
    // need eight and a terminator; the call fails and empties the buffer, so the earlier YWJj is
    // gone.
    char small[5];
    EXPECT_EQ(RUV_Base64Cap("abc", small, sizeof(small)), 0);
    EXPECT_EQ(RUV_Base64Cap("abcd", small, sizeof(small)), 1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(RUV_Table(63), '/');
    // Index 64, one past the alphabet, gives the padding sign.
    EXPECT_EQ(RUV_Table(64), '=');
}

// The proxy's own address stays zero: the handshake functions work on a socket that is already
// connected. ConnectWithoutProxyAndBadProxyType fills it in where it is needed.
OST_PROXY_S Proxy(OST_INT8 type, const char *user, const char *pass) {
    OST_PROXY_S p{};
    p.type = type;
    std::strcpy(p.szProxyUser, user);
    std::strcpy(p.szProxyPwd, pass);
    return p;
}

TEST_F(NetTest, ConnectReplySplitByTheProxyIsReadThroughItsEmptyLine) {
    ScriptedPeer peer;
    OST_CONN_ADDR_S peerAddr = Addr("10.0.0.5", 80);
    OST_PROXY_S proxy = Proxy(1, "alice", "s3cret");
    // The peer waits for the end of the CONNECT request and then answers in pieces. The first cut
    // is inside the status line and the last piece belongs to the tunnel, so reading too much
    // would lose data.
    peer.RunUntil("\r\n\r\n",
                  {"HTTP/1.0 200 Conn", "ection established\r\n", "Via: x\r\n", "\r\n", "TUNNEL"});
    ASSERT_EQ(RUV_HttpVerify(0, peer.LibrarySocket(), &peerAddr, &proxy), 0) << Host().AllText();
    const std::string sent = peer.Finish();
    EXPECT_EQ(sent,
              "CONNECT 10.0.0.5:80 HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"
              "User-Agent:MyApp/0.1\r\n\r\n");
    /* The tunnel's first bytes are still in the socket. */
    char tunnel[7] = {};
    EXPECT_EQ(recv(static_cast<int>(peer.LibrarySocket()), tunnel, 6, 0), 6);
    EXPECT_STREQ(tunnel, "TUNNEL");
    EXPECT_EQ(Host().AllText().find("s3cret"), std::string::npos);
}

TEST_F(NetTest, ConnectRepliesThatFail) {
    // A refusal, and replies that are no HTTP reply: these end as soon as
    // that shows, without waiting for more.
    const struct {
        std::vector<std::string> reply;
        OST_INT32 result;
        const char *line;
    } cases[] = {
        {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
         TEV_PROXY_REFUSED,
         "<version: 1, status: 407>"},
        {{"SOCKS?\r\n\r\n"}, TEV_PROXY_MALFORMED, "<DATA: S>"},
        {{"HTTP/1.1 200 OK\nVia: bare\n\n"}, TEV_PROXY_MALFORMED, "<DATA: HTTP/1.1 200 OK\n>"},
        /* A reply without an empty line within 1023 bytes stays terminated in the log. */
        {{"HTTP/1.1 200 " + std::string(1100, 'A')},
         TEV_PROXY_MALFORMED,
         "Recv auth_response failed <DATA: HTTP/1.1 200 AAA"},
    };
    for (const auto &c : cases) {
        Host().ClearLines();
        ScriptedPeer peer;
        OST_CONN_ADDR_S peerAddr = Addr("10.0.0.5", 80);
        OST_PROXY_S proxy = Proxy(1, "bob", "");
        peer.RunUntil("\r\n\r\n", c.reply);
        EXPECT_EQ(RUV_HttpVerify(0, peer.LibrarySocket(), &peerAddr, &proxy), c.result);
        EXPECT_TRUE(Host().HasLine(c.line)) << Host().AllText();
        /* A user without a password sends no credentials. */
        EXPECT_EQ(peer.Finish().find("Proxy-Authorization"), std::string::npos);
    }
    const std::string all = Host().AllText();
    EXPECT_EQ(all.find(std::string(1011, 'A')), std::string::npos);
    EXPECT_NE(all.find(std::string(1010, 'A') + ">"), std::string::npos);
}

// User and password of 64 characters with the colon make 129 characters. Base64 turns every 3 into
// 4, so 43 groups give 172 without padding.
TEST_F(NetTest, LongestCredentialsAreEncodedWhole) {
    ScriptedPeer peer;
    OST_CONN_ADDR_S peerAddr = Addr("10.0.0.5", 443);
    OST_PROXY_S proxy = Proxy(1, std::string(64, 'u').c_str(), std::string(64, 'p').c_str());
    peer.RunUntil("\r\n\r\n", {"HTTP/1.1 200 OK\r\n\r\n"});
    ASSERT_EQ(RUV_HttpVerify(0, peer.LibrarySocket(), &peerAddr, &proxy), 0);
    const std::string sent = peer.Finish();
    const std::string key = "Proxy-Authorization: Basic ";
    size_t at = sent.find(key);
    ASSERT_NE(at, std::string::npos);
    size_t end = sent.find("\r\n", at);
    EXPECT_EQ(end - at - key.size(), 172u); /* 129 characters encoded */
}

TEST_F(NetTest, Socks5WithCredentialsAndASplitReply) {
    ScriptedPeer peer;
    OST_CONN_ADDR_S peerAddr = Addr("192.168.1.10", 443);
    OST_PROXY_S proxy = Proxy(2, "usr", "pw");
    /* Method choice, sub-negotiation, then a CONNECT reply with a domain
     * address split across sends, followed by the tunnel's first byte. */
    peer.RunRounds({{4, {std::string("\x05\x02", 2)}},
                    {3 + 3 + 2, {std::string("\x01", 1), std::string("\x00", 1)}},
                    {10,
                     {std::string("\x05\x00\x00\x03", 4), std::string("\x04host", 5),
                      std::string("\x01", 1), std::string("\xBBZ", 2)}}});
    ASSERT_EQ(RUV_Sock5Verify(0, peer.LibrarySocket(), &peerAddr, &proxy), 0) << Host().AllText();
    const std::string sent = peer.Finish();
    EXPECT_EQ(sdbtest::Hex(sent.data(), sent.size()),
              "05020002"         /* version 5, two methods: none, user and password */
              "0103757372027077" /* 01, "usr", "pw" */
              "05010001C0A8010A01BB" /* CONNECT 192.168.1.10:443 */);
    char z = 0;
    EXPECT_EQ(recv(static_cast<int>(peer.LibrarySocket()), &z, 1, 0), 1);
    EXPECT_EQ(z, 'Z');
}

TEST_F(NetTest, Socks5Refusals) {
    const struct {
        std::vector<ScriptedPeer::Round> rounds;
        const char *line;
        size_t sentBytes;
        OST_INT32 result;
    } cases[] = {
        {{{4, {std::string("\x05\xFF", 2)}}},
         "MethodResponse method error <method: 255>",
         4,
         TEV_PROXY_REFUSED},
        {{{4, {std::string("\x04\x00", 2)}}},
         "MethodResponse version error <version: 4>",
         4,
         TEV_PROXY_MALFORMED},
        {{{4, {std::string("\x05\x02", 2)}}, {3, {std::string("\x01\x01", 2)}}},
         "AuthResponse version error (version: 1, status: 1)",
         7,
         TEV_PROXY_REFUSED},
        {{{4, {std::string("\x05\x00", 2)}}, {10, {std::string("\x05\x05\x00\x01", 4)}}},
         "SocksResponse version error (version: 5, reply: 5)",
         14,
         TEV_PROXY_REFUSED},
        {{{4, {std::string("\x05", 1)}}},
         "RUV_SelectMethod: Recv method_response failed",
         4,
         TEV_PROXY_NO_ANSWER},
    };
    for (const auto &c : cases) {
        Host().ClearLines();
        ScriptedPeer peer;
        OST_CONN_ADDR_S peerAddr = Addr("10.1.2.3", 80);
        OST_PROXY_S proxy = Proxy(2, "", "");
        peer.RunRounds(c.rounds, true);
        EXPECT_EQ(RUV_Sock5Verify(0, peer.LibrarySocket(), &peerAddr, &proxy), c.result);
        EXPECT_TRUE(Host().HasLine(c.line)) << Host().AllText();
        /* Method 02 without credentials sends 01 00 00. */
        const std::string sent = peer.Finish();
        EXPECT_EQ(sent.size(), c.sentBytes) << c.line;
    }
}

// Type 0 means a direct connection, the same as a null proxy. An unknown type is refused with
// 0x10007 and logs nothing. An unreachable proxy and an unreachable peer both give 0x31000, and
// the log line tells which one it was.
TEST_F(NetTest, ConnectWithoutProxyAndBadProxyType) {
    OST_CONN_ADDR_S closed = Addr("127.0.0.1", 1);
    OST_ULONG s = 0;
    EXPECT_EQ(RUV_TcpConnect(0, nullptr, &closed, nullptr, &s, 0), 0x31000);
    EXPECT_TRUE(Host().HasLine("RUV_TcpConnect: connect peer failed"));
    OST_PROXY_S proxy = Proxy(0, "", "");
    EXPECT_EQ(RUV_TcpConnect(0, nullptr, &closed, &proxy, &s, 0), 0x31000);
    proxy.type = 5;
    Host().ClearLines();
    EXPECT_EQ(RUV_TcpConnect(0, nullptr, &closed, &proxy, &s, 0), 0x10007);
    EXPECT_EQ(Host().Lines().size(), 0u);
    proxy = Proxy(1, "", "");
    proxy.stProxyAddr = Addr("127.0.0.1", 1);
    EXPECT_EQ(RUV_TcpConnect(0, nullptr, &closed, &proxy, &s, 0), 0x31000);
    EXPECT_TRUE(Host().HasLine("RUV_TcpConnect: connect proxy failed"));
}

}  // namespace

namespace {

// A status other than 200 fails with 0x70000 plus the status, 503 being 0x1F7, and 200 without a
// length gives 0x70259. Rows that fail with the peer still open must be decided from the header
// alone; otherwise the call would wait for a body.
TEST_F(NetTest, ResponseBodyIsReadByItsLength) {
    const struct {
        std::vector<std::string> pieces;
        bool close;
        OST_INT32 result;
        OST_UINT32 bodyLen;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", "56789"}, false, 0, 10},
        /* A peer that sends more than announced: kept, within the buffer. */
        {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"}, false, 0, 6},
        /* A length of 0 still waits for one byte. */
        {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true, 0x33000, 0},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"}, true, 0x33000, 0},
        /* Below the 64-byte buffer: 63 fits with its terminator, 64 does not. */
        {{"HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n"}, false, 0x7025b, 0},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 63\r\n\r\n", std::string(63, 'b')}, false, 0, 63},
        {{"HTTP/1.1 503 Busy\r\n\r\n"}, false, 0x701F7, 0},
        {{"HTTP/1.1 200 OK\r\n\r\n"}, false, 0x70259, 0},
    };
    for (const auto &c : cases) {
        Host().ClearLines();
        ScriptedPeer peer;
        peer.Run(0, c.pieces, c.close);
        char buf[64];
        // Goes in as the size of the buffer and comes back as the length of the body, so it is set
        // again for each case.
        OST_UINT32 len = sizeof(buf);
        EXPECT_EQ(RUV_RecieveResponseMessage(0, peer.LibrarySocket(), buf, &len), c.result)
            << c.pieces[0] << Host().AllText();
        if (c.result == 0) {
            EXPECT_EQ(len, c.bodyLen);
            EXPECT_EQ(buf[len], '\0');
        }
    }
}

TEST(Unregistered, OperationsRefuseBeforeRegistration) {
    // Registration holds for the whole process and the other tests register in their setup, so
    // this test can do its work only if none of them ran before it.
    if (g_uiTevLibInitFlag == 1) {
        GTEST_SKIP() << "registered earlier in this process";
    }
    OST_SERVER_PARAM_S server = sdbproto::ServerParam("127.0.0.1", 80);
    OST_PRODUCT_PARAM_S product = sdbproto::ProductParam();
    OST_HANDLE h = 0;
    EXPECT_EQ(MarvokStartupInit(&server, nullptr, &product, 1, &h), 0x20001);
    EXPECT_EQ(h, 0u);
    OST_UPDATE_PARAM_S p{};
    OST_CHKVER_RESULT_S r{};
    OST_SERVER_INFO_S list{};
    char s[] = "IPS";
    // Not a real handle. The calls must refuse because of the missing registration before they use
    // it.
    OST_HANDLE fake = 1;
    EXPECT_EQ(MarvokCheckVersion(fake, &p, &r), 0x20001);
    EXPECT_EQ(MarvokGetServers(fake, s, s, s, &list), 0x20001);
    // A handle of 0 is reported as such even without registration, so that check comes first.
    EXPECT_EQ(MarvokCheckVersion(0, &p, &r), 0x10002);
    MarvokCleanup(&fake); /* does nothing before registration */
    EXPECT_EQ(fake, 1u);
}

}  // namespace
