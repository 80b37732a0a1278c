// The host's one-call entry points on the adapter's Linux callbacks: the
// key line from a block file under SEC_HOME, the reference server, nginx.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "download_test_util.h"
#include "fixtures.h"
#include "nginx_fixture.h"
#include "sdbadapter.h"
#include "tev_entry.h"

namespace fs = std::filesystem;

namespace {

using dltest::ReadFile;

// Runs the entry points as a host program would, on the adapter's own callbacks. SetUp gives the
// test a SEC_HOME with a key block file and an empty "down" directory. Start then brings up a
// reference server for one scenario and fills the server, product and request records that point
// the library at it. A test that needs other request values changes req_ after Start, because
// Start writes those fields again.
class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_TEVCBBPrintLevel = 0;  // quiet, and no log file
        ASSERT_TRUE(dltest::MakeSecHome(home_.path(), fixtures::KeyPath(0), fixtures::KeyPath(1),
                                        fixtures::KeyPath(2)));
        // Must be set before an entry point runs, as the key callback finds the block file through
        // SEC_HOME.
        setenv("SEC_HOME", home_.path().c_str(), 1);
        fs::create_directory(home_.File("down"));
    }
    void Start(const std::string &scenario) {
        // A second Start in the same test replaces the running server, and srv_ must then take the
        // new port. The old port is gone with the old server.
        server_ = std::make_unique<fixtures::RefServer>(scenario);
        ASSERT_TRUE(server_->ok()) << server_->error();
        std::snprintf(reinterpret_cast<char *>(srv_.szRemoteAddr), sizeof(srv_.szRemoteAddr),
                      "127.0.0.1");
        srv_.usRemotePort = server_->port();
        std::strcpy(prd_.szPrdName, "UTM");
        std::strcpy(prd_.szPrdVer, "V100");
        std::strcpy(prd_.szDevEsn, "ESN0001");
        std::snprintf(req_.szLocalPath, sizeof(req_.szLocalPath), "%s", home_.File("down").c_str());
        std::strcpy(req_.szSdbCtrlItem, "IPS");
        req_.ucDTPType = 2;
    }
    // Joins the request log into one string, so a test can search it with a single find and print
    // it whole on failure.
    std::string Requests() const {
        std::string all;
        for (const std::string &l : server_->LogLines()) {
            all += l + "\n";
        }
        return all;
    }
    fixtures::TempDir home_;
    std::unique_ptr<fixtures::RefServer> server_;
    OST_SERVER_PARAM_S srv_{};
    OST_PROXY_PARAM_S proxy_{};
    OST_PRODUCT_PARAM_S prd_{};
    OST_UPDATE_PARAM_S req_{};
};

// The first query offers 2.0, the second (on the second connection) 2.0.1.
TEST_F(EntryTest, GetVersionTwoStageForIps) {
    Start(R"({"updateSdbVerList": {"versions": ["2.0"]},
              "faults": [{"exchange": "updateSdbVerList", "connection": 2,
                          "text": "version=1.2&resCode=200&sdbVerList=2.0.1"}]})");
    char version[128];
    // The filler shows which bytes the call wrote: an 'x' that is still there afterwards was not
    // touched.
    std::memset(version, 'x', sizeof(version));
    ASSERT_EQ(libGetVersion(&srv_, &proxy_, &prd_, &req_, version), 0u);
    EXPECT_STREQ(version, "2.0.1");
    // The 128 bytes hold two results: the answer of the second query at offset 0 and the engine
    // version from the first query at offset 64.
    EXPECT_STREQ(version + 64, "2.0");
    // The second query names the engine found by the first.
    EXPECT_NE(Requests().find("engName=IPS&engVer=2.0&p2sType=1"), std::string::npos) << Requests();
    EXPECT_EQ(req_.ulP2sType, 0u);  // the host's record is untouched
}

// "AV" takes a single query, so only the first half of the version buffer is filled.
TEST_F(EntryTest, GetVersionSingleStageAndEmptyList) {
    Start(R"({"updateSdbVerList": {"versions": ["3.1"]}})");
    std::strcpy(req_.szSdbCtrlItem, "AV");
    char version[128];
    std::memset(version, 'x', sizeof(version));
    ASSERT_EQ(libGetVersion(&srv_, &proxy_, &prd_, &req_, version), 0u);
    EXPECT_STREQ(version, "3.1");
    EXPECT_EQ(version[64], 'x');

    // An empty list is a failed query (0x50008), so the first stage fails.
    Start(R"({"updateSdbVerList": {"versions": []}})");
    // Start has put szSdbCtrlItem back to "IPS", so this call takes the two-query route again, and
    // 3 reports that its first query failed.
    EXPECT_EQ(libGetVersion(&srv_, &proxy_, &prd_, &req_, version), 3u);
    // No proxy is expressed by a zeroed record, as in the calls above. A null pointer is refused
    // with 6.
    EXPECT_EQ(libGetVersion(&srv_, nullptr, &prd_, &req_, version), 6u);
}

TEST_F(EntryTest, UpdateDownloadsAndRenamesThePackage) {
    fixtures::Nginx nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    const std::string pkg(70000, 'p');
    // nginx serves these bytes while the reference server takes size and digest from the copy in
    // home_, so both must have the same content.
    nginx.Put("sdb/IPS_1.2.zip", pkg);
    { std::ofstream(home_.File("IPS_1.2.zip"), std::ios::binary) << pkg; }
    dltest::Channel c;
    c.port = nginx.port();
    c.file = home_.File("IPS_1.2.zip");
    Start("{" + dltest::UpdateMember(c) + "}");
    ASSERT_EQ(libUpdate(&srv_, &proxy_, &prd_, &req_), 0u);
    EXPECT_EQ(ReadFile(home_.File("down/IPS_1.2.zip")), pkg);
    EXPECT_FALSE(fs::exists(home_.File("down/ips_1.2.zip")));
    EXPECT_EQ(libUpdate(&srv_, nullptr, &prd_, &req_), 6u);
}

TEST_F(EntryTest, RenamingRule) {
    // Start is not called here, so the directory has to be set by hand.
    std::snprintf(req_.szLocalPath, sizeof(req_.szLocalPath), "%s", home_.File("down").c_str());
    for (const char *name : {"readme", "ips_1.2.zip"}) {
        std::ofstream(home_.File(std::string("down/") + name)) << "x";
    }
    char a[] = "readme";
    char b[] = "ips_1.2.zip";
    EXPECT_EQ(libDealProductNameKey(&req_, a), 0u);
    EXPECT_EQ(libDealProductNameKey(&req_, b), 0u);
    EXPECT_TRUE(fs::exists(home_.File("down/README")));
    EXPECT_TRUE(fs::exists(home_.File("down/IPS_1.2.zip")));
    EXPECT_EQ(libDealProductNameKey(&req_, nullptr), 0u);
}

// The adapter's log says which server refused, where, and why.
TEST_F(EntryTest, AFailedConnectIsLoggedWithItsTarget) {
    const uint16_t closed = fixtures::FreePort();
    dltest::Channel c;
    c.port = closed;
    c.file = home_.File("IPS_1.2.zip");
    { std::ofstream(home_.File("IPS_1.2.zip"), std::ios::binary) << "pkg"; }
    Start("{" + dltest::UpdateMember(c) + "}");
    g_TEVCBBPrintLevel = OST_PRINT_LOG;
    const std::string log = home_.File("stdout");
    // Empties the stdio buffer before descriptor 1 is redirected, or earlier test output would end
    // up in the captured log.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE *f = std::fopen(log.c_str(), "w");
    // Checked before dup2, so a failed open leaves stdout where it was.
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), STDOUT_FILENO);
    const OST_UINT32 result = libUpdate(&srv_, &proxy_, &prd_, &req_);
    // The log text may still sit in the stdio buffer. Without this flush it would go to the
    // restored stdout and the file would lack it.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(f);
    g_TEVCBBPrintLevel = 0;
    EXPECT_EQ(result, 25u);
    const std::string out = ReadFile(log);
    EXPECT_NE(out.find("[ERROR] [ADPT] cannot connect to the download server 127.0.0.1:" +
                       std::to_string(closed) + ": connection refused"),
              std::string::npos)
        << out;
}

}  // namespace
