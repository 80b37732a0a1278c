// Packages through a mirror: the update answer names nginx as the download
// server, a second nginx (or a scripted peer, for a body cut off mid-way)
// is the mirror. What the mirror delivers must pass the answer's digest;
// whatever goes wrong there, the answer's server is asked once and the
// device still ends up with the true package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "download_test_util.h"
#include "fixtures.h"
#include "ftp_fixture.h"
#include "nginx_fixture.h"
#include "proto_fixture.h"
#include "scripted_peer.h"

namespace fs = std::filesystem;
using sdbproto::WorkspaceTest;

namespace {

using dltest::ReadFile;

constexpr const char *kPath = "sdb/IPS_1.2.zip";

class MirrorTest : public WorkspaceTest {
  protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        dir_ = dltest::MakeTempDir("sdb_mirror");
        ASSERT_FALSE(dir_.empty());
        fs::create_directory(dir_ / "down");
        pkg_ = dltest::Package(150000, 21);
        dltest::WriteFile(dir_ / "IPS_1.2.zip", pkg_);
        ASSERT_TRUE(origin_.ok()) << origin_.error();
        origin_.Put(kPath, pkg_);
    }
    void TearDown() override {
        (void)MarvokSetDownloadMirror(nullptr, 0);
        WorkspaceTest::TearDown();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Start() {
        dltest::Channel c;
        c.port = origin_.port();
        c.path = kPath;
        c.file = (dir_ / "IPS_1.2.zip").string();
        server_ = std::make_unique<fixtures::RefServer>("{" + dltest::UpdateMember(c) + "}");
        ASSERT_TRUE(server_->ok()) << server_->error();
        ASSERT_EQ(Open(server_->port()), 0) << Host().AllText();
    }
    OST_INT32 Download(const std::string &mirror, OST_UINT32 flags = 0) {
        EXPECT_EQ(MarvokSetDownloadMirror(mirror.c_str(), flags), 0);
        OST_UPDATE_PARAM_S p{};
        std::snprintf(p.szLocalPath, sizeof(p.szLocalPath), "%s", (dir_ / "down").c_str());
        std::strcpy(p.szSdbCtrlItem, "IPS");
        p.ucDTPType = 2;
        return MarvokDownloadSdb(m_h, &p, &file_);
    }
    // Requests for the package the answer's server answered with its body.
    size_t OriginSends() const {
        size_t n = 0;
        for (const auto &r : origin_.Requests()) {
            n += r.request.find(kPath) != std::string::npos && r.bytes > 0 ? 1 : 0;
        }
        return n;
    }
    std::string Local() const { return ReadFile(dir_ / "down" / "ips_1.2.zip"); }

    fs::path dir_;
    std::string pkg_;
    fixtures::Nginx origin_;
    std::unique_ptr<fixtures::RefServer> server_;
    OST_UPDATE_FILE_S file_{};
};

TEST_F(MirrorTest, PackageComesFromTheMirrorAtItsPrefix) {
    fixtures::Nginx mirror;
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    mirror.Put(std::string("site/a/") + kPath, pkg_);
    Start();
    ASSERT_EQ(Download("http://127.0.0.1:" + std::to_string(mirror.port()) + "/site/a/"), 0)
        << Host().AllText();
    EXPECT_EQ(Local(), pkg_);
    EXPECT_EQ(OriginSends(), 0u);
    ASSERT_EQ(mirror.Requests().size(), 1u);
    EXPECT_EQ(mirror.Requests()[0].request,
              "GET http://127.0.0.1:" + std::to_string(mirror.port()) +
                  "/site/a/sdb/IPS_1.2.zip HTTP/1.1");
    OST_INT32 why = -1;
    EXPECT_EQ(MarvokGetDownloadSource(&why), static_cast<OST_UINT32>(OST_DOWNSRC_MIRROR));
    EXPECT_EQ(why, 0);
    // The package as the answer named it, not as the mirror served it.
    OST_DOWNLOAD_PACKAGE_S pkg{};
    ASSERT_EQ(MarvokGetDownloadPackage(&pkg), 0);
    EXPECT_STREQ(pkg.szFilePath, kPath);
    EXPECT_STREQ(pkg.szVersion, "1.2");
    EXPECT_EQ(pkg.ullFileSize, pkg_.size());
    EXPECT_EQ(pkg.usServerPort, origin_.port());
    EXPECT_EQ(std::string(pkg.szFileSign).size(), 32u);
    EXPECT_EQ(MarvokGetDownloadPackage(nullptr), 0x10001);
}

// A partial file left by an earlier run is continued from the mirror.
TEST_F(MirrorTest, PartialFileIsResumedFromTheMirror) {
    fixtures::Nginx mirror;
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    mirror.Put(kPath, pkg_);
    dltest::WriteFile(dir_ / "down" / "ips_1.2.zip", pkg_.substr(0, 50000));
    Start();
    ASSERT_EQ(Download("http://127.0.0.1:" + std::to_string(mirror.port())), 0) << Host().AllText();
    EXPECT_EQ(Local(), pkg_);
    ASSERT_EQ(mirror.Requests().size(), 1u);
    EXPECT_EQ(mirror.Requests()[0].range, "bytes=50000-");
    EXPECT_EQ(mirror.Requests()[0].status, 206);
    EXPECT_EQ(OriginSends(), 0u);
}

// Each broken mirror costs one pass, then the answer's server delivers.
struct BrokenMirror {
    const char *name;
    const char *server_extra;  // nginx directives of the mirror's server block
    int content;               // 0 none, 1 the first half, 2 other bytes of the same size
    OST_INT32 mirror_result;
};

class MirrorFallback : public MirrorTest, public ::testing::WithParamInterface<BrokenMirror> {};

TEST_P(MirrorFallback, AnswersServerDeliversTheTruePackage) {
    const BrokenMirror &b = GetParam();
    fixtures::Nginx mirror(nullptr, b.server_extra, "");
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    if (b.content == 1) {
        mirror.Put(kPath, pkg_.substr(0, pkg_.size() / 2));
    } else if (b.content == 2) {
        mirror.Put(kPath, dltest::Package(pkg_.size(), 99));
    }
    Start();
    ASSERT_EQ(Download("http://127.0.0.1:" + std::to_string(mirror.port())), 0) << Host().AllText();
    EXPECT_EQ(Local(), pkg_);
    EXPECT_EQ(OriginSends(), 1u);
    OST_INT32 why = 0;
    EXPECT_EQ(MarvokGetDownloadSource(&why), static_cast<OST_UINT32>(OST_DOWNSRC_FALLBACK));
    EXPECT_EQ(why, b.mirror_result);
    EXPECT_TRUE(Host().HasLine("the mirror failed")) << Host().AllText();
}

INSTANTIATE_TEST_SUITE_P(
    Broken, MirrorFallback,
    ::testing::Values(BrokenMirror{"NotFound", "", 0, 0x250194},
                      BrokenMirror{"ServerError", "    location / { return 500; }\n", 0, 0x2501F4},
                      BrokenMirror{"TruncatedFile", "", 1, 0x100010},
                      BrokenMirror{"WrongPackage", "", 2, 0x100010}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MirrorTest, UnreachableMirrorFallsBack) {
    Start();
    ASSERT_EQ(Download("http://127.0.0.1:" + std::to_string(fixtures::FreePort())), 0)
        << Host().AllText();
    EXPECT_EQ(Local(), pkg_);
    OST_INT32 why = 0;
    EXPECT_EQ(MarvokGetDownloadSource(&why), static_cast<OST_UINT32>(OST_DOWNSRC_FALLBACK));
    EXPECT_EQ(why & 0xFFFF0000, 0x230000);
}

// A mirror that cuts every body off half-way: what it delivered is the true
// package's start, so the answer's server is asked for the rest only.
TEST_F(MirrorTest, BodyCutOffIsResumedFromTheAnswersServer) {
    sdbtest::ScriptedPeer mirror([&](int fd, int) {
        const std::string header = sdbtest::ScriptedPeer::ReadHeader(fd);
        if (header.find("Range:") != std::string::npos) {
            sdbtest::ScriptedPeer::Send(fd, "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        sdbtest::ScriptedPeer::Send(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pkg_.size()) + "\r\n\r\n" +
                    pkg_.substr(0, 60000));
    });
    Start();
    ASSERT_EQ(Download("http://127.0.0.1:" + std::to_string(mirror.port())), 0) << Host().AllText();
    EXPECT_EQ(Local(), pkg_);
    EXPECT_EQ(MarvokGetDownloadSource(nullptr), static_cast<OST_UINT32>(OST_DOWNSRC_FALLBACK));
    bool resumed = false;
    for (const auto &r : origin_.Requests()) {
        resumed = resumed || r.range.rfind("bytes=", 0) == 0;
    }
    EXPECT_TRUE(resumed);
}

TEST_F(MirrorTest, MirrorOnlyKeepsTheFailure) {
    fixtures::Nginx mirror;
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    mirror.Put(kPath, dltest::Package(pkg_.size(), 99));
    Start();
    EXPECT_EQ(Download("http://127.0.0.1:" + std::to_string(mirror.port()), OST_MIRROR_ONLY),
              0x100010);
    EXPECT_EQ(OriginSends(), 0u);
    // The manager's own second download, also from the mirror.
    EXPECT_EQ(mirror.Requests().size(), 2u);
    EXPECT_FALSE(fs::exists(dir_ / "down" / "ips_1.2.zip"));
    EXPECT_EQ(MarvokGetDownloadSource(nullptr), static_cast<OST_UINT32>(OST_DOWNSRC_MIRROR));
}

TEST_F(MirrorTest, FtpPackageIgnoresAnHttpMirror) {
    // Nothing listens on the FTP port: the download fails, but at the
    // answer's server, with the mirror left alone.
    fixtures::Nginx mirror;
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    dltest::Channel c;
    c.protocol = "FTP";
    c.port = fixtures::FreePort();
    c.file = (dir_ / "IPS_1.2.zip").string();
    server_ = std::make_unique<fixtures::RefServer>("{" + dltest::UpdateMember(c) + "}");
    ASSERT_TRUE(server_->ok()) << server_->error();
    ASSERT_EQ(Open(server_->port()), 0) << Host().AllText();
    EXPECT_EQ(Download("http://127.0.0.1:" + std::to_string(mirror.port())) & 0xFFFF0000, 0x130000);
    EXPECT_TRUE(mirror.Requests().empty());
    EXPECT_EQ(MarvokGetDownloadSource(nullptr), static_cast<OST_UINT32>(OST_DOWNSRC_SERVER));
}

// An FTP mirror serves every package, with its own credentials; the answer's
// server (nothing listens there) is never asked.
TEST_F(MirrorTest, FtpMirrorServesFtpAndHttpPackages) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "vsftpd chroots its sessions: it needs root";
    }
    fixtures::FtpServer ftp("mirror-secret");
    ASSERT_TRUE(ftp.ok()) << ftp.error();
    ftp.Put(std::string("pub/") + kPath, pkg_);
    for (const char *protocol : {"FTP", "HTTP"}) {
        dltest::Channel c;
        c.protocol = protocol;
        c.port = fixtures::FreePort();
        c.file = (dir_ / "IPS_1.2.zip").string();
        server_ = std::make_unique<fixtures::RefServer>("{" + dltest::UpdateMember(c) + "}");
        ASSERT_TRUE(server_->ok()) << server_->error();
        MarvokCleanup(&m_h);
        ASSERT_EQ(Open(server_->port()), 0) << Host().AllText();
        fs::remove(dir_ / "down" / "ips_1.2.zip");
        ASSERT_EQ(Download("ftp://anonymous:mirror-secret@127.0.0.1:" + std::to_string(ftp.port()) +
                           "/pub"),
                  0)
            << protocol << "\n"
            << Host().AllText();
        EXPECT_EQ(Local(), pkg_) << protocol;
        EXPECT_EQ(MarvokGetDownloadSource(nullptr), static_cast<OST_UINT32>(OST_DOWNSRC_MIRROR));
    }
    size_t retrieved = 0;
    for (const std::string &line : ftp.Commands()) {
        retrieved += line == "RETR /pub/sdb/IPS_1.2.zip" ? 1 : 0;
    }
    EXPECT_EQ(retrieved, 2u);
}

// The texts the setting takes and the ones it refuses.
TEST_F(MirrorTest, MirrorUrls) {
    Start();
    const struct {
        const char *url;
        OST_INT32 result;
    } cases[] = {
        {"http://mirror.example", 0},
        {"HTTPS://mirror.example:8443/sdb/", 0},
        {"ftp://user:secret@10.0.0.5:2121/pub", 0},
        {"ftp://10.0.0.5", 0},
        {"", 0},
        {"mirror.example", 0x10021},
        {"gopher://mirror.example", 0x10021},
        {"http://", 0x10021},
        {"http://:80/", 0x10021},
        {"http://mirror.example:0", 0x10021},
        {"http://mirror.example:65536", 0x10021},
        {"http://mirror.example:80x", 0x10021},
        {"http://user@mirror.example", 0x10021},
        {"http://mirror.example/a b", 0x10021},
        {"http://mirror.example/a/../b", 0x10021},
        {"http://mirror.example/a?x=1", 0x10021},
        {"http://mirror.example/%2e%2e", 0x10021},
        {"http://mirror\r\n.example", 0x10021},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MarvokSetDownloadMirror(c.url, 0), c.result) << c.url;
    }
    const std::string longPrefix = "http://m.example/" + std::string(200, 'a');
    EXPECT_EQ(MarvokSetDownloadMirror(longPrefix.c_str(), 0), 0x10021);
}

}  // namespace
