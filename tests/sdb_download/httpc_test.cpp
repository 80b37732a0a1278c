// The HTTP download client against nginx on loopback (directly and through
// real CONNECT and SOCKS5 proxies), and against a scripted peer for the
// faults nginx cannot be made to produce.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "nginx_fixture.h"
#include "scripted_peer.h"
#include "download_test_fixture.h"
#include "sdb_test_host.h"
#include "tev_httpc.h"

namespace fs = std::filesystem;
using sdbtest::ScriptedPeer;
using sdbtest::TestHost;

namespace {

using dltest::Package;
using dltest::ReadFile;
using dltest::WriteFile;

class HttpcTest : public dltest::HostDirTest {
  protected:
    // Downloads remote_path from 127.0.0.1:port into dir_/local.
    OST_INT32 Download(uint16_t port, const std::string &remote_path, uint32_t size,
                       const std::string &local = "pkg.zip", OST_UINT8 type = 2,
                       OST_PROXY_S *proxy = nullptr) {
        server_ = server_name_;
        remote_ = remote_path;
        std::snprintf(local_, sizeof(local_), "%s/%s", dir_.c_str(), local.c_str());
        param_ = {};
        param_.pstProxy = proxy;
        param_.pszServerAddr = server_.data();
        param_.usServerPort = port;
        param_.ucDTPType = type;
        param_.ulRemoteFileSize = size;
        param_.pszRemoteFilePath = remote_.data();
        param_.pszLocalFileName = local_;
        file_ = {};
        return RUV_HTTPClientDownFile(9, &param_, &file_);
    }
    std::vector<OST_UINT32> Statuses() const {
        std::vector<OST_UINT32> s;
        for (const auto &p : TestHost::Get().Progress()) {
            s.push_back(p.status);
        }
        return s;
    }
    size_t CountStatus(OST_UINT32 status) const {
        const auto s = Statuses();
        return static_cast<size_t>(std::count(s.begin(), s.end(), status));
    }

    std::string server_name_ = "127.0.0.1";  // as the update answer names the server
    std::string server_, remote_;
    char local_[256] = {};
    OST_CMD_DOWN_PARAM_S param_{};
    OST_UPDATE_FILE_S file_{};
};

class HttpcNginxTest : public HttpcTest {
  protected:
    void SetUp() override {
        HttpcTest::SetUp();
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against an
        // nginx that did not start.
        ASSERT_TRUE(nginx_.ok()) << nginx_.error();
        pkg_ = Package(300000);
        nginx_.Put("sdb/IPS_1.2.zip", pkg_);
    }
    fixtures::Nginx nginx_;
    std::string pkg_;
};

TEST_F(HttpcNginxTest, FreshDownload) {
    ASSERT_EQ(Download(nginx_.port(), "sdb/IPS_1.2.zip", pkg_.size(), "IPS_1.2.zip"), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), pkg_);
    // The record holds the name in lower case, while the file on disk keeps the case the caller
    // asked for, as the read through local_ above shows.
    EXPECT_STREQ(file_.szFileName, "ips_1.2.zip");
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_FINISH));
    EXPECT_EQ(file_.ulDownSize, pkg_.size());
    // A loopback transfer can be over almost at once, yet the span in the record must not be 0.
    EXPECT_GE(file_.ulDownSpanTime, 1u);

    const auto &progress = TestHost::Get().Progress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front().status, static_cast<OST_UINT32>(OST_READYOK));
    EXPECT_EQ(progress.back().status, static_cast<OST_UINT32>(OST_FINISH));
    EXPECT_EQ(progress.back().filePos, pkg_.size());
    // 9 is the id Download passes as the first argument; it comes back in the reports.
    EXPECT_EQ(progress.back().infoId, 9u);
    // The finishing report's span is above every earlier one.
    EXPECT_GT(progress.back().timeSpan, progress.front().timeSpan);

    const auto reqs = nginx_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The request line carries the full URL even without a proxy, and the client puts in the slash
    // missing from "sdb/IPS_1.2.zip".
    EXPECT_EQ(reqs[0].request, "GET http://127.0.0.1:" + std::to_string(nginx_.port()) +
                                   "/sdb/IPS_1.2.zip HTTP/1.1");
    EXPECT_EQ(reqs[0].status, 200);
    // nginx logs "-" for a header that was not sent, so this shows that a fresh download asks for
    // no range.
    EXPECT_EQ(reqs[0].range, "-");
}

TEST_F(HttpcNginxTest, PartialFileResumesWithRange) {
    // The first 1000 bytes are genuine, so the final comparison holds only if the rest is appended
    // at the right place. Offsets count from 0, which makes the local size, 1000, the first byte
    // still missing; nginx then sends 300000 - 1000 = 299000 bytes.
    WriteFile(dir_ / "pkg.zip", pkg_.substr(0, 1000));
    ASSERT_EQ(Download(nginx_.port(), "/sdb/IPS_1.2.zip", pkg_.size()), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), pkg_);
    EXPECT_EQ(Statuses().front(), static_cast<OST_UINT32>(OST_NEEDRESUME));
    const auto reqs = nginx_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].range, "bytes=1000-");
    EXPECT_EQ(reqs[0].status, 206);
    EXPECT_EQ(reqs[0].bytes, pkg_.size() - 1000);
}

TEST_F(HttpcNginxTest, CompleteLocalFileMakesNoRequest) {
    // The local file has exactly the announced size, which is enough for the client to report
    // OST_ALREADYDONE and leave the server alone.
    WriteFile(dir_ / "pkg.zip", pkg_);
    ASSERT_EQ(Download(nginx_.port(), "sdb/IPS_1.2.zip", pkg_.size()), 0);
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_ALREADYDONE));
    EXPECT_EQ(Statuses(), std::vector<OST_UINT32>{OST_ALREADYDONE});
    EXPECT_TRUE(nginx_.Requests().empty());
}

TEST_F(HttpcNginxTest, LongerLocalFileIsKeptAndARenamedTargetUsed) {
    // 400000 bytes against the announced 300000: such a file can be neither a partial nor a
    // complete copy, so it must survive untouched.
    const std::string old = Package(400000);
    WriteFile(dir_ / "pkg.zip", old);
    ASSERT_EQ(Download(nginx_.port(), "sdb/IPS_1.2.zip", pkg_.size()), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(dir_ / "pkg.zip"), old);
    EXPECT_EQ(ReadFile(dir_ / "pkg(1).zip"), pkg_);
    // The client writes the new name into the caller's buffer. The buffer therefore has to be
    // writable, with room for the three extra characters of "(1)".
    EXPECT_EQ(std::string(local_), (dir_ / "pkg(1).zip").string());
    EXPECT_STREQ(file_.szFileName, "pkg(1).zip");
}

TEST_F(HttpcNginxTest, NotFoundFromPositionZero) {
    // The low digits carry the HTTP status: 0x194 is 404.
    EXPECT_EQ(Download(nginx_.port(), "sdb/missing.zip", 10), 0x250194);
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_SERVERERR));
    EXPECT_FALSE(fs::exists(local_));  // nothing received, no empty file left
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_HTTPCSendFilePos: Server_status is not 200/206"));
}

// The server's file is shorter than the partial local one: nginx answers the
// range with 416, the next run drops the partial file and fetches from 0.
TEST_F(HttpcNginxTest, RangeNotSatisfiableRestartsFromZero) {
    nginx_.Put("sdb/small.zip", pkg_.substr(0, 500));
    WriteFile(dir_ / "pkg.zip", std::string(1000, 'j'));
    // The announced 2000 make the 1000 local bytes look partial, so the client asks for a range
    // that starts beyond the 500 bytes on the server. The second reply is shorter than announced
    // too, yet the download ends with 0, because the Content-Length it stated has arrived in full.
    ASSERT_EQ(Download(nginx_.port(), "sdb/small.zip", 2000), 0) << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), pkg_.substr(0, 500));
    const auto reqs = nginx_.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].status, 416);
    EXPECT_EQ(reqs[0].range, "bytes=1000-");
    EXPECT_EQ(reqs[1].status, 200);
    EXPECT_EQ(reqs[1].range, "-");
    EXPECT_TRUE(TestHost::Get().HasLine("File transfer resume is off"));
}

TEST_F(HttpcNginxTest, ThroughHttpConnectAndSocks5Proxies) {
    fixtures::HttpProxy http("proxyuser", "proxypass");
    fixtures::Socks5Proxy socks("sockuser", "sockpass");
    ASSERT_TRUE(http.ok()) << http.error();
    ASSERT_TRUE(socks.ok()) << socks.error();
    struct Case {
        OST_INT8 type;
        uint16_t port;
        const char *user, *pass;
    } cases[] = {{1, http.port(), "proxyuser", "proxypass"},
                 {2, socks.port(), "sockuser", "sockpass"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // Without this the second proxy would find a complete file, and the client would return
        // without sending a request.
        fs::remove(dir_ / "pkg.zip");
        OST_PROXY_S proxy{};
        proxy.type = c.type;
        proxy.stProxyAddr.usPort = c.port;
        std::strcpy(reinterpret_cast<char *>(proxy.stProxyAddr.szIpAdress), "127.0.0.1");
        std::strcpy(proxy.szProxyUser, c.user);
        std::strcpy(proxy.szProxyPwd, c.pass);
        ASSERT_EQ(Download(nginx_.port(), "sdb/IPS_1.2.zip", pkg_.size(), "pkg.zip", 2, &proxy), 0)
            << TestHost::Get().AllText();
        EXPECT_EQ(ReadFile(local_), pkg_);
    }
    // One request per proxy, which shows that both downloads really reached nginx.
    EXPECT_EQ(nginx_.Requests().size(), 2u);
}

// ---- scripted peers ----

std::string Reply(int status, const std::string &body, const std::string &extra = "") {
    // The length is taken from the body, so a test that wants a short delivery has to cut the
    // finished text afterwards. Lines in extra must bring their own CRLF.
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Range start requested in a header, 0 when there is none.
size_t RangeStart(const std::string &header) {
    const size_t at = header.find("Range: bytes=");
    // 13 is the length of "Range: bytes=". stoul stops at the first character that is not a digit,
    // so "1000-" gives 1000.
    return at == std::string::npos ? 0 : std::stoul(header.substr(at + 13));
}

TEST_F(HttpcTest, LostConnectionsAreResumedUpToThreeTimes) {
    const std::string pkg = Package(5000);
    // Every connection delivers at most 1000 bytes of what it announces.
    for (int deliver_whole_on : {3, 4}) {
        SCOPED_TRACE(deliver_whole_on);
        // Drops the reports and log lines of the previous round, which would otherwise count
        // towards the three resumes checked below.
        TestHost::Get().Reset();
        fs::remove(dir_ / "pkg.zip");
        std::vector<size_t> starts;
        ScriptedPeer peer([&](int fd, int index) {
            const size_t from = RangeStart(ScriptedPeer::ReadHeader(fd));
            starts.push_back(from);
            const std::string rest = pkg.substr(from);
            std::string answer = Reply(from ? 206 : 200, rest);
            if (index != deliver_whole_on) {
                // The answer's size minus the body's is the length of the header, so this keeps
                // the header and at most 1000 bytes of body while Content-Length still announces
                // all of it. From 3000 the header promises 2000 bytes and 1000 arrive.
                answer.resize(answer.size() - rest.size() + std::min<size_t>(1000, rest.size()));
            }
            ScriptedPeer::Send(fd, answer);
        });
        const OST_INT32 rc = Download(peer.port(), "pkg.zip", pkg.size());
        if (deliver_whole_on == 3) {
            ASSERT_EQ(rc, 0) << TestHost::Get().AllText();
            EXPECT_EQ(ReadFile(local_), pkg);
            // Connections count from 0, so 3 is the fourth and last one allowed. The first three
            // bring 1000 bytes each and it delivers the remaining 2000.
            EXPECT_EQ(starts, (std::vector<size_t>{0, 1000, 2000, 3000}));
        } else {
            EXPECT_EQ(rc, 0x233000);
            EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_DISCONN));
            // Here only a fifth connection would deliver everything, and the client never opens
            // it: four times 1000 bytes stay on disk.
            EXPECT_EQ(ReadFile(local_), pkg.substr(0, 4000));  // kept for the next call
            EXPECT_EQ(starts.size(), 4u);
        }
        EXPECT_EQ(CountStatus(OST_NEEDRESUME), 3u);
        for (int n = 1; n <= 3; ++n) {
            EXPECT_TRUE(TestHost::Get().HasLine("RUV_HTTPCDownload: " + std::to_string(n) +
                                                " times resume download start"));
        }
    }
}

// A server that ignores Range sends the whole file with 200: it must replace
// the partial file, not be appended to it.
TEST_F(HttpcTest, ServerIgnoringRangeRestartsTheFile) {
    const std::string pkg = Package(9000);
    // The filler is not the start of the package, so any of it left in the file would show.
    // Appending the full reply would give 12000 bytes instead of 9000.
    WriteFile(dir_ / "pkg.zip", std::string(3000, 'x'));
    std::string seen;
    ScriptedPeer peer([&](int fd, int) {
        seen = ScriptedPeer::ReadHeader(fd);
        ScriptedPeer::Send(fd, Reply(200, pkg));
    });
    ASSERT_EQ(Download(peer.port(), "pkg.zip", pkg.size()), 0) << TestHost::Get().AllText();
    EXPECT_NE(seen.find("Range: bytes=3000-\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(local_), pkg);
    EXPECT_EQ(file_.ulDownSize, pkg.size());
}

TEST_F(HttpcTest, RequestLines) {
    // An address stays in the request line and the Host field as it is; a
    // host name is sent as the name, with the port when it is not 80.
    for (const char *name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(name);
        std::string seen;
        ScriptedPeer peer([&](int fd, int) {
            seen = ScriptedPeer::ReadHeader(fd);
            ScriptedPeer::Send(fd, Reply(200, "abc"));
        });
        server_name_ = name;
        fs::remove(dir_ / "pkg.zip");
        ASSERT_EQ(Download(peer.port(), "\\dir\\pkg.zip", 3), 0) << TestHost::Get().AllText();
        const std::string port = std::to_string(peer.port());
        const std::string host = server_name_ == "localhost" ? "localhost:" + port : "127.0.0.1";
        EXPECT_EQ(seen,
                  "GET http://" + server_name_ + ":" + port +
                      "\\dir\\pkg.zip HTTP/1.1\r\n"
                      "Host:" +
                      host +
                      "\r\n"
                      "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                      "Accept-Language:zh-cn,zh;q=0.5\r\n"
                      "Accept-Encoding:gzip,deflate\r\n"
                      "User-Agent:Mozilla/5.0 (Windows; U; Windows NT 5.1; zh-CN; rv:1.9.2.2) "
                      "Gecko/20100316 Firefox/3.6.2\r\n"
                      "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                      "Connection:Keep-Alive\r\n\r\n");
    }
}

TEST_F(HttpcTest, BadContentLengthsAreUnusableHeaders) {
    // The length is a 64-bit decimal: signs, words and anything beyond 63
    // bits are no length.
    for (const char *len : {"-5", "+5", "9223372036854775808", "99999999999999999999", "abc"}) {
        SCOPED_TRACE(len);
        TestHost::Get().Reset();
        ScriptedPeer peer([&](int fd, int) {
            ScriptedPeer::ReadHeader(fd);
            ScriptedPeer::Send(
                fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + len + "\r\n\r\nbody");
        });
        EXPECT_EQ(Download(peer.port(), "pkg.zip", 4), 0x250259);
        EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_SERVERERR));
        EXPECT_FALSE(fs::exists(local_));
    }
}

TEST_F(HttpcTest, PauseKeepsThePartialFile) {
    const std::string pkg = Package(8000);
    WriteFile(dir_ / "pkg.zip", pkg.substr(0, 1000));
    ScriptedPeer peer([&](int fd, int) {
        const size_t from = RangeStart(ScriptedPeer::ReadHeader(fd));
        ScriptedPeer::Send(fd, Reply(206, pkg.substr(from)));
    });
    TestHost::Get().SetPauseAnswer(1);
    EXPECT_EQ(Download(peer.port(), "pkg.zip", pkg.size()), 0x211001);
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_PAUSE));
    // The host answers yes from the first poll on, so nothing of the offered body may be stored.
    // The same 1000 bytes let the second call resume.
    EXPECT_EQ(ReadFile(local_), pkg.substr(0, 1000));
    EXPECT_TRUE(
        TestHost::Get().HasLine("RUV_HTTPCRecvServerFile: Httpc implement down_pause_cmd!."));

    TestHost::Get().SetPauseAnswer(0);
    ASSERT_EQ(Download(peer.port(), "pkg.zip", pkg.size()), 0);
    EXPECT_EQ(ReadFile(local_), pkg);
}

// Transfer type 3 needs the host's secure-socket callbacks, which the test
// host leaves out: the client gives up before sending anything.
TEST_F(HttpcTest, HttpsWithoutSecureSocketCallbacks) {
    std::string seen = "untouched";
    ScriptedPeer peer([&](int fd, int) { seen = ScriptedPeer::ReadHeader(fd); });
    EXPECT_EQ(Download(peer.port(), "pkg.zip", 10, "pkg.zip", 3), 0x235000);
    // The client can return before the peer's thread has counted the connection, so this waits up
    // to 100 * 10 ms = 1 s for it.
    for (int i = 0; i < 100 && peer.connections() == 0; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_FALSE(fs::exists(local_));
}

TEST_F(HttpcTest, ArgumentAndSetUpErrors) {
    EXPECT_EQ(RUV_HTTPClientDownFile(9, &param_, nullptr), 0x210001);
    EXPECT_EQ(Download(0, "pkg.zip", 10), 0x210006);
    // A line break in the path would add a header line of its own to the request. The path is
    // refused as a bad argument before any connection is tried.
    EXPECT_EQ(Download(1, "pkg\r\nX-Injected: 1", 10), 0x210001);
    server_ = "";
    // The rest of param_ is left over from the previous call, including the path with the line
    // break. The codes expected here and below show that the address is checked and resolved
    // before the path is looked at.
    param_.pszServerAddr = server_.data();
    param_.usServerPort = 80;
    EXPECT_EQ(RUV_HTTPClientDownFile(9, &param_, &file_), 0x210005);
    // The top-level name "invalid" is reserved and never registered, so the lookup fails on any
    // machine.
    std::string bad = "no-such-host.invalid";
    param_.pszServerAddr = bad.data();
    EXPECT_EQ(RUV_HTTPClientDownFile(9, &param_, &file_), 0x230001);

    // Nobody listens: the connect fails with status 8.
    const uint16_t closed = fixtures::FreePort();
    EXPECT_EQ(Download(closed, "pkg.zip", 10), 0x231000);
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_TIMEOUT));

    // The local directory does not exist.
    std::snprintf(local_, sizeof(local_), "%s/none/pkg.zip", dir_.c_str());
    // param_ still points at local_, so rewriting the buffer is enough. The port is still the
    // closed one, yet the code is that of the local file: the client looks at its target before it
    // connects.
    EXPECT_EQ(RUV_HTTPClientDownFile(9, &param_, &file_), 0x220100);
}

// A full disk is a failed write, never a finished download.
TEST_F(HttpcTest, FullDiskIsAWriteFailure) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string pkg = Package(50000);
    ScriptedPeer peer([&](int fd, int) {
        ScriptedPeer::ReadHeader(fd);
        ScriptedPeer::Send(fd, Reply(200, pkg));
    });
    // The link stands in for an empty target file, so the client starts from 0 and the 200 reply
    // fits; only the writing fails.
    fs::create_symlink("/dev/full", dir_ / "pkg.zip");
    EXPECT_EQ(Download(peer.port(), "pkg.zip", pkg.size()), 0x220102);
    EXPECT_NE(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_FINISH));
}

}  // namespace
