// The download operations end to end: an updateSdb or downloadSdb
// transaction with the reference server, the package from nginx or vsftpd
// (or a scripted peer for a package that changes between downloads), the
// digest check with its second download, the report, and unpacking.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "../sdb_unzip/zip_builder.h"
#include "download_test_util.h"
#include "fixtures.h"
#include "ftp_fixture.h"
#include "nginx_fixture.h"
#include "proto_fixture.h"
#include "scripted_peer.h"
#include "tev_download.h"
#include "tev_unzip.h"

namespace fs = std::filesystem;
using sdbproto::WorkspaceTest;
using sdbtest::ScriptedPeer;

namespace {

using dltest::ReadFile;

// Runs each operation against a reference server that announces the package and a separate peer
// that delivers it. The base class supplies the workspace handle and the recording host; this
// class adds a scratch directory, the package and readers for the server's log.
class ManagerTest : public WorkspaceTest {
  protected:
    void SetUp() override {
        WorkspaceTest::SetUp();

        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/sdb_manager_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "down");
        // Progress entries already present are left out of CountStatus by remembering where this
        // test begins.
        progress_base_ = Host().Progress().size();
        // A real package: a ZIP of two signature files.
        ASSERT_TRUE(ziptest::WriteZip((dir_ / "IPS_1.2.zip").string(),
                                      {{"rules/ips.sdb", ziptest::Compressible(150000, 5), true},
                                       {"ips.ver", "1.2\n", false}}));
        // The peers send these bytes while the reference server is given the path of the same
        // file, so announcement and delivery agree unless a test changes one of them.
        pkg_ = ReadFile(dir_ / "IPS_1.2.zip");
    }
    void TearDown() override {
        WorkspaceTest::TearDown();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ec);
    }
    // The update server announcing the package on protocol/port, and a workspace on it.
    void Start(const std::string &protocol, uint16_t port, const std::string &extra = "",
               const std::string &user = "", const std::string &pass = "") {
        // The peer that delivers the package must exist before this runs, because its port goes
        // into the announcement. The extra text is raw JSON and brings its own leading comma.
        dltest::Channel c;
        c.protocol = protocol;
        c.port = port;
        c.user = user;
        c.password = pass;
        c.file = (dir_ / "IPS_1.2.zip").string();
        c.package_extra = extra;
        const std::string scenario = "{" + dltest::UpdateMember(c) + "}";
        server_ = std::make_unique<fixtures::RefServer>(scenario);
        ASSERT_TRUE(server_->ok()) << server_->error();
        ASSERT_EQ(Open(server_->port()), 0) << Host().AllText();
    }
    // Asks with version 1.0, below the 1.2 that is offered. The transfer type stays 2 even in the
    // FTP test, where the announced protocol decides how the package is fetched.
    OST_UPDATE_PARAM_S Param() {
        OST_UPDATE_PARAM_S p{};
        std::snprintf(p.szLocalPath, sizeof(p.szLocalPath), "%s", (dir_ / "down").c_str());
        std::strcpy(p.szSdbCtrlItem, "IPS");
        std::strcpy(p.szSdbVer, "1.0");
        p.ucDTPType = 2;
        return p;
    }
    // Joins the request types in log order with commas, so one string comparison checks both which
    // requests were made and their sequence. Lines without the marker are skipped.
    std::string Exchanges() const {
        std::string out;
        for (const std::string &line : server_->LogLines()) {
            const size_t at = line.find("\"reqType\":\"");
            if (at != std::string::npos) {
                // The marker is 11 characters long. With it at position 0 and updateSdb as the
                // value, the closing quote is at 20, and 20 - 11 gives the 9 characters to copy.
                out += (out.empty() ? "" : ",") +
                       line.substr(at + 11, line.find('"', at + 11) - at - 11);
            }
        }
        return out;
    }
    // Returns the first report in the log, or an empty string if none was sent, which
    // NoUpdateAndRefusedRequests relies on.
    std::string ReportLine() const {
        for (const std::string &line : server_->LogLines()) {
            if (line.find("\"reqType\":\"postReport\"") != std::string::npos) {
                return line;
            }
        }
        return "";
    }
    size_t CountStatus(OST_UINT32 status) {
        size_t n = 0;
        const auto &all = Host().Progress();
        for (size_t i = progress_base_; i < all.size(); ++i) {
            n += all[i].status == status ? 1 : 0;
        }
        return n;
    }

    fs::path dir_;
    std::string pkg_;
    size_t progress_base_ = 0;
    // Held by pointer because each test builds its own scenario, and one test replaces the server
    // in every pass of its loop.
    std::unique_ptr<fixtures::RefServer> server_;
};

TEST_F(ManagerTest, UpdateOverHttpThenUnpack) {
    fixtures::Nginx nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    nginx.Put("sdb/IPS_1.2.zip", pkg_);
    Start("HTTP", nginx.port());
    OST_UPDATE_PARAM_S param = Param();
    OST_UPDATE_FILE_S file{};
    ASSERT_EQ(MarvokUpdateSdb(m_h, &param, &file), 0) << Host().AllText();
    // The local name is the last part of the remote path in lower case, so the file on disk
    // differs in case from the one nginx serves.
    EXPECT_STREQ(file.szFileName, "ips_1.2.zip");
    EXPECT_STREQ(file.szSdbVer, "1.2");
    EXPECT_EQ(file.ulUpdateStatus, static_cast<OST_UINT32>(OST_FINISH));
    EXPECT_EQ(file.ulDownSize, pkg_.size());
    EXPECT_EQ(ReadFile(dir_ / "down" / "ips_1.2.zip"), pkg_);
    // The report does not reuse the session of the update request: that one is released first, and
    // a second security code is fetched for the report.
    EXPECT_EQ(Exchanges(),
              "getSecurityCode,updateSdb,relSesRsr,getSecurityCode,postReport,relSesRsr");
    EXPECT_NE(ReportLine().find("77"), std::string::npos) << ReportLine();
    EXPECT_TRUE(Host().HasLine("TEV_CBB FtpUpdateSdb Success......"));
    EXPECT_TRUE(Host().HasLine("[DEBUG] pstSdbUpdateParam:"));

    OST_UNZIP_FILE_S unzip{};
    std::snprintf(unzip.szLocalPath, sizeof(unzip.szLocalPath), "%s", (dir_ / "down").c_str());
    // The name produced by the update is the input for unpacking, which ties the two operations
    // together.
    std::strcpy(unzip.szFileIn, file.szFileName);
    ASSERT_EQ(MarvokUnzipFile(8, &unzip), 0) << Host().AllText();
    EXPECT_EQ(unzip.ulFileListLen, 2u);
    // The archive entry is rules/ips.sdb, but the list gives only its last part.
    EXPECT_STREQ(unzip.szFileListOut[0], "ips.sdb");
    EXPECT_EQ(ReadFile(dir_ / "down" / "ips.ver"), "1.2\n");
    EXPECT_TRUE(Host().HasLine("TEV_CBB Unzip File Success......"));
    EXPECT_EQ(MarvokUnzipFile(8, nullptr), 0x10001);
}

TEST_F(ManagerTest, DownloadOverFtp) {
    // Checked before the server fixture is built, so a run without root is skipped and not
    // reported as a failure.
    if (geteuid() != 0) {
        GTEST_SKIP() << "vsftpd chroots its sessions: it needs root";
    }
    fixtures::FtpServer ftp("ftp-secret");
    ASSERT_TRUE(ftp.ok()) << ftp.error();
    ftp.Put("sdb/IPS_1.2.zip", pkg_);
    Start("ftp", ftp.port(), "", "anonymous", "ftp-secret");
    OST_UPDATE_PARAM_S param = Param();
    OST_UPDATE_FILE_S file{};
    ASSERT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0) << Host().AllText();
    EXPECT_EQ(ReadFile(dir_ / "down" / "ips_1.2.zip"), pkg_);
    EXPECT_EQ(Exchanges(),
              "getSecurityCode,downloadSdb,relSesRsr,getSecurityCode,postReport,relSesRsr");
}

// The package is wrong on both downloads: 0x100010, no file left, status 14
// after each check, and the failure reported to the server.
TEST_F(ManagerTest, DigestWrongTwice) {
    fixtures::Nginx nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    nginx.Put("sdb/IPS_1.2.zip", pkg_);
    // The announced digest does not belong to the package, so an intact transfer still fails the
    // check each time.
    Start("HTTP", nginx.port(), R"(, "sign": "00112233445566778899AABBCCDDEEFF")");
    OST_UPDATE_PARAM_S param = Param();
    OST_UPDATE_FILE_S file{};
    EXPECT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0x100010);
    EXPECT_EQ(file.ulUpdateStatus, static_cast<OST_UINT32>(OST_CRLOCFILEFAL));
    EXPECT_FALSE(fs::exists(dir_ / "down" / "ips_1.2.zip"));
    EXPECT_EQ(CountStatus(OST_CRLOCFILEFAL), 2u);
    // Exactly two requests show that the retry happens once and is not repeated.
    EXPECT_EQ(nginx.Requests().size(), 2u);
    // The report carries the result in decimal: 0x100010 is 1048576 + 16 = 1048592.
    EXPECT_NE(ReportLine().find("1048592"), std::string::npos) << ReportLine();
}

// The first download delivers damaged bytes, the second the package.
TEST_F(ManagerTest, DigestWrongOnceThenRight) {
    // Each download makes its own connection, so index 0 is the first attempt and index 1 the
    // retry.
    ScriptedPeer peer([&](int fd, int index) {
        ScriptedPeer::ReadHeader(fd);
        std::string body = pkg_;
        if (index == 0) {
            // Flipping one bit keeps the length unchanged, so the size still matches and only the
            // digest can reveal the damage.
            body[body.size() / 2] ^= 0x01;
        }
        ScriptedPeer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body);
    });
    Start("HTTP", peer.port());
    OST_UPDATE_PARAM_S param = Param();
    OST_UPDATE_FILE_S file{};
    ASSERT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0) << Host().AllText();
    EXPECT_EQ(ReadFile(dir_ / "down" / "ips_1.2.zip"), pkg_);
    // One failed check is recorded in the progress, while the final status below is that of the
    // successful second attempt.
    EXPECT_EQ(CountStatus(OST_CRLOCFILEFAL), 1u);
    EXPECT_EQ(file.ulUpdateStatus, static_cast<OST_UINT32>(OST_FINISH));
    EXPECT_TRUE(Host().HasLine("RUV_DownloadManager: local_file error!."));
}

TEST_F(ManagerTest, UnknownProtocolMakesNoConnection) {
    // Nothing listens on this port, so the specific code expected below comes from refusing the
    // protocol and not from a failed transfer.
    const uint16_t unused = fixtures::FreePort();
    Start("SFTP", unused);
    OST_UPDATE_PARAM_S param = Param();
    OST_UPDATE_FILE_S file{};
    EXPECT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0x100001);
    EXPECT_EQ(file.ulUpdateStatus, static_cast<OST_UINT32>(OST_SERVERERR));
    // The server is told about the refusal too, again in decimal: 0x100001 is 1048577.
    EXPECT_NE(ReportLine().find(std::to_string(0x100001)), std::string::npos);
}

// The remote path names a directory or climbs out of the local one: no name.
TEST_F(ManagerTest, RemotePathWithoutAUsableFileName) {
    // JSON-escaped: sdb\.. and a\b/c.zip on the wire.
    for (const char *path : {"sdb/", "sdb\\\\..", "a\\\\b/c.zip"}) {
        SCOPED_TRACE(path);
        dltest::Channel c;
        c.port = 80;
        c.path = path;
        c.file = (dir_ / "IPS_1.2.zip").string();
        server_ = std::make_unique<fixtures::RefServer>("{" + dltest::UpdateMember(c) + "}");
        ASSERT_TRUE(server_->ok()) << server_->error();
        // Each pass has a new server on its own port, so the old workspace is released before Open
        // creates another in the same handle.
        MarvokCleanup(&m_h);
        ASSERT_EQ(Open(server_->port()), 0);
        OST_UPDATE_PARAM_S param = Param();
        OST_UPDATE_FILE_S file{};
        EXPECT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0x100002);
        EXPECT_EQ(file.ulUpdateStatus, static_cast<OST_UINT32>(OST_SERVERERR));
        // Holds in every pass because none of the refused names may leave a file, not even an
        // empty one.
        EXPECT_TRUE(fs::is_empty(dir_ / "down"));
    }
}

TEST_F(ManagerTest, NoUpdateAndRefusedRequests) {
    server_ = std::make_unique<fixtures::RefServer>(R"({"update": {"resCode": "420"}})");
    ASSERT_TRUE(server_->ok()) << server_->error();
    ASSERT_EQ(Open(server_->port()), 0);
    OST_UPDATE_PARAM_S param = Param();
    OST_UPDATE_FILE_S file{};
    // The server's own code is added to a base: 420 is 0x1A4, so the result is 0x601A4.
    EXPECT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0x60000 + 420);
    EXPECT_EQ(file.ulUpdateStatus, static_cast<OST_UINT32>(OST_NOUPDATE));
    ASSERT_FALSE(Host().Progress().empty());
    EXPECT_EQ(Host().Progress().back().status, static_cast<OST_UINT32>(OST_NOUPDATE));
    // Having no update is not a failed download, and no report is sent for it.
    EXPECT_EQ(ReportLine(), "");

    // A transaction that fails before any answer reports status 0, not the
    // 420 of the last one.
    server_->Stop();
    EXPECT_NE(MarvokUpdateSdb(m_h, &param, &file), 0);
    EXPECT_EQ(file.ulUpdateStatus, static_cast<OST_UINT32>(OST_FIRST_STATUS));

    // The server is stopped by now, so getting these exact codes shows that the arguments are
    // checked before any connection is tried.
    param.szSdbCtrlItem[0] = '\0';
    EXPECT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0x1000d);
    std::snprintf(param.szLocalPath, sizeof(param.szLocalPath), "%s/none", dir_.c_str());
    // The item is restored so that the missing directory is the only thing left to refuse.
    std::strcpy(param.szSdbCtrlItem, "IPS");
    EXPECT_EQ(MarvokDownloadSdb(m_h, &param, &file), 0x10020);

    // Earlier calls logged their parameters at debug level. Clearing the lines makes the next
    // check prove that a null parameter block is refused before it is printed.
    Host().ClearLines();
    EXPECT_EQ(MarvokUpdateSdb(m_h, nullptr, &file), 0x10001);
    EXPECT_FALSE(Host().HasLine("[DEBUG]"));
    EXPECT_TRUE(Host().HasLine("MarvokUpdateSdb: Invalid args."));
    // A zero handle has its own code, distinct from the 0x10001 of a null argument.
    EXPECT_EQ(MarvokDownloadSdb(0, &param, &file), 0x10002);
}

}  // namespace
