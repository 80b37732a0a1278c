// Behaviour tables for the bounds-checking functions: each case names its
// inputs, the expected return and the whole arena afterwards (see arena.h).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "arena.h"
#include "tessel.h"

using namespace std::string_literals;
using tessel_test::Arena;
using tessel_test::kAboveRsizeMax;
using tessel_test::kNullSource;
using tessel_test::kTextSource;

namespace {

// GoogleTest calls this once per row to build the suffix of the test's full name. A suffix has to
// be unique within its suite and made of ASCII letters and digits, so a new row needs a fresh name
// without spaces or punctuation; a duplicate is refused when the tests are registered.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// ---- memcpy_s, memmove_s -------------------------------------------------

enum class Copy { kMemcpy, kMemmove };

// One call to memcpy_s or memmove_s and its outcome. The rows initialise this as an aggregate, by
// position, so adding or reordering a field means changing each row with it.
struct CopyCase {
    const char *name;
    Copy fn;
    // Passes a null destination while the arena still exists, so the row can also show that no
    // arena byte changed.
    bool null_dest;
    // The size claimed to the function, not the room that exists. The destination starts at offset
    // 4 of a 16-byte arena, so 12 bytes are really there, and a claim of 8 leaves "mnop" behind it
    // to reveal a write past the claimed end.
    rsize_t destsz;
    // Offsets count from the start of the arena, not from the destination: 8 means the byte 'i',
    // four bytes past the destination, and 0 means 'a', four bytes before it.
    int source;  // kNullSource, kTextSource or an arena offset
    rsize_t count;
    errno_t expected;
    // All 16 bytes as rendered, with '@' standing for a zero byte. The first four characters lie
    // before the destination, so a write that starts too early shows up there.
    const char *after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// CopyCase. Without it a failing row would be reported as a raw byte dump of the struct.
void PrintTo(const CopyCase &c, std::ostream *os) {
    *os << c.name;
}

class CopyTest : public testing::TestWithParam<CopyCase> {};

// Runs once per row of the table below. Each run builds its own Arena, so no row sees bytes
// written by another and rows may be added, removed or filtered freely.
TEST_P(CopyTest, ReturnAndBytes) {
    const CopyCase &c = GetParam();
    Arena arena;
    // Upper case stands out against the lower-case arena, so copied bytes can be told from
    // untouched ones. At 16 characters it is longer than the largest ordinary count in the table,
    // 9, so a copy that wrongly went ahead would still read real characters.
    const std::string text = "ABCDEFGHIJKLMNOP";
    void *dest = c.null_dest ? nullptr : arena.dest();
    const char *src = arena.Source(c.source, text);
    const errno_t got = c.fn == Copy::kMemcpy ? memcpy_s(dest, c.destsz, src, c.count)
                                              : memmove_s(dest, c.destsz, src, c.count);
    // EXPECT rather than ASSERT, so a wrong return value does not hide the state of the bytes;
    // both mismatches are reported in one run.
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(arena.Render(), c.after);
}

constexpr Copy kCpy = Copy::kMemcpy;
constexpr Copy kMove = Copy::kMemmove;

// A violation zeroes all destsz bytes, not just count: size 8 with count 9 gives eight '@'. When
// destsz itself exceeds the limit it cannot be used as a fill length, so nothing is written. For
// memcpy_s, source 8 with count 5 covers bytes 8 to 12 and meets the destination bytes 4 to 8 at
// byte 8, hence EINVAL; source 12 only touches the end of the claimed range and is allowed.
// memmove_s must accept overlap and act as if through a temporary: source 2 with count 6 yields
// "cdefgh", where a plain forward byte loop would repeat "cd".
INSTANTIATE_TEST_SUITE_P(
    Tessel, CopyTest,
    testing::Values(
        CopyCase{"CopiesCount", kCpy, false, 8, kTextSource, 5, 0, "abcdABCDEjklmnop"},
        CopyCase{"ExactFit", kCpy, false, 8, kTextSource, 8, 0, "abcdABCDEFGHmnop"},
        CopyCase{"ZeroCount", kCpy, false, 8, kTextSource, 0, 0, "abcdefghijklmnop"},
        CopyCase{"ZeroSizeZeroCount", kCpy, false, 0, kTextSource, 0, 0, "abcdefghijklmnop"},
        CopyCase{"CountAboveSizeZeroFills", kCpy, false, 8, kTextSource, 9, ERANGE,
                 "abcd@@@@@@@@mnop"},
        CopyCase{"NullSourceZeroFills", kCpy, false, 8, kNullSource, 4, EINVAL, "abcd@@@@@@@@mnop"},
        CopyCase{"NullDest", kCpy, true, 8, kTextSource, 4, EINVAL, "abcdefghijklmnop"},
        CopyCase{"SizeAboveRsizeMaxUntouched", kCpy, false, kAboveRsizeMax, kTextSource, 4, ERANGE,
                 "abcdefghijklmnop"},
        CopyCase{"CountAboveRsizeMax", kCpy, false, 8, kTextSource, kAboveRsizeMax, ERANGE,
                 "abcd@@@@@@@@mnop"},
        CopyCase{"OverlapAhead", kCpy, false, 8, 8, 5, EINVAL, "abcd@@@@@@@@mnop"},
        CopyCase{"OverlapBehind", kCpy, false, 8, 0, 5, EINVAL, "abcd@@@@@@@@mnop"},
        CopyCase{"AdjacentIsNoOverlap", kCpy, false, 8, 12, 4, 0, "abcdmnopijklmnop"},
        CopyCase{"MoveOverlapAhead", kMove, false, 8, 8, 5, 0, "abcdijklmjklmnop"},
        CopyCase{"MoveOverlapBehind", kMove, false, 8, 2, 6, 0, "abcdcdefghklmnop"},
        CopyCase{"MoveCountAboveSizeZeroFills", kMove, false, 8, kTextSource, 9, ERANGE,
                 "abcd@@@@@@@@mnop"},
        CopyCase{"MoveNullSourceZeroFills", kMove, false, 8, kNullSource, 4, EINVAL,
                 "abcd@@@@@@@@mnop"},
        CopyCase{"MoveNullDest", kMove, true, 8, kTextSource, 4, EINVAL, "abcdefghijklmnop"},
        CopyCase{"MoveSizeAboveRsizeMaxUntouched", kMove, false, kAboveRsizeMax, kTextSource, 4,
                 ERANGE, "abcdefghijklmnop"}),
    CaseName<CopyCase>);

// ---- memset_s --------------------------------------------------------------

struct SetCase {
    // Becomes the test's suffix through CaseName and the text that PrintTo shows on failure.
    const char *name;
    bool null_dest;
    // May be smaller than count. Such a row still expects bytes to be written, up to this size,
    // along with an error return.
    rsize_t destsz;
    rsize_t count;
    errno_t expected;
    const char *after;
};

// A separate overload is needed for each case type, since GoogleTest picks the printer by the
// parameter's exact type.
void PrintTo(const SetCase &c, std::ostream *os) {
    *os << c.name;
}

class SetTest : public testing::TestWithParam<SetCase> {};

TEST_P(SetTest, ReturnAndBytes) {
    const SetCase &c = GetParam();
    Arena arena;
    // '#' does not occur in the arena's initial letters, so each filled byte is visible in the
    // rendering, even where the fill has exactly the claimed size.
    EXPECT_EQ(memset_s(c.null_dest ? nullptr : arena.dest(), c.destsz, '#', c.count), c.expected);
    EXPECT_EQ(arena.Render(), c.after);
}

// An oversized count is handled differently from the copy functions: the buffer is filled with the
// requested value, not zeroed, and the error is still returned. Size 5 with count 6 gives ERANGE
// and five '#', leaving 'j' at offset 9 alone. The same holds for a count above the limit, as long
// as destsz is valid; if destsz is the value above the limit, no byte changes.
INSTANTIATE_TEST_SUITE_P(
    Tessel, SetTest,
    testing::Values(SetCase{"FillsCount", false, 8, 3, 0, "abcd###hijklmnop"},
                    SetCase{"ExactFit", false, 8, 8, 0, "abcd########mnop"},
                    SetCase{"ZeroCount", false, 8, 0, 0, "abcdefghijklmnop"},
                    SetCase{"CountAboveSizeFillsSize", false, 5, 6, ERANGE, "abcd#####jklmnop"},
                    SetCase{"CountAboveRsizeMaxFillsSize", false, 8, kAboveRsizeMax, ERANGE,
                            "abcd########mnop"},
                    SetCase{"NullDest", true, 8, 4, EINVAL, "abcdefghijklmnop"},
                    SetCase{"SizeAboveRsizeMaxUntouched", false, kAboveRsizeMax, 4, ERANGE,
                            "abcdefghijklmnop"}),
    CaseName<SetCase>);

// ---- strcpy_s, strncpy_s, strcat_s, strncat_s ------------------------------

enum class Str { kCpy, kNCpy, kCat, kNCat };

// One row serves all four string functions. The bounded and unbounded variants share the fields so
// that their outcomes can be compared side by side.
struct StrCase {
    const char *name;
    Str fn;
    // A std::string rather than a char pointer, because the initial bytes may contain a
    // terminator, or deliberately lack one, and the length has to survive either way.
    std::string dest_init;  // bytes placed at the destination first
    bool null_dest;
    rsize_t destsz;
    // Same meaning as in CopyCase. An offset makes the function read the arena itself, which is
    // how overlapping and unterminated sources are set up; the rows using one leave text as "".
    int source;
    std::string text;
    // Not passed to strcpy_s or strcat_s, whose rows hold 0 here as a filler.
    rsize_t count;  // strn* only
    errno_t expected;
    // On a violation just the first destination byte becomes zero and the rest keeps its old
    // contents, unlike the full zero fill of the memory functions.
    const char *after;
};

void PrintTo(const StrCase &c, std::ostream *os) {
    *os << c.name;
}

class StringTest : public testing::TestWithParam<StrCase> {};

TEST_P(StringTest, ReturnAndBytes) {
    const StrCase &c = GetParam();
    // The destination bytes go in before the call, so a source offset inside them reads this text:
    // "xyz" placed at offset 4 and source 5 make the source string "yz", which overlaps the
    // destination.
    Arena arena(c.dest_init);
    char *dest = c.null_dest ? nullptr : arena.dest();
    const char *src = arena.Source(c.source, c.text);
    // No row expects -1, so an enumerator added without a matching case below fails its rows
    // instead of passing by chance. Leaving out a default label also lets the compiler warn about
    // the missing case.
    errno_t got = -1;
    switch (c.fn) {
        case Str::kCpy:
            got = strcpy_s(dest, c.destsz, src);
            break;
        case Str::kNCpy:
            // The terminator needs room beyond the counted characters. With size 8, count 7 cuts a
            // longer source to seven characters and succeeds, while count 8 on an eight-character
            // source would need nine bytes and gives ERANGE. A count of 100 is fine when the
            // source itself is short.
            got = strncpy_s(dest, c.destsz, src, c.count);
            break;
        case Str::kCat:
            // The text already present counts against destsz: "abc" plus "1234" plus the
            // terminator is exactly 8 and fits, and one character more gives ERANGE with the first
            // byte cleared.
            got = strcat_s(dest, c.destsz, src);
            break;
        case Str::kNCat:
            // The count limits only what is taken from the source, not the total length. It also
            // limits reading: source 12 with count 4 takes "mnop", the last bytes of the arena,
            // and must not look for a terminator after them.
            got = strncat_s(dest, c.destsz, src, c.count);
            break;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(arena.Render(), c.after);
}

constexpr Str kCpyS = Str::kCpy;
constexpr Str kNCpyS = Str::kNCpy;
constexpr Str kCatS = Str::kCat;
constexpr Str kNCatS = Str::kNCat;
constexpr int kText = kTextSource;
constexpr rsize_t kBig = kAboveRsizeMax;
const std::string kNone;
// The s suffix keeps the embedded zero, giving three bytes. Built from a plain char pointer, the
// string would stop at "ab", and the arena letters after it would run on as part of the
// destination string.
const std::string kAb = "ab\0"s;
const std::string kAbc = "abc\0"s;
// Eight bytes with no zero, matching the destsz of 8 in the rows that use it. The concatenating
// functions must therefore find no terminator within the size and return EINVAL rather than search
// on into "mnop".
const std::string kUnterminated = "ABCDEFGH";

// A size of zero or above the limit leaves even the first byte alone, because no byte is known to
// be writable; other violations with a non-null destination clear it. Clearing only that byte
// explains results such as "@bc@": the 'a' of "abc" is gone and its old tail remains. Appending a
// string to itself, source 4, counts as overlap. An empty source is valid, even onto a destination
// that is already full.
INSTANTIATE_TEST_SUITE_P(
    Tessel, StringTest,
    testing::Values(
        StrCase{"CpyCopies", kCpyS, kNone, false, 8, kText, "hello", 0, 0, "abcdhello@klmnop"},
        StrCase{"CpyExactFit", kCpyS, kNone, false, 8, kText, "1234567", 0, 0, "abcd1234567@mnop"},
        StrCase{"CpyOneTooLong", kCpyS, kNone, false, 8, kText, "12345678", 0, ERANGE,
                "abcd@fghijklmnop"},
        StrCase{"CpyEmptySource", kCpyS, kNone, false, 8, kText, "", 0, 0, "abcd@fghijklmnop"},
        StrCase{"CpyZeroSize", kCpyS, kNone, false, 0, kText, "x", 0, ERANGE, "abcdefghijklmnop"},
        StrCase{"CpySizeAboveRsizeMax", kCpyS, kNone, false, kBig, kText, "x", 0, ERANGE,
                "abcdefghijklmnop"},
        StrCase{"CpyNullSource", kCpyS, kNone, false, 8, kNullSource, "", 0, EINVAL,
                "abcd@fghijklmnop"},
        StrCase{"CpyNullDest", kCpyS, kNone, true, 8, kText, "x", 0, EINVAL, "abcdefghijklmnop"},
        StrCase{"CpyOverlap", kCpyS, "xyz\0"s, false, 8, 5, "", 0, EINVAL, "abcd@yz@ijklmnop"},
        // The source "mnop" ends the allocation unterminated: read only destsz bytes.
        StrCase{"CpyUnterminatedSourceReadToSize", kCpyS, kNone, false, 4, 12, "", 0, ERANGE,
                "abcd@fghijklmnop"},
        StrCase{"NCpyCountCuts", kNCpyS, kNone, false, 8, kText, "hello", 3, 0, "abcdhel@ijklmnop"},
        StrCase{"NCpyLargeCountFits", kNCpyS, kNone, false, 8, kText, "hello", 100, 0,
                "abcdhello@klmnop"},
        StrCase{"NCpyTruncatesToCount", kNCpyS, kNone, false, 8, kText, "123456789ABC", 7, 0,
                "abcd1234567@mnop"},
        StrCase{"NCpyTooLong", kNCpyS, kNone, false, 8, kText, "12345678", 8, ERANGE,
                "abcd@fghijklmnop"},
        StrCase{"NCpyZeroCount", kNCpyS, kNone, false, 8, kText, "hello", 0, 0, "abcd@fghijklmnop"},
        StrCase{"NCpyCountAboveRsizeMax", kNCpyS, kNone, false, 8, kText, "x", kBig, ERANGE,
                "abcd@fghijklmnop"},
        StrCase{"NCpyUnterminatedSourceReadToCount", kNCpyS, kNone, false, 8, 12, "", 3, 0,
                "abcdmno@ijklmnop"},
        StrCase{"NCpyNullSource", kNCpyS, kNone, false, 8, kNullSource, "", 3, EINVAL,
                "abcd@fghijklmnop"},
        StrCase{"NCpyZeroSize", kNCpyS, kNone, false, 0, kText, "x", 3, ERANGE, "abcdefghijklmnop"},
        StrCase{"NCpyOverlap", kNCpyS, "xyz\0"s, false, 8, 5, "", 2, EINVAL, "abcd@yz@ijklmnop"},
        StrCase{"CatAppends", kCatS, kAb, false, 8, kText, "cde", 0, 0, "abcdabcde@klmnop"},
        StrCase{"CatExactFit", kCatS, kAbc, false, 8, kText, "1234", 0, 0, "abcdabc1234@mnop"},
        StrCase{"CatTooLong", kCatS, kAbc, false, 8, kText, "12345", 0, ERANGE, "abcd@bc@ijklmnop"},
        StrCase{"CatUnterminatedDest", kCatS, kUnterminated, false, 8, kText, "x", 0, EINVAL,
                "abcd@BCDEFGHmnop"},
        StrCase{"CatNullSource", kCatS, kAb, false, 8, kNullSource, "", 0, EINVAL,
                "abcd@b@hijklmnop"},
        StrCase{"CatZeroSize", kCatS, kAb, false, 0, kText, "x", 0, ERANGE, "abcdab@hijklmnop"},
        StrCase{"CatSelf", kCatS, kAb, false, 8, 4, "", 0, EINVAL, "abcd@b@hijklmnop"},
        StrCase{"CatEmptyOntoFull", kCatS, "1234567\0"s, false, 8, kText, "", 0, 0,
                "abcd1234567@mnop"},
        StrCase{"NCatCountCuts", kNCatS, kAb, false, 8, kText, "cdefgh", 2, 0, "abcdabcd@jklmnop"},
        StrCase{"NCatLargeCountFits", kNCatS, kAb, false, 8, kText, "cde", 100, 0,
                "abcdabcde@klmnop"},
        StrCase{"NCatTooLong", kNCatS, kAbc, false, 8, kText, "12345", 10, ERANGE,
                "abcd@bc@ijklmnop"},
        StrCase{"NCatTruncatesToCount", kNCatS, kAbc, false, 8, kText, "123456789", 4, 0,
                "abcdabc1234@mnop"},
        StrCase{"NCatZeroCount", kNCatS, kAb, false, 8, kText, "cde", 0, 0, "abcdab@hijklmnop"},
        StrCase{"NCatUnterminatedDest", kNCatS, kUnterminated, false, 8, kText, "x", 1, EINVAL,
                "abcd@BCDEFGHmnop"},
        StrCase{"NCatCountAboveRsizeMax", kNCatS, kAb, false, 8, kText, "x", kBig, ERANGE,
                "abcd@b@hijklmnop"},
        StrCase{"NCatUnterminatedSourceReadToCount", kNCatS, kAb, false, 8, 12, "", 4, 0,
                "abcdabmnop@lmnop"}),
    CaseName<StrCase>);

// ---- sprintf_s, vsnprintf_s ------------------------------------------------

// Runtime values keep the compiler's own format checks from rejecting the
// deliberately bad calls at build time.
const char *volatile g_null_text = nullptr;
// The leading "ab" shows when the check happens. The expected bytes are '@' followed by the
// original 'f', so the 'b' must never reach the buffer: the format is refused before output is
// stored.
const char *volatile g_percent_n = "ab%n";

// Turns a variable argument list into the va_list that vsnprintf_s takes, so that the table can
// write its arguments inline. It carries no format attribute, so the compiler does not check the
// deliberately bad formats passed through it.
int CallVsnprintf(char *dest, rsize_t destsz, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The result is held in a variable because va_end has to run before returning. The list must
    // not be read again after this call, as the callee may have consumed it.
    const int result = vsnprintf_s(dest, destsz, format, args);
    va_end(args);
    return result;
}

// One formatting call and its outcome. Errors come back as negative errno values here because
// non-negative results are lengths.
struct FormatCase {
    const char *name;
    // The format and its arguments are baked into a lambda, since their number and types differ
    // from row to row and could not be stored in ordinary fields. Only the destination and its
    // size are left to the test.
    std::function<int(char *dest, rsize_t destsz)> call;
    bool null_dest;
    rsize_t destsz;
    int expected;  // a negative errno, or the length
    const char *after;
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.name;
}

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, ReturnAndBytes) {
    const FormatCase &c = GetParam();
    Arena arena;
    // The lambda runs before Render is called below. That order matters, because the arena is
    // compared in the state the call left behind.
    EXPECT_EQ(c.call(c.null_dest ? nullptr : arena.dest(), c.destsz), c.expected);
    EXPECT_EQ(arena.Render(), c.after);
}

// The macro is variadic so that the format and any number of arguments, commas included, pass
// through whole. The lambda captures nothing, so arguments have to be literals or namespace-scope
// variables such as g_null_text.
#define SPRINTF(...) [](char *d, rsize_t n) { return sprintf_s(d, n, __VA_ARGS__); }
#define VSNPRINTF(...) [](char *d, rsize_t n) { return CallVsnprintf(d, n, __VA_ARGS__); }

// The two functions differ on text that is too long. For eight characters in eight bytes sprintf_s
// returns -ERANGE and clears the first byte, leaving "@234567@"; vsnprintf_s truncates and returns
// the full length, 9 for "123456789". Detecting a null %s means stepping over earlier arguments by
// their real types, which the rows with a star width, double, long double and positional arguments
// exercise. A null string is refused even with precision 0, "%%n" is not a %n, and a null %p is
// valid, printed as "(nil)" in the manner of glibc.
INSTANTIATE_TEST_SUITE_P(
    Tessel, FormatTest,
    testing::Values(
        FormatCase{"SprintfFits", SPRINTF("%d-%s", 42, "ab"), false, 8, 5, "abcd42-ab@klmnop"},
        FormatCase{"SprintfExactFit", SPRINTF("%s", "1234567"), false, 8, 7, "abcd1234567@mnop"},
        FormatCase{"SprintfOneTooLongIsViolation", SPRINTF("%s", "12345678"), false, 8, -ERANGE,
                   "abcd@234567@mnop"},
        FormatCase{"SprintfPercentN", SPRINTF(g_percent_n, static_cast<int *>(nullptr)), false, 8,
                   -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"SprintfPercentNWithModifiers", SPRINTF("%-5hhn", (signed char *)nullptr), false,
                   8, -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"SprintfLiteralPercentBeforeN", SPRINTF("%%n"), false, 8, 2, "abcd%n@hijklmnop"},
        FormatCase{"SprintfNullString", SPRINTF("%s", g_null_text), false, 8, -EINVAL,
                   "abcd@fghijklmnop"},
        FormatCase{"SprintfNullStringZeroPrecision", SPRINTF("%.0s", g_null_text), false, 8,
                   -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"SprintfNullStringAfterStarWidth", SPRINTF("%*d%s", 3, 1, g_null_text), false, 8,
                   -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"SprintfNullStringAfterDoubles", SPRINTF("%f%Lf%s", 1.5, 2.5L, g_null_text),
                   false, 8, -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"SprintfStringAfterMixedArgs", SPRINTF("%c%lld%.1f%s", 'x', 7LL, 0.5, "s"),
                   false, 8, 6, "abcdx70.5s@lmnop"},
        FormatCase{"SprintfPositional", SPRINTF("%2$s%1$d", 5, "x"), false, 8, 2,
                   "abcdx5@hijklmnop"},
        FormatCase{"SprintfPositionalNullString", SPRINTF("%2$s%1$d", 5, g_null_text), false, 8,
                   -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"SprintfNullPointerConversionIsFine", SPRINTF("%p", (void *)nullptr), false, 8,
                   5, "abcd(nil)@klmnop"},
        FormatCase{"SprintfNullDest", SPRINTF("x"), true, 8, -EINVAL, "abcdefghijklmnop"},
        FormatCase{"SprintfNullFormat",
                   [](char *d, rsize_t n) { return sprintf_s(d, n, g_null_text); }, false, 8,
                   -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"SprintfZeroSize", SPRINTF("x"), false, 0, -ERANGE, "abcdefghijklmnop"},
        FormatCase{"SprintfSizeAboveRsizeMax", SPRINTF("x"), false, kAboveRsizeMax, -ERANGE,
                   "abcdefghijklmnop"},
        FormatCase{"VsnprintfFits", VSNPRINTF("%u", 123u), false, 8, 3, "abcd123@ijklmnop"},
        FormatCase{"VsnprintfTruncatesAndReportsLength", VSNPRINTF("%s", "123456789"), false, 8, 9,
                   "abcd1234567@mnop"},
        FormatCase{"VsnprintfExactFit", VSNPRINTF("%s", "1234567"), false, 8, 7,
                   "abcd1234567@mnop"},
        FormatCase{"VsnprintfPercentN", VSNPRINTF(g_percent_n, static_cast<int *>(nullptr)), false,
                   8, -EINVAL, "abcd@fghijklmnop"},
        FormatCase{"VsnprintfNullString", VSNPRINTF("%s", g_null_text), false, 8, -EINVAL,
                   "abcd@fghijklmnop"},
        FormatCase{"VsnprintfNullDest", VSNPRINTF("x"), true, 8, -EINVAL, "abcdefghijklmnop"},
        FormatCase{"VsnprintfZeroSize", VSNPRINTF("x"), false, 0, -ERANGE, "abcdefghijklmnop"}),
    CaseName<FormatCase>);

// ---- sscanf_s --------------------------------------------------------------

// Each case scans and renders what it assigned, so the table shows both.
struct ScanCase {
    const char *name;
    // Performs the scan with its own local variables, writes their rendered values to the string
    // and returns the result of sscanf_s.
    std::function<int(std::string *assigned)> scan;
    // The number of items assigned, or EOF both for a constraint violation and for input that ends
    // before the first conversion.
    int expected;
    const char *assigned;
};

void PrintTo(const ScanCase &c, std::ostream *os) {
    *os << c.name;
}

// The attribute lets the compiler check the arguments against the format at each use. It sits on a
// separate declaration because GCC does not accept an attribute in this position on a function
// definition.
std::string Join(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Join(const char *format, ...) {
    // Longer results are cut to 255 characters plus the terminator by the vsnprintf call below;
    // the rows stay far below that.
    char text[256];
    va_list args;
    va_start(args, format);
    // The standard function, not vsnprintf_s, so that a fault in the library under test cannot
    // distort how scan results are shown.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

class ScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, ReturnAndAssigned) {
    const ScanCase &c = GetParam();
    std::string assigned;
    // Has to come before the comparison below, since this call is what fills the string.
    EXPECT_EQ(c.scan(&assigned), c.expected);
    EXPECT_EQ(assigned, c.assigned);
}

// Volatile, so the compiler cannot see at build time that the format is null and warn about the
// call.
const char *volatile g_null_format = nullptr;

// Destinations start as "?" (strings) or -1 (numbers) so untouched ones show.
#define SCAN(...) [](std::string *out) { __VA_ARGS__ }

INSTANTIATE_TEST_SUITE_P(
    Tessel, ScanTest,
    testing::Values(
        ScanCase {
            "IntegerAndWord",
                SCAN(int a = -1; char w[8] = "?";
                     int r = sscanf_s("  12 word", "%d %s", &a, w, sizeof w);
                     *out = Join("%d|%s", a, w); return r;),
                2, "12|word"
        },
        ScanCase {
            "IntegerBases",
                SCAN(int i = -1, j = -1, k = -1; unsigned o = 0, x = 0;
                     int r = sscanf_s("0x1f 017 -9 17 ff", "%i %i %i %o %x", &i, &j, &k, &o, &x);
                     *out = Join("%d %d %d %u %u", i, j, k, o, x); return r;),
                5, "31 15 -9 15 255"
        },
        ScanCase {
            "LengthModifiers",
                SCAN(signed char hh = 0; unsigned short h = 0; long l = 0; long long ll = 0;
                     size_t z = 0; intmax_t j = 0;
                     int r = sscanf_s("300 70000 -5 9000000000 42 -1", "%hhd %hu %ld %lld %zu %jd",
                                      &hh, &h, &l, &ll, &z, &j);
                     *out = Join("%d %u %ld %lld %zu %jd", hh, h, l, ll, z, j); return r;),
                6, "44 4464 -5 9000000000 42 -1"
        },
        ScanCase {
            "Widths",
                SCAN(int a = -1, b = -1; char w[8] = "?";
                     int r = sscanf_s("12345abcdef", "%2d%3d%3s", &a, &b, w, sizeof w);
                     *out = Join("%d %d %s", a, b, w); return r;),
                3, "12 345 abc"
        },
        ScanCase {
            "FloatsAndPointer",
                SCAN(float f = 0; double d = 0; long double ld = 0; void *p = nullptr;
                     int r = sscanf_s("1.5 2.25e1 3.125 0x1234", "%f %lf %Lf %p", &f, &d, &ld, &p);
                     *out = Join("%g %g %Lg %p", f, d, ld, p); return r;),
                4, "1.5 22.5 3.125 0x1234"
        },
        ScanCase {
            "StringExactFit",
                SCAN(char w[5] = "?"; int r = sscanf_s("word", "%s", w, sizeof w); *out = w;
                     return r;),
                1, "word"
        },
        ScanCase {
            "StringTooLongEmptiesAndStops",
                SCAN(int a = -1; char w[4] = "?"; int b = -1;
                     int r = sscanf_s("7 word 8", "%d %s %d", &a, w, sizeof w, &b);
                     *out = Join("%d|%s|%d", a, w, b); return r;),
                1, "7||-1"
        },
        ScanCase {
            "StringZeroSize",
                SCAN(char w[2] = "?"; int r = sscanf_s("x", "%s", w, (rsize_t)0); *out = w;
                     return r;),
                0, "?"
        },
        ScanCase {
            "CharsNoTerminator",
                SCAN(char c[4] = "???"; int r = sscanf_s("abcd", "%3c", c, (rsize_t)3); *out = c;
                     return r;),
                1, "abc"
        },
        ScanCase {
            "CharsTooSmall",
                SCAN(char c[4] = "???"; int r = sscanf_s("abcd", "%3c", c, (rsize_t)2); *out = c;
                     return r;),
                0, ""
        },
        ScanCase {
            "CharsKeepSpace",
                SCAN(char c = '?'; char d = '?';
                     int r = sscanf_s(" x", "%c%c", &c, (rsize_t)1, &d, (rsize_t)1);
                     *out = Join("[%c%c]", c, d); return r;),
                2, "[ x]"
        },
        ScanCase {
            "ScanSetKeyValue",
                SCAN(char k[8] = "?", v[8] = "?";
                     int r = sscanf_s("version=1.2.3;x", "%[^=]=%[^;]", k, sizeof k, v, sizeof v);
                     *out = Join("%s|%s", k, v); return r;),
                2, "version|1.2.3"
        },
        ScanCase {
            "ScanSetRangesAndBracket",
                SCAN(char a[8] = "?", b[8] = "?";
                     int r = sscanf_s("a-z]9x", "%[a-z-]%[]0-9]", a, sizeof a, b, sizeof b);
                     *out = Join("%s|%s", a, b); return r;),
                2, "a-z|]9"
        },
        ScanCase {
            "ScanSetWidthAndNoMatch",
                SCAN(char a[8] = "?", b[8] = "?";
                     int r = sscanf_s("aaaa1", "%2[a]%[b]", a, sizeof a, b, sizeof b);
                     *out = Join("%s|%s", a, b); return r;),
                1, "aa|?"
        },
        ScanCase {
            "ScanSetUnterminated",
                SCAN(char a[8] = "?"; int r = sscanf_s("abc", "%[abc", a, sizeof a); *out = a;
                     return r;),
                0, "?"
        },
        ScanCase {
            "SuppressionTakesNoArguments",
                SCAN(int a = -1; char w[8] = "?";
                     int r =
                         sscanf_s("1 skip 2 [x] word", "%*d %*s %d %*[^]]] %s", &a, w, sizeof w);
                     *out = Join("%d|%s", a, w); return r;),
                2, "2|word"
        },
        ScanCase {
            "PercentLiteral",
                SCAN(int a = -1, b = -1; int r = sscanf_s("50 % 6", "%d %% %d", &a, &b);
                     *out = Join("%d %d", a, b); return r;),
                2, "50 6"
        },
        ScanCase {
            "CountAssignsButIsNotAnItem",
                SCAN(int a = -1, n = -1; short hn = -1;
                     int r = sscanf_s("123 x", "%d%n %hn", &a, &n, &hn);
                     *out = Join("%d %d %d", a, n, hn); return r;),
                1, "123 3 4"
        },
        ScanCase {
            "LiteralMismatch",
                SCAN(int a = -1; int r = sscanf_s("a=1", "b=%d", &a); *out = Join("%d", a);
                     return r;),
                0, "-1"
        },
        ScanCase {
            "NumberMismatch",
                SCAN(int a = -1; int r = sscanf_s("-x", "%d", &a); *out = Join("%d", a); return r;),
                0, "-1"
        },
        ScanCase {
            "EmptyInputIsEof",
                SCAN(int a = -1; int r = sscanf_s("   ", "%d", &a); *out = Join("%d", a);
                     return r;),
                EOF, "-1"
        },
        ScanCase {
            "InputEndsBeforeFirstConversion",
                SCAN(int a = -1; int r = sscanf_s("ab", "abc%d", &a); *out = Join("%d", a);
                     return r;),
                EOF, "-1"
        },
        ScanCase {
            "InputEndsAfterAConversion",
                SCAN(int a = -1, b = -1; int r = sscanf_s("5", "%d %d", &a, &b);
                     *out = Join("%d %d", a, b); return r;),
                1, "5 -1"
        },
        ScanCase {
            "InputEndsAfterSuppressedConversion",
                SCAN(int a = -1; int r = sscanf_s("5", "%*d%d", &a); *out = Join("%d", a);
                     return r;),
                0, "-1"
        },
        ScanCase {
            "NumberWidthStopsField",
                SCAN(double d = -1; char w[8] = "?";
                     int r = sscanf_s("3.14159", "%4lf%s", &d, w, sizeof w);
                     *out = Join("%g|%s", d, w); return r;),
                2, "3.14|159"
        },
        ScanCase {
            "NullText", SCAN(*out = ""; int a = -1; return sscanf_s(nullptr, "%d", &a);), EOF, ""
        },
        ScanCase { "NullFormat", SCAN(*out = ""; return sscanf_s("1", g_null_format);), EOF, "" },
        ScanCase {
            "NullNumberPointer", SCAN(*out = ""; return sscanf_s("1", "%d", (int *)nullptr);), EOF,
                ""
        },
        ScanCase {
            "NullStringPointer",
                SCAN(*out = ""; return sscanf_s("x", "%s", (char *)nullptr, (rsize_t)4);), EOF, ""
        },
        ScanCase {
            "SizeAboveRsizeMax",
                SCAN(char w[4] = "?"; int r = sscanf_s("x", "%s", w, kAboveRsizeMax); *out = w;
                     return r;),
                EOF, "?"
        },
        ScanCase {
            "UnknownConversionStops",
                SCAN(int a = -1; int r = sscanf_s("1 2", "%d %y", &a); *out = Join("%d", a);
                     return r;),
                1, "1"
        },
        ScanCase {
            "WideConversionStops",
                SCAN(wchar_t w[4] = {}; int r = sscanf_s("x", "%ls", w, (rsize_t)4);
                     *out = Join("%d", (int)w[0]); return r;),
                0, "0"
        },
        ScanCase {
            "FormatEndsInsideConversion",
                SCAN(int a = -1; int r = sscanf_s("1 2", "%d %", &a); *out = Join("%d", a);
                     return r;),
                1, "1"
        }),
    CaseName<ScanCase>);

}  // namespace
