// The real proxies of the fixtures: tinyproxy (HTTP CONNECT, Basic
// credentials) and microsocks (SOCKS5, RFC 1929), reaching a loopback echo
// server and the reference server through their tunnels.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "scripted_proxy.h"
#include "wire_client.h"

namespace {

// Echoes every connection's bytes back until the peer closes.
class EchoServer {
  public:
    // Binds to port 0, so the kernel picks a free port and getsockname tells which. If a step
    // fails, port() stays 0, which the tests check before they use it. The thread starts in either
    // case, so the destructor can always join it.
    EchoServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
        thread_ = std::thread([this] { Loop(); });
    }
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // descriptor closed. Closed earlier, its number could be reused while the loop still polls it.
    ~EchoServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

  private:
    // Serves one connection at a time. A second one waits in the backlog until the first peer
    // closes or the server stops.
    void Loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout of 50 ms bounds how long the destructor waits for the thread to see the
            // flag.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            char buf[4096];
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (stop_ || ::poll(&q, 1, 50) < 0)
                    break;
                // No events means that the poll timed out, so the loop goes round and looks at the
                // flag again.
                if (q.revents == 0)
                    continue;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                // Zero bytes mean that the peer has closed. A send that takes less than the whole
                // block ends the connection too, and MSG_NOSIGNAL turns a vanished peer into an
                // error return where a signal would end the test program.
                if (n <= 0 || ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    // Written by the test's thread and read by the loop's thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends a line through an open tunnel and expects the same bytes back. The text ends with an empty
// line, like a request header, so a proxy still looking for the end of a header would show itself
// by swallowing it.
void ExpectEcho(wire::Socket *s) {
    const std::string ping = "ping through the tunnel\r\n\r\n";
    ASSERT_TRUE(s->SendAll(ping));
    std::string back;
    ASSERT_TRUE(s->RecvExact(ping.size(), &back));
    EXPECT_EQ(back, ping);
}

TEST(HttpConnectProxy, OpensTunnelsOnlyWithTheRightCredentials) {
    fixtures::HttpProxy proxy("alice", "s3cret-x.y_z");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    EchoServer echo;
    ASSERT_NE(echo.port(), 0);

    // The socket is connected to the proxy. The port of the echo server goes into the CONNECT
    // request, so the echo can come back only through the tunnel.
    wire::Socket s = wire::Connect(proxy.port());
    wire::TunnelResult t = wire::HttpConnect(&s, echo.port(), "alice", "s3cret-x.y_z");
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.http_status, 200);
    ExpectEcho(&s);

    // Without credentials the proxy asks for them; with wrong ones tinyproxy
    // answers 401. Either way no tunnel opens.
    struct Case {
        const char *user, *password;
        int status;
    } cases[] = {
        {"", "", 407}, {"alice", "", 407}, {"alice", "wrong", 401}, {"bob", "s3cret-x.y_z", 401}};
    // Each attempt has a connection of its own, so a refusal cannot affect the next case.
    for (const Case &c : cases) {
        wire::Socket bad = wire::Connect(proxy.port());
        wire::TunnelResult r = wire::HttpConnect(&bad, echo.port(), c.user, c.password);
        EXPECT_FALSE(r.ok) << c.user << ":" << c.password;
        EXPECT_EQ(r.http_status, c.status) << c.user << ":" << c.password;
    }
}

TEST(Socks5Proxy, RequiresUserNameAndPassword) {
    fixtures::Socks5Proxy proxy("carol", "pa55word");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    EchoServer echo;
    ASSERT_NE(echo.port(), 0);

    wire::Socket s = wire::Connect(proxy.port());
    wire::TunnelResult t = wire::Socks5Connect(&s, echo.port(), "carol", "pa55word");
    EXPECT_TRUE(t.ok);
    // The three SOCKS5 steps in turn: method 2 is user name and password, then 0 for accepted
    // credentials, then 0 for a connection made.
    EXPECT_EQ(t.socks_method, 0x02);
    EXPECT_EQ(t.socks_auth, 0);
    EXPECT_EQ(t.socks_reply, 0);
    ExpectEcho(&s);

    wire::Socket wrong = wire::Connect(proxy.port());
    t = wire::Socks5Connect(&wrong, echo.port(), "carol", "nope");
    EXPECT_FALSE(t.ok);
    // The method is agreed on before the password is sent, so a wrong password shows in the second
    // step and not in the first.
    EXPECT_EQ(t.socks_method, 0x02);
    EXPECT_NE(t.socks_auth, 0);

    // Offering only "no authentication" leaves no acceptable method.
    wire::Socket none = wire::Connect(proxy.port());
    // The last argument leaves the password method out of the offer. 0xFF is the protocol's answer
    // when none of the methods offered will do.
    t = wire::Socks5Connect(&none, echo.port(), "", "", false);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.socks_method, 0xFF);
}

TEST(Proxies, CarryACompleteTransactionToTheReferenceServer) {
    // The two versions set here come back in the reply text compared below, which shows that the
    // answer is the reference server's and not the proxy's.
    fixtures::RefServer server(R"({"checkVersion": {"maSdbVer": "4.0", "miSdbVer": "4.0.1"}})");
    ASSERT_TRUE(server.ok()) << server.error();
    fixtures::HttpProxy http("alice", "s3cret");
    ASSERT_TRUE(http.ok()) << http.error();
    fixtures::Socks5Proxy socks("carol", "pa55word");
    ASSERT_TRUE(socks.ok()) << socks.error();
    wire::PublicKey key2(fixtures::KeyPath(2));

    const wire::Proxy proxies[] = {{wire::Proxy::kHttp, http.port(), "alice", "s3cret"},
                                   {wire::Proxy::kSocks5, socks.port(), "carol", "pa55word"}};
    // A new client for each proxy, so security code, business request and release form a whole
    // transaction over each tunnel.
    for (const wire::Proxy &proxy : proxies) {
        wire::Client client(&key2, nullptr);
        ASSERT_TRUE(client.Open(server.port(), proxy));
        ASSERT_TRUE(client.SecurityCode()) << client.error();
        ASSERT_TRUE(client.Business("checkVersion", "sdbName=IPS")) << client.error();
        EXPECT_EQ(client.text(), "version=1.2&resCode=200&maSdbVer=4.0&miSdbVer=4.0.1");
        ASSERT_TRUE(client.Release()) << client.error();
    }
    // Two proxies with three requests each.
    EXPECT_EQ(server.LogLines().size(), 6u);
}

// Replies split into several segments, which a client must read by their
// lengths (SOCKS5) or through the empty line (CONNECT) without swallowing
// tunnel bytes.
TEST(ScriptedProxy, SplitRepliesStillOpenTunnels) {
    fixtures::RefServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    wire::PublicKey key2(fixtures::KeyPath(2));

    using Step = fixtures::ScriptedProxy::Step;
    // A step waits for its input and then sends its pieces. CONNECT is read through the empty
    // line. The SOCKS5 steps below count bytes: 4 for the greeting, 3 + 5 + 8 = 16 for the lengths
    // and text of "carol" and "pa55word", and 10 for the request with an IPv4 address.
    fixtures::ScriptedProxy http(server.port(),
                                 {Step{0,
                                       true,
                                       {"HTTP/1.0 200 Conn", "ection established\r\n",
                                        "Proxy-agent: scripted\r\n", "\r\n"}}});
    // The bound address comes back as IPv6 (16 bytes), split mid-address.
    fixtures::ScriptedProxy socks(
        server.port(), {Step{4, false, {"\x05", "\x02"}},
                        Step{3 + 5 + 8, false, {std::string("\x01", 1), std::string("\x00", 1)}},
                        Step{10,
                             false,
                             {std::string("\x05\x00\x00\x04", 4), std::string(10, '\x01'),
                              std::string(6, '\x02') + "\x1f\x90"}}});
    ASSERT_TRUE(http.ok());
    ASSERT_TRUE(socks.ok());

    const wire::Proxy proxies[] = {{wire::Proxy::kHttp, http.port(), "alice", "s3cret"},
                                   {wire::Proxy::kSocks5, socks.port(), "carol", "pa55word"}};
    for (const wire::Proxy &proxy : proxies) {
        wire::Client client(&key2, nullptr);
        ASSERT_TRUE(client.Open(server.port(), proxy));
        ASSERT_TRUE(client.SecurityCode()) << client.error();
        ASSERT_TRUE(client.Business("checkVersion", "sdbName=IPS")) << client.error();
        // A client that read too much or too little of the split replies would lose its place in
        // the stream, and one of these three requests would fail.
        ASSERT_TRUE(client.Release()) << client.error();
    }
    ASSERT_EQ(http.Received().size(), 1u);
    EXPECT_EQ(http.Received()[0], "CONNECT 127.0.0.1:" + std::to_string(server.port()) +
                                      " HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"
                                      "User-Agent:MyApp/0.1\r\n\r\n");
    std::vector<std::string> got = socks.Received();
    // One entry for each step of the script: greeting, credentials and connect request.
    ASSERT_EQ(got.size(), 3u);
    // Version 5 and two methods offered, 0 for none and 2 for user name and password. The explicit
    // length is needed because of the zero byte.
    EXPECT_EQ(got[0], std::string("\x05\x02\x00\x02", 4));
    // Version 1 of the password exchange, then each text after its length, 5 and 8. The name is a
    // literal of its own because "c" and "a" are hex digits and would be read as part of the
    // escape.
    EXPECT_EQ(got[1], std::string("\x01\x05") + "carol" + "\x08" + "pa55word");
    std::string connect("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    // The port goes out with the high byte first: 8080 would be 0x1f, then 0x90.
    connect += static_cast<char>(server.port() >> 8);
    connect += static_cast<char>(server.port() & 0xFF);
    EXPECT_EQ(got[2], connect);
    EXPECT_EQ(server.LogLines().size(), 6u);
}

TEST(ScriptedProxy, RefusalEndsTheHandshake) {
    using Step = fixtures::ScriptedProxy::Step;
    // The script answers the greeting with 0xff and ends there, so neither credentials nor a
    // target address should be sent, and the port 80 asked for below is not contacted.
    fixtures::ScriptedProxy socks(1, {Step{4, false, {"\x05\xff"}}}, false);
    ASSERT_TRUE(socks.ok());
    wire::Socket s = wire::Connect(socks.port());
    wire::TunnelResult t = wire::Socks5Connect(&s, 80, "u", "p");
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.socks_method, 0xFF);
    EXPECT_TRUE(s.RecvSome(1).empty());  // closed, nothing more offered
}

}  // namespace
