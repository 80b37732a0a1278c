// Log output: the level filter, the line bound, banners, progress lines,
// the pause query and name resolution.
#include <gtest/gtest.h>
#include <string.h>

#include <regex>
#include <string>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::StdoutCapture;

namespace {

class PrintLevel : public ::testing::Test {
  protected:
    // The level is a global that the tests below change. TearDown runs even after a failed
    // assertion, so a filtered setting cannot silence a later test.
    void TearDown() override { g_TEVCBBPrintLevel = OST_PRINT_ALL; }
};

struct LevelCase {
    OST_UINT32 setting;
    OST_UINT32 level;
    bool written;
};

void PrintTo(const LevelCase &c, std::ostream *os) {
    *os << "setting " << c.setting << ", level " << c.level;
}

// PrintLevel is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class LevelMask : public PrintLevel, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelMask, WritesOnlyWhenExactlyOneBitRemains) {
    const LevelCase c = GetParam();
    g_TEVCBBPrintLevel = c.setting;
    StdoutCapture cap;
    // The result is 0 whether the line is written or filtered out. The filter ANDs setting and
    // level: 2 & 3 leaves one bit and prints, 15 & 3 leaves two and 15 & 16 none, and both stay
    // silent.
    EXPECT_EQ(MarvokDebugCallback(3, static_cast<OST_PRINT_LEVEL_E>(c.level), "line %d", 7), 0);
    EXPECT_EQ(cap.Finish(), c.written ? "line 7\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, LevelMask,
                         ::testing::Values(LevelCase{15, 1, true}, LevelCase{15, 2, true},
                                           LevelCase{15, 4, true}, LevelCase{15, 8, true},
                                           LevelCase{1, 4, false},  // trace filtered out
                                           LevelCase{1, 1, true}, LevelCase{0, 1, false},
                                           LevelCase{15, 3, false},  // two bits left
                                           LevelCase{15, 15, false}, LevelCase{2, 3, true},
                                           LevelCase{15, 16, false}, LevelCase{15, 0, false}));

// The bound is 255 characters of formatted text, and a line break in the text counts: 255 letters
// plus "\n" are dropped. The break added by the callback does not count, so the 255-letter line
// still gets one. The final comparison also shows that dropped lines leave no partial output.
TEST_F(PrintLevel, LineBoundAndExtraLineBreak) {
    const std::string fits(255, 'a');
    const std::string tooLong(256, 'b');
    StdoutCapture cap;
    EXPECT_EQ(MarvokDebugCallback(0, OST_PRINT_LOG, "%s", fits.c_str()), 0);
    // Longer lines are dropped, not cut, and the formatter's failure returned.
    EXPECT_LT(MarvokDebugCallback(0, OST_PRINT_LOG, "%s", tooLong.c_str()), 0);
    EXPECT_LT(MarvokDebugCallback(0, OST_PRINT_LOG, "%s", (fits + "\n").c_str()), 0);
    // The callback adds its own line break: a format ending in one leaves an
    // empty line.
    EXPECT_EQ(MarvokDebugCallback(0, OST_PRINT_DEBUG, "[ERROR] %s\n", "oops"), 0);
    EXPECT_EQ(cap.Finish(), fits + "\n[ERROR] oops\n\n");
}

TEST_F(PrintLevel, DateBanners) {
    StdoutCapture cap;
    _RUV_PrintDebugDateAndTime(1);
    _RUV_PrintDebugDateAndTime(0);
    g_TEVCBBPrintLevel = 0;
    _RUV_PrintDebugDateAndTime(1);
    g_TEVCBBPrintLevel = OST_PRINT_DEBUG;  // banners are level 1: filtered
    _RUV_PrintDebugDateAndTime(0);
    const std::string out = cap.Finish();
    // The stamp has the layout of ctime, with days below 10 padded by a blank, hence [ 0-9] before
    // the digit.
    const std::string stamp = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}";
    const std::regex expected("-{21}\\[BEGIN\\]\\[" + stamp + "\\]-{21}\n\n" +
                              "-{21}\\[END  \\]\\[" + stamp + "\\]-{21}\n\n");
    // regex_match must cover the whole output, so a banner from one of the two filtered calls
    // would fail the test.
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST_F(PrintLevel, ProgressLines) {
    struct Case {
        OST_UINT32 status;
        const char *line;
    } cases[] = {
        {OST_READYOK, "[INFO ] ready to download, (20/100) bytes; (3) second\n"},
        {OST_DOWNING, "[INFO ] downloading... (20/100) bytes; (3) second\n"},
        {OST_DISCONN, "[INFO ] disconnect... (20/100) bytes; (3) second\n"},
        {OST_NEEDRESUME, "[INFO ] download resume... (20/100) bytes; (3) second\n"},
        {OST_ALREADYDONE, "[INFO ] file already download... (20/100) bytes\n"},
        {OST_FINISH, "[INFO ] download finish... (20/100) bytes; (3) second\n"},
        {OST_TIMEOUT, "[INFO ] ulDownStatus: 0x8\n"},
        {OST_SYSTEMERR, "[INFO ] ulDownStatus: 0xfe\n"},
        {OST_FIRST_STATUS, "[INFO ] ulDownStatus: 0\n"},
    };
    for (const auto &c : cases) {
        StdoutCapture cap;
        // The total comes before the finished bytes in the call, but the line prints them the
        // other way round, as (20/100). Statuses without a text of their own print as hex, where 0
        // has no 0x prefix. The extra line feed in the check comes from the log callback.
        MarvokSendProgressCallback(8, c.status, 100, 20, 3);
        EXPECT_EQ(cap.Finish(), std::string(c.line) + "\n") << c.status;
    }
    g_TEVCBBPrintLevel = OST_PRINT_DEBUG;
    StdoutCapture cap;
    MarvokSendProgressCallback(8, OST_FINISH, 100, 100, 3);
    EXPECT_EQ(cap.Finish(), "");
}

TEST(Pause, NeverAsksToPause) {
    EXPECT_EQ(MarvokPauseCmdCallback(0), 0);
    EXPECT_EQ(MarvokPauseCmdCallback(8), 0);
}

TEST(Resolve, DottedAddressIsCopiedWithoutLookup) {
    char out[33];
    // Filling with 'x' makes sure that the terminator found below was written by the callback.
    memset(out, 'x', sizeof(out));
    StdoutCapture cap;
    EXPECT_EQ(MarvokGetIpCallback(8, "10.1.2.3", out, sizeof(out)), 0);
    EXPECT_EQ(cap.Finish(), "");
    EXPECT_STREQ(out, "10.1.2.3");
    // The address and its terminator must fit.
    EXPECT_EQ(MarvokGetIpCallback(8, "10.1.2.3", out, 8), 1);
    EXPECT_EQ(MarvokGetIpCallback(8, "10.1.2.3", out, 9), 0);
}

TEST(Resolve, HostNameResolvesToIPv4) {
    char out[33];
    StdoutCapture cap;
    // This relies on the machine resolving localhost to 127.0.0.1. Unlike a dotted address, a
    // looked-up name prints the address found.
    ASSERT_EQ(MarvokGetIpCallback(8, "localhost", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "127.0.0.1");
    EXPECT_EQ(cap.Finish(), "[INFO ] MarvokGetIpCallback: The IpAddr is (127.0.0.1)\n\n");
    EXPECT_EQ(MarvokGetIpCallback(8, "localhost", out, 5), 1);  // no room for the text
}

TEST(Resolve, FailuresGiveOne) {
    char out[33];
    EXPECT_EQ(MarvokGetIpCallback(8, nullptr, out, sizeof(out)), 1);
    EXPECT_EQ(MarvokGetIpCallback(8, "localhost", nullptr, sizeof(out)), 1);
    EXPECT_EQ(MarvokGetIpCallback(8, "localhost", out, 0), 1);
    StdoutCapture cap;
    // The top-level name "invalid" is reserved and never resolves. Only the start of the line is
    // compared because the error number may vary, and the single "\n\n" shows that one message was
    // printed. The buffer must end up as an empty string.
    EXPECT_EQ(MarvokGetIpCallback(8, "no-such-host.invalid", out, sizeof(out)), 1);
    const std::string printed = cap.Finish();
    EXPECT_EQ(adapter_test::Count(printed, "\n\n"), 1u) << printed;
    EXPECT_EQ(printed.rfind("[ERROR] MarvokGetIpCallback: gethostbyname() ERROR!, ErrorNo=", 0), 0u)
        << printed;
    EXPECT_STREQ(out, "");
}

}  // namespace
