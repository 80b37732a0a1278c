// TCP callbacks against real loopback peers.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::Addr;
using adapter_test::Count;
using adapter_test::Listener;
using adapter_test::StdoutCapture;

// The registered table, whose pause the adapter's waits ask.
extern "C" OST_BASECALLBACK_S g_TevBaseFuncList;

namespace {

int Accept(const Listener &l, sockaddr_in *peer = nullptr) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    const int fd = accept(l.fd, reinterpret_cast<sockaddr *>(&sin), &len);
    if (peer != nullptr) {
        *peer = sin;
    }
    return fd;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[1024];
    ssize_t n;
    // The loop ends at end of stream or on an error, so on a blocking socket it returns only once
    // the other side has closed.
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A connection from the adapter to a loopback listener of the test.
class LoopbackPeer : public ::testing::Test {
  protected:
    void Connect() {
        OST_CONN_ADDR_S peer = Addr("127.0.0.1", l.port);
        // A failed ASSERT leaves only Connect, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(__RUV_TcpConnect(nullptr, 0, &peer, &sock), 0);
    }
    void TearDown() override {
        // Zero means that there is nothing to close. A stale number left here could close a
        // descriptor that has since been given to something else.
        if (sock != 0) {
            close(static_cast<int>(sock));
        }
    }
    Listener l;
    OST_ULONG sock = 0;
};
class Connected : public LoopbackPeer {};

TEST(TcpConnect, RefusedPortFailsOnceWithTheRefusal) {
    adapter_test::RefusingPort refusing;
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", refusing.port);
    OST_ULONG sock = 0;
    StdoutCapture cap;
    EXPECT_EQ(__RUV_TcpConnect(nullptr, 0, &peer, &sock), RUV_ERRNO(ECONNREFUSED));
    const std::string out = cap.Finish();
    EXPECT_LT(__RUV_TcpConnect(nullptr, 0, &peer, &sock), 0);
    // One attempt (the download driver counts attempts): its failure line,
    // from connect itself or after the wait, then the summary.
    EXPECT_EQ(Count(out, "getpeername ERROR") + Count(out, "connect: ErrorNo != EWOULDBLOCK"), 1u)
        << out;
    EXPECT_NE(out.find("[ERROR] __RUV_TcpConnect: connect ERROR!\xA3\xAC"
                       "connectTimes = 1\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(sock, 0u);
}

TEST_F(Connected, ConnectsSendsAndReceives) {
    // These locals hide the fixture's members of the same names. The fixture's own sock stays 0,
    // so TearDown closes nothing here.
    Listener l;
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", l.port);
    OST_ULONG sock = 0;
    ASSERT_EQ(__RUV_TcpConnect(nullptr, 7, &peer, &sock), 0);
    const int fd = static_cast<int>(sock);
    // Handed out blocking and close-on-exec.
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    const int server = Accept(l);
    ASSERT_GE(server, 0);

    EXPECT_EQ(__RUV_TcpSend(sock, "request", 7), 0);
    char buf[16] = {0};
    EXPECT_EQ(read(server, buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "request");

    ASSERT_EQ(write(server, "answer", 6), 6);
    char in[32];
    memset(in, 'x', sizeof(in));
    // Up to 32 bytes are asked for and 6 are returned: the call hands over what has arrived and
    // does not wait for a full buffer.
    EXPECT_EQ(__RUV_TcpRecv(sock, in, sizeof(in)), 6);
    EXPECT_EQ(std::string(in, 6), "answer");
    EXPECT_EQ(in[6], '\0');  // the whole buffer is cleared first
    close(server);
    EXPECT_EQ(__RUV_TcpClose(sock), 0);
    sock = 0;
}

TEST(TcpConnect, BindsToTheLocalAddress) {
    Listener l;
    OST_CONN_ADDR_S local = Addr("127.0.0.2", 0);
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", l.port);
    OST_ULONG sock = 0;
    ASSERT_EQ(__RUV_TcpConnect(&local, 0, &peer, &sock), 0);
    sockaddr_in from{};
    const int server = Accept(l, &from);
    ASSERT_GE(server, 0);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)), "127.0.0.2");
    close(server);
    __RUV_TcpClose(sock);
}

TEST(TcpConnect, BindFailureEndsAtOnce) {
    Listener l;
    OST_CONN_ADDR_S local = Addr("192.0.2.1", 0);  // not an address of this host
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", l.port);
    OST_ULONG sock = 0;
    StdoutCapture cap;
    EXPECT_EQ(__RUV_TcpConnect(&local, 0, &peer, &sock), RUV_ERRNO(EADDRNOTAVAIL));
    // 99 is EADDRNOTAVAIL on Linux. The exact comparison also shows that no retry or summary line
    // follows, unlike after a refused connection.
    EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_TcpConnect: bind ERROR!, ErrorNo=99\n");
}

TEST(TcpCallbacks, ArgumentChecks) {
    OST_ULONG sock = 0;
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", 1);
    char buf[4];
    StdoutCapture cap;
    EXPECT_EQ(__RUV_TcpConnect(nullptr, 0, nullptr, &sock), RUV_ERR_INVALID);
    EXPECT_EQ(__RUV_TcpConnect(nullptr, 0, &peer, nullptr), RUV_ERR_INVALID);
    EXPECT_EQ(__RUV_TcpSend(0, "x", 1), RUV_ERR_INVALID);
    EXPECT_EQ(__RUV_TcpSend(5, nullptr, 1), RUV_ERR_INVALID);
    EXPECT_EQ(__RUV_TcpRecv(5, buf, 0), RUV_ERR_INVALID);
    OST_CONN_ADDR_S bad = Addr("not.an.address", 80);
    // An unreadable address gives the same code as a null argument but not the same log line, so
    // the count below is 2 for three refused connects.
    EXPECT_EQ(__RUV_TcpConnect(nullptr, 0, &bad, &sock), RUV_ERR_INVALID);
    const std::string out = cap.Finish();
    EXPECT_EQ(Count(out,
                    "[ERROR] __RUV_TcpConnect: pstPeerAddr == OST_NULL || pulTCPID = "
                    "OST_NULL!\n"),
              2u);
    EXPECT_EQ(
        Count(out, "[ERROR] __RUV_TcpSend: ulTCPID == 0 | pBuffer == NULL | ulLen == 0! \r\n"), 2u);
    EXPECT_EQ(
        Count(out, "[ERROR] __RUV_TcpRecv: ulTCPID == 0 | pBuffer == NULL | ulLen == 0! \r\n"), 1u);
}

TEST_F(Connected, PeerThatClosesGivesConnectionShutdown) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The server closes without having received anything, which ends the stream in order, so the
    // client sees end of data and not a reset.
    close(Accept(l));
    char buf[64];
    StdoutCapture cap;
    EXPECT_EQ(__RUV_TcpRecv(sock, buf, sizeof(buf)), RUV_ERR_PEERGONE);
    EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_TcpRecv: recv ERROR, connection is shutdown!\n");
}

TEST_F(Connected, SlowSenderArrivesPieceByPiece) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        expected += "piece-" + std::to_string(i) + ";";
    }
    // The sender needs its own thread so that the loop below can receive while pieces are still
    // coming; the pauses keep them from all arriving together.
    std::thread sender([&] {
        const int fd = Accept(l);
        for (int i = 0; i < 10; ++i) {
            const std::string piece = "piece-" + std::to_string(i) + ";";
            (void)write(fd, piece.data(), piece.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        close(fd);
    });
    std::string got;
    char buf[256];
    int calls = 0;
    for (;;) {
        const OST_INT32 n = __RUV_TcpRecv(sock, buf, sizeof(buf));
        if (n < 1) {
            EXPECT_EQ(n, RUV_ERR_PEERGONE);
            break;
        }
        got.append(buf, static_cast<size_t>(n));
        ++calls;
    }
    sender.join();
    EXPECT_EQ(got, expected);
    // TCP keeps no message boundaries, so neighbouring pieces may merge and ten calls cannot be
    // demanded. The joined text is what must match exactly.
    EXPECT_GT(calls, 1);
}

TEST_F(Connected, LargeSendThroughASmallBufferArrivesInOrder) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int fd = static_cast<int>(sock);
    const int small = 2048;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    int before = 0;
    socklen_t len = sizeof(before);
    // Linux doubles the requested size and applies a minimum, so the test reads back the real
    // value to make sure that it starts below 8192.
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &before, &len);
    ASSERT_LT(before, 8192);

    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // Each run of 26 letters is shifted by one against the run before: index 0 gives a, index
        // 1 gives h and index 26 gives b. The pattern repeats only after 676 bytes, so a lost or
        // swapped piece is likely to show.
        data[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    std::string received;
    std::thread reader([&] {
        const int server = Accept(l);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the buffer fill
        received = ReadAll(server);
        close(server);
    });
    EXPECT_EQ(__RUV_TcpSend(sock, data.data(), data.size()), 0);
    int after = 0;
    len = sizeof(after);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &after, &len);
    // The test set a smaller buffer, so the send call itself must have enlarged it.
    EXPECT_GE(after, 8192);
    EXPECT_EQ(__RUV_TcpClose(sock), 0);  // the reader sees the end of the data
    sock = 0;
    // The join must follow the close, because ReadAll waits for the end of the stream. The
    // received text may be read only after the join.
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST_F(Connected, ClosedPeerGivesAnErrorNotASignal) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    close(Accept(l));
    const std::string chunk(4096, 'z');
    OST_INT32 rc = 0;
    StdoutCapture cap;
    // The first sends can succeed because they only queue data; the peer's reset arrives later.
    // Sending is therefore repeated until an error shows, which is EPIPE or ECONNRESET depending
    // on the moment. An unhandled SIGPIPE would end the whole test program here.
    for (int i = 0; i < 100 && rc == 0; ++i) {
        rc = __RUV_TcpSend(sock, chunk.data(), chunk.size());
    }
    const std::string out = cap.Finish();
    EXPECT_TRUE(rc == RUV_ERRNO(EPIPE) || rc == RUV_ERRNO(ECONNRESET)) << std::hex << rc;
    EXPECT_EQ(out.rfind("[ERROR] __RUV_TcpSend: send() ERROR!, ErrorNo=", 0), 0u) << out;
}

// Socket numbers above the classic descriptor-set size of 1024 wait and
// transfer like any other.
TEST_F(Connected, HighSocketNumbersWork) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 2100) {
        GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
    }
    // A process may raise its soft limit up to the hard limit without privileges, and descriptor
    // 2000 needs a limit above 2000.
    if (lim.rlim_cur < 2100) {
        lim.rlim_cur = 2100;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int high = 2000;
    ASSERT_EQ(dup2(static_cast<int>(sock), high), high);
    // The duplicate keeps the connection open when the original number is closed. Storing it in
    // sock makes TearDown close the right descriptor.
    close(static_cast<int>(sock));
    sock = high;
    const int server = Accept(l);
    EXPECT_EQ(__RUV_TcpSend(sock, "ping", 4), 0);
    char buf[8] = {0};
    EXPECT_EQ(read(server, buf, sizeof(buf)), 4);
    ASSERT_EQ(write(server, "pong", 4), 4);
    EXPECT_EQ(__RUV_TcpRecv(sock, buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "pong");
    close(server);
}

TEST(TcpCallbacks, SocketAndClose) {
    const OST_LONG s = __RUV_TcpSocket();
    ASSERT_GT(s, 0);
    EXPECT_TRUE(fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC);
    // Capture first: its file must not take the number the close frees.
    StdoutCapture cap;
    EXPECT_EQ(__RUV_TcpClose(static_cast<OST_ULONG>(s)), 0);
    EXPECT_EQ(__RUV_TcpClose(static_cast<OST_ULONG>(s)), RUV_ERRNO(EBADF));
    EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_TcpClose: close ERROR!, ErrorNo=9\n");
    EXPECT_EQ(__RUV_SocketStartup(), 0);
    __RUV_SocketCleanup();
}

TEST(TlsCallbacks, ArgumentChecksAndNullHandle) {
    OST_HSSL h = 42;
    char buf[4];
    StdoutCapture cap;
    EXPECT_NE(__RUV_SSLConnect(0, &h), 0);
    EXPECT_NE(__RUV_SSLConnect(3, nullptr), 0);
    EXPECT_EQ(__RUV_SSLSend(0, "abc", 3), RUV_ERR_INVALID);
    EXPECT_EQ(__RUV_SSLRecv(0, buf, sizeof(buf)), RUV_ERR_INVALID);
    __RUV_SSLClean(0);  // nothing to free, no crash
    // Trust locations that cannot be read are refused and change nothing.
    EXPECT_EQ(Product_TevCbbSetCaLocation("/nonexistent/ca.pem", nullptr), 1);
    EXPECT_EQ(Product_TevCbbSetCaLocation(nullptr, "/nonexistent"), 1);
    EXPECT_EQ(Product_TevCbbSetCaLocation(std::string(5000, 'a').c_str(), nullptr), 1);
    // Two null locations ask for nothing and count as success, unlike a location that cannot be
    // read.
    EXPECT_EQ(Product_TevCbbSetCaLocation(nullptr, nullptr), 0);
    const std::string out = cap.Finish();
    EXPECT_EQ(Count(out, "__RUV_SSLSend: hSsl == 0"), 1u) << out;
    EXPECT_EQ(Count(out, "__RUV_SSLRecv: hSsl == 0"), 1u) << out;
}

// Without a resolved name there is nothing to check a certificate against:
// the connect is refused before any byte is sent.
TEST_F(Connected, SecureConnectWithoutAServerNameIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int server = Accept(l);
    OST_INT32 rc = 0;
    std::string reason;
    // A new thread has looked up no name, whatever earlier tests did on the main one. The error
    // text is fetched on this same thread, straight after the refusal.
    std::thread fresh([&] {  // a thread that resolved nothing
        OST_HSSL h = 0;
        rc = __RUV_SSLConnect(static_cast<OST_INT32>(sock), &h);
        reason = Product_TevCbbLastTlsError();
    });
    fresh.join();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(reason, "no server name to check the certificate against");
    char byte;
    // With MSG_DONTWAIT, -1 means that nothing is queued, whereas a closed connection would give
    // 0. The check thus also shows that the refusal left the socket open.
    EXPECT_EQ(recv(server, &byte, 1, MSG_DONTWAIT), -1);  // no ClientHello went out
    close(server);
}

// One-byte reads (the header readers) are served from one recv of what is
// queued; larger reads take the rest first, and each socket keeps its own.
TEST_F(Connected, SmallReadsShareOneReceivePerSocket) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int server = Accept(l);
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", l.port);
    OST_ULONG other = 0;
    ASSERT_EQ(__RUV_TcpConnect(nullptr, 0, &peer, &other), 0);
    const int otherServer = Accept(l);
    const std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    ASSERT_EQ(write(server, a.data(), a.size()), static_cast<ssize_t>(a.size()));
    ASSERT_EQ(write(otherServer, "XYZ", 3), 3);
    // The pause lets both writes reach their receive queues, so that the first one-byte read can
    // find the whole response.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::string got;
    char c = 0;
    ASSERT_EQ(__RUV_TcpRecv(sock, &c, 1), 1);
    got += c;
    int queued = -1;
    ASSERT_EQ(ioctl(static_cast<int>(sock), FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);  // the first byte's receive took everything queued
    ASSERT_EQ(__RUV_TcpRecv(other, &c, 1), 1);
    EXPECT_EQ(c, 'X');
    // The response is 42 bytes long, so the loop stops after the 38 header bytes and leaves the 4
    // body bytes to the larger read.
    while (got.size() < a.size() - 4) {
        ASSERT_EQ(__RUV_TcpRecv(sock, &c, 1), 1);
        got += c;
    }
    char body[64];
    EXPECT_EQ(__RUV_TcpRecv(sock, body, sizeof(body)), 4);  // the rest, no wait
    EXPECT_EQ(std::string(body, 4), "body");
    EXPECT_EQ(got + "body", a);
    EXPECT_EQ(__RUV_TcpRecv(other, body, sizeof(body)), 2);
    EXPECT_EQ(std::string(body, 2), "YZ");

    // Bytes still held when the socket closes are gone with it: a new
    // socket with the same number starts empty.
    ASSERT_EQ(write(otherServer, "stale", 5), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reading the s takes the whole word from the socket, so four bytes are still held when it
    // closes.
    ASSERT_EQ(__RUV_TcpRecv(other, &c, 1), 1);
    const int number = static_cast<int>(other);
    EXPECT_EQ(__RUV_TcpClose(other), 0);
    close(otherServer);
    ASSERT_EQ(__RUV_TcpConnect(nullptr, 0, &peer, &other), 0);
    // The system gives out the lowest free descriptor. Unless that is the old number, the next
    // receive would prove nothing about leftover bytes.
    ASSERT_EQ(static_cast<int>(other), number);
    const int thirdServer = Accept(l);
    ASSERT_EQ(write(thirdServer, "fresh", 5), 5);
    ASSERT_EQ(__RUV_TcpRecv(other, body, sizeof(body)), 5);
    EXPECT_EQ(std::string(body, 5), "fresh");
    EXPECT_EQ(__RUV_TcpClose(other), 0);
    close(thirdServer);
    close(server);
}

// A listener whose accept queue is full drops new connection requests, so
// a connect to it neither succeeds nor fails: the peer never answers.
void FillBacklog(const Listener &l, std::vector<int> *fillers) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(l.port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Each descriptor is stored before the connect, so the caller can close all of them,
        // including the one that never completes.
        fillers->push_back(fd);
        connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
        pollfd p = {fd, POLLOUT, 0};
        // A loopback connect normally completes at once. No event within 500 ms means that the
        // request was dropped because the queue is full.
        if (poll(&p, 1, 500) == 0) {
            return;
        }
    }
    FAIL() << "the accept queue never filled";
}

// The waits below are cut to WaitLimit() by the environment, as tests and
// impatient hosts may; the limits themselves are 30 s (connect) and 60 s
// (receive).
class Waits : public LoopbackPeer {
  protected:
    static constexpr int kLimitMs = 600;
    void SetUp() override {
        setenv("SDBUPDATE_WAIT_LIMIT_MS", std::to_string(kLimitMs).c_str(), 1);
        saved_ = g_TevBaseFuncList.BaseFunc_PauseCmdSet;
    }
    void TearDown() override {
        LoopbackPeer::TearDown();
        unsetenv("SDBUPDATE_WAIT_LIMIT_MS");
        g_TevBaseFuncList.BaseFunc_PauseCmdSet = saved_;
        s_pauseAt = {};
    }
    // The host asks to pause from `ms` from now on.
    void PauseAfter(int ms) {
        s_pauseAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        g_TevBaseFuncList.BaseFunc_PauseCmdSet = [](OST_UINT32) -> OST_INT32 {
            return std::chrono::steady_clock::now() >= s_pauseAt ? 1 : 0;
        };
    }
    static int64_t MsSince(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t)
            .count();
    }
    static inline std::chrono::steady_clock::time_point s_pauseAt{};
    pTevBaseFunc_PauseCmdSet saved_ = nullptr;
};

TEST_F(Waits, UnansweringPeerTimesOutInOneAttempt) {
    Listener l(0);
    std::vector<int> fillers;
    FillBacklog(l, &fillers);
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", l.port);
    OST_ULONG sock = 0;
    StdoutCapture cap;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(__RUV_TcpConnect(nullptr, 0, &peer, &sock), RUV_ERR_TIMEOUT);
    EXPECT_GE(MsSince(start), kLimitMs - 50);
    const std::string out = cap.Finish();
    EXPECT_EQ(Count(out, "[ERROR] __RUV_ConnectWithTimeOut: select Time out!\n"), 1u) << out;
    EXPECT_NE(out.find("connectTimes = 1"), std::string::npos);
    const std::string why = Product_TevCbbLastConnectError();
    EXPECT_EQ(why.rfind("127.0.0.1:" + std::to_string(l.port) + ": timed out after ", 0), 0u)
        << why;
    for (int fd : fillers) {
        close(fd);
    }
}

TEST_F(Waits, SilentPeerTimesOutTheReceive) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int server = Accept(l);
    char buf[16];
    StdoutCapture cap;
    EXPECT_EQ(__RUV_TcpRecv(sock, buf, sizeof(buf)), RUV_ERR_TIMEOUT);
    EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_TcpRecv: select Time out!\n");
    close(server);
}

// A pause the host asks for while a receive or a connect waits ends the
// wait within a slice (250 ms), quietly; one asked before the wait began
// does not (the caller polls it itself), so such a wait runs its course.
TEST_F(Waits, PauseAskedDuringAWaitEndsIt) {
    unsetenv("SDBUPDATE_WAIT_LIMIT_MS");  // the full waits: only the pause ends them
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int server = Accept(l);
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", l.port);
    char buf[16];
    PauseAfter(300);
    StdoutCapture cap;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(__RUV_TcpRecv(sock, buf, sizeof(buf)), RUV_ERR_INTERRUPTED);
    EXPECT_LT(MsSince(start), 300 + 250 + 200);

    Listener full(0);
    std::vector<int> fillers;
    FillBacklog(full, &fillers);
    OST_CONN_ADDR_S unanswering = Addr("127.0.0.1", full.port);
    OST_ULONG other = 0;
    PauseAfter(300);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(__RUV_TcpConnect(nullptr, 0, &unanswering, &other), RUV_ERR_INTERRUPTED);
    EXPECT_LT(MsSince(start), 300 + 250 + 200);

    // A TLS handshake with a server that says nothing.
    OST_INT8 ip[32];
    ASSERT_EQ(MarvokGetIpCallback(0, "localhost", ip, sizeof(ip)), 0u);
    OST_ULONG tls = 0;
    ASSERT_EQ(__RUV_TcpConnect(nullptr, 0, &peer, &tls), 0);
    const int tlsServer = Accept(l);
    OST_HSSL h = 0;
    PauseAfter(300);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(__RUV_SSLConnect(static_cast<OST_INT32>(tls), &h), RUV_ERR_INTERRUPTED);
    EXPECT_LT(MsSince(start), 300 + 250 + 200);
    EXPECT_EQ(h, 0u);
    close(tlsServer);
    close(static_cast<int>(tls));

    setenv("SDBUPDATE_WAIT_LIMIT_MS", "400", 1);
    PauseAfter(0);  // asked before the wait
    EXPECT_EQ(__RUV_TcpRecv(sock, buf, sizeof(buf)), RUV_ERR_TIMEOUT);
    for (int fd : fillers) {
        close(fd);
    }
    close(server);
}

}  // namespace
