/* Response handling: the key-value lookup rules, every parser's checks, the
 * channel dispatch and the masking of secrets in failure logs. */
#include <cstring>
#include <string>

#include "proto_fixture.h"
#include "tev_deal.h"

namespace {

using sdbproto::WorkspaceTest;

// One lookup and its expected outcome. A failing row leaves value empty, because Rules then
// compares the buffer with its preset text instead.
struct LookupCase {
    const char *text;
    const char *key;
    // Capacity given to the lookup, terminator included: with 5, the four characters of 1234 are
    // returned and the five of 12345 are refused. It must not exceed the 64 bytes of the buffer in
    // Rules.
    OST_UINT32 size;
    OST_INT32 result;
    const char *value;
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {
  protected:
    void SetUp() override { ASSERT_EQ(sdbtest::RegisterTestHost(), 0); }
};

TEST_P(LookupTest, Rules) {
    const LookupCase &c = GetParam();
    std::string text = c.text, key = c.key;
    // The preset text shows that a failed lookup leaves the caller's buffer alone, not even
    // emptied.
    char out[64] = "unchanged";
    EXPECT_EQ(RUV_GetSubsectionValue(text.data(), key.data(), out, c.size), c.result) << c.text;
    EXPECT_STREQ(out, c.result == 0 ? c.value : "unchanged") << c.text;
}

// Spaces around the equals sign are skipped, and an empty value counts as a failure. With
// versionX=1&version=1.2 the first hit is followed by X instead of an equals sign, and the lookup
// fails there without going on to the later, exact key.
INSTANTIATE_TEST_SUITE_P(
    Table, LookupTest,
    ::testing::Values(LookupCase{"version=1.2&resCode=200", "resCode", 32, 0, "200"},
                      LookupCase{"version = 1.2&x=1", "version", 32, 0, "1.2"},
                      /* The first occurrence counts, even inside a longer name. */
                      LookupCase{"sdbversion=3&version=1.2", "version", 32, 0, "3"},
                      LookupCase{"versionX=1&version=1.2", "version", 32, 1, ""},
                      LookupCase{"a=1", "version", 32, 1, ""},
                      LookupCase{"version=&b=1", "version", 32, 1, ""},
                      LookupCase{"version", "version", 32, 1, ""},
                      LookupCase{"k=1234", "k", 5, 0, "1234"},
                      LookupCase{"k=12345", "k", 5, 1, ""}));

// An empty entry fails the whole list wherever it stands: in front, in the middle or after a
// trailing comma. One entry may have 31 characters; 32 are refused. The num of a failing row is
// not compared.
TEST(VersionList, Splitting) {
    ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
    const struct {
        std::string list;
        OST_INT32 result;
        OST_INT32 num;
    } cases[] = {
        {"1.0,1.1,2.0", 0, 3},
        {"1.0", 0, 1},
        {"1.0,,2.0", 1, 0},
        {"1.0,", 1, 0},
        {",1.0", 1, 0},
        {std::string(31, 'v'), 0, 1},
        {std::string(32, 'v'), 1, 0},
    };
    for (const auto &c : cases) {
        OST_RSP_GETVERLIST_S rsp{};
        std::string list = c.list;
        EXPECT_EQ(RUV_ParseSdbVerList(list.data(), &rsp), c.result) << c.list;
        if (c.result == 0) {
            EXPECT_EQ(rsp.num, c.num);
        }
    }
    /* Twenty entries fill the record; a twenty-first is refused, never written. */
    std::string twenty, more;
    // Builds 0,1,...,19, so the last entry must land in szSdbVer[19] as the text 19. Appending ,20
    // then gives the shortest list that is one entry too long.
    for (int i = 0; i < 20; ++i) {
        twenty += (i ? "," : "") + std::to_string(i);
    }
    more = twenty + ",20";
    OST_RSP_GETVERLIST_S rsp{};
    EXPECT_EQ(RUV_ParseSdbVerList(twenty.data(), &rsp), 0);
    EXPECT_EQ(rsp.num, 20);
    EXPECT_STREQ(rsp.szSdbVer[19], "19");
    EXPECT_EQ(RUV_ParseSdbVerList(more.data(), &rsp), 1);
}

// Thirty-two hexadecimal digits become 16 bytes. sdbtest::Hex prints capitals, so the result of
// the lower-case text is compared with the upper-case one as well.
TEST(SecurityCodeText, HexToBytes) {
    ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
    OST_UINT8 bin[16];
    std::string upper = "00112233445566778899AABBCCDDEEFF",
                lower = "00112233445566778899aabbccddeeff";
    ASSERT_EQ(RUV_FormatHexcharToBindata(0, upper.data(), bin), 0);
    EXPECT_EQ(sdbtest::Hex(bin, 16), upper);
    ASSERT_EQ(RUV_FormatHexcharToBindata(0, lower.data(), bin), 0);
    EXPECT_EQ(sdbtest::Hex(bin, 16), upper);
    // Two separate reasons to fail: 30 digits make only 15 bytes, while the second text has the
    // full 32 characters but a G as its second digit.
    std::string shortText = upper.substr(0, 30), bad = "0G" + upper.substr(2);
    EXPECT_EQ(RUV_FormatHexcharToBindata(0, shortText.data(), bin), 1);
    EXPECT_EQ(RUV_FormatHexcharToBindata(0, bad.data(), bin), 1);
}

// Masking puts one asterisk for each character of the value, so the text keeps its length and can
// be changed in place. Unlike the key lookup, it goes on past mysecurityCodeX to the real key. A
// closing tag with another name still ends a password, and without a closing tag the mask runs to
// the end of the text.
TEST(Masking, SecretsAreMaskedLeniently) {
    ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a=1&securityCode=ABCD&b=2", "a=1&securityCode=****&b=2"},
        {"securityCode = AB&x", "securityCode = **&x"},
        {"mysecurityCodeX=1&securityCode=FF", "mysecurityCodeX=1&securityCode=**"},
        {"<a><password>p4ss</password></a>", "<a><password>****</password></a>"},
        {"<password k='1'>p4ss</pwd><b/>", "<password k='1'>****</pwd><b/>"},
        {"<password>open to the end", "<password>***************"},
        {"no secrets here", "no secrets here"},
    };
    for (const auto &c : cases) {
        std::string t = c.in;
        RUV_MaskSecretsInText(t.data());
        EXPECT_EQ(t, c.out) << c.in;
    }
}

/* Parsers called directly with clear texts, and the full path with bodies
 * encrypted under the workspace's session key. */
class DealTest : public WorkspaceTest {
  protected:
    // The base class must run first, as Open and Ws() build on its state. The workspace is opened
    // but no server is contacted by these tests; answers are fed straight to the parsers or to the
    // dispatcher.
    void SetUp() override {
        WorkspaceTest::SetUp();
        ASSERT_EQ(Open(80), 0);
        // Fixes the session key that Body encrypts with and that SecurityCodeAnswer expects back
        // in hexadecimal. It is 16 raw bytes without a terminator.
        std::memcpy(Ws()->pstLibApply->ucSecurityCode, "0123456789abcdef", 16);
    }
    // Runs one parser on a writable copy of the text. The length passed leaves out the terminator.
    // RUV_ParseTextForException takes no handle, so it does not fit this signature and is called
    // directly.
    OST_INT32 Parse(OST_INT32 (*fn)(OST_HANDLE, OST_UINT32, OST_INT8 *, OST_UINT32),
                    const std::string &text) {
        m_text = text;
        return fn(m_h, 7, m_text.data(), m_text.size());
    }
    /* "type=<channel>&data=" and the AES-CRC frame of the text. */
    std::string Body(char channel, const std::string &text) {
        // The 64 extra bytes leave room for what the frame adds to the text. outLen goes in as the
        // capacity and comes back as the frame's length, to which the string is then cut.
        std::string out(text.size() + 64, '\0');
        OST_UINT32 outLen = out.size();
        OST_CRYPT_PARAM_S p{};
        p.pcIn = reinterpret_cast<OST_UINT8 *>(const_cast<char *>(text.data()));
        p.ulInLen = text.size();
        p.pszOut = reinterpret_cast<OST_UINT8 *>(out.data());
        p.pulOutLen = &outLen;
        p.pcKey = Ws()->pstLibApply->ucSecurityCode;
        p.ulKeyLen = 16;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(VELAPIAesCrcEncrypt(0, &p), 0);
        out.resize(outLen);
        return std::string("type=") + channel + "&data=" + out;
    }
    OST_INT32 Deal(OST_MSGTYPE_E type, const std::string &body) {
        m_body = body;
        m_body.push_back('\0');
        // Passes the length of the body without the added terminator. The encrypted part may
        // contain zero bytes, so the length cannot be taken from the text itself.
        return RUV_DealwithResponseMessage(m_h, 7, type, m_body.data(), body.size());
    }
    // Refers to the record inside the workspace, so it shows what the latest parse left there.
    OST_RSP_CHKVERSION_S &ChkVersion() { return Ws()->pstDevCommand->Rsp.stRspChkVersion; }
    std::string m_text;
    std::string m_body;
};

// The checks run in a fixed order: version present, version equal, resCode present, resCode 200.
// Versions are compared whole, so 1.20 does not pass for 1.2. A refused status gives 0x60000 plus
// its low 16 bits: 401 is 0x191 and gives 0x60191, while 70000 is 0x11170 and gives 0x61170,
// though the log shows it in full.
TEST_F(DealTest, CommonChecksOfTheKeyValueAnswers) {
    const struct {
        const char *text;
        OST_INT32 code;
        const char *line;
    } cases[] = {
        {"resCode=200", 0x50002,
         "RUV_ParseTextForPostReport: Get version failed, message_text is "},
        {"version=1.20&resCode=200", 0x5000E,
         "RUV_ParseTextForPostReport: Version is not matched!"},
        {"version=1.2", 0x50003, "RUV_ParseTextForPostReport: Get resCode failed"},
        {"version=1.2&resCode=401", 0x60191,
         "RUV_ParseTextForPostReport: vel_status(401) is not 200"},
        {"version=1.2&resCode=70000", 0x61170, "vel_status(70000)"},
        {"version = 1.2&resCode = 200", 0, nullptr},
        {"sdbversion=3&version=1.2&resCode=200", 0x5000E, "Version is not matched!"},
    };
    for (const auto &c : cases) {
        // Without this, a line logged for an earlier row could satisfy the check of this one.
        Host().ClearLines();
        EXPECT_EQ(Parse(RUV_ParseTextForPostReport, c.text), c.code) << c.text;
        if (c.line != nullptr) {
            EXPECT_TRUE(Host().HasLine(c.line, OST_PRINT_DEBUG)) << Host().AllText();
        }
    }
}

TEST_F(DealTest, CheckVersionAnswer) {
    ASSERT_EQ(Parse(RUV_ParseTextForCheckVersion,
                    "version=1.2&resCode=200&maSdbVer=2.1.0&miSdbVer=2.1.7"),
              0);
    EXPECT_STREQ(ChkVersion().szMaSdbVer, "2.1.0");
    EXPECT_STREQ(ChkVersion().szMiSdbVer, "2.1.7");
    // miSdbVer may be absent, and the 2.1.7 of the previous answer must then be cleared rather
    // than linger in the record.
    ASSERT_EQ(Parse(RUV_ParseTextForCheckVersion, "version=1.2&resCode=200&maSdbVer=3"), 0);
    EXPECT_STREQ(ChkVersion().szMiSdbVer, "");
    EXPECT_EQ(Parse(RUV_ParseTextForCheckVersion,
                    "version=1.2&resCode=200&maSdbVer=" + std::string(31, 'm')),
              0);
    EXPECT_EQ(Parse(RUV_ParseTextForCheckVersion,
                    "version=1.2&resCode=200&maSdbVer=" + std::string(32, 'm')),
              0x50006);
    // A key that is present with an empty value is an error, unlike an absent miSdbVer.
    EXPECT_EQ(Parse(RUV_ParseTextForCheckVersion, "version=1.2&resCode=200&maSdbVer=1&miSdbVer="),
              0x50007);
}

// A missing sdbVerList and a malformed one have different codes: 0x50008 when the key is not
// found, 0x50012 when the list does not split.
TEST_F(DealTest, VersionListAnswer) {
    ASSERT_EQ(Parse(RUV_ParseTextForUpdateVerList, "version=1.2&resCode=200&sdbVerList=1.0,1.1"),
              0);
    EXPECT_EQ(Ws()->pstDevCommand->Rsp.stRspGetVerList.num, 2);
    EXPECT_EQ(Parse(RUV_ParseTextForUpdateVerList, "version=1.2&resCode=200"), 0x50008);
    EXPECT_EQ(Parse(RUV_ParseTextForUpdateVerList, "version=1.2&resCode=200&sdbVerList=1.0,"),
              0x50012);
}

// The answer must repeat the session key already held by the workspace, here the one set by SetUp,
// and it brings the session identifier. A malformed code, a different code and an unusable
// identifier are told apart by their results.
TEST_F(DealTest, SecurityCodeAnswer) {
    const std::string key = "30313233343536373839616263646566"; /* "0123456789abcdef" */
    const std::string session(32, 'S');
    OST_LIB_APPLY_S *a = Ws()->pstLibApply;
    std::string ok = "version=1.2&resCode=200&jsessionid=" + session + "&securityCode=" + key;
    ASSERT_EQ(Parse(RUV_ParseTextForGetSecurityCode, ok), 0) << Host().AllText();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a->ucSessionId)), session);

    /* Lower-case hexadecimal is the same code. */
    std::string lower = ok;
    EXPECT_EQ(Parse(RUV_ParseTextForGetSecurityCode,
                    "version=1.2&resCode=200&jsessionid=abc&securityCode=" +
                        std::string("30313233343536373839616263646566")),
              0);

    /* A different code fails, the new identifier is stored all the same. */
    Host().ClearLines();
    // Changing the last digit from 6 to 7 keeps the code well formed but turns its last byte from
    // 0x66 into 0x67, so the comparison fails and not the conversion.
    EXPECT_EQ(
        Parse(RUV_ParseTextForGetSecurityCode,
              "version=1.2&resCode=200&jsessionid=NEW&securityCode=" + key.substr(0, 31) + "7"),
        0x50005);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a->ucSessionId)), "NEW");
    EXPECT_TRUE(Host().HasLine("RUV_ParseTextForGetSecurityCode: The return code is error !"));

    // Thirty digits fail in the conversion, which has its own code, 0x5000F. A missing
    // securityCode, tested further down, shares 0x50005 with the mismatch.
    EXPECT_EQ(Parse(RUV_ParseTextForGetSecurityCode,
                    "version=1.2&resCode=200&jsessionid=X&securityCode=" + key.substr(0, 30)),
              0x5000F);
    EXPECT_EQ(Parse(RUV_ParseTextForGetSecurityCode,
                    "version=1.2&resCode=200&jsessionid=" + std::string(33, 's') +
                        "&securityCode=" + key),
              0x50004);
    EXPECT_EQ(Parse(RUV_ParseTextForGetSecurityCode, "version=1.2&resCode=200&jsessionid=X"),
              0x50005);

    /* An identifier that would break the request line is refused and dropped. */
    Host().ClearLines();
    EXPECT_EQ(Parse(RUV_ParseTextForGetSecurityCode,
                    "version=1.2&resCode=200&jsessionid=ab cd&securityCode=" + key),
              0x50004);
    // The identifier stored by an earlier answer must not survive a refused one.
    EXPECT_EQ(a->ucSessionId[0], 0);
    EXPECT_EQ(Parse(RUV_ParseTextForGetSecurityCode,
                    "version=1.2&resCode=200&jsessionid=ab\x7f&securityCode=" + key),
              0x50004);
    /* The failure log shows the text, never the session key. */
    EXPECT_TRUE(Host().HasLine("Invalid jsessionid, message_text is "));
    EXPECT_EQ(Host().AllText().find(key), std::string::npos);
}

// Before a parser runs, the dispatcher needs the type key (0x5000A), the data key (0x5000B), a
// channel from 0 to 3 (0x5000C) and a body that decrypts (0x50010, or 0x50011 on channel 2). Each
// group of calls here breaks one of these.
TEST_F(DealTest, ChannelDispatchAndDecryption) {
    /* Business answer on channel 3 and on channel 1. */
    EXPECT_EQ(Deal(OST_MSGTYPE_CHKVERSION,
                   Body('3', "version=1.2&resCode=200&maSdbVer=5.0&miSdbVer=5.1")),
              0)
        << Host().AllText();
    EXPECT_STREQ(ChkVersion().szMaSdbVer, "5.0");
    EXPECT_EQ(Deal(OST_MSGTYPE_POSTREPORT, Body('1', "version=1.2&resCode=200")), 0);

    /* A security-channel notice to a business request is an exception, even with 200.
     * (Channel 2 is RSA: the text does not decrypt as AES, so it fails first.) */
    EXPECT_EQ(Deal(OST_MSGTYPE_CHKVERSION, Body('2', "version=1.2&resCode=200")), 0x50011);
    EXPECT_EQ(Deal(OST_MSGTYPE_CHKVERSION, "type=7&data=xyz"), 0x5000C);
    // The literal is split because a hexadecimal escape takes in all hexadecimal digits that
    // follow: written together, \xA2 and the digit 1 would be read as one escape.
    EXPECT_TRUE(
        Host().HasLine("Msg Format error, type is not 0\xA1\xA2"
                       "1 \xA1\xA2"
                       "2\xA1\xA2"
                       "3!"));
    EXPECT_EQ(Deal(OST_MSGTYPE_CHKVERSION, "type=3&dat=xyz"), 0x5000B);
    EXPECT_EQ(Deal(OST_MSGTYPE_CHKVERSION, "typ=3&data=xyz"), 0x5000A);
    EXPECT_EQ(Deal(OST_MSGTYPE_CHKVERSION, "type=3&data=xyzxyzxyz"), 0x50010);
    std::string corrupt = Body('3', "version=1.2&resCode=200&maSdbVer=1");
    // Flipping one bit of the last byte leaves the length right, so the failure must come from the
    // frame's integrity check.
    corrupt.back() ^= 1;
    EXPECT_EQ(Deal(OST_MSGTYPE_CHKVERSION, corrupt), 0x50010);
    // Channel and encryption are valid here, so the result comes from the message type, which has
    // no parser.
    EXPECT_EQ(Deal(static_cast<OST_MSGTYPE_E>(6), Body('3', "version=1.2&resCode=200")), 0x5000D);
    EXPECT_EQ(Deal(static_cast<OST_MSGTYPE_E>(99), Body('3', "version=1.2&resCode=200")), 0x5000D);
    EXPECT_EQ(RUV_DealwithResponseMessage(m_h, 7, OST_MSGTYPE_CHKVERSION, nullptr, 3), 0x50001);
    EXPECT_EQ(RUV_DealwithResponseMessage(0, 7, OST_MSGTYPE_CHKVERSION, m_body.data(), 3), 0x10002);
}

// An exception notice is an error whatever its status: 200 is 0xC8 and gives 0x600C8. The four
// digits of 4010 are refused with the code for a missing resCode, whereas the ordinary parsers
// read even 70000.
TEST_F(DealTest, ExceptionNotices) {
    std::string t = "version=1.2&resCode=200";
    EXPECT_EQ(RUV_ParseTextForException(7, t.data(), t.size()), 0x600C8);
    EXPECT_TRUE(Host().HasLine("RUV_ParseTextForException: vel_status(200) exception"));
    t = "version=1.2&resCode=4010";
    EXPECT_EQ(RUV_ParseTextForException(7, t.data(), t.size()), 0x50003);
}

// The XML answers follow the same rules as the key-value ones: a version other than 1.2 gives
// 0x5000E, and status 420, which is 0x1A4, gives 0x601A4.
TEST_F(DealTest, XmlAnswersCheckVersionAndResult) {
    const std::string d = "<?xml version=\"1.0\"?>";
    EXPECT_EQ(Parse(RUV_ParseTextForGetServer,
                    d + "<ServerInfo><version>1.2</version><resCode>200</resCode>"
                        "<Server1><address>a</address><port>1</port></Server1></ServerInfo>"),
              0);
    EXPECT_STREQ(Ws()->pstDevCommand->Rsp.stRspGetServer.stServer[0].szServerAddr, "a");
    EXPECT_EQ(Parse(RUV_ParseTextForGetServer,
                    d + "<ServerInfo><version>1.1</version><resCode>200</resCode></ServerInfo>"),
              0x5000E);
    EXPECT_TRUE(Host().HasLine("RUV_ParseTextForGetServer: Version is not matched!"));
    EXPECT_EQ(Parse(RUV_ParseTextForUpdateSdb,
                    d + "<updateInfo><version>1.2</version><resCode>420</resCode></updateInfo>"),
              0x601A4);
    EXPECT_EQ(Parse(RUV_ParseTextForDownloadSdb,
                    d + "<updateInfo><version>1.0</version><resCode>200</resCode></updateInfo>"),
              0x5000E);
    EXPECT_TRUE(Host().HasLine("RUV_ParseTextForDownloadSdb: Version is not matched !."));

    /* A malformed document is logged with its password masked. */
    Host().ClearLines();
    // The password is closed by a tag of another name, so the document does not parse; the masking
    // has to work on the raw text.
    EXPECT_EQ(Parse(RUV_ParseTextForDownloadSdb,
                    d + "<updateInfo><channel><password>hunter2</passwd></channel>"),
              0x50101);
    EXPECT_TRUE(
        Host().HasLine("RUV_ParseTextForDownloadSdb: Parse xml_file failed, message_text is "));
    EXPECT_EQ(Host().AllText().find("hunter2"), std::string::npos);
}

}  // namespace
