// The reference update server, driven by an independent wire client.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "wire_client.h"

namespace {

using nlohmann::json;

// Starts a server process from a JSON scenario, talks to it over a real socket, and compares what
// the client decrypts with what the server logs. A transaction runs in a fixed order: Open,
// SecurityCode, which gives the client its session id and key, then Business, then Release. The
// fixture owns the two RSA keys that its clients borrow, and two parameterised suites reuse it to
// run tables of answers and of faults. The remaining tests cover sessions, concurrency, malformed
// input, descriptor use and the command line.
class RefServerTest : public ::testing::Test {
  protected:
    RefServerTest() : key0_(fixtures::KeyPath(0)), key2_(fixtures::KeyPath(2)) {}

    // The keys are checked here and not in the constructor because ASSERT macros need a function
    // returning void. A fatal failure in SetUp also makes gtest skip the test body, so no test
    // runs with an unusable key.
    void SetUp() override {
        ASSERT_TRUE(key0_.valid());
        ASSERT_TRUE(key2_.valid());
    }

    // Each log line is a JSON document of its own, one per exchange. json::parse throws on a
    // malformed line, so a broken log fails the test instead of yielding fewer entries.
    std::vector<json> Log(const fixtures::RefServer &server) {
        std::vector<json> out;
        for (const std::string &line : server.LogLines())
            out.push_back(json::parse(line));
        return out;
    }

    // The client gets pointers to the fixture's keys, so it must not outlive the fixture. Key 2
    // goes first and key 0 second; both have the same type, so swapping them would still compile.
    wire::Client NewClient() { return wire::Client(&key2_, &key0_); }

    wire::PublicKey key0_, key2_;
};

TEST_F(RefServerTest, CheckVersionTransactionIsAnsweredAndLogged) {
    fixtures::RefServer server(R"({"checkVersion": {"maSdbVer": "2.1.0", "miSdbVer": "2.1.7"}})");
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));

    ASSERT_TRUE(client.SecurityCode()) << client.error();
    // With no securityChannel in the scenario, the security answer comes on channel 2.
    EXPECT_EQ(client.last().channel, 2);
    EXPECT_EQ(wire::FormValue(client.text(), "version"), "1.2");
    EXPECT_EQ(wire::FormValue(client.text(), "resCode"), "200");
    // The code is chosen on the client side and sent encrypted, so an equal echo shows that the
    // server really decrypted the request.
    EXPECT_EQ(wire::FormValue(client.text(), "securityCode"), client.security_code());
    ASSERT_EQ(client.session().size(), 32u);

    ASSERT_TRUE(client.Business("checkVersion", "sdbName=IPS&engName=&engVer=&p2sType=0"))
        << client.error();
    EXPECT_EQ(client.last().channel, 3);
    // Comparing the whole string pins the field order and rules out extra fields, which the
    // FormValue checks above would not notice.
    EXPECT_EQ(client.text(), "version=1.2&resCode=200&maSdbVer=2.1.0&miSdbVer=2.1.7");

    ASSERT_TRUE(client.Release()) << client.error();
    EXPECT_EQ(client.text(), "version=1.2&resCode=200");

    std::vector<json> log = Log(server);
    // Three exchanges give three log lines. This must be an ASSERT, since the indexes below would
    // otherwise run past the end of the vector.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["reqType"], "getSecurityCode");
    EXPECT_EQ(log[0]["channel"], 2);
    EXPECT_EQ(log[0]["requestLine"], "POST /sec/deviceOnlineUpdate.do?type=2 HTTP/1.1");
    EXPECT_EQ(log[0]["fields"]["prdName"], "UTM");
    EXPECT_EQ(log[0]["fields"]["devIndex"], "7");
    // The field stays in the log with its value replaced, so a reader can see that it was sent but
    // not what it held.
    EXPECT_EQ(log[0]["fields"]["securityCode"], "********");
    EXPECT_EQ(log[0]["session"], client.session());
    // Headers are logged in the order sent, as the raw name, colon and value with no space added.
    // Reordering the client's headers would break these indexes.
    EXPECT_EQ(log[0]["headers"][0], "Host:127.0.0.1");
    EXPECT_EQ(log[0]["headers"][4], "Content-Length:256");

    EXPECT_EQ(log[1]["reqType"], "checkVersion");
    EXPECT_EQ(log[1]["channel"], 3);
    // The session id travels twice, in the request line and inside the encrypted text. The log
    // keeps the two apart, and both must match.
    EXPECT_EQ(log[1]["lineSession"], client.session());
    EXPECT_EQ(log[1]["fields"]["jsessionid"], client.session());
    EXPECT_EQ(log[1]["fields"]["devEsn"], "ESN0001");
    EXPECT_EQ(log[1]["cmdParam"], "sdbName=IPS&engName=&engVer=&p2sType=0");
    EXPECT_EQ(log[1]["answer"]["resCode"], "200");

    EXPECT_EQ(log[2]["reqType"], "relSesRsr");
    EXPECT_EQ(log[2]["requestLine"], "POST /sec/deviceOnlineUpdate.do;jsessionid=" +
                                         client.session() + "?type=2 HTTP/1.1");
    for (const json &line : log) {
        // The same connection number on each line shows that the whole transaction ran over one
        // connection.
        EXPECT_EQ(line["conn"], 1);
        EXPECT_EQ(line["answer"]["status"], 200);
    }

    // The session key never reaches the log in any form.
    std::ifstream in(server.log_path());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find(client.security_code()), std::string::npos);
    EXPECT_EQ(server.Stop(), 0) << server.output();
}

// One row of the answer table. The scenario configures the server, the request fields drive the
// client, and the expected parts are looked up in the decrypted text.
struct BusinessCase {
    const char *name;
    const char *req_type;
    // Sent as it stands and expected unchanged in the log's cmdParam. A password field such as pwd
    // would be logged masked, so it cannot be used in a row here.
    const char *cmd_param;
    const char *scenario;
    std::vector<std::string> expected;  // substrings of the decrypted answer
};

// gtest finds this overload through the argument's namespace and prints the case name in failure
// output; without it the struct would appear as raw bytes.
void PrintTo(const BusinessCase &c, std::ostream *os) {
    *os << c.name;
}

class BusinessAnswers : public RefServerTest, public ::testing::WithParamInterface<BusinessCase> {};

// Runs a full transaction for each row. Release is included so that the log has the same three
// entries each time, with the business exchange at index 1.
TEST_P(BusinessAnswers, CarryTheScenario) {
    const BusinessCase &c = GetParam();
    fixtures::RefServer server(c.scenario);
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    ASSERT_TRUE(client.SecurityCode()) << client.error();
    ASSERT_TRUE(client.Business(c.req_type, c.cmd_param)) << client.error();
    // The parts are searched for one by one, so a row can check pieces of a long XML answer
    // without fixing what lies between them. EXPECT lets the loop report each missing part, not
    // just the first.
    for (const std::string &part : c.expected) {
        EXPECT_NE(client.text().find(part), std::string::npos) << part << " not in\n"
                                                               << client.text();
    }
    ASSERT_TRUE(client.Release());
    std::vector<json> log = Log(server);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1]["reqType"], c.req_type);
    EXPECT_EQ(log[1]["cmdParam"], c.cmd_param);
}

// In the Servers row the entry without an element name becomes Server1, while the other keeps
// ServerBackup; port 70000 is above the TCP maximum of 65535 and still comes back as given. The
// UpdateDocument row takes its packages from the scenario but sdbName and sdbVer from the request.
// The lambda turns row names into test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    RefServer, BusinessAnswers,
    ::testing::Values(
        BusinessCase{"VersionList",
                     "updateSdbVerList",
                     "sdbName=IPS&sdbVer=1.0&engName=&engVer=&p2sType=0",
                     R"({"updateSdbVerList": {"versions": ["1.0", "1.1", "2.0"]}})",
                     {"version=1.2&resCode=200&sdbVerList=1.0,1.1,2.0"}},
        BusinessCase{"PostReport",
                     "postReport",
                     "rptType=0&sdbActIndex=17&updateResult=0&packageSize=1048576&timespan=1",
                     R"({"postReport": {"resCode": 200}})",
                     {"version=1.2&resCode=200"}},
        BusinessCase{
            "Servers",
            "getServer",
            "sdbName=IPS&serverClass=URL",
            R"({"getServer": {"servers": [
                           {"address": "10.1.1.1", "port": 8080},
                           {"element": "ServerBackup", "address": "up.example.test", "port": 70000}]}})",
            {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<ServerInfo><version>1.2</version>",
             "<resCode>200</resCode>",
             "<devInfo><prdName>UTM</prdName><prdVer>V100</prdVer><devEsn>ESN0001</devEsn></"
             "devInfo>",
             "<Server1><address>10.1.1.1</address><port>8080</port></Server1>",
             "<ServerBackup><address>up.example.test</address><port>70000</port></ServerBackup>"}},
        BusinessCase{"UpdateDocument",
                     "updateSdb",
                     "sdbName=IPS&sdbVer=1.0&engName=&engVer=&p2sType=0&dtpType=2",
                     R"({"update": {"sdbActIndex": 17, "channels": [{"url": "127.0.0.1",
                           "protocol": "FTP", "port": 2121, "userName": "dl", "password": "pw",
                           "packages": [{"container": "minorPackageList", "version": "1.2",
                                         "path": "sdb/IPS_1.2.zip", "size": 3, "sign": "ABC"}]}]}})",
                     {"<updateInfo><version>1.2</version><resCode>200</resCode><sdbActIndex>17</"
                      "sdbActIndex>",
                      "<sdbName>IPS</sdbName><sdbVer>1.0</sdbVer>",
                      "<channel><url>127.0.0.1</url><protocol>FTP</protocol><port>2121</port>"
                      "<userName>dl</userName><password>pw</password><pathIndex></pathIndex>",
                      "<minorPackageList><package version=\"1.2\"><path>sdb/IPS_1.2.zip</path>"
                      "<size>3</size><sign>ABC</sign></package></minorPackageList>"}}),
    [](const auto &info) { return std::string(info.param.name); });

// When a package names a file, the server derives size, sign and path from it: three bytes give
// size 3, the MD5 becomes the sign, and the path is the bare file name without its directory. With
// no container given, the package lands in majorPackage.
TEST_F(RefServerTest, PackageSizeAndDigestComeFromTheFile) {
    // Declared before the server so that it is destroyed after it; the package file exists for as
    // long as the server runs.
    fixtures::TempDir dir;
    dir.Write("IPS_2.0.zip", "abc");  // MD5 900150983CD24FB0D6963F7D28E17F72
    // The path is pasted into the JSON text unescaped, so it must not contain quotes or
    // backslashes.
    fixtures::RefServer server(R"({"update": {"channels": [{"packages": [{"file": ")" +
                               dir.File("IPS_2.0.zip") + R"(", "version": "2.0"}]}]}})");
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    ASSERT_TRUE(client.SecurityCode());
    // The same "update" scenario that answers updateSdb in the table above also answers
    // downloadSdb.
    ASSERT_TRUE(client.Business("downloadSdb", "sdbName=IPS")) << client.error();
    EXPECT_NE(client.text().find("<majorPackage><package version=\"2.0\"><path>IPS_2.0.zip</path>"
                                 "<size>3</size><sign>900150983CD24FB0D6963F7D28E17F72</sign>"),
              std::string::npos)
        << client.text();
}

TEST_F(RefServerTest, SecurityAnswersOnChannelZeroUseKeyZero) {
    fixtures::RefServer server(R"({"securityChannel": 0})");
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    ASSERT_TRUE(client.SecurityCode()) << client.error();
    EXPECT_EQ(client.last().channel, 0);
    // The channel number alone is only a label. That key 2 cannot recover the same bytes shows the
    // answer was really made with the other key.
    EXPECT_FALSE(key2_.Recover(client.last().data).has_value());
    ASSERT_TRUE(client.Business("postReport", "rptType=1&issue.title=t&issue.content=c"));
    ASSERT_TRUE(client.Release());
    // The release answer follows the securityChannel setting too, not just the answer to the
    // security code request.
    EXPECT_EQ(client.last().channel, 0);
}

// Faults, each observed on the wire by the client.
struct FaultCase {
    const char *name;
    const char *fault;  // one entry of "faults"
    // What the client sees at the faulted exchange of a checkVersion transaction.
    enum Step { kSecurity, kBusiness, kRelease } step;
    bool answer_complete;  // a full HTTP answer arrives
    // Only a 200 answer goes on to the decryption check; for other statuses the text column is not
    // looked at.
    int status;
    int channel;       // -1: not checked
    const char *text;  // decrypted text, or "" when it must not decrypt
    // The default of -1 skips the check. Otherwise both the declared length and the number of body
    // bytes received must equal this value.
    long long content_length = -1;
    // Zero skips the check. As the last field, it can only be set in a row that also spells out
    // content_length, which is why HeaderOf7167Bytes passes -1 first.
    size_t header_bytes = 0;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class Faults : public RefServerTest, public ::testing::WithParamInterface<FaultCase> {};

// Walks the transaction up to the faulted step and stops there. Earlier steps must succeed, so a
// fault that strikes the wrong exchange fails the test at once.
TEST_P(Faults, AreSeenByTheClient) {
    const FaultCase &c = GetParam();
    // The row's fault becomes the only entry of the "faults" array. The null miSdbVer makes the
    // server leave that field out, which is why the expected texts end at maSdbVer=3.0.
    fixtures::RefServer server(
        std::string(R"({"checkVersion": {"maSdbVer": "3.0", "miSdbVer": null},
                                               "faults": [)") +
        c.fault + "]}");
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    // Holds the result of the last step taken. It is judged only when no complete answer is due;
    // otherwise the checks below examine the response itself.
    bool ok = client.SecurityCode();
    if (c.step != FaultCase::kSecurity) {
        ASSERT_TRUE(ok) << client.error();
        ok = client.Business("checkVersion", "sdbName=IPS&engName=&engVer=&p2sType=0");
        if (c.step == FaultCase::kRelease) {
            ASSERT_TRUE(ok) << client.error();
            ok = client.Release();
        }
    }
    // A cut-off connection leaves no response to inspect, so the case ends here, before the
    // status, text and log checks.
    if (!c.answer_complete) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(client.error(), "no complete answer");
        return;
    }
    EXPECT_EQ(client.last().status, c.status);
    if (c.header_bytes > 0) {
        EXPECT_EQ(client.last().header.size(), c.header_bytes);
    }
    if (c.channel >= 0) {
        EXPECT_EQ(client.last().channel, c.channel);
    }
    if (c.content_length >= 0) {
        EXPECT_EQ(client.last().content_length, c.content_length);
        EXPECT_EQ(static_cast<long long>(client.last().body.size()), c.content_length);
    }
    if (c.status == 200) {
        auto text = client.Decrypt(client.last());
        // An empty expected text means decryption must fail, as with channel 7, the raw body and
        // the corrupted CRC.
        if (*c.text == '\0') {
            EXPECT_FALSE(text.has_value());
        } else {
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, c.text);
        }
    }
    std::vector<json> log = Log(server);
    ASSERT_FALSE(log.empty());
    // The transaction stopped at the faulted step, so the last log line belongs to it. A non-empty
    // list shows that the server itself recorded applying the fault.
    EXPECT_FALSE(log.back()["answer"]["faults"].empty()) << log.back().dump();
}

// A fault's "exchange" may name one request type or say "business", which matches checkVersion
// here. ExceptionNotice is answered on channel 2 although the request used channel 3. RawBody is
// sent as it is, so its 13 characters, "type=3&nodata", give a Content-Length of 13. PaddedTo7167
// lengthens the body to exactly 7167 bytes, yet the text still decrypts unchanged.
INSTANTIATE_TEST_SUITE_P(
    RefServer, Faults,
    ::testing::Values(
        FaultCase{"Status404OnSecurity", R"({"exchange": "getSecurityCode", "httpStatus": 404})",
                  FaultCase::kSecurity, true, 404, -1, ""},
        FaultCase{"ExceptionNotice", R"({"exchange": "business", "exception": 500})",
                  FaultCase::kBusiness, true, 200, 2, "version=1.2&resCode=500"},
        FaultCase{"VersionMismatch", R"({"exchange": "checkVersion", "version": "1.20"})",
                  FaultCase::kBusiness, true, 200, 3, "version=1.20&resCode=200&maSdbVer=3.0"},
        FaultCase{"ResultCode", R"({"exchange": "business", "resCode": 401})", FaultCase::kBusiness,
                  true, 200, 3, "version=1.2&resCode=401&maSdbVer=3.0"},
        FaultCase{"ChannelSeven", R"({"exchange": "business", "channel": 7})", FaultCase::kBusiness,
                  true, 200, 7, ""},
        FaultCase{"BusinessChannelOne", R"({"exchange": "business", "channel": 1})",
                  FaultCase::kBusiness, true, 200, 1, "version=1.2&resCode=200&maSdbVer=3.0"},
        FaultCase{"HeaderOf7167Bytes", R"({"exchange": "business", "headerBytes": 7167})",
                  FaultCase::kBusiness, true, 200, 3, "version=1.2&resCode=200&maSdbVer=3.0", -1,
                  7167},
        FaultCase{"RawBody", R"({"exchange": "business", "body": "type=3&nodata"})",
                  FaultCase::kBusiness, true, 200, 3, "", 13},
        FaultCase{"CorruptCrc", R"({"exchange": "business", "corruptCrc": true})",
                  FaultCase::kBusiness, true, 200, 3, ""},
        FaultCase{"PaddedTo7167", R"({"exchange": "business", "padBodyTo": 7167})",
                  FaultCase::kBusiness, true, 200, 3, "version=1.2&resCode=200&maSdbVer=3.0", 7167},
        FaultCase{"CloseEarly", R"({"exchange": "business", "closeEarly": true})",
                  FaultCase::kBusiness, false, 0, -1, ""},
        FaultCase{"CloseMidHeader", R"({"exchange": "relSesRsr", "sendBytes": 20})",
                  FaultCase::kRelease, false, 0, -1, ""},
        FaultCase{"ReleaseFails", R"({"exchange": "relSesRsr", "httpStatus": 500})",
                  FaultCase::kRelease, true, 500, -1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RefServerTest, WrongSecurityCodeEchoDiffersInOneDigit) {
    fixtures::RefServer server(
        R"({"faults": [{"exchange": "getSecurityCode", "wrongSecurityCode": true}]})");
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    // The client helper succeeds even though the echo is wrong; comparing the codes is left to the
    // caller, which lets this test look at the difference.
    ASSERT_TRUE(client.SecurityCode()) << client.error();
    // A missing field becomes an empty string, so it fails the length check below and substr is
    // never called on a string that is too short.
    std::string echoed = wire::FormValue(client.text(), "securityCode").value_or("");
    ASSERT_EQ(echoed.size(), 32u);
    EXPECT_NE(echoed, client.security_code());
    // Together with the inequality above, equal first 31 characters place the difference in the
    // 32nd and last one.
    EXPECT_EQ(echoed.substr(0, 31), client.security_code().substr(0, 31));
}

TEST_F(RefServerTest, ScriptedTextFillsPlaceholders) {
    // The line break inside the raw string falls between a JSON key and its value, where
    // whitespace is allowed. The literal X after the session placeholder shows that text around a
    // placeholder is kept.
    fixtures::RefServer server(R"({"faults": [{"exchange": "getSecurityCode", "text":
        "version={version}&resCode=200&jsessionid={jsessionid}X&securityCode={securityCodeLower}"}]})");
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    ASSERT_TRUE(client.SecurityCode()) << client.error();
    std::vector<json> log = Log(server);
    ASSERT_EQ(log.size(), 1u);
    std::string lower = client.security_code();
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The true session id is taken from the log because the client has read the scripted one, X
    // included, as its own.
    EXPECT_EQ(client.text(), "version=1.2&resCode=200&jsessionid=" +
                                 log[0]["session"].get<std::string>() + "X&securityCode=" + lower);
    // 32 characters of session id plus the X: the client takes the field as sent and does not trim
    // or check it.
    EXPECT_EQ(client.session().size(), 33u);
}

TEST_F(RefServerTest, PasswordsInRequestsAreMasked) {
    fixtures::RefServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    ASSERT_TRUE(client.SecurityCode());
    // Covers three spellings of a password field. The empty passwd is the edge case: it stays
    // empty in the log instead of turning into asterisks.
    ASSERT_TRUE(client.Business("postReport",
                                "rptType=1&userPassword=hunter2&pwd=x&passwd=&issue.title=t"));
    std::vector<json> log = Log(server);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["cmdParam"],
              "rptType=1&userPassword=********&pwd=********&passwd=&issue.title=t");
    EXPECT_EQ(log[1]["fields"]["userPassword"], "********");
    // Searches the raw file as well, since the value could leak through a log field that the
    // checks above do not name.
    std::ifstream in(server.log_path());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("hunter2"), std::string::npos);
}

TEST_F(RefServerTest, OversizeContentLengthIsDeclaredAsIs) {
    // 7168 is one more than the largest body length used in the fault table, 7167.
    fixtures::RefServer server(R"({"faults": [{"exchange": "business", "contentLength": 7168}]})");
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    ASSERT_TRUE(client.SecurityCode());
    // The request is assembled by hand so that the test can choose how much of the answer to read.
    // It still needs the live session id in both places and the session's key for the seal.
    std::string text = "version=1.2&reqType=checkVersion&jsessionid=" + client.session() +
                       "&prdName=UTM&prdVer=V100&devEsn=E&sdbName=IPS";
    ASSERT_TRUE(client.socket().SendAll(
        wire::BuildRequest(client.session(), 3, wire::AesCrcSeal(client.key(), text))));
    // The header alone tells: a client refuses such an answer before its body.
    wire::Response r;
    ASSERT_TRUE(wire::ReadResponse(&client.socket(), &r, false));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_length, 7168);
}

// Fault rules can be limited by connection number or by use count. Connection 1 uses up the single
// 503, connection 2 gets the 300 ms delay on its security answer, and connection 3 meets neither.
TEST_F(RefServerTest, SlowAnswerAndPerConnectionFaults) {
    fixtures::RefServer server(R"({"faults": [
        {"exchange": "getSecurityCode", "connection": 2, "delayMs": 300},
        {"exchange": "checkVersion", "times": 1, "httpStatus": 503}]})");
    ASSERT_TRUE(server.ok()) << server.error();
    using Clock = std::chrono::steady_clock;
    for (int conn = 1; conn <= 3; ++conn) {
        // A new client in each pass opens a new connection, which makes the loop counter match the
        // server's connection numbers.
        wire::Client client = NewClient();
        ASSERT_TRUE(client.Open(server.port()));
        auto start = Clock::now();
        ASSERT_TRUE(client.SecurityCode()) << client.error();
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (conn == 2) {
            // The bound sits 10 ms below the configured delay to allow for timer rounding. There
            // is no upper bound, so a slow machine does not fail the test.
            EXPECT_GE(waited.count(), 290);
        }
        bool ok = client.Business("checkVersion", "sdbName=IPS");
        EXPECT_EQ(ok, conn != 1) << "connection " << conn;
        EXPECT_EQ(client.last().status, conn == 1 ? 503 : 200);
    }
}

TEST_F(RefServerTest, UnknownSessionAndBadEntitiesGetExceptionNotices) {
    fixtures::RefServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();

    // A business request naming no live session.
    uint8_t key[16] = {1};
    // One raw socket carries all three bad requests, so the test also shows that the connection
    // stays usable after the first two errors.
    wire::Socket s = wire::Connect(server.port());
    ASSERT_TRUE(
        s.SendAll(wire::BuildRequest("NOSUCHSESSION", 3, wire::AesCrcSeal(key, "version=1.2"))));
    wire::Response r;
    ASSERT_TRUE(wire::ReadResponse(&s, &r));
    // The refusal is not an HTTP error: the status is 200 and the failure is in the resCode of the
    // encrypted text.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.channel, 2);
    // Recover gives an optional, and an empty one never equals a string, so an answer that key 2
    // cannot decrypt fails here too.
    EXPECT_EQ(key2_.Recover(r.data), "version=1.2&resCode=401");

    // A security-channel entity that is no RSA block of key 2.
    ASSERT_TRUE(s.SendAll(wire::BuildRequest("", 2, std::string(256, 'x'))));
    ASSERT_TRUE(wire::ReadResponse(&s, &r));
    EXPECT_EQ(key2_.Recover(r.data), "version=1.2&resCode=400");

    // Another resource.
    ASSERT_TRUE(s.SendAll("POST /sec/other.do?type=2 HTTP/1.1\r\nContent-Length:0\r\n\r\n"));
    ASSERT_TRUE(wire::ReadResponse(&s, &r));
    EXPECT_EQ(r.status, 404);

    std::vector<json> log = Log(server);
    // The request for the other resource is logged as well, although it got only a plain 404.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["error"], "no session NOSUCHSESSION");
    EXPECT_EQ(log[1]["error"], "security-channel entity does not decrypt with key 2");
}

TEST_F(RefServerTest, MalformedRequestsAreRefused) {
    fixtures::RefServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // A std::string and not a literal, so that the table below can append to it with + and use its
    // size.
    const std::string post = "POST /sec/deviceOnlineUpdate.do?type=2 HTTP/1.1\r\n";
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {post + "Content-Length:abc\r\n\r\n", 400},
        {post + "Content-Length:99999999\r\n\r\n", 400},
        {post + "Content-Length:-1\r\n\r\n", 400},
        {post + "Content-Length:0x10\r\n\r\n", 400},
        {post + "Content-Length:5abc\r\n\r\n", 400},
        {post + "Content-Length:1e3\r\n\r\n", 400},
        {post + "Content-Length:5\r\nContent-Length:6\r\n\r\n", 400},
        // 16 KiB of header and no end in sight: refused without waiting for more.
        {post + std::string(16384 - post.size(), 'h'), 400},
        {"GET /sec/deviceOnlineUpdate.do?type=2 HTTP/1.1\r\n\r\n", 405},
        {"POST /other?type=2 HTTP/1.1\r\n\r\n", 404},
        {"garbage\r\n\r\n", 404},
    };
    // Each request gets its own connection because the server closes it after refusing; a shared
    // socket would be dead after the first case.
    for (const Case &c : cases) {
        // Cuts the request for failure messages; the 16 KiB one would otherwise flood the output.
        const std::string shown = c.request.substr(0, 80);
        wire::Socket s = wire::Connect(server.port());
        ASSERT_TRUE(s.SendAll(c.request));
        wire::Response r;
        ASSERT_TRUE(wire::ReadResponse(&s, &r)) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        // An empty read means the server has closed its end. Once framing is in doubt, leftover
        // bytes could be taken for the next request.
        EXPECT_TRUE(s.RecvSome(1).empty()) << "connection left open after " << shown;
    }
    // Refused requests are logged too, one line each.
    EXPECT_EQ(server.LogLines().size(), std::size(cases));
}

TEST_F(RefServerTest, ReleasedSessionIsGone) {
    fixtures::RefServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client client = NewClient();
    ASSERT_TRUE(client.Open(server.port()));
    ASSERT_TRUE(client.SecurityCode());
    ASSERT_TRUE(client.Release());
    // Succeeds because a complete, readable answer arrives; the refusal shows only in its text.
    // The client still sends the old session id after Release.
    ASSERT_TRUE(client.Business("checkVersion", "sdbName=IPS")) << client.error();
    // The session's key is gone, so the notice comes on channel 2, like the one for a session that
    // never existed.
    EXPECT_EQ(client.last().channel, 2);
    EXPECT_EQ(client.text(), "version=1.2&resCode=401");
}

TEST_F(RefServerTest, ServesConnectionsConcurrentlyAndStopsOnSigterm) {
    fixtures::RefServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client first = NewClient(), second = NewClient();
    ASSERT_TRUE(first.Open(server.port()));
    ASSERT_TRUE(first.SecurityCode());
    // A second transaction completes while the first connection stays open.
    ASSERT_TRUE(second.Open(server.port()));
    ASSERT_TRUE(second.SecurityCode());
    ASSERT_TRUE(second.Business("checkVersion", "sdbName=IPS"));
    ASSERT_TRUE(second.Release());
    // The first session must still work after the second was released, so releasing one leaves the
    // other alone.
    ASSERT_TRUE(first.Business("checkVersion", "sdbName=IPS"));
    EXPECT_NE(first.session(), second.session());
    // An idle open connection does not hold up a stop.
    EXPECT_EQ(server.Stop(), 0) << server.output();
}

TEST_F(RefServerTest, SerialModeServesOneConnectionAtATime) {
    fixtures::RefServer server("{}", {"--serial"});
    ASSERT_TRUE(server.ok()) << server.error();
    wire::Client first = NewClient();
    ASSERT_TRUE(first.Open(server.port()));
    ASSERT_TRUE(first.SecurityCode());

    // The second connection is accepted by the kernel but served only once
    // the first has ended.
    wire::Client second = NewClient();
    ASSERT_TRUE(second.Open(server.port()));
    // Written by the closer thread and read by the test thread, hence atomic.
    std::atomic<bool> first_closed{false};
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Set before the close, not after. The close is what lets the server turn to the second
        // connection, so the flag is already true when that answer arrives; the other order would
        // be a race.
        first_closed = true;
        first.socket().Close();
    });
    ASSERT_TRUE(second.SecurityCode()) << second.error();
    EXPECT_TRUE(first_closed);
    // Joined before the captured locals go out of scope, since the thread uses them by reference.
    closer.join();
    std::vector<json> log = Log(server);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["conn"], 2);
}

TEST(Fixtures, DescriptorCountFollowsSockets) {
    // Taken before the server starts, so the later counts also reveal a descriptor that starting
    // it left open in this process.
    int before = fixtures::OpenDescriptorCount();
    {
        fixtures::RefServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        wire::Socket s = wire::Connect(server.port());
        ASSERT_TRUE(s.valid());
        // The one extra descriptor is the client socket; the running server fixture adds none of
        // its own.
        EXPECT_EQ(fixtures::OpenDescriptorCount(), before + 1);
    }
    // Both objects were destroyed at the end of the block, the socket first, so the count must be
    // back at its starting value.
    EXPECT_EQ(fixtures::OpenDescriptorCount(), before);
}

TEST(RefServerCommandLine, HelpAndBadStartsAreReported) {
    fixtures::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char *output;
    };
    // Valid JSON with a single unknown key: the server must reject a misspelt fault field instead
    // of ignoring it and running without the fault.
    dir.Write("bad.json", "{\"faults\": [{\"exchange\": \"business\", \"typo\": 1}]}");
    dir.Write("nopkg.json",
              R"({"update": {"channels": [{"packages": [{"file": "missing.zip"}]}]}})");
    // Asking for help exits with 0, while each bad start exits with 2 and a message naming the
    // cause. A scenario that refers to an unreadable package file fails at start, not when the
    // package is first requested.
    const Case cases[] = {
        {{"--help"}, 0, "usage: refserver"},
        {{}, 2, "--key2 is required"},
        {{"--key2", dir.File("none.pem")}, 2, "cannot open key file"},
        {{"--key2", fixtures::KeyPath(2), "--scenario", dir.File("bad.json")},
         2,
         "unknown fault field \"typo\""},
        {{"--key2", fixtures::KeyPath(2), "--scenario", dir.File("nopkg.json")},
         2,
         "cannot read package file"},
        {{"--key2", fixtures::KeyPath(2), "--listen", "127.0.0.1"}, 2, "bad --listen"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {REFSERVER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        fixtures::Process p;
        ASSERT_TRUE(p.Start(argv, dir.File("out")));
        // Waiting for the exit before opening the output file ensures that everything the process
        // printed is in it.
        int status = p.Wait();
        std::ifstream in(dir.File("out"));
        std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // WEXITSTATUS has a meaning only after a normal exit, so a process killed by a signal is
        // caught here.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << out;
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
    }
}

}  // namespace
