// Differential test: one table of standard behaviours run through this
// library and through Debian's safeclib. Both are loaded with RTLD_LOCAL, as
// they export some of the same names; safeclib's checked entry points take
// extra object-size arguments, passed as "unknown" so only the standard
// checks apply. Every case states the standard outcome; both libraries must
// reach it, except where a comment records that safeclib departs from the
// standard.
#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "arena.h"
#include "tessel.h"

using namespace std::string_literals;
using tessel_test::Arena;
using tessel_test::kAboveRsizeMax;

namespace {

// One library's entry points under the standard signatures, so that a case written once can be run
// against either library through the same member names. Implementations::SetUp() fills two of
// these, and Observe() hands one to the case's callable.
struct Impl {
    const char *name;
    errno_t (*memcpy_s)(void *, rsize_t, const void *, rsize_t);
    errno_t (*memmove_s)(void *, rsize_t, const void *, rsize_t);
    errno_t (*memset_s)(void *, rsize_t, int, rsize_t);
    errno_t (*strcpy_s)(char *, rsize_t, const char *);
    errno_t (*strncpy_s)(char *, rsize_t, const char *, rsize_t);
    errno_t (*strcat_s)(char *, rsize_t, const char *);
    errno_t (*strncat_s)(char *, rsize_t, const char *, rsize_t);
    int (*sprintf_s)(char *, rsize_t, const char *, ...);
    int (*vsnprintf_s)(char *, rsize_t, const char *, va_list);
    int (*sscanf_s)(const char *, const char *, ...);
};

// A failed lookup is recorded as a non-fatal failure and null is returned, so SetUp() carries on
// binding and a single run names several missing symbols instead of stopping at the first.
// dlerror() is read straight after dlsym() because a later dl call would replace its message.
void *Symbol(void *library, const char *name) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        ADD_FAILURE() << "missing symbol " << name << ": " << dlerror();
    }
    return symbol;
}

// F is deduced from the slot being filled, so the cast takes exactly the type the member declares.
// The lookup itself knows only a name: if a declared signature differs from the one the library
// exports, neither the compiler nor dlsym() notices, and the call goes wrong at run time.
template <typename F>
void Bind(F *target, void *library, const char *name) {
    *target = reinterpret_cast<F>(Symbol(library, name));
}

// ---- safeclib --------------------------------------------------------------

constexpr size_t kBosUnknown = static_cast<size_t>(-1);

// The checked entry points behind the wrappers below. Impl holds plain function pointers, which
// cannot carry state, so the wrappers reach these through a global; SetUp() must have filled it
// before a case calls one. The object size comes last in the memory and string functions but sits
// before the format in the two formatting ones.
struct Safec {
    errno_t (*memcpy_chk)(void *, rsize_t, const void *, rsize_t, size_t, size_t);
    errno_t (*memmove_chk)(void *, rsize_t, const void *, rsize_t, size_t, size_t);
    errno_t (*memset_chk)(void *, rsize_t, int, rsize_t, size_t);
    errno_t (*strcpy_chk)(char *, rsize_t, const char *, size_t);
    errno_t (*strncpy_chk)(char *, rsize_t, const char *, rsize_t, size_t, size_t);
    errno_t (*strcat_chk)(char *, rsize_t, const char *, size_t);
    errno_t (*strncat_chk)(char *, rsize_t, const char *, rsize_t, size_t, size_t);
    int (*vsnprintf_chk)(char *, rsize_t, size_t, const char *, va_list);
    int (*vsprintf_chk)(char *, rsize_t, size_t, const char *, va_list);
} g_safec;

// Two object sizes are passed because both the destination and the source can be checked. The
// value (size_t)-1 is what the compiler's object-size builtin yields when it cannot tell, which
// leaves n and c as the limits in force.
errno_t SafecMemcpy(void *d, rsize_t n, const void *s, rsize_t c) {
    return g_safec.memcpy_chk(d, n, s, c, kBosUnknown, kBosUnknown);
}
errno_t SafecMemmove(void *d, rsize_t n, const void *s, rsize_t c) {
    return g_safec.memmove_chk(d, n, s, c, kBosUnknown, kBosUnknown);
}
// A fill has no source buffer, so there is one object size here instead of two.
errno_t SafecMemset(void *d, rsize_t n, int ch, rsize_t c) {
    return g_safec.memset_chk(d, n, ch, c, kBosUnknown);
}
errno_t SafecStrcpy(char *d, rsize_t n, const char *s) {
    return g_safec.strcpy_chk(d, n, s, kBosUnknown);
}
// Unlike SafecStrcpy, the counted form takes an object size for the source as well as for the
// destination; SafecStrncat follows the same pattern.
errno_t SafecStrncpy(char *d, rsize_t n, const char *s, rsize_t c) {
    return g_safec.strncpy_chk(d, n, s, c, kBosUnknown, kBosUnknown);
}
errno_t SafecStrcat(char *d, rsize_t n, const char *s) {
    return g_safec.strcat_chk(d, n, s, kBosUnknown);
}
errno_t SafecStrncat(char *d, rsize_t n, const char *s, rsize_t c) {
    return g_safec.strncat_chk(d, n, s, c, kBosUnknown, kBosUnknown);
}
// The argument list is passed straight on; CallVsnprintf, which started it, also ends it.
int SafecVsnprintf(char *d, rsize_t n, const char *f, va_list a) {
    return g_safec.vsnprintf_chk(d, n, kBosUnknown, f, a);
}
// The variadic entry takes an object size before the format, so it cannot be
// forwarded to; vsprintf_s has the same rules as sprintf_s.
int SafecSprintf(char *d, rsize_t n, const char *f, ...) {
    va_list a;
    va_start(a, f);
    // The result is held in a local because va_end must run before the function returns.
    const int result = g_safec.vsprintf_chk(d, n, kBosUnknown, f, a);
    va_end(a);
    return result;
}

// The shape of an Annex K constraint handler: message, pointer, error code. The two setters bound
// in SetUp() take one and return the handler it replaces.
typedef void (*ConstraintHandler)(const char *, void *, errno_t);

// Loads both libraries once, before the first test, and keeps their entry points in static
// storage, since the test bodies have no pointer to this object. The order inside SetUp() matters:
// handles first, then symbols, then safeclib's handlers, which are themselves looked up by name.
class Implementations : public testing::Environment {
  public:
    void SetUp() override {
        // RTLD_NOW resolves the library's undefined functions during the load, so an unusable
        // library shows up here and not in the middle of a case.
        tessel_ = dlopen(TESSEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        safec_ = dlopen("libsafec.so.3", RTLD_NOW | RTLD_LOCAL);
        // These checks are fatal and leave SetUp() at once, after which GoogleTest runs no tests.
        // A null handle must not get as far as dlsym(), which on Linux takes it as a request to
        // search the global scope and could bind a function from elsewhere.
        ASSERT_NE(tessel_, nullptr) << dlerror();
        ASSERT_NE(safec_, nullptr) << dlerror();

        // Slot 0 is this library and slot 1 is safeclib; the test body relies on these positions.
        // The standard names can be bound directly here because these functions have the standard
        // signatures.
        Impl &t = impls_[0];
        t.name = "tessel";
        Bind(&t.memcpy_s, tessel_, "memcpy_s");
        Bind(&t.memmove_s, tessel_, "memmove_s");
        Bind(&t.memset_s, tessel_, "memset_s");
        Bind(&t.strcpy_s, tessel_, "strcpy_s");
        Bind(&t.strncpy_s, tessel_, "strncpy_s");
        Bind(&t.strcat_s, tessel_, "strcat_s");
        Bind(&t.strncat_s, tessel_, "strncat_s");
        Bind(&t.sprintf_s, tessel_, "sprintf_s");
        Bind(&t.vsnprintf_s, tessel_, "vsnprintf_s");
        Bind(&t.sscanf_s, tessel_, "sscanf_s");

        // These go into g_safec and not into an Impl, because their extra parameters do not match
        // Impl's pointer types; the wrappers bridge the difference.
        Bind(&g_safec.memcpy_chk, safec_, "_memcpy_s_chk");
        Bind(&g_safec.memmove_chk, safec_, "_memmove_s_chk");
        Bind(&g_safec.memset_chk, safec_, "_memset_s_chk");
        Bind(&g_safec.strcpy_chk, safec_, "_strcpy_s_chk");
        Bind(&g_safec.strncpy_chk, safec_, "_strncpy_s_chk");
        Bind(&g_safec.strcat_chk, safec_, "_strcat_s_chk");
        Bind(&g_safec.strncat_chk, safec_, "_strncat_s_chk");
        Bind(&g_safec.vsnprintf_chk, safec_, "_vsnprintf_s_chk");
        Bind(&g_safec.vsprintf_chk, safec_, "_vsprintf_s_chk");
        Impl &s = impls_[1];
        // The initializers follow the member order of Impl. Swapping members there may still
        // compile, because memcpy_s and memmove_s share a type, as do strcpy_s and strcat_s, and
        // strncpy_s and strncat_s; the cases would then run the wrong function. sscanf_s starts as
        // null and is bound on its own below, as it takes no object size and needs no wrapper.
        s = Impl{"safeclib",  SafecMemcpy,  SafecMemmove, SafecMemset,    SafecStrcpy, SafecStrncpy,
                 SafecStrcat, SafecStrncat, SafecSprintf, SafecVsnprintf, nullptr};
        Bind(&s.sscanf_s, safec_, "sscanf_s");

        // safeclib may be built to abort on a violation; the table needs returns.
        ConstraintHandler ignore = nullptr;
        ConstraintHandler (*set_mem)(ConstraintHandler) = nullptr;
        ConstraintHandler (*set_str)(ConstraintHandler) = nullptr;
        Bind(&ignore, safec_, "ignore_handler_s");
        Bind(&set_mem, safec_, "set_mem_constraint_handler_s");
        Bind(&set_str, safec_, "set_str_constraint_handler_s");
        // A missing symbol has so far produced only a non-fatal failure and a null pointer, so
        // this fatal check is what keeps the two setter calls below from going through null.
        ASSERT_TRUE(ignore && set_mem && set_str);
        // safeclib keeps separate handlers for its memory and its string functions, so both have
        // to be replaced. The previous handlers they return are dropped, because nothing restores
        // them.
        set_mem(ignore);
        set_str(ignore);
    }

    void TearDown() override {
        // Closing libraries would hide their frames from leak reports; keep them.
    }

    // The index must be 0 or 1, and the slots hold usable pointers only once SetUp() has run.
    static const Impl &Get(int i) { return impls_[i]; }

  private:
    void *tessel_ = nullptr;
    void *safec_ = nullptr;
    static Impl impls_[2];
};

// Static storage starts zeroed, so the pointers are null until SetUp() binds them.
Impl Implementations::impls_[2];

// Turns ordinary arguments into the va_list that vsnprintf_s needs, so a case can be written as
// one expression. A va_list cannot be reused once consumed, and going through here gives the run
// against each library a fresh one.
int CallVsnprintf(const Impl &impl, char *dest, rsize_t destsz, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = impl.vsnprintf_s(dest, destsz, format, args);
    va_end(args);
    return result;
}

// What a call did, in the terms the standard fixes: "ok"/"violation" for the
// errno_t functions, the count or "negative" for the formatting ones, and the
// bytes the standard specifies (for strings: the text up to its terminator,
// plus the guard bytes around the destination).
enum class Compare { kBytes, kString };

// The defaulted comparison covers both members, so a call that returns the right status but leaves
// the wrong bytes behind still counts as a mismatch.
struct Outcome {
    std::string result;
    std::string bytes;
    bool operator==(const Outcome &) const = default;
};

// GoogleTest uses this to print both sides of a failed EXPECT_EQ, for example {ok,
// abcd[hello]mnop}.
std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "{" << o.result << ", " << o.bytes << "}";
}

// The standard asks only for a non-zero value on a violation, and the libraries are free to choose
// different codes, so the code itself is dropped before comparing.
std::string Status(errno_t e) {
    return e == 0 ? "ok" : "violation";
}
// Negative results are folded together because their exact value is not fixed, while zero and
// above stay exact: a truncated vsnprintf_s must report 9 for a nine-character text, not merely
// some success.
std::string Count(int n) {
    return n < 0 ? "negative" : std::to_string(n);
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct DiffCase {
    const char *name;
    // The library is a parameter and not a capture because the table is built before SetUp() has
    // bound anything. The returned text is compared as Outcome::result.
    std::function<std::string(const Impl &, Arena &)> call;
    Compare compare;
    // Copied over the arena from byte 4 on, so at most 12 bytes fit. Rows that need a terminator
    // inside it use an s-suffixed literal: "ab\0"s has three bytes, whereas a plain "ab\0" would
    // convert to a string of two and lose the NUL.
    std::string dest_init;
    // The form of the bytes depends on compare: the raw 16 characters for kBytes, or guard,
    // bracketed text, guard for kString.
    Outcome standard;
    const char *safeclib_departs;  // null: safeclib must reach the standard outcome
    bool safeclib_unsafe = false;  // the departure corrupts memory: not run through safeclib
};

// GoogleTest finds this by argument-dependent lookup; without it a parameter would be shown as a
// dump of the struct's raw bytes.
void PrintTo(const DiffCase &c, std::ostream *os) {
    *os << c.name;
}

// Runs one case on a new arena, so nothing one library wrote can show up in the other's outcome.
// The arena is rendered after the call, since the call's writes are what is being observed.
Outcome Observe(const DiffCase &c, const Impl &impl) {
    Arena arena(c.dest_init);
    Outcome o;
    o.result = c.call(impl, arena);
    o.bytes = arena.Render();
    if (c.compare == Compare::kString) {
        // The standard leaves the bytes after a string's terminator unspecified, so they are cut
        // away. A copy of "hello" renders as "abcdhello@klmnop" and becomes "abcd[hello]mnop". If
        // there is no terminator, find() returns npos and all eight characters stay in the
        // brackets, which exposes the missing NUL. Because NUL is rendered as '@', case texts must
        // not contain that character. The 8 matches the destination size the string cases work
        // with.
        const std::string dest = o.bytes.substr(Arena::kDest, 8);
        o.bytes = o.bytes.substr(0, Arena::kDest) + "[" + dest.substr(0, dest.find('@')) + "]" +
                  o.bytes.substr(Arena::kDest + 8);
    }
    return o;
}

// The fixture has no state of its own; it only carries the DiffCase parameter.
class DiffTest : public testing::TestWithParam<DiffCase> {};

// This library is held to the standard outcome in each case, with a non-fatal check, so safeclib's
// side is still examined after a mismatch.
TEST_P(DiffTest, BothReachTheStandardOutcome) {
    const DiffCase &c = GetParam();
    EXPECT_EQ(Observe(c, Implementations::Get(0)), c.standard) << "tessel";
    // The return comes before the second Observe() because the call would write outside its
    // buffers inside this very process and could upset later checks.
    if (c.safeclib_unsafe) {
        std::printf("not run through safeclib (%s): %s\n", c.name, c.safeclib_departs);
        return;
    }
    const Outcome safec = Observe(c, Implementations::Get(1));
    // With no departure recorded, safeclib must match. With one recorded, a mismatch is printed
    // and does not fail the test, and a match passes silently, so a safeclib build that follows
    // the standard here needs no change to the table.
    if (c.safeclib_departs == nullptr) {
        EXPECT_EQ(safec, c.standard) << "safeclib";
    } else if (!(safec == c.standard)) {
        std::printf("safeclib departs from the standard (%s): %s, got {%s, %s}\n", c.name,
                    c.safeclib_departs, safec.result.c_str(), safec.bytes.c_str());
    }
}

// Upper-case source text stands out against the arena's lower-case fill, so the rendering shows
// which bytes were copied. Its 16 characters also exceed the largest count used with it, 9.
const char *const kText = "ABCDEFGHIJKLMNOP";

// safeclib's sscanf_s hands its arguments to the C library's vsscanf, which
// takes each size argument for the next pointer: a size too small overflows
// the destination, and a size followed by more conversions is written through.
const char *const kSscanfSizes = "sscanf_s ignores the size arguments of %s, %c and %[";
// The pointers themselves are volatile, so the compiler must load them at run time and cannot see
// a null argument or a %n format at the call, which it might otherwise warn about or optimise on.
const char *volatile g_null = nullptr;
const char *volatile g_percent_n = "%n";

// Each macro wraps an expression in a captureless lambda whose parameters i and a are the names
// the expression uses. The arena is marked maybe_unused because some cases, such as those with a
// null destination, do not touch it.
#define MEM(expr) [](const Impl &i, [[maybe_unused]] Arena &a) { return Status(expr); }
#define STR(expr) [](const Impl &i, [[maybe_unused]] Arena &a) { return Status(expr); }
// Formatting functions return a length and not an error code, so the result goes through Count().
#define FMT(expr) [](const Impl &i, [[maybe_unused]] Arena &a) { return Count(expr); }
#define B Compare::kBytes
#define S Compare::kString

// Expected bytes can be derived from the arena's fill. MemcpyCopies puts five characters over
// bytes 4-8, giving "abcdABCDEjklmnop". A count of 9 for a size of 8 clears the whole destination,
// hence eight '@'. MemsetCountAboveSize has size 5 and count 6, so five '#' are written and "jkl"
// survives. A size above RSIZE_MAX leaves the destination untouched, as it cannot be used as a
// bound for clearing. The string violations need just an empty string, shown as "[]".
INSTANTIATE_TEST_SUITE_P(
    Tessel, DiffTest,
    testing::Values(
        // memcpy_s, memmove_s, memset_s: whole bytes compared.
        DiffCase{"MemcpyCopies", MEM(i.memcpy_s(a.dest(), 8, kText, 5)), B, "",
                 {"ok", "abcdABCDEjklmnop"}, nullptr},
        DiffCase{"MemcpyExactFit", MEM(i.memcpy_s(a.dest(), 8, kText, 8)), B, "",
                 {"ok", "abcdABCDEFGHmnop"}, nullptr},
        DiffCase{"MemcpyCountAboveSize", MEM(i.memcpy_s(a.dest(), 8, kText, 9)), B, "",
                 {"violation", "abcd@@@@@@@@mnop"}, nullptr},
        DiffCase{"MemcpyNullSource", MEM(i.memcpy_s(a.dest(), 8, g_null, 4)), B, "",
                 {"violation", "abcd@@@@@@@@mnop"}, nullptr},
        DiffCase{"MemcpyNullDest", MEM(i.memcpy_s(nullptr, 8, kText, 4)), B, "",
                 {"violation", "abcdefghijklmnop"}, nullptr},
        DiffCase{"MemcpyOverlap", MEM(i.memcpy_s(a.dest(), 8, a.at(8), 5)), B, "",
                 {"violation", "abcd@@@@@@@@mnop"}, nullptr},
        DiffCase{"MemcpySizeAboveRsizeMax", MEM(i.memcpy_s(a.dest(), kAboveRsizeMax, kText, 4)),
                 B, "", {"violation", "abcdefghijklmnop"}, nullptr},
        DiffCase{"MemcpyZeroCount", MEM(i.memcpy_s(a.dest(), 8, kText, 0)), B, "",
                 {"ok", "abcdefghijklmnop"}, nullptr},
        DiffCase{"MemcpyZeroSizeZeroCount", MEM(i.memcpy_s(a.dest(), 0, kText, 0)), B, "",
                 {"ok", "abcdefghijklmnop"}, nullptr},
        DiffCase{"MemmoveOverlap", MEM(i.memmove_s(a.dest(), 8, a.at(8), 5)), B, "",
                 {"ok", "abcdijklmjklmnop"}, nullptr},
        DiffCase{"MemmoveCountAboveSize", MEM(i.memmove_s(a.dest(), 8, kText, 9)), B, "",
                 {"violation", "abcd@@@@@@@@mnop"}, nullptr},
        DiffCase{"MemmoveNullSource", MEM(i.memmove_s(a.dest(), 8, g_null, 4)), B, "",
                 {"violation", "abcd@@@@@@@@mnop"}, nullptr},
        DiffCase{"MemsetFills", MEM(i.memset_s(a.dest(), 8, '#', 3)), B, "",
                 {"ok", "abcd###hijklmnop"}, nullptr},
        DiffCase{"MemsetCountAboveSize", MEM(i.memset_s(a.dest(), 5, '#', 6)), B, "",
                 {"violation", "abcd#####jklmnop"}, nullptr},
        DiffCase{"MemsetNullDest", MEM(i.memset_s(nullptr, 8, '#', 3)), B, "",
                 {"violation", "abcdefghijklmnop"}, nullptr},
        DiffCase{"MemsetZeroCount", MEM(i.memset_s(a.dest(), 8, '#', 0)), B, "",
                 {"ok", "abcdefghijklmnop"}, nullptr},
        // String functions: text up to the terminator and the guards compared.
        DiffCase{"StrcpyCopies", STR(i.strcpy_s(a.dest(), 8, "hello")), S, "",
                 {"ok", "abcd[hello]mnop"}, nullptr},
        DiffCase{"StrcpyExactFit", STR(i.strcpy_s(a.dest(), 8, "1234567")), S, "",
                 {"ok", "abcd[1234567]mnop"}, nullptr},
        DiffCase{"StrcpyTooLong", STR(i.strcpy_s(a.dest(), 8, "12345678")), S, "",
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrcpyNullSource", STR(i.strcpy_s(a.dest(), 8, g_null)), S, "",
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrcpyZeroSize", STR(i.strcpy_s(a.dest(), 0, "x")), B, "",
                 {"violation", "abcdefghijklmnop"}, nullptr},
        DiffCase{"StrcpyOverlap", STR(i.strcpy_s(a.dest(), 8, a.at(5))), S, "xyz\0"s,
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrncpyCountCuts", STR(i.strncpy_s(a.dest(), 8, "hello", 3)), S, "",
                 {"ok", "abcd[hel]mnop"}, nullptr},
        DiffCase{"StrncpyTruncatesToCount", STR(i.strncpy_s(a.dest(), 8, "123456789", 7)), S,
                 "", {"ok", "abcd[1234567]mnop"}, nullptr},
        DiffCase{"StrncpyTooLong", STR(i.strncpy_s(a.dest(), 8, "12345678", 8)), S, "",
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrncpyZeroCount", STR(i.strncpy_s(a.dest(), 8, "hello", 0)), S, "",
                 {"ok", "abcd[]mnop"}, nullptr},
        DiffCase{"StrncpyLargeCountFits", STR(i.strncpy_s(a.dest(), 8, "hello", 100)), S, "",
                 {"ok", "abcd[hello]mnop"}, nullptr},
        DiffCase{"StrncpyUnterminatedSource", STR(i.strncpy_s(a.dest(), 8, a.at(12), 3)), S, "",
                 {"ok", "abcd[mno]mnop"}, nullptr},
        DiffCase{"StrncatNullSource", STR(i.strncat_s(a.dest(), 8, g_null, 3)), S, "ab\0"s,
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrcatAppends", STR(i.strcat_s(a.dest(), 8, "cde")), S, "ab\0"s,
                 {"ok", "abcd[abcde]mnop"}, nullptr},
        DiffCase{"StrcatExactFit", STR(i.strcat_s(a.dest(), 8, "1234")), S, "abc\0"s,
                 {"ok", "abcd[abc1234]mnop"}, nullptr},
        DiffCase{"StrcatTooLong", STR(i.strcat_s(a.dest(), 8, "12345")), S, "abc\0"s,
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrcatUnterminatedDest", STR(i.strcat_s(a.dest(), 8, "x")), S, "ABCDEFGH",
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrcatSelf", STR(i.strcat_s(a.dest(), 8, a.dest())), S, "ab\0"s,
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrncatCountCuts", STR(i.strncat_s(a.dest(), 8, "cdefgh", 2)), S, "ab\0"s,
                 {"ok", "abcd[abcd]mnop"}, nullptr},
        DiffCase{"StrncatTruncatesToCount", STR(i.strncat_s(a.dest(), 8, "123456789", 4)), S,
                 "abc\0"s, {"ok", "abcd[abc1234]mnop"}, nullptr},
        DiffCase{"StrncatTooLong", STR(i.strncat_s(a.dest(), 8, "12345", 10)), S, "abc\0"s,
                 {"violation", "abcd[]mnop"}, nullptr},
        DiffCase{"StrncatZeroCount", STR(i.strncat_s(a.dest(), 8, "cde", 0)), S, "ab\0"s,
                 {"ok", "abcd[ab]mnop"},
                 "strncat_s with count 0 empties the destination instead of appending nothing"},
        // Formatting.
        DiffCase{"SprintfFits", FMT(i.sprintf_s(a.dest(), 8, "%d-%s", 42, "ab")), S, "",
                 {"5", "abcd[42-ab]mnop"}, nullptr},
        DiffCase{"SprintfExactFit", FMT(i.sprintf_s(a.dest(), 8, "%s", "1234567")), S, "",
                 {"7", "abcd[1234567]mnop"}, nullptr},
        DiffCase{"SprintfTooLong", FMT(i.sprintf_s(a.dest(), 8, "%s", "12345678")), S, "",
                 {"negative", "abcd[]mnop"}, nullptr},
        DiffCase{"SprintfNullDest", FMT(i.sprintf_s(nullptr, 8, "x")), B, "",
                 {"negative", "abcdefghijklmnop"}, nullptr},
        DiffCase{"VsnprintfFits", FMT(CallVsnprintf(i, a.dest(), 8, "%u", 123u)), S, "",
                 {"3", "abcd[123]mnop"}, nullptr},
        DiffCase{"VsnprintfTruncates", FMT(CallVsnprintf(i, a.dest(), 8, "%s", "123456789")),
                 S, "", {"9", "abcd[1234567]mnop"},
                 "vsnprintf_s treats truncation as an error: negative return, empty destination"},
        DiffCase{"VsnprintfPercentN", FMT(CallVsnprintf(i, a.dest(), 8, g_percent_n, nullptr)),
                 S, "", {"negative", "abcd[]mnop"},
                 "vsnprintf_s refuses %n but leaves the destination as it was, not emptied"},
        DiffCase{"VsnprintfNullString", FMT(CallVsnprintf(i, a.dest(), 8, "%s", g_null)), S,
                 "", {"negative", "abcd[]mnop"}, nullptr},
        // sscanf_s: the result and what was assigned.
        DiffCase{"SscanfFields",
                 [](const Impl &i, Arena &) {
                     // The presets of -1 and "?" reveal a field that was not assigned. The scan
                     // set stops before '=', so k receives "key" and the count is 3. The sscanf_s
                     // cases work on locals, so their expected arena is the initial fill.
                     int n = -1;
                     char w[8] = "?", k[8] = "?";
                     const int r = i.sscanf_s("12 word key=v", "%d %s %[^=]", &n, w, sizeof w,
                                              k, sizeof k);
                     return Count(r) + "|" + std::to_string(n) + "|" + w + "|" + k;
                 },
                 B, "", {"3|12|word|key", "abcdefghijklmnop"}, kSscanfSizes, true},
        DiffCase{"SscanfStringTooLong",
                 [](const Impl &i, Arena &) {
                     // "word" needs five bytes with its terminator and w has four. That is a
                     // matching failure: the 7 already stored still counts, the result is 1, and w
                     // changes from "?" to empty.
                     int n = -1;
                     char w[4] = "?";
                     const int r = i.sscanf_s("7 word", "%d %s", &n, w, sizeof w);
                     return Count(r) + "|" + std::to_string(n) + "|" + w;
                 },
                 B, "", {"1|7|", "abcdefghijklmnop"}, kSscanfSizes, true},
        DiffCase{"SscanfSuppressedTakesNoSize",
                 [](const Impl &i, Arena &) {
                     // The suppressed %*s consumes "skip" without a pointer or a size in the
                     // argument list. An implementation that fetched a size for it would read w as
                     // that size and lose step with the arguments.
                     char w[8] = "?";
                     const int r = i.sscanf_s("skip keep", "%*s %s", w, sizeof w);
                     return Count(r) + "|" + w;
                 },
                 B, "", {"1|keep", "abcdefghijklmnop"}, nullptr},
        DiffCase{"SscanfChars",
                 [](const Impl &i, Arena &) {
                     // %c stores no terminator, so a size of exactly 3 is enough, and the NUL
                     // preset at c[3] makes the array printable afterwards. The cast matters
                     // because a bare 3 would travel through the variadic call as an int and not
                     // as an rsize_t.
                     char c[4] = "???";
                     const int r = i.sscanf_s("abcd", "%3c", c, (rsize_t)3);
                     return Count(r) + "|" + c;
                 },
                 B, "", {"1|abc", "abcdefghijklmnop"}, nullptr},
        DiffCase{"SscanfCharsTooSmall",
                 [](const Impl &i, Arena &) {
                     // Three characters do not fit a size of 2, which is a matching failure; as
                     // input was available, the result is 0 and not EOF. Only the count is
                     // compared, not what c holds.
                     char c[4] = "???";
                     const int r = i.sscanf_s("abcd", "%3c", c, (rsize_t)2);
                     return Count(r);
                 },
                 B, "", {"0", "abcdefghijklmnop"}, kSscanfSizes, true},
        DiffCase{"SscanfScanSetRangeAndCount",
                 [](const Impl &i, Arena &) {
                     // The set takes "abc" and stops at 'x'. %n then stores 3, the characters
                     // consumed so far; it takes no size argument and does not add to the result,
                     // which stays 1.
                     char w[8] = "?";
                     int n = -1;
                     const int r = i.sscanf_s("abcxa", "%[a-c]%n", w, sizeof w, &n);
                     return Count(r) + "|" + w + "|" + std::to_string(n);
                 },
                 B, "", {"1|abc|3", "abcdefghijklmnop"}, kSscanfSizes, true},
        DiffCase{"SscanfNumbers",
                 [](const Impl &i, Arena &) {
                     // Numeric conversions take no size. %i picks the base from the prefix, so
                     // 0x1f gives 31, while %x reads "ff" without one and gives 255.
                     // std::to_string prints a double with six decimals, hence 2.500000.
                     int x = -1;
                     unsigned u = 0;
                     double d = 0;
                     const int r = i.sscanf_s("0x1f ff 2.5", "%i %x %lf", &x, &u, &d);
                     return Count(r) + "|" + std::to_string(x) + "|" + std::to_string(u) + "|" +
                            std::to_string(d);
                 },
                 B, "", {"3|31|255|2.500000", "abcdefghijklmnop"}, nullptr},
        // A destination larger than the size passed, so the departure shows safely.
        DiffCase{"SscanfSizeTooSmall",
                 [](const Impl &i, Arena &) {
                     // "ab" needs three bytes but the size passed says two, so nothing is assigned
                     // and w ends up empty. The array really has 16 bytes, which is why this row
                     // can also run through safeclib.
                     char w[16] = "?";
                     const int r = i.sscanf_s("ab", "%s", w, (rsize_t)2);
                     return Count(r) + "|" + w;
                 },
                 B, "", {"0|", "abcdefghijklmnop"}, kSscanfSizes},
        DiffCase{"SscanfEmptyInput",
                 [](const Impl &i, Arena &) {
                     // Input that ends before the first conversion gives EOF, not 0. The raw
                     // number is used instead of Count() so the expected text pins it to -1; the
                     // second -1 is the preset of n, left alone.
                     int n = -1;
                     return std::to_string(i.sscanf_s("", "%d", &n)) + "|" + std::to_string(n);
                 },
                 B, "", {"-1|-1", "abcdefghijklmnop"}, nullptr},
        DiffCase{"SscanfNullPointer",
                 [](const Impl &i, Arena &) {
                     // The cast gives the variadic call an argument of the type %d expects, so the
                     // null value is the one thing wrong with it. This is a constraint violation,
                     // reported as EOF.
                     return std::to_string(i.sscanf_s("1", "%d", static_cast<int *>(nullptr)));
                 },
                 B, "", {"-1", "abcdefghijklmnop"}, "sscanf_s does not check its pointer arguments: a null one is written through", true}),
    [](const testing::TestParamInfo<DiffCase> &info) { return std::string(info.param.name); });

}  // namespace

// A main of its own is needed because the environment has to be registered before RUN_ALL_TESTS(),
// which calls its SetUp() ahead of the first test. GoogleTest takes ownership of the object and
// deletes it, so it must come from new and must not be freed here.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Implementations);
    return RUN_ALL_TESTS();
}
