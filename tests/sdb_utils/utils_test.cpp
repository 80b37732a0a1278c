/*
 * Exercises the RUV_ string and number helpers with tables of inputs and expected results,
 * including spots where they part from the C library functions they resemble. The tests share one
 * fixture, which registers the test host and resets it first, then checks its violation count
 * afterwards. The helpers report bad arguments as lines in that host, so a test can assert both
 * the returned value and the logged message. Because lines gather until the next reset, the counts
 * of "Invalid args." lines cover a whole test, not a single call.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "sdb_test_host.h"
#include "tev_utils.h"

using sdbtest::TestHost;

namespace {

// TestHost::Get() hands every test the same host, so the reset in SetUp is what keeps lines logged
// by one test out of the next one's checks.
class Utils : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no helper is called without a
        // registered host.
        ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
        TestHost::Get().Reset();
    }
    // Runs after each body, so a violation recorded by the host fails the test even when its own
    // expectations held.
    void TearDown() override { EXPECT_EQ(TestHost::Get().Violations(), 0u); }

    /* A writable copy, since the functions take non-const text. */
    char *Text(const char *s) {
        // The extra 1 copies the terminator too. The buffer is reused, so a second call
        // invalidates the pointer an earlier one returned.
        m_buf.assign(s, s + std::strlen(s) + 1);
        return m_buf.data();
    }
    std::vector<char> m_buf;
};

TEST_F(Utils, CharacterClassesArePlainAscii) {
    // The range runs well past both ends of a byte, where the C library's own classifiers are
    // undefined. The results must be exactly 1 or 0, and vertical tab and form feed do not count
    // as space.
    for (int ch = -300; ch < 600; ++ch) {
        const bool space = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
        const bool digit = ch >= '0' && ch <= '9';
        const bool upper = ch >= 'A' && ch <= 'Z';
        const bool alpha = upper || (ch >= 'a' && ch <= 'z');
        EXPECT_EQ(RUV_Isspace(ch), space ? 1 : 0) << ch;
        EXPECT_EQ(RUV_Isdigit(ch), digit ? 1 : 0) << ch;
        EXPECT_EQ(RUV_Isupper(ch), upper ? 1 : 0) << ch;
        EXPECT_EQ(RUV_Isalpha(ch), alpha ? 1 : 0) << ch;
    }
}

TEST_F(Utils, Searches) {
    char *s = Text("a/b/c");
    EXPECT_EQ(RUV_Strchr(s, '/'), s + 1);
    EXPECT_EQ(RUV_Strrchr(s, '/'), s + 3);
    // Searching for 0 finds the terminator, at index 5 behind the five characters of "a/b/c".
    EXPECT_EQ(RUV_Strchr(s, 0), s + 5);
    EXPECT_EQ(RUV_Strrchr(s, 0), s + 5);
    EXPECT_EQ(RUV_Strchr(s, 'x'), nullptr);
    EXPECT_EQ(RUV_Strrchr(s, 'x'), nullptr);
    EXPECT_EQ(RUV_Strchr(s, 0xE9), nullptr);

    char empty[] = "";
    // On empty text the two searches differ: RUV_Strrchr gives null even for the terminator, while
    // RUV_Strchr returns its position.
    EXPECT_EQ(RUV_Strrchr(empty, 0), nullptr);
    EXPECT_EQ(RUV_Strrchr(empty, 'a'), nullptr);
    EXPECT_EQ(RUV_Strchr(empty, 0), empty);

    char hay[] = "Content-Length: 12\r\n\r\nbody";
    char find[] = "\r\n\r\n";
    char none[] = "\r\n\r\n\r\n";
    char nothing[] = "";
    // "Content-Length: 12" is 18 characters long, so the blank line's first CR stands at index 18.
    EXPECT_EQ(RUV_Strstr(hay, find), hay + 18);
    EXPECT_EQ(RUV_Strstr(hay, none), nullptr);
    // An empty pattern matches at the start of non-empty text, yet in empty text, on the next
    // line, it gives null.
    EXPECT_EQ(RUV_Strstr(hay, nothing), hay);
    EXPECT_EQ(RUV_Strstr(empty, nothing), nullptr);
    char tail[] = "abcab";
    char pat[] = "abx";
    EXPECT_EQ(RUV_Strstr(tail, pat), nullptr); /* a partial match at the end */

    char high[] = "\x41\xE9\x42";
    // The character is passed as 233, while the byte in the text may be a negative char, so the
    // match holds only if both are brought to the same form.
    EXPECT_EQ(RUV_Strchr(high, 0xE9), high + 1);
}

TEST_F(Utils, SpanAndBreak) {
    char s[] = "  \tword rest";
    char ws[] = " \t";
    OST_UINT32 n = 99;
    // The return value is a status and the length comes back through n: two spaces and a tab make
    // 3. Starting n at 99 shows that it was written.
    EXPECT_EQ(RUV_Strspn(s, ws, &n), 1u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(RUV_Strpbrk(s + 3, ws), s + 7);
    char none[] = "xyz";
    EXPECT_EQ(RUV_Strpbrk(s, none), nullptr);
    char empty[] = "";
    // Empty text is still a success, with a span of 0; a status of 0 is kept for missing
    // arguments.
    EXPECT_EQ(RUV_Strspn(empty, ws, &n), 1u);
    EXPECT_EQ(n, 0u);
}

TEST_F(Utils, TokenizerSkipsEmptyTokensAndNullsTheCursor) {
    char s[] = ",,a,,b,";
    char seps[] = ",";
    char *cursor = s;
    char *t = RUV_Strtok(&cursor, seps);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "a");
    t = RUV_Strtok(&cursor, seps);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "b");
    // Running out of tokens returns null and nulls the cursor without logging. Only the next call,
    // which passes that null cursor, is reported as an invalid argument.
    EXPECT_EQ(RUV_Strtok(&cursor, seps), nullptr);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_FALSE(TestHost::Get().HasLine("RUV_Strtok"));
    EXPECT_EQ(RUV_Strtok(&cursor, seps), nullptr);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_Strtok: Invalid args."));

    char last[] = "x;y";
    char semi[] = ";";
    cursor = last;
    EXPECT_STREQ(RUV_Strtok(&cursor, semi), "x");
    EXPECT_STREQ(RUV_Strtok(&cursor, semi), "y");
    EXPECT_EQ(cursor, nullptr); /* no separator behind the last token */
}

TEST_F(Utils, BoundedCompare) {
    struct Case {
        const char *a, *b;
        OST_INT32 count;
        int sign;
    };
    // The 0xE9 row needs bytes compared as unsigned: as signed chars it would be negative and sort
    // before 'A'. A count beyond the end, as with 10 for "abc", stops at the terminator.
    const Case cases[] = {
        {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1}, {"abc", "abc", 10, 0}, {"\xE9", "A", 1, 1},
        {"ab", "abc", 5, -1}, {"abc", "ab", 5, 1},   {"", "", 1, 0},        {"x", "y", 1, -1},
    };
    for (const Case &c : cases) {
        std::string a = c.a, b = c.b;
        const OST_INT32 r = RUV_StrncmpOther(a.data(), b.data(), c.count);
        // Reduces the result to -1, 0 or 1, so the tests depend on its sign and not on its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " count " << c.count;
    }
    char a[] = "abc";
    // A count of 0 is rejected rather than treated as equal, and 65535 is the error value even for
    // identical text.
    EXPECT_EQ(RUV_StrncmpOther(a, a, 0), 65535);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_StrncmpOther: Invalid args.", OST_PRINT_DEBUG));
}

TEST_F(Utils, CaseConversionInPlace) {
    // The bytes 0xC9 and 0xE9 are a case pair in Latin-1, and they must stay as they are because
    // only ASCII letters are converted.
    char *s = Text("Mixed Case 123 \xC9t\xE9");
    EXPECT_EQ(RUV_Strupr(s), s);
    EXPECT_STREQ(s, "MIXED CASE 123 \xC9T\xE9");
    EXPECT_EQ(RUV_StrLower(s), s);
    EXPECT_STREQ(s, "mixed case 123 \xC9t\xE9");
}

TEST_F(Utils, Atoi) {
    struct Case {
        const char *text;
        OST_INT32 value;
    };
    // Overflow wraps to 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 gives INT_MIN.
    // The last literal is split because "\x0B5" would be read as one longer hex escape.
    const Case cases[] = {
        {"  -42abc", -42},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"4294967297", 1},
        {"\t\r\n12", 12},
        {"2147483648", INT_MIN},
        {"- 5", 0},
        {"0x10", 0},
        {"\x0B"
         "5",
         0},
    };
    for (const Case &c : cases) {
        std::string t = c.text;
        EXPECT_EQ(RUV_Atoi(t.data()), c.value) << '"' << c.text << '"';
    }
}

TEST_F(Utils, Itoa) {
    struct Case {
        OST_INT32 value;
        OST_UINT32 radix;
        const char *text;
    };
    // Digits above 9 are upper case and a minus sign is used in any radix. INT_MIN is the hard
    // row, since its magnitude does not fit in a signed 32-bit value.
    const Case cases[] = {
        {255, 16, "FF"},   {-10, 10, "-10"}, {0, 10, "0"},
        {7, 2, "111"},     {35, 36, "Z"},    {2147483647, 10, "2147483647"},
        {-255, 16, "-FF"}, {1, 10, "1"},     {INT_MIN, 16, "-80000000"},
    };
    for (const Case &c : cases) {
        char buf[40];
        std::memset(buf, '-', sizeof(buf)); /* a stale sign must not survive */
        EXPECT_EQ(RUV_Itoa(c.value, buf, c.radix), buf);
        EXPECT_STREQ(buf, c.text) << c.value << " radix " << c.radix;
    }
    char buf[40];
    for (OST_UINT32 radix : {0u, 1u, 37u}) {
        EXPECT_EQ(RUV_Itoa(5, buf, radix), nullptr) << radix;
    }
    EXPECT_EQ(RUV_Itoa(5, nullptr, 10), nullptr);
    // Three radixes outside 2 to 36 plus the null buffer make four reports.
    EXPECT_EQ(TestHost::Get().CountLines("RUV_Itoa: Invalid args."), 4u);
}

TEST_F(Utils, Strtol) {
    struct Case {
        const char *text;
        OST_INT32 base;
        OST_INT32 value;
        size_t consumed;
    };
    // Unlike RUV_Atoi, overflow is clamped to INT_MAX or INT_MIN, and the digits are still
    // consumed: the twenty nines leave the end pointer at " tail". In base 2, "12" stops before
    // the 2.
    const Case cases[] = {
        {"0x1f", 0, 31, 4},
        {"017", 0, 15, 3},
        {"-2147483649", 10, INT_MIN, 11},
        {"2147483648", 10, INT_MAX, 10},
        {"2147483647", 10, INT_MAX, 10},
        {"-2147483648", 10, INT_MIN, 11},
        {"  +12z", 10, 12, 5},
        {"zz", 36, 1295, 2},
        {"0X7fffffff", 16, INT_MAX, 10},
        {"99999999999999999999 tail", 10, INT_MAX, 20},
        {"12", 2, 1, 1},
        {"abc", 10, 0, 0},
        {"", 0, 0, 0},
        {"-", 10, 0, 0},
    };
    for (const Case &c : cases) {
        // The end pointer must be non-null on entry or the call is rejected. It must also move
        // back to the start of the text when nothing was parsed.
        char *end = const_cast<char *>("sentinel");
        const OST_ULONG r = RUV_Strtol(c.text, &end, c.base);
        // The result type is unsigned, so it is cut to 32 bits first and then read as signed to
        // recover negative values.
        EXPECT_EQ(static_cast<OST_INT32>(static_cast<OST_UINT32>(r)), c.value) << c.text;
        EXPECT_EQ(end, c.text + c.consumed) << c.text;
    }
    char *end = nullptr;
    EXPECT_EQ(RUV_Strtol("5", &end, 10), 0u); /* *endptr must be set on entry */
    EXPECT_EQ(RUV_Strtol("5", nullptr, 10), 0u);
    char *set = const_cast<char *>("x");
    EXPECT_EQ(RUV_Strtol("5", &set, 1), 0u);
    EXPECT_EQ(TestHost::Get().CountLines("RUV_Strtol: Invalid args."), 3u);
}

TEST_F(Utils, Strtod) {
    struct Case {
        const char *text;
        double value;
        size_t consumed;
    };
    // Leading spaces and a plus sign are not accepted and consume nothing. An exponent without
    // digits is left unread, so "1e" consumes 1, while a huge exponent is consumed whole and gives
    // infinity or zero.
    const Case cases[] = {
        {"-1.25e2", -125.0, 7},
        {"+1", 0.0, 0},
        {"0.5", 0.5, 3},
        {"007", 7.0, 3},
        {"3.", 3.0, 2},
        {".25", 0.25, 3},
        {"1e", 1.0, 1},
        {"2E-2x", 0.02, 4},
        {" 1", 0.0, 0},
        {"abc", 0.0, 0},
        {"1e999999999", HUGE_VAL, 11},
        {"1e-999999999", 0.0, 12},
    };
    for (const Case &c : cases) {
        char *end = const_cast<char *>("sentinel");
        const double r = RUV_Strtod(c.text, &end);
        EXPECT_DOUBLE_EQ(r, c.value) << c.text;
        EXPECT_EQ(end, c.text + c.consumed) << c.text;
    }
    char *end = nullptr;
    EXPECT_EQ(RUV_Strtod("1", &end), 0.0);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_Strtod: Invalid args."));
}

TEST_F(Utils, TrimString) {
    struct Case {
        const char *in, *out;
    };
    // Whitespace and double quotes are stripped from both ends even when mixed, but quotes inside
    // the text stay, as do vertical tab and form feed.
    const Case cases[] = {
        {"  \"abc\"\t", "abc"},
        {" \" \t\r\n\"", ""},
        {"", ""},
        {"a \"b\" c", "a \"b\" c"},
        {"\"quoted\"", "quoted"},
        {"x", "x"},
        {"\x0B"
         "v\x0C",
         "\x0B"
         "v\x0C"},
    };
    for (const Case &c : cases) {
        char *s = Text(c.in);
        EXPECT_EQ(RUV_TrimString(s), 0);
        // Comparing from the original pointer means the trimmed text has to start at the front of
        // the buffer.
        EXPECT_STREQ(s, c.out) << '"' << c.in << '"';
    }
    EXPECT_EQ(RUV_TrimString(nullptr), 1);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_TrimString: Invalid args."));
}

TEST_F(Utils, MissingArgumentsAreReportedNotDereferenced) {
    char s[] = "abc";
    OST_UINT32 n = 0;
    char *cursor = s;
    EXPECT_EQ(RUV_Strchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(RUV_Strrchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(RUV_Strstr(nullptr, s), nullptr);
    EXPECT_EQ(RUV_Strstr(s, nullptr), nullptr);
    EXPECT_EQ(RUV_Strspn(s, nullptr, &n), 0u);
    EXPECT_EQ(RUV_Strspn(s, s, nullptr), 0u);
    EXPECT_EQ(RUV_Strpbrk(nullptr, s), nullptr);
    EXPECT_EQ(RUV_Strtok(&cursor, nullptr), nullptr);
    EXPECT_EQ(RUV_Strtok(nullptr, s), nullptr);
    EXPECT_EQ(RUV_StrncmpOther(nullptr, s, 3), 65535);
    EXPECT_EQ(RUV_Strupr(nullptr), nullptr);
    EXPECT_EQ(RUV_StrLower(nullptr), nullptr);
    EXPECT_EQ(RUV_Atoi(nullptr), 0);
    const char *expected[] = {"RUV_Strchr",   "RUV_Strrchr", "RUV_Strstr",       "RUV_Strspn",
                              "RUV_Strpbrk",  "RUV_Strtok",  "RUV_StrncmpOther", "RUV_Strupr",
                              "RUV_StrLower", "RUV_Atoi"};
    for (const char *name : expected) {
        const std::string line = std::string("[ERROR] ") + name + ": Invalid args.\n";
        bool found = false;
        for (const auto &l : TestHost::Get().Lines()) {
            // The text must match in full, newline included, and the level must be OST_PRINT_DEBUG
            // although the line itself begins with "[ERROR]".
            found |= l.text == line && l.infoId == 0 && l.level == OST_PRINT_DEBUG;
        }
        EXPECT_TRUE(found) << line;
    }
}

}  // namespace
