// The FTP download client against vsftpd on loopback, and against a
// scripted server for replies vsftpd does not give.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <sstream>

#include "fixtures.h"
#include "ftp_fixture.h"
#include "scripted_ftp.h"
#include "scripted_peer.h"
#include "download_test_fixture.h"
#include "sdb_test_host.h"
#include "tev_ftpc.h"

namespace fs = std::filesystem;
using sdbtest::ScriptedPeer;
using sdbtest::TestHost;

namespace {

// The seed is fixed, so a given size yields the same bytes in each run, and a shorter package is a
// prefix of a longer one.
std::string Package(size_t n) {
    return dltest::Package(n, 777);
}
using dltest::ReadFile;
using dltest::WriteFile;

// Drives RUV_FTPClientDownFile with records built from members. Download saves to pkg.zip in the
// test's own directory, so a test can put a partial or complete file there first, or call Download
// again to continue what the last call left. Results are read from file_, the local file, and the
// test host's log and progress reports.
class FtpcTest : public dltest::HostDirTest {
  protected:
    OST_INT32 Download(uint16_t port, const std::string &user, const std::string &pass,
                       const std::string &remote, uint32_t size) {
        // param_ holds raw pointers, so the strings are copied into members that outlive the call.
        server_ = "127.0.0.1";
        user_ = user;
        pass_ = pass;
        remote_ = remote;
        std::snprintf(local_, sizeof(local_), "%s/pkg.zip", dir_.c_str());
        // Clearing the record drops what an earlier call left in it, such as a proxy pointer.
        // Clearing file_ below likewise ensures that the status a test reads comes from this run.
        param_ = {};
        param_.pszServerAddr = server_.data();
        param_.usServerPort = port;
        param_.ucDTPType = 1;
        param_.pszUserName = user_.data();
        param_.pszUserPass = pass_.data();
        param_.ulRemoteFileSize = size;
        param_.pszRemoteFilePath = remote_.data();
        param_.pszLocalFileName = local_;
        file_ = {};
        return RUV_FTPClientDownFile(4, &param_, &file_);
    }
    // Counts the progress reports with this status, for states that file_ no longer shows once the
    // call has returned.
    size_t CountStatus(OST_UINT32 status) const {
        size_t n = 0;
        for (const auto &p : TestHost::Get().Progress()) {
            n += p.status == status ? 1 : 0;
        }
        return n;
    }

    std::string server_, user_, pass_, remote_;
    char local_[256] = {};
    OST_CMD_DOWN_PARAM_S param_{};
    OST_UPDATE_FILE_S file_{};
};

class FtpcVsftpdTest : public FtpcTest {
  protected:
    void SetUp() override {
        FtpcTest::SetUp();
        // Skipping in SetUp keeps the test body from running, so no test here has to check for
        // root itself.
        if (geteuid() != 0) {
            GTEST_SKIP() << "vsftpd chroots its sessions: it needs root";
        }
        ASSERT_TRUE(ftp_.ok()) << ftp_.error();
        pkg_ = Package(200000);
        ftp_.Put("sdb/IPS_1.2.zip", pkg_);
    }
    // Compares whole commands, so "REST 0" does not match "REST 2048". The list is copied first so
    // that both iterators belong to the same container.
    bool Sent(const std::string &command) const {
        const auto cmds = ftp_.Commands();
        return std::find(cmds.begin(), cmds.end(), command) != cmds.end();
    }
    // A greeting of two lines: the client must read it whole before USER.
    fixtures::FtpServer ftp_{"ftp-secret", {"Signature mirror", "Authorised use only"}};
    std::string pkg_;
};

TEST_F(FtpcVsftpdTest, FreshDownloadAfterAMultiLineGreeting) {
    ASSERT_EQ(Download(ftp_.port(), "anonymous", "ftp-secret", "sdb/IPS_1.2.zip", pkg_.size()), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), pkg_);
    EXPECT_STREQ(file_.szFileName, "pkg.zip");
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_FINISH));
    EXPECT_EQ(file_.ulDownSize, pkg_.size());
    const auto cmds = ftp_.Commands();
    // The expected start of the session, in order. The server may have logged more commands after
    // these.
    const std::vector<std::string> want = {
        "USER anonymous", "PASS <password>",     "CWD /", "TYPE I", "SIZE sdb/IPS_1.2.zip",
        "PASV",           "RETR sdb/IPS_1.2.zip"};
    // Fatal on purpose: the loop below indexes cmds by the positions of want.
    ASSERT_GE(cmds.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != "PASS <password>") {
            EXPECT_EQ(cmds[i], want[i]);
        }
    }
    // A download from the start sends no restart command at all, not even one for offset 0.
    EXPECT_FALSE(Sent("REST 0"));
    EXPECT_FALSE(TestHost::Get().HasLine("ftp-secret"));  // the password is never logged
    EXPECT_EQ(TestHost::Get().DirtyFrees(), 0u);          // nor left in a released record
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_FTPCVerifyPassword: PASS Command okay!."));
}

// The 2048 bytes on disk are a true prefix of the package, so the whole file matches only if the
// rest is appended at exactly that offset.
TEST_F(FtpcVsftpdTest, PartialFileResumesWithRest) {
    WriteFile(dir_ / "pkg.zip", pkg_.substr(0, 2048));
    ASSERT_EQ(Download(ftp_.port(), "anonymous", "ftp-secret", "sdb/IPS_1.2.zip", pkg_.size()), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), pkg_);
    EXPECT_TRUE(Sent("REST 2048"));
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_FTPCSetFilePos: Restarting at 2048. RETRIEVE.!"));
}

// The local size equals the size the caller passes in ulRemoteFileSize, so the call returns 0 with
// OST_ALREADYDONE and no command reaches the server.
TEST_F(FtpcVsftpdTest, CompleteLocalFileMakesNoConnection) {
    WriteFile(dir_ / "pkg.zip", pkg_);
    ASSERT_EQ(Download(ftp_.port(), "anonymous", "ftp-secret", "sdb/IPS_1.2.zip", pkg_.size()), 0);
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_ALREADYDONE));
    EXPECT_TRUE(ftp_.Commands().empty());
}

// A refusal is returned as the family bits with the FTP reply code in the low 16 bits: 530 is
// 0x212, which gives 0x150212, and 550 is 0x226, which gives 0x150226.
TEST_F(FtpcVsftpdTest, RefusedLoginAndMissingFile) {
    EXPECT_EQ(Download(ftp_.port(), "anonymous", "wrong", "sdb/IPS_1.2.zip", pkg_.size()),
              0x150000 | 530);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_FTPCVerifyPassword: PASS_CMD status is not 230"));
    // A refused login must not leave an empty pkg.zip behind.
    EXPECT_FALSE(fs::exists(local_));

    EXPECT_EQ(Download(ftp_.port(), "anonymous", "ftp-secret", "sdb/missing.zip", 10),
              0x150000 | 550);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_FTPCGetServerFileSize: SIZE_CMD status is not 213"));
}

// Control and data connections both through the real SOCKS5 proxy.
TEST_F(FtpcVsftpdTest, ThroughASocks5Proxy) {
    fixtures::Socks5Proxy socks("sockuser", "sockpass");
    ASSERT_TRUE(socks.ok()) << socks.error();
    // The record is filled by hand in this test because Download clears param_ and has no argument
    // for a proxy.
    OST_PROXY_S proxy{};
    proxy.type = 2;
    proxy.stProxyAddr.usPort = socks.port();
    std::strcpy(reinterpret_cast<char *>(proxy.stProxyAddr.szIpAdress), "127.0.0.1");
    std::strcpy(proxy.szProxyUser, "sockuser");
    std::strcpy(proxy.szProxyPwd, "sockpass");
    server_ = "127.0.0.1";
    user_ = "anonymous";
    pass_ = "ftp-secret";
    remote_ = "sdb/IPS_1.2.zip";
    std::snprintf(local_, sizeof(local_), "%s/pkg.zip", dir_.c_str());
    param_ = {};
    param_.pstProxy = &proxy;
    param_.pszServerAddr = server_.data();
    param_.usServerPort = ftp_.port();
    param_.ucDTPType = 1;
    param_.pszUserName = user_.data();
    param_.pszUserPass = pass_.data();
    param_.ulRemoteFileSize = static_cast<OST_UINT32>(pkg_.size());
    param_.pszRemoteFilePath = remote_.data();
    param_.pszLocalFileName = local_;
    ASSERT_EQ(RUV_FTPClientDownFile(4, &param_, &file_), 0) << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), pkg_);
}

// ---- a scripted server ----

using dltest::FtpScript;
using dltest::ScriptedFtp;

// Counts the commands that begin with prefix, so "RETR" matches whatever path follows. The lock is
// needed because the scripted server adds to the list while it serves.
size_t Count(FtpScript &s, const std::string &prefix) {
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<size_t>(
        std::count_if(s.commands.begin(), s.commands.end(),
                      [&](const std::string &c) { return c.rfind(prefix, 0) == 0; }));
}

// The PASV reply names 10.0.0.9 and ends in a full stop: the client parses it
// and still connects to the control connection's own server.
TEST_F(FtpcTest, PasvAddressIsIgnoredAndTrailingPeriodAccepted) {
    // The server records commands in this script and keeps using it, so the script is declared
    // first and outlives the server.
    FtpScript script;
    // Lines starting "220-" continue the greeting, and only "220 " with a space ends it.
    script.greeting = "220-first\r\n220-second\r\n220 third\r\n";
    script.user_reply = "230 no password needed\r\n";
    script.package = Package(30000);
    ScriptedFtp server(script);
    ASSERT_EQ(Download(server.port(), "u", "p", "pkg.zip", script.package.size()), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), script.package);
    EXPECT_EQ(Count(script, "PASS p"), 1u);  // sent even after a 230 to USER
}

TEST_F(FtpcTest, PasvReplyInAnotherWordingIsRefused) {
    FtpScript script;
    // The code 227 and the six numbers have the usual form, so it is the wording that makes the
    // client refuse the reply with 0x111003.
    script.pasv_format = "227 Entering passive mode (127,0,0,1,%d,%d).\r\n";
    script.package = Package(100);
    ScriptedFtp server(script);
    EXPECT_EQ(Download(server.port(), "u", "p", "pkg.zip", 100), 0x111003);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_FTPCSetPassiveMode: Ftp Get PASV Port Failed"));
}

// REST answered 502: the run ends with 0x135000 and the next one empties the
// file and fetches from 0 without REST.
TEST_F(FtpcTest, RefusedRestartStartsOverFromZero) {
    FtpScript script;
    script.rest_reply = "502 not implemented\r\n";
    script.package = Package(9000);
    ScriptedFtp server(script);
    // The filler differs from the package, so any old byte that survived the restart would show in
    // the comparison.
    WriteFile(dir_ / "pkg.zip", std::string(2048, 'j'));
    ASSERT_EQ(Download(server.port(), "u", "p", "pkg.zip", script.package.size()), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(ReadFile(local_), script.package);
    // One REST shows that the second run did not try to resume again, and one RETR shows that the
    // first run ended before asking for data.
    EXPECT_EQ(Count(script, "REST 2048"), 1u);
    EXPECT_EQ(Count(script, "RETR"), 1u);
}

// The data connection closes after 1000 of 5000 bytes each time: resumed with
// REST 1000, 2000, 3000; a fourth loss ends the download.
TEST_F(FtpcTest, LostDataConnectionsAreResumedUpToThreeTimes) {
    FtpScript script;
    script.package = Package(5000);
    script.data_limit = 1000;
    ScriptedFtp server(script);
    // The first transfer and three resumes bring 1000 bytes each, so 4000 of the 5000 bytes are on
    // disk when the call gives up. They are kept for a later call.
    EXPECT_EQ(Download(server.port(), "u", "p", "pkg.zip", 5000), 0x143000);
    EXPECT_EQ(ReadFile(local_), script.package.substr(0, 4000));
    EXPECT_EQ(Count(script, "REST 1000"), 1u);
    EXPECT_EQ(Count(script, "REST 3000"), 1u);
    EXPECT_EQ(CountStatus(OST_NEEDRESUME), 3u);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_FTPCDownload: resume 3 times start"));

    // The next call finishes what is left.
    script.data_limit = std::string::npos;
    ASSERT_EQ(Download(server.port(), "u", "p", "pkg.zip", 5000), 0);
    EXPECT_EQ(ReadFile(local_), script.package);
}

TEST_F(FtpcTest, PauseStopsBeforeTheNextBlock) {
    FtpScript script;
    script.package = Package(10000);
    ScriptedFtp server(script);
    // The answer is set before the download starts, so the client meets it at its first check.
    TestHost::Get().SetPauseAnswer(1);
    EXPECT_EQ(Download(server.port(), "u", "p", "pkg.zip", 10000), 0x111001);
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_PAUSE));
}

TEST_F(FtpcTest, ArgumentErrors) {
    EXPECT_EQ(RUV_FTPClientDownFile(4, &param_, nullptr), 0x110001);
    // A user name of 65 characters is refused with an argument code, not with the connect code
    // 0x131000 seen below.
    EXPECT_EQ(Download(21, std::string(65, 'u'), "p", "pkg.zip", 10), 0x110002);
    EXPECT_EQ(Download(0, "u", "p", "pkg.zip", 10), 0x110006);
    // FTP commands end at CR LF, so this path would send DELE as a command of its own. It is
    // refused as a bad argument.
    EXPECT_EQ(Download(21, "u", "p", "pkg.zip\r\nDELE x", 10), 0x110001);
    const uint16_t closed = fixtures::FreePort();
    EXPECT_EQ(Download(closed, "u", "p", "pkg.zip", 10), 0x131000);
    // The status is OST_TIMEOUT even though the port refuses the connection at once. The return
    // value is what names the connect failure.
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_TIMEOUT));
}

// A longer local file whose path leaves no room for a replacement name: the
// old file stays, nothing is transferred, status 14.
TEST_F(FtpcTest, NoRoomForAReplacementName) {
    // Pads the directory to 53 characters whatever the length of dir_. With a dir_ of 24, a slash
    // and 28 letters are added, and "/pkg.zip" brings the path to the 61 checked below.
    fs::path deep = dir_ / std::string(52 - dir_.string().size(), 'd');
    fs::create_directory(deep);
    FtpScript script;
    script.package = Package(100);
    ScriptedFtp server(script);
    server_ = "127.0.0.1";
    user_ = "u";
    pass_ = "p";
    remote_ = "pkg.zip";
    std::snprintf(local_, sizeof(local_), "%s/pkg.zip", deep.c_str());
    ASSERT_EQ(std::strlen(local_), 61u);
    // 500 bytes against a remote size of 100: the local file cannot be a partial download, so the
    // client needs a replacement name.
    WriteFile(local_, std::string(500, 'o'));
    param_ = {};
    param_.pszServerAddr = server_.data();
    param_.usServerPort = server.port();
    param_.pszUserName = user_.data();
    param_.pszUserPass = pass_.data();
    param_.ulRemoteFileSize = 100;
    param_.pszRemoteFilePath = remote_.data();
    param_.pszLocalFileName = local_;
    EXPECT_EQ(RUV_FTPClientDownFile(4, &param_, &file_), 0x120100);
    EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(OST_CRLOCFILEFAL));
    EXPECT_EQ(ReadFile(local_), std::string(500, 'o'));
    // The client gives up before it logs in, so the server sees no USER.
    EXPECT_EQ(Count(script, "USER"), 0u);
}

}  // namespace
