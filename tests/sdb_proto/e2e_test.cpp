/* Complete transactions against the reference server on loopback: every
 * query and report operation, the host's record and the request the server
 * logged, directly and through real proxies, and the failure table of the
 * transaction engine. No path may leave a socket open. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "proto_fixture.h"
#include "tev_montgomery.h"
#include "tev_process.h"

namespace {

using sdbproto::WorkspaceTest;

// Runs whole transactions between a workspace and a reference server started for the test. Start
// takes the count of open descriptors once both exist, and TearDown expects the same count. A test
// that does not use Start has to set m_fds itself, as ConnectionRefused does.
class E2eTest : public WorkspaceTest {
  protected:
    // The workspace is closed before the count is taken, while the server, being a member, is
    // still there and weighs equally on both sides of the comparison.
    void TearDown() override {
        WorkspaceTest::TearDown();
        /* Every transaction closed its connection, on every path. */
        EXPECT_EQ(fixtures::OpenDescriptorCount(), m_fds);
    }
    /* Starts the server with a scenario and opens a workspace on it. */
    void Start(const std::string &scenario, OST_PROXY_PARAM_S *proxy = nullptr) {
        // The server must be running before the workspace is opened, since its port is known only
        // then. The scenario is JSON; an empty object leaves the server's defaults in place.
        m_server = std::make_unique<fixtures::RefServer>(scenario);
        ASSERT_TRUE(m_server->ok()) << m_server->error();
        ASSERT_EQ(Open(m_server->port(), proxy), 0) << Host().AllText();
        m_fds = fixtures::OpenDescriptorCount();
    }
    std::vector<std::string> Log() { return m_server->LogLines(); }
    /* The request types the server saw, in order. */
    std::string Exchanges() {
        // The search text is 11 characters long, so at + 11 is the first character of the value,
        // which runs to the next quote. A line without a request type shows up as a question mark
        // instead of being dropped.
        std::string out;
        for (const std::string &line : Log()) {
            size_t at = line.find("\"reqType\":\"");
            out +=
                (out.empty() ? "" : ",") +
                (at == std::string::npos ? std::string("?")
                                         : line.substr(at + 11, line.find('"', at + 11) - at - 11));
        }
        return out;
    }
    bool Logged(size_t line, const std::string &text) {
        std::vector<std::string> log = Log();
        return line < log.size() && log[line].find(text) != std::string::npos;
    }
    // Fields not set here stay zero, which is why engName and engVer are empty in the expected
    // commands. The names must be short enough for the fixed arrays, as strcpy does not check.
    OST_UPDATE_PARAM_S Param(const char *item = "IPS", const char *ver = "1.0") {
        OST_UPDATE_PARAM_S p{};
        std::strcpy(p.szSdbCtrlItem, item);
        std::strcpy(p.szSdbVer, ver);
        p.ucDTPType = 2;
        return p;
    }
    std::unique_ptr<fixtures::RefServer> m_server;
    int m_fds = 0;
};

// The model of a good transaction: the security code is fetched, the business request goes out on
// channel 3, and the session is released on channel 2. The version given by Param is not part of
// this command, while SdbUpdateInfo does send it.
TEST_F(E2eTest, CheckVersion) {
    Start(R"({"checkVersion": {"maSdbVer": "2.1.0", "miSdbVer": "2.1.7"}})");
    OST_UPDATE_PARAM_S p = Param();
    OST_CHKVER_RESULT_S r{};
    ASSERT_EQ(MarvokCheckVersion(m_h, &p, &r), 0) << Host().AllText();
    EXPECT_STREQ(r.szMaSdbVer, "2.1.0");
    EXPECT_STREQ(r.szMiSdbVer, "2.1.7");
    EXPECT_EQ(Exchanges(), "getSecurityCode,checkVersion,relSesRsr");
    EXPECT_TRUE(Logged(0, "\"requestLine\":\"POST /sec/deviceOnlineUpdate.do?type=2 HTTP/1.1\""));
    EXPECT_TRUE(Logged(0, "\"prdName\":\"UTM\",\"prdVer\":\"V100\""));
    EXPECT_TRUE(Logged(1, "\"cmdParam\":\"sdbName=IPS&engName=&engVer=&p2sType=0\""));
    EXPECT_TRUE(Logged(1, "\"devEsn\":\"ESN0001\""));
    EXPECT_TRUE(Logged(1, "\"channel\":3"));
    EXPECT_TRUE(Logged(2, "\"channel\":2"));
    EXPECT_TRUE(Host().HasLine("[INFO ] TEV_CBB CheckVersion Success......\n", OST_PRINT_LOG));
    EXPECT_TRUE(Host().HasLine("RUV_RequestShutdownTcpChannel: socket close OK."));
    /* The session identifier of the log is the one the business line carried. */
    std::string session(reinterpret_cast<char *>(Ws()->pstLibApply->ucSessionId));
    // The identifier is still in the workspace after the release, so it can be compared with the
    // one the server saw on the business request.
    EXPECT_EQ(session.size(), 32u);
    EXPECT_TRUE(Logged(1, "\"lineSession\":\"" + session + "\""));
}

/* What the public-key operations derive from the server's modulus is kept
 * across the transaction's operations and wiped when the last workspace closes. */
TEST_F(E2eTest, LastCleanupWipesWhatRsaKeeps) {
    Start(R"({"checkVersion": {"maSdbVer": "2.1.0", "miSdbVer": "2.1.7"}})");
    OST_UPDATE_PARAM_S p = Param();
    OST_CHKVER_RESULT_S r{};
    ASSERT_EQ(MarvokCheckVersion(m_h, &p, &r), 0) << Host().AllText();
    EXPECT_EQ(g_stRsaMontCache.ulLimbs, 32u);
    MarvokCleanup(&m_h);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&g_stRsaMontCache);
    EXPECT_EQ(std::count(bytes, bytes + sizeof(g_stRsaMontCache), 0), sizeof(g_stRsaMontCache));
}

// An empty current version is accepted, as the command for this query does not carry one.
TEST_F(E2eTest, VersionList) {
    Start(R"({"updateSdbVerList": {"versions": ["1.0", "1.1", "2.0"]}})");
    OST_UPDATE_PARAM_S p = Param("AV", "");
    OST_UPDATE_VERLIST_S r{};
    ASSERT_EQ(MarvokGetSdbVerList(m_h, &p, &r), 0) << Host().AllText();
    EXPECT_EQ(r.nVerListNum, 3);
    EXPECT_STREQ(r.szSdbVerList[2], "2.0");
    EXPECT_TRUE(Logged(1, "\"cmdParam\":\"sdbName=AV&engName=&engVer=&p2sType=0\""));
}

TEST_F(E2eTest, VersionListOfMoreThanTwentyIsRefused) {
    std::string versions;
    // Builds the quoted entries 0 to 20, that is 21 of them, one more than the record holds.
    for (int i = 0; i < 21; ++i) {
        versions += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    }
    Start(R"({"updateSdbVerList": {"versions": [)" + versions + "]}}");
    OST_UPDATE_PARAM_S p = Param();
    OST_UPDATE_VERLIST_S r{};
    // A value that no answer could produce, so that a write by the failed call would be noticed.
    r.nVerListNum = -5;
    EXPECT_EQ(MarvokGetSdbVerList(m_h, &p, &r), 0x50012);
    EXPECT_EQ(r.nVerListNum, -5); /* the host's record stays untouched */
    EXPECT_EQ(Exchanges(), "getSecurityCode,updateSdbVerList,relSesRsr");
}

// The request type on the wire is downloadSdb. The password contains an ampersand, a special
// character in XML, and must reach the host unchanged. The protocol name ftp arrives as the number
// 1.
TEST_F(E2eTest, SdbUpdateInfo) {
    Start(R"({"update": {"sdbActIndex": 17, "channels": [{"url": "dl.example", "protocol": "ftp",
             "port": 2121, "userName": "dl", "password": "pw&1", "pathIndex": "idx",
             "packages": [{"container": "majorPackage", "version": "1.2", "path": "sdb/IPS.zip",
             "size": 10, "sign": "0123456789ABCDEF0123456789ABCDEF"}]}]}})");
    OST_UPDATE_PARAM_S p = Param();
    OST_UPDATE_ADDR_S r{};
    ASSERT_EQ(MarvokGetSdbUpdateInfo(m_h, &p, &r), 0) << Host().AllText();
    EXPECT_EQ(r.ulSdbActIndex, 17u);
    EXPECT_STREQ(r.szServerAddr, "dl.example");
    EXPECT_EQ(r.usServerPort, 2121);
    EXPECT_STREQ(r.szUserName, "dl");
    EXPECT_STREQ(r.szPassword, "pw&1");
    EXPECT_STREQ(r.szPathIndex, "idx");
    EXPECT_EQ(r.ucProtocolType, 1);
    EXPECT_TRUE(
        Logged(1, "\"cmdParam\":\"sdbName=IPS&sdbVer=1.0&engName=&engVer=&p2sType=0&dtpType=2\""));
    EXPECT_TRUE(Logged(1, "\"reqType\":\"downloadSdb\""));
    // The password must stay out of the log on success too, not just when an answer fails to
    // parse.
    EXPECT_EQ(Host().AllText().find("pw&1"), std::string::npos);
}

// Status 420 is 0x1A4 and is returned as 0x601A4, so the host can recover the server's status from
// the low 16 bits.
TEST_F(E2eTest, UpdateAnswerWithNoUpdate) {
    Start(R"({"update": {"resCode": 420}})");
    OST_UPDATE_PARAM_S p = Param();
    OST_UPDATE_ADDR_S r{};
    EXPECT_EQ(MarvokGetSdbUpdateInfo(m_h, &p, &r), 0x601A4);
    EXPECT_EQ(RUV_GetAuthenticateStatus(m_h), 3u);
}

// The URL query maps servers by position: the first becomes the collect address, the second the
// coordinator. The general query returns the list itself, where the entry with an empty address
// keeps its place, so the backup server is found at index 3 and not 2.
TEST_F(E2eTest, UrlServersAndServerList) {
    Start(R"({"getServer": {"servers": [{"address": "10.1.1.1", "port": 8080},
             {"address": "coord.example", "port": 9090}, {"address": ""},
             {"element": "ServerBackup", "address": "b.example", "port": 21}]}})");
    OST_URL_QUERY_S u{};
    std::string item = "IPS";
    ASSERT_EQ(MarvokGetURLServers(m_h, item.data(), &u), 0) << Host().AllText();
    EXPECT_STREQ(u.szCollectAddr, "10.1.1.1");
    EXPECT_EQ(u.usCollectPort, 8080);
    EXPECT_STREQ(u.szCoordinatorAddr, "coord.example");
    EXPECT_EQ(u.usCoordinatorPort, 9090);
    EXPECT_TRUE(Logged(1, "\"cmdParam\":\"sdbName=IPS&serverClass=URL\""));

    OST_SERVER_INFO_S list{};
    std::string cls = "CDN", sub = "EU";
    ASSERT_EQ(MarvokGetServers(m_h, item.data(), cls.data(), sub.data(), &list), 0);
    EXPECT_STREQ(list.astServer[0].acServerAddr, "10.1.1.1");
    EXPECT_STREQ(list.astServer[2].acServerAddr, ""); /* positions are kept */
    EXPECT_STREQ(list.astServer[3].acServerAddr, "b.example");
    EXPECT_EQ(list.astServer[3].usServerPort, 21);
    EXPECT_TRUE(Logged(4, "\"cmdParam\":\"sdbName=IPS&serverClass=CDN&subClass=EU\""));
    // The subclass is a required argument here; a null pointer is refused.
    EXPECT_EQ(MarvokGetServers(m_h, item.data(), cls.data(), nullptr, &list), 0x10001);
}

// The address of 128 characters arrives in a valid answer but does not fit the host's record. The
// call fails and leaves the field empty rather than handing over a shortened address.
TEST_F(E2eTest, ServerAddressTooLongForTheHost) {
    Start(R"({"getServer": {"servers": [{"address": ")" + std::string(128, 'a') +
          R"(", "port": 1}]}})");
    OST_URL_QUERY_S u{};
    std::string item = "IPS";
    EXPECT_EQ(MarvokGetURLServers(m_h, item.data(), &u), 0x50013);
    EXPECT_STREQ(u.szCollectAddr, "");
}

// Three kinds of report, told apart by rptType 0, 1 and 2, each in a transaction of its own.
TEST_F(E2eTest, Reports) {
    Start("{}");
    // The numbers are sent in decimal: 0x100010 is 1048576 + 16 and appears as 1048592. The last
    // value is 0, yet the request carries timespan=1.
    OST_UPDATE_STATUS_S st{17, 0x100010, 1048576, 0};
    ASSERT_EQ(MarvokPostUpdateStatus(m_h, &st), 0) << Host().AllText();
    EXPECT_TRUE(Logged(1,
                       "\"cmdParam\":\"rptType=0&sdbActIndex=17&updateResult=1048592&"
                       "packageSize=1048576&timespan=1\""));
    OST_ISSUE_PARAM_S issue{};
    std::strcpy(issue.szIssueTitle, "Crash");
    // The ampersand separates parameters in the command, so inside a value it has to be sent as
    // %26.
    std::strcpy(issue.szIssueContent, "a&b");
    ASSERT_EQ(MarvokPostIssue(m_h, &issue), 0);
    EXPECT_TRUE(Logged(4, "\"cmdParam\":\"rptType=1&issue.title=Crash&issue.content=a%26b\""));
    OST_STATION_PARAM_S station{};
    std::strcpy(station.szCountry, "DE");
    std::strcpy(station.szCity, "Bonn");
    ASSERT_EQ(MarvokPostDevStation(m_h, &station), 0);
    EXPECT_TRUE(Logged(7, "\"cmdParam\":\"rptType=2&country=DE&city=Bonn\""));
    EXPECT_EQ(Exchanges(),
              "getSecurityCode,postReport,relSesRsr,getSecurityCode,postReport,"
              "relSesRsr,getSecurityCode,postReport,relSesRsr");

    /* Rejected before anything is sent. */
    std::strcpy(issue.szIssueContent, "see http://x");
    EXPECT_EQ(MarvokPostIssue(m_h, &issue), 0x10013);
    EXPECT_EQ(MarvokPostUpdateStatus(m_h, nullptr), 0x10001);
    EXPECT_TRUE(Host().HasLine("MarvokPostUpdateStatus: Invalid UpdateStatus args."));
    EXPECT_EQ(MarvokPostDevStation(0, &station), 0x10002);
    // Three transactions of three requests make nine lines. The refused calls have added none.
    EXPECT_EQ(Log().size(), 9u);
}

/* ---- the failure table ---- */

struct FaultCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *scenario;
    OST_INT32 result;
    // The requests the server should have logged, joined by commas. It shows whether the session
    // was still released after the failure.
    const char *exchanges;
};

class FaultTest : public E2eTest, public ::testing::WithParamInterface<FaultCase> {};

// Whatever the fault, the socket field of the workspace must be back at 0, and TearDown checks
// that the descriptor is really gone.
TEST_P(FaultTest, CheckVersionUnderFault) {
    const FaultCase &c = GetParam();
    Start(c.scenario);
    OST_UPDATE_PARAM_S p = Param();
    OST_CHKVER_RESULT_S r{};
    EXPECT_EQ(MarvokCheckVersion(m_h, &p, &r), c.result) << Host().AllText();
    EXPECT_EQ(Exchanges(), c.exchanges);
    EXPECT_EQ(Ws()->pstLibApply->ulSocket, 0u);
    /* The session key never reaches the log. */
    EXPECT_EQ(Host().AllText().find(sdbtest::Hex(Ws()->pstLibApply->ucSecurityCode, 16)),
              std::string::npos);
}

// An HTTP status is added to 0x70000: 404 is 0x194 and gives 0x70194. A failure while fetching the
// security code ends the transaction without a release. After a refused business answer the
// release is still sent, but not after 0x33000, when the connection has broken off. A failing
// release does not change a good result. A length of 7167 is accepted and 7168 refused.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultTest,
    ::testing::Values(
        FaultCase{"Http404OnGetSecurityCode",
                  R"({"faults": [{"exchange": "getSecurityCode", "httpStatus": 404}]})", 0x70194,
                  "getSecurityCode"},
        FaultCase{"Status206", R"({"faults": [{"exchange": "checkVersion", "httpStatus": 206}]})",
                  0x700ce, "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{"Body7167Accepted",
                  R"({"faults": [{"exchange": "checkVersion", "padBodyTo": 7167}]})", 0,
                  "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{"ContentLength7168Refused",
                  R"({"faults": [{"exchange": "checkVersion", "contentLength": 7168}]})", 0x7025b,
                  "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{"ReleaseFailsAfterAGoodAnswer",
                  R"({"faults": [{"exchange": "relSesRsr", "closeEarly": true}]})", 0,
                  "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{"SecurityCodeMismatch",
                  R"({"faults": [{"exchange": "getSecurityCode", "wrongSecurityCode": true}]})",
                  0x50005, "getSecurityCode"},
        FaultCase{"ExceptionNotice",
                  R"({"faults": [{"exchange": "checkVersion", "exception": 401}]})", 0x60191,
                  "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{
            "ExceptionNoticeOnChannel0",
            R"({"securityChannel": 0, "faults": [{"exchange": "checkVersion", "exception": 200}]})",
            0x600C8, "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{"ServerClosesAfterTheFirstAnswer",
                  R"({"faults": [{"exchange": "business", "closeEarly": true}]})", 0x33000,
                  "getSecurityCode,checkVersion"},
        FaultCase{"ProtocolVersionMismatch",
                  R"({"faults": [{"exchange": "checkVersion", "version": "1.20"}]})", 0x5000E,
                  "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{"ServerResultCode", R"({"checkVersion": {"resCode": 70000}})", 0x61170,
                  "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{"CorruptCrc", R"({"faults": [{"exchange": "checkVersion", "corruptCrc": true}]})",
                  0x50010, "getSecurityCode,checkVersion,relSesRsr"},
        FaultCase{
            "SessionIdentifierTooLong",
            R"({"faults": [{"exchange": "getSecurityCode", "jsessionid": "0123456789012345678901234567890123"}]})",
            0x50004, "getSecurityCode"},
        FaultCase{"TruncatedAnswer",
                  R"({"faults": [{"exchange": "checkVersion", "sendBytes": 30}]})", 0x33000,
                  "getSecurityCode,checkVersion"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

// Opening a workspace makes no connection, so it succeeds even for a port where nobody listens;
// the refusal appears with the first transaction.
TEST_F(E2eTest, ConnectionRefused) {
    const uint16_t port = fixtures::FreePort();
    ASSERT_EQ(Open(port), 0);
    m_fds = fixtures::OpenDescriptorCount();
    OST_UPDATE_PARAM_S p = Param();
    OST_CHKVER_RESULT_S r{};
    EXPECT_EQ(MarvokCheckVersion(m_h, &p, &r), 0x31000);
    EXPECT_TRUE(Host().HasLine("Connect the http server(127.0.0.1: " + std::to_string(port)));
}

/* ---- through real proxies ---- */

OST_PROXY_PARAM_S ProxyParam(OST_INT8 type, uint16_t port, const char *user, const char *pass) {
    // The proxies of these tests run on loopback, so the address is fixed here. Type 1 selects
    // HTTP CONNECT and type 2 SOCKS5.
    return sdbproto::ProxyParam(type, "127.0.0.1", port, user, pass);
}

TEST_F(E2eTest, ThroughHttpConnectProxy) {
    // The proxy is started before the workspace is opened, because its port goes into the
    // parameters that Start passes on.
    fixtures::HttpProxy proxy("agent", "0pen-Sesame");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    OST_PROXY_PARAM_S pp = ProxyParam(1, proxy.port(), "agent", "0pen-Sesame");
    Start(R"({"checkVersion": {"maSdbVer": "7.0"}})", &pp);
    OST_UPDATE_PARAM_S p = Param();
    OST_CHKVER_RESULT_S r{};
    ASSERT_EQ(MarvokCheckVersion(m_h, &p, &r), 0) << Host().AllText();
    EXPECT_STREQ(r.szMaSdbVer, "7.0");
    EXPECT_EQ(Exchanges(), "getSecurityCode,checkVersion,relSesRsr");
    EXPECT_TRUE(Host().HasLine("The proxy address(127.0.0.1: " + std::to_string(proxy.port())));
    EXPECT_EQ(Host().AllText().find("0pen-Sesame"), std::string::npos);
}

// The handshake fails before a tunnel exists, so the call returns 0x31800 and the server's log
// stays empty.
TEST_F(E2eTest, HttpConnectProxyWithWrongCredentials) {
    fixtures::HttpProxy proxy("agent", "right");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    OST_PROXY_PARAM_S pp = ProxyParam(1, proxy.port(), "agent", "wrong");
    Start("{}", &pp);
    OST_UPDATE_PARAM_S p = Param();
    OST_CHKVER_RESULT_S r{};
    EXPECT_EQ(MarvokCheckVersion(m_h, &p, &r), 0x31800);
    /* tinyproxy refuses with 401 rather than 407. */
    EXPECT_TRUE(
        Host().HasLine("RUV_SelectMethod: Recieve auth_response failed <version: 0, status: 40"))
        << Host().AllText();
    EXPECT_EQ(Log().size(), 0u);
}

TEST_F(E2eTest, ThroughSocks5Proxy) {
    fixtures::Socks5Proxy proxy("sox", "p4ss");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    OST_PROXY_PARAM_S pp = ProxyParam(2, proxy.port(), "sox", "p4ss");
    Start(R"({"updateSdbVerList": {"versions": ["9.9"]}})", &pp);
    OST_UPDATE_PARAM_S p = Param();
    OST_UPDATE_VERLIST_S r{};
    ASSERT_EQ(MarvokGetSdbVerList(m_h, &p, &r), 0) << Host().AllText();
    EXPECT_EQ(r.nVerListNum, 1);
    EXPECT_STREQ(r.szSdbVerList[0], "9.9");
    OST_ISSUE_PARAM_S issue{};
    std::strcpy(issue.szIssueTitle, "via socks");
    std::strcpy(issue.szIssueContent, "ok");
    ASSERT_EQ(MarvokPostIssue(m_h, &issue), 0);
    // Two transactions of three requests, all carried through the proxy.
    EXPECT_EQ(Log().size(), 6u);
}

// Here the log names the credentials step of the handshake. The result is the same 0x31800 as for
// the HTTP proxy, so the host can tell the two apart only by the log.
TEST_F(E2eTest, Socks5ProxyWithWrongCredentials) {
    fixtures::Socks5Proxy proxy("sox", "p4ss");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    OST_PROXY_PARAM_S pp = ProxyParam(2, proxy.port(), "sox", "nope");
    Start("{}", &pp);
    OST_UPDATE_PARAM_S p = Param();
    OST_CHKVER_RESULT_S r{};
    EXPECT_EQ(MarvokCheckVersion(m_h, &p, &r), 0x31800);
    EXPECT_TRUE(Host().HasLine("RUV_AuthNegotiation")) << Host().AllText();
    EXPECT_EQ(Log().size(), 0u);
}

}  // namespace
