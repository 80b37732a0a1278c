/* Parameter checks, escaping and the request fields of every operation. */
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "proto_fixture.h"
#include "tev_base.h"
#include "tev_process.h"
#include "tev_subfunc_param.h"

namespace {

using sdbproto::WorkspaceTest;

// Reads up to the first zero byte, so comparing a library field through either overload also shows
// that the field is terminated. A full field without a terminator would run on past its end.
std::string S(const OST_INT8 *p) {
    return std::string(p);
}
std::string S(const OST_UINT8 *p) {
    return std::string(reinterpret_cast<const char *>(p));
}

// One row of the table. The message is matched as a part of a captured line, and a null message
// expects that no error line at all was printed.
struct UnlawCase {
    const char *text;
    OST_INT32 result;
    const char *message; /* nullptr: no line */
};

class UnlawCharTest : public WorkspaceTest, public ::testing::WithParamInterface<UnlawCase> {};

TEST_P(UnlawCharTest, FirstForbiddenCharacterNamesTheMessage) {
    const UnlawCase &c = GetParam();
    // The check takes a writable char pointer, so the literal is copied into a string first.
    std::string text = c.text;
    EXPECT_EQ(RUV_CheckStringExcludeUnlawChar(3, text.data()), c.result);
    if (c.message != nullptr) {
        // Exactly one line is expected even when the text holds several forbidden characters:
        // "|/\" has three, yet the search stops at the first hit and names only the backslash.
        EXPECT_EQ(Host().CountLines(c.message, OST_PRINT_DEBUG), 1u) << Host().AllText();
    } else {
        EXPECT_EQ(Host().CountLines("[ERROR]"), 0u);
    }
}

// The last row shows what must pass: ampersand, percent, plus, blanks, a control byte and bytes
// above 0x7f. The ampersand is left for the escaping step and is no reason for refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, UnlawCharTest,
    ::testing::Values(UnlawCase{"a\\b", 1, "This string include: \\ ."},
                      UnlawCase{"a/b", 1, "include: / ."}, UnlawCase{"a:b", 1, "include: : ."},
                      UnlawCase{"a*b", 1, "include: * ."}, UnlawCase{"a?b", 1, "include: ? ."},
                      UnlawCase{"a\"b", 1, "include: \" ."}, UnlawCase{"a|b", 1, "include: | ."},
                      /* Backslash is searched first, whatever its position. */
                      UnlawCase{"|/\\", 1, "include: \\ ."}, UnlawCase{"", 0, nullptr},
                      UnlawCase{"R&D =%+ \t\x01\x80\xff", 0, nullptr}));

// A null pointer gives the same result 1 as a forbidden character, so only the printed line tells
// the two apart.
TEST_F(WorkspaceTest, NullTextIsRejected) {
    EXPECT_EQ(RUV_CheckStringExcludeUnlawChar(3, nullptr), 1);
    EXPECT_TRUE(Host().HasLine("RUV_CheckStringExcludeUnlawChar: Input parameter error."));
}

TEST_F(WorkspaceTest, EscapingTouchesOnlyTheAmpersand) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"R&D", "R%26D"}, {"&&", "%26%26"}, {"", ""}, {"a b=c%d+e", "a b=c%d+e"}};
    for (const auto &c : cases) {
        std::string in = c.in;
        char out[32];
        // The X filling makes a missing terminator visible: without one, the comparison would read
        // stray X characters after the expected text.
        std::memset(out, 'X', sizeof(out));
        // This variant is given no output size, so the caller must provide room for the worst
        // case, three characters for each input character plus the terminator. The longest result
        // here is 9 characters in a buffer of 32.
        RUV_CvtStrToUrl(0, in.data(), out);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(RUV_CvtStrToUrlCap(0, c.in, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.out);
    }
    char small[6];
    /* "R%26D" needs 6 bytes with its terminator; "R&&" needs 8. */
    EXPECT_EQ(RUV_CvtStrToUrlCap(0, "R&D", small, sizeof(small)), 0);
    EXPECT_EQ(RUV_CvtStrToUrlCap(0, "R&&", small, sizeof(small)), 1);
    // On overflow the output becomes an empty string. A cut-off "R%26" would look like a valid but
    // different value.
    EXPECT_STREQ(small, "");
}

// The record is judged in a fixed order: address present, address resolved, port, then the local
// address. Each step below repairs the previous fault so that the next check is reached, and each
// has its own code.
TEST_F(WorkspaceTest, ServerRecordChecksInOrder) {
    ASSERT_EQ(Open(80), 0);
    OST_LIB_APPLY_S *apply = Ws()->pstLibApply;

    OST_SERVER_PARAM_S p = sdbproto::ServerParam("", 80);
    EXPECT_EQ(RUV_CheckAndSetServerInfo(m_h, 1, &p), 0x10003);

    // Names under .invalid are reserved and should never resolve, so the lookup failure does not
    // depend on the network the test runs in.
    p = sdbproto::ServerParam("no-such-host.invalid", 80);
    EXPECT_EQ(RUV_CheckAndSetServerInfo(m_h, 1, &p), 0x30001);
    EXPECT_TRUE(Host().HasLine("RUV_CheckAndSetServerInfo: Get Ip Failed."));

    /* Port 0 is refused after the address was resolved and stored. */
    std::memset(apply->stServer.szIpAdress, 0, sizeof(apply->stServer.szIpAdress));
    p = sdbproto::ServerParam("localhost", 0);
    EXPECT_EQ(RUV_CheckAndSetServerInfo(m_h, 1, &p), 0x10004);
    // The field was zeroed before the call, so this value can only come from the refused call
    // itself. A caller must therefore not take a refusal to mean that the workspace is unchanged.
    EXPECT_EQ(S(apply->stServer.szIpAdress), "127.0.0.1");

    /* Bit 0 clear: the local address is ignored even when set. */
    p = sdbproto::ServerParam("127.0.0.1", 8080);
    std::strcpy(reinterpret_cast<char *>(p.szLocalAddr), "bogus.invalid");
    p.usVrfIndex = 9;
    EXPECT_EQ(RUV_CheckAndSetServerInfo(m_h, 1, &p), 0);
    EXPECT_FALSE(apply->bBindLocal);
    EXPECT_EQ(apply->stServer.usPort, 8080);
    EXPECT_EQ(apply->usVrfIndex, 9);

    // With bit 0 set the local address becomes mandatory: empty gives 0x10005, and a usable one is
    // stored and switches binding on.
    p.ucBindType = 1;
    std::memset(p.szLocalAddr, 0, sizeof(p.szLocalAddr));
    EXPECT_EQ(RUV_CheckAndSetServerInfo(m_h, 1, &p), 0x10005);
    std::strcpy(reinterpret_cast<char *>(p.szLocalAddr), "127.0.0.1");
    EXPECT_EQ(RUV_CheckAndSetServerInfo(m_h, 1, &p), 0);
    EXPECT_TRUE(apply->bBindLocal);
    EXPECT_EQ(S(apply->stLocal.szIpAdress), "127.0.0.1");
}

// As with the server record, faults are repaired one at a time: type, empty address, failed
// lookup, then port. The lookup again comes before the port check, so a record with both faults
// reports 0x30002 and not 0x10009.
TEST_F(WorkspaceTest, ProxyRecordChecks) {
    ASSERT_EQ(Open(80), 0);
    OST_LIB_APPLY_S *apply = Ws()->pstLibApply;
    OST_PROXY_PARAM_S p{};
    // A zeroed record has type 0, which means no proxy: it is accepted although its address and
    // port are empty.
    EXPECT_EQ(RUV_CheckAndSetProxyInfo(m_h, 1, &p), 0);
    EXPECT_FALSE(apply->bUseProxy);
    // The type is signed, so both sides of the range are tried. A check against the upper limit
    // alone would let -1 through.
    for (OST_INT8 bad : {OST_INT8{3}, OST_INT8{-1}}) {
        p.type = bad;
        EXPECT_EQ(RUV_CheckAndSetProxyInfo(m_h, 1, &p), 0x10007);
    }
    p.type = 2;
    EXPECT_EQ(RUV_CheckAndSetProxyInfo(m_h, 1, &p), 0x10008);
    std::strcpy(p.szProxyAddr, "no-such-proxy.invalid");
    EXPECT_EQ(RUV_CheckAndSetProxyInfo(m_h, 1, &p), 0x30002);
    std::strcpy(p.szProxyAddr, "127.0.0.1");
    EXPECT_EQ(RUV_CheckAndSetProxyInfo(m_h, 1, &p), 0x10009);
    p.usProxyPort = 1080;
    /* 64-byte host fields without a terminator are copied whole and terminated. */
    std::memset(p.szProxyUser, 'u', sizeof(p.szProxyUser));
    std::strcpy(p.szProxyPwd, "secret");
    EXPECT_EQ(RUV_CheckAndSetProxyInfo(m_h, 1, &p), 0);
    EXPECT_TRUE(apply->bUseProxy);
    EXPECT_EQ(apply->stProxy.type, 2);
    EXPECT_EQ(apply->stProxy.stProxyAddr.usPort, 1080);
    // All 64 bytes of the source are in use, so the stored copy needs at least 65 to hold its
    // terminator.
    EXPECT_EQ(S(apply->stProxy.szProxyUser), std::string(64, 'u'));
    EXPECT_EQ(S(apply->stProxy.szProxyPwd), "secret");
    // The password must not show up in any captured line, whatever its print level.
    EXPECT_EQ(Host().AllText().find("secret"), std::string::npos);
}

TEST_F(WorkspaceTest, ProductRecordEscapesAndDerivesTheDeviceIndex) {
    // Both name and version carry an ampersand, so the stored forms are two characters longer than
    // the input. The serial number is stored with its length, 6 for "ESN-42".
    ASSERT_EQ(Open(80, nullptr, {"R&D", "1&2", "ESN-42"}), 0);
    OST_LIB_APPLY_S *apply = Ws()->pstLibApply;
    EXPECT_EQ(S(apply->szPrdName), "R%26D");
    EXPECT_EQ(S(apply->szPrdVer), "1%262");
    EXPECT_EQ(apply->ulEsnLen, 6u);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // The expected index is worked out independently of the library: the first two bytes of the
    // MD5 of the serial number, as four upper-case hex digits. That is why the buffer holds 5
    // characters.
    EVP_Digest("ESN-42", 6, digest, &digestLen, EVP_md5(), nullptr);
    char hex[5];
    std::snprintf(hex, sizeof(hex), "%02X%02X", digest[0], digest[1]);
    EXPECT_EQ(S(apply->szDevIndex), hex);
}

TEST_F(WorkspaceTest, ProductRecordRejections) {
    ASSERT_EQ(Open(80), 0);
    struct Case {
        sdbproto::ProductSetup product;
        OST_INT32 code;
    };
    // The code names the field at fault, not the reason: an empty name, a forbidden character and
    // an escaped name that is too long all give 0x1000a. For the version, 11 ampersands become 33
    // characters, which is already too many.
    const Case cases[] = {
        {{"", "V1", "E"}, 0x1000a},
        {{"a:b", "V1", "E"}, 0x1000a},
        {{"UTM", "", "E"}, 0x1000b},
        {{"UTM", "1|2", "E"}, 0x1000b},
        {{"UTM", "V1", ""}, 0x1000c},
        /* 22 ampersands escape to 66 characters: more than the 64 stored. */
        {{std::string(22, '&'), "V1", "E"}, 0x1000a},
        {{"UTM", std::string(11, '&'), "E"}, 0x1000b},
    };
    for (const Case &c : cases) {
        OST_PRODUCT_PARAM_S p = sdbproto::ProductParam(c.product);
        EXPECT_EQ(RUV_CheckAndSetProductInfo(m_h, 1, &p), c.code) << c.product.name;
    }
    // The loop above has printed its own error lines, so they are dropped to let the count cover
    // this single call.
    Host().ClearLines();
    OST_PRODUCT_PARAM_S p = sdbproto::ProductParam({"a:b", "V1", "E"});
    EXPECT_EQ(RUV_CheckAndSetProductInfo(m_h, 1, &p), 0x1000a);
    // One fault gives two lines: the character check names the character, and its caller then
    // names the field.
    EXPECT_EQ(Host().CountLines("[ERROR]"), 2u);
    EXPECT_TRUE(Host().HasLine("include: : ."));
    EXPECT_TRUE(Host().HasLine("RUV_CheckAndSetProductInfo: PrdName include:"));

    /* A full 2048-byte serial number field needs no terminator. */
    p = sdbproto::ProductParam({"UTM", "V1", std::string(2048, 'S')});
    // ProductParam copies the serial number with memcpy and fills the field to its last byte. The
    // library has to take the length from the field size here, and its own copy must still end
    // with a terminator.
    EXPECT_EQ(RUV_CheckAndSetProductInfo(m_h, 1, &p), 0);
    EXPECT_EQ(Ws()->pstLibApply->ulEsnLen, 2048u);
    EXPECT_EQ(S(Ws()->pstLibApply->szDevEsn), std::string(2048, 'S'));
}

TEST_F(WorkspaceTest, ControlItemsAppendOrRejectWhole) {
    char cmd[TEV_CMD_PARAM_SIZE] = {};
    // The separator is part of the key text, so the first key of a request has none and each later
    // one starts with an ampersand.
    char key1[] = "sdbName=", key2[] = "&sdbVer=";
    std::string ips = "IPS", empty = "", bad = "a/b", amp = "x&y";
    EXPECT_EQ(RUV_CheckAndSetCtrlItem(0, cmd, key1, ips.data(), OST_FALSE), 0);
    // The last argument says whether an empty value is acceptable. If so, the call succeeds,
    // appends neither key nor value and prints at trace level; if not, it returns 1 and prints at
    // debug level.
    EXPECT_EQ(RUV_CheckAndSetCtrlItem(0, cmd, key2, empty.data(), OST_TRUE), 0);
    EXPECT_TRUE(Host().HasLine("RUV_CheckAndSetCtrlItem: ulKeyValueLen == 0.", OST_PRINT_TRACE));
    EXPECT_EQ(RUV_CheckAndSetCtrlItem(0, cmd, key2, empty.data(), OST_FALSE), 1);
    EXPECT_TRUE(Host().HasLine("RUV_CheckAndSetCtrlItem: ulKeyValueLen == 0.", OST_PRINT_DEBUG));
    EXPECT_EQ(RUV_CheckAndSetCtrlItem(0, cmd, key2, bad.data(), OST_FALSE), 1);
    EXPECT_EQ(RUV_CheckAndSetCtrlItem(0, cmd, key2, amp.data(), OST_FALSE), 0);
    // "&sdbVer=" occurs once although four calls used that key: the skipped and refused ones left
    // nothing behind, not even the key.
    EXPECT_STREQ(cmd, "sdbName=IPS&sdbVer=x%26y");

    /* What does not fit is not appended at all. */
    std::memset(cmd, 0, sizeof(cmd));
    std::memset(cmd, 'c', 4090);
    std::string six = "abcdef";
    // The text would grow to 4090 + 8 + 6 = 4104 characters. The length of key and value must be
    // checked before either is written, or a key without its value would remain.
    EXPECT_EQ(RUV_CheckAndSetCtrlItem(0, cmd, key1, six.data(), OST_FALSE), 1);
    EXPECT_EQ(std::strlen(cmd), 4090u);
}

TEST_F(WorkspaceTest, EnginePair) {
    char cmd[TEV_CMD_PARAM_SIZE] = {};
    std::string name = "e:/vil", ver = "1|2";
    // With a last argument of 0 the name and version are not even checked: both hold forbidden
    // characters, yet the call succeeds and writes the two keys with empty values.
    EXPECT_EQ(RUV_CheckAndSetEngineInfo(0, cmd, name.data(), ver.data(), 0), 0);
    EXPECT_STREQ(cmd, "&engName=&engVer=");
    std::string empty, good = "AV", goodVer = "3.1";
    EXPECT_EQ(RUV_CheckAndSetEngineInfo(0, cmd, empty.data(), goodVer.data(), 1), 0x1000f);
    EXPECT_EQ(RUV_CheckAndSetEngineInfo(0, cmd, good.data(), ver.data(), 1), 0x10010);
    // The pair is appended to what the buffer holds, and the text of the first call is still
    // there, so it is cleared before the exact comparison.
    std::memset(cmd, 0, sizeof(cmd));
    // Any nonzero value counts as set, not just 1.
    EXPECT_EQ(RUV_CheckAndSetEngineInfo(0, cmd, good.data(), goodVer.data(), 5), 0);
    EXPECT_STREQ(cmd, "&engName=AV&engVer=3.1");
}

// Zeroes the record first, so fields that are not passed are empty. The copies are unbounded, so
// callers must pass texts that fit the fields.
OST_UPDATE_PARAM_S UpdateParam(const char *item, const char *ver, OST_UINT32 p2s, OST_UINT8 dtp,
                               const char *engName = "", const char *engVer = "") {
    OST_UPDATE_PARAM_S p{};
    std::strcpy(p.szSdbCtrlItem, item);
    std::strcpy(p.szSdbVer, ver);
    std::strcpy(p.szEngName, engName);
    std::strcpy(p.szEngVer, engVer);
    p.ulP2sType = p2s;
    p.ucDTPType = dtp;
    return p;
}

TEST_F(WorkspaceTest, RequestFieldStringsOfEveryBuilder) {
    ASSERT_EQ(Open(80), 0);
    // Points into the workspace, so it shows the result of whichever builder ran last. Each exact
    // comparison also proves that the builder started afresh and kept nothing from the one before.
    const char *cmd = Ws()->pstDevCommand->szSendCmdParam;

    OST_UPDATE_PARAM_S up = UpdateParam("IPS", "1.0", 0, 2);
    ASSERT_EQ(RUV_AssembleDownloadSdbCmdParam(m_h, 7, &up), 0);
    EXPECT_STREQ(cmd, "sdbName=IPS&sdbVer=1.0&engName=&engVer=&p2sType=0&dtpType=2");
    EXPECT_TRUE(
        Host().HasLine("[INFO ] RequestParam: sdbCtrlItem=IPS, sdbVer=1.0, engName=, "
                       "engVer=, p2sType=0\n",
                       OST_PRINT_LOG));

    // An empty version drops the whole sdbVer field, key included. With p2sType 1 the engine pair
    // is taken from the record, where type 0 above sent it empty.
    up = UpdateParam("IPS", "", 1, 3, "AV&X", "2.0");
    ASSERT_EQ(RUV_AssembleDownloadSdbCmdParam(m_h, 7, &up), 0);
    EXPECT_STREQ(cmd, "sdbName=IPS&engName=AV%26X&engVer=2.0&p2sType=1&dtpType=3");

    // The same record as above gives the same fields, except that a version check carries no
    // dtpType.
    ASSERT_EQ(RUV_AssembleCheckVersionCmdParam(m_h, 7, &up), 0);
    EXPECT_STREQ(cmd, "sdbName=IPS&engName=AV%26X&engVer=2.0&p2sType=1");

    up = UpdateParam("AV", "3.3", 0, 0);
    ASSERT_EQ(RUV_AssembleGetSdbVerListCmdParam(m_h, 7, &up), 0);
    EXPECT_STREQ(cmd, "sdbName=AV&sdbVer=3.3&engName=&engVer=&p2sType=0");

    std::string item = "IPS", cls = "URL", sub = "";
    ASSERT_EQ(RUV_AssembleGetServerCmdParam(m_h, 7, item.data(), cls.data(), sub.data()), 0);
    EXPECT_STREQ(cmd, "sdbName=IPS&serverClass=URL");

    // A time span of 0 is reported as 1, while the 9 in the next record passes unchanged.
    OST_UPDATE_STATUS_S st{17, 0, 1048576, 0};
    ASSERT_EQ(RUV_AssemblePostUpdateStatusCmdParam(m_h, 7, &st), 0);
    EXPECT_STREQ(cmd, "rptType=0&sdbActIndex=17&updateResult=0&packageSize=1048576&timespan=1");
    // 4000000000 is above the signed 32-bit limit of 2147483647, so it would come out negative if
    // printed as signed. The result is sent in decimal: 0x100010 is 1048592.
    st = {4000000000u, 0x100010, 5, 9};
    ASSERT_EQ(RUV_AssemblePostUpdateStatusCmdParam(m_h, 7, &st), 0);
    EXPECT_STREQ(cmd,
                 "rptType=0&sdbActIndex=4000000000&updateResult=1048592&packageSize=5&"
                 "timespan=9");

    // The category is left empty and vanishes from the request, as do the empty state, city and
    // address of the station below.
    OST_ISSUE_PARAM_S issue{};
    std::strcpy(issue.szIssueTitle, "Crash");
    std::strcpy(issue.szIssueContent, "a&b c");
    ASSERT_EQ(RUV_AssemblePostIssueCmdParam(m_h, 7, &issue), 0);
    EXPECT_STREQ(cmd, "rptType=1&issue.title=Crash&issue.content=a%26b c");

    OST_STATION_PARAM_S station{};
    std::strcpy(station.szCountry, "D&E");
    ASSERT_EQ(RUV_AssemblePostStationCmdParam(m_h, 7, &station), 0);
    EXPECT_STREQ(cmd, "rptType=2&country=D%26E");
}

TEST_F(WorkspaceTest, RequestFieldRejectionCodes) {
    ASSERT_EQ(Open(80), 0);
    OST_UPDATE_PARAM_S up = UpdateParam("", "1.0", 0, 2);
    EXPECT_EQ(RUV_AssembleDownloadSdbCmdParam(m_h, 7, &up), 0x1000d);
    up = UpdateParam("IPS", "1:0", 0, 2);
    EXPECT_EQ(RUV_AssembleDownloadSdbCmdParam(m_h, 7, &up), 0x1000e);
    up = UpdateParam("IPS", "1.0", 1, 2, "", "1");
    EXPECT_EQ(RUV_AssembleGetSdbVerListCmdParam(m_h, 7, &up), 0x1000f);
    // These two builders return a plain 1 for a bad item, whereas the download builder has its own
    // code, 0x1000d, for that field.
    up = UpdateParam("I/S", "1.0", 0, 2);
    EXPECT_EQ(RUV_AssembleCheckVersionCmdParam(m_h, 7, &up), 1);
    EXPECT_EQ(RUV_AssembleGetSdbVerListCmdParam(m_h, 7, &up), 1);
    EXPECT_EQ(RUV_AssembleCheckVersionCmdParam(m_h, 7, nullptr), 0x10001);
    EXPECT_TRUE(Host().HasLine("RUV_AssembleCheckVersionCmdParam: Invalid SdbUpdateParam args."));
    EXPECT_EQ(RUV_AssembleCheckVersionCmdParam(0, 7, &up), 0x10002);

    OST_ISSUE_PARAM_S issue{};
    std::strcpy(issue.szIssueTitle, "T");
    std::strcpy(issue.szIssueContent, "see http://x");
    EXPECT_EQ(RUV_AssemblePostIssueCmdParam(m_h, 7, &issue), 0x10013);
    // The content keeps its forbidden characters during the next two calls. Getting the category
    // code and then the title code shows that the order is title, category, content, and that the
    // first fault ends the check.
    std::strcpy(issue.szIssueCategory, "a*b");
    EXPECT_EQ(RUV_AssemblePostIssueCmdParam(m_h, 7, &issue), 0x10012);
    issue.szIssueTitle[0] = '\0';
    EXPECT_EQ(RUV_AssemblePostIssueCmdParam(m_h, 7, &issue), 0x10011);
    /* Full fields without terminators, all ampersands: the escaped text is
     * the longest an issue can give, and it still fits. */
    std::memset(&issue, '&', sizeof(issue));
    ASSERT_EQ(RUV_AssemblePostIssueCmdParam(m_h, 7, &issue), 0);
    // Each key length is followed by three times its field size: title 256, category 64, content
    // 1024. The sum is 4085, so enlarging a field or a key calls for a new look at the size of the
    // command buffer.
    EXPECT_EQ(std::strlen(Ws()->pstDevCommand->szSendCmdParam),
              9 + 13 + 3 * 256 + 16 + 3 * 64 + 15 + 3 * 1024u);

    // Only the country is mandatory. State, city and address may be empty, but are checked once
    // they hold text; each step repairs one field to reach the next.
    OST_STATION_PARAM_S station{};
    EXPECT_EQ(RUV_AssemblePostStationCmdParam(m_h, 7, &station), 0x10016);
    std::strcpy(station.szCountry, "DE");
    std::strcpy(station.szState, "?");
    EXPECT_EQ(RUV_AssemblePostStationCmdParam(m_h, 7, &station), 0x10017);
    std::strcpy(station.szState, "BY");
    std::strcpy(station.szCity, "|");
    EXPECT_EQ(RUV_AssemblePostStationCmdParam(m_h, 7, &station), 0x10018);
    std::strcpy(station.szCity, "M");
    std::strcpy(station.szAddress, "\"");
    EXPECT_EQ(RUV_AssemblePostStationCmdParam(m_h, 7, &station), 0x10019);
}

TEST_F(WorkspaceTest, FreshWorkspaceLayout) {
    ASSERT_EQ(Open(80), 0);
    OST_LIB_APPLY_S *a = Ws()->pstLibApply;
    EXPECT_EQ(a->ulSocket, 0u);
    EXPECT_FALSE(a->bBindLocal);
    EXPECT_FALSE(a->bUseProxy);
    EXPECT_EQ(a->ucSessionId[0], 0);
    // Sending and receiving share the start of the common buffer, so a reply overwrites the
    // request. The text and crypt areas follow without overlap: 7168 + 6144 = 13312, and the last
    // one ends at 19456.
    EXPECT_EQ(a->pszSendBuff, a->szCommonBuff);
    EXPECT_EQ(a->pszRecvBuff, a->szCommonBuff);
    EXPECT_EQ(a->pszTextBuff, a->szCommonBuff + 7168);
    EXPECT_EQ(a->pszCryptBuff, a->szCommonBuff + 13312);
    EXPECT_EQ(a->ulSendSize, 7168u);
    EXPECT_EQ(a->ulRecvSize, 7168u);
    EXPECT_EQ(a->ulTextSize, 6144u);
    EXPECT_EQ(a->ulCryptSize, 6144u);
    EXPECT_EQ(Ws()->ulInfoId, 7u);
}

TEST_F(WorkspaceTest, StartupAndCleanupCounting) {
    OST_SERVER_PARAM_S server = sdbproto::ServerParam("127.0.0.1", 80);
    OST_PRODUCT_PARAM_S product = sdbproto::ProductParam();
    OST_HANDLE h = 0;
    EXPECT_EQ(MarvokStartupInit(&server, nullptr, nullptr, 1, &h), 0x10001);
    EXPECT_TRUE(Host().HasLine("MarvokStartupInit: Invalid product info args."));
    EXPECT_EQ(MarvokStartupInit(nullptr, nullptr, &product, 1, &h), 0x10001);
    EXPECT_EQ(MarvokStartupInit(&server, nullptr, &product, 1, nullptr), 0x10001);

    /* A failed start-up releases everything it allocated. */
    const uint64_t before = Host().LiveAllocations();
    server.usRemotePort = 0;
    EXPECT_EQ(MarvokStartupInit(&server, nullptr, &product, 1, &h), 0x10004);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(Host().LiveAllocations(), before);
    // Makes an allocation inside start-up fail; the -1 further down switches this off again so
    // that the later start-ups succeed.
    Host().FailMallocAt(1);
    server.usRemotePort = 80;
    EXPECT_EQ(MarvokStartupInit(&server, nullptr, &product, 1, &h), 0x20110);
    EXPECT_TRUE(Host().HasLine("RUV_InitWorkspace: LibApply Memory allocation failure!."));
    EXPECT_EQ(Host().LiveAllocations(), before);
    Host().FailMallocAt(-1);

    OST_HANDLE h2 = 0;
    ASSERT_EQ(MarvokStartupInit(&server, nullptr, &product, 1, &h), 0);
    ASSERT_EQ(MarvokStartupInit(&server, nullptr, &product, 2, &h2), 0);
    // The counters are global, so the exact values hold only while no other workspace is open.
    // This test therefore keeps its own handles and does not call Open.
    EXPECT_EQ(g_TevInitNum, 2u);
    MarvokCleanup(&h);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(g_TevInitNum, 1u);
    EXPECT_EQ(g_SocketInitNum, 1u);
    MarvokCleanup(&h2);
    EXPECT_EQ(g_TevInitNum, 0u);
    EXPECT_EQ(g_SocketInitNum, 0u);
    MarvokCleanup(&h2); /* a handle already 0: nothing */
    EXPECT_EQ(h2, 0u);
    EXPECT_EQ(Host().LiveAllocations(), before);
}

// Needs no workspace, so it registers the host itself and leaves out the fixture. The protocol
// name is compared without regard to case, and unknown or empty text gives 255.
TEST(ProtocolText, TransferTypesAndStatuses) {
    ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
    const struct {
        const char *text;
        OST_UINT8 type;
    } cases[] = {{"FTP", 1}, {"ftp", 1}, {"http", 2}, {"HTTPS", 3}, {"SFTP", 255}, {"", 255}};
    for (const auto &c : cases) {
        std::string t = c.text;
        EXPECT_EQ(RUV_ProtocolStr2Type(t.data()), c.type) << c.text;
    }
    // Handle 0 makes these getters return 0, so the result alone does not tell a missing workspace
    // from a real 0.
    EXPECT_EQ(RUV_GetAuthenticateStatus(0), 0u);
    EXPECT_EQ(RUV_GetInfoID(0), 0u);
    EXPECT_EQ(RUV_GetSdbActIndex(0), 0u);
    EXPECT_EQ(RUV_PrintControl(static_cast<OST_PRINT_LEVEL_E>(9)), 1);
    EXPECT_EQ(RUV_PrintControl(OST_PRINT_FUNC_TRACE), 0);
}

}  // namespace
