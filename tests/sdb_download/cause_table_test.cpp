// The sdbupdate command's cause table against the library's list of result
// codes: every code in the list has a cause of its own, every code the table
// explains is in the list, and the codes that used to be explained wrongly
// say what they mean.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cause.h"
#include "sdbupdate_errors.h"

namespace {

struct Listed {
    const char *name;
    uint32_t value;
    bool composed; /* value | low 16 bits of another number */
};

#define LISTED_X(family, name, value, meaning) {#name, static_cast<uint32_t>(name), false},
#define LISTED_C(family, name, value, meaning) {#name, static_cast<uint32_t>(name), true},
#define LISTED_A(family, name, value, same, meaning) {#name, static_cast<uint32_t>(name), false},
#define LISTED_F(family, base, last, composed, meaning) {#family, (base), (composed) != 0},
const std::vector<Listed> kCodes = {TEV_ERR_CODES(LISTED_X, LISTED_C, LISTED_A)};
const std::vector<Listed> kFamilies = {TEV_ERR_FAMILIES(LISTED_F)};
#undef LISTED_X
#undef LISTED_C
#undef LISTED_A
#undef LISTED_F

// Low bits a composed code is seen with: an HTTP status, a connect code's
// low half, an archive reader's negative code.
constexpr uint32_t kSampleLows[] = {404, 0x1000, 0x1800, 0xFFFD};

TEST(CauseTable, EveryListedCodeHasACause) {
    ASSERT_GT(kCodes.size(), 100u);
    std::vector<Listed> all(kCodes.begin(), kCodes.end());
    for (const Listed &f : kFamilies) {
        if (f.composed) {
            all.push_back(f);
        }
    }
    for (const Listed &c : all) {
        if (!c.composed) {
            EXPECT_TRUE(sdbcli::KnownCause(c.value).has_value())
                << "no cause for " << c.name << " (0x" << std::hex << c.value << ")";
            continue;
        }
        for (uint32_t low : kSampleLows) {
            EXPECT_TRUE(sdbcli::KnownCause(c.value | low).has_value())
                << "no cause for " << c.name << " | 0x" << std::hex << low;
        }
    }
}

// A cause for a code the library no longer returns would hide a renumbering.
TEST(CauseTable, EveryExplainedCodeIsListed) {
    std::set<uint32_t> exact;
    for (const Listed &c : kCodes) {
        if (!c.composed) {
            exact.insert(c.value);
        }
    }
    const std::vector<uint32_t> explained = sdbcli::ExplainedCodes();
    ASSERT_FALSE(explained.empty());
    for (uint32_t code : explained) {
        EXPECT_TRUE(exact.count(code)) << "0x" << std::hex << code << " is not in the list";
    }
}

// Codes whose family bits carry a number: a status, the reader's code, the
// low bits of a connect code.
TEST(CauseTable, ComposedCodes) {
    struct Row {
        uint32_t code;
        const char *fragment;
    } rows[] = {
        {0x25025A, "reply header is longer than 2048 bytes"},
        {0x7025A, "reply header is longer than the buffer"},
        {0x134000, "FTP reply line is longer than 4095 bytes"},
        {0x111002, "SIZE reply holds no size"},
        {0x30FF39, "unsupported method"},
        {0x30FF97, "CRC mismatch"},
        {0x250194, "download server answered HTTP status 404"},
        {0x70194, "update server answered HTTP status 404"},
        {0x601A4, "no update available (420)"},
        {0x150212, "FTP server answered 530"},
        {0x231000, "cannot connect to the download server"},
        {0x231800, "the proxy refused the tunnel to the download server"},
        {0x131000, "cannot connect to the FTP download server"},
        {0x141000, "FTP server's data port"},
        {0x230007, "the connection to the download server failed"},
        {0x8000006F, "system error: Connection refused"},
    };
    for (const Row &r : rows) {
        const std::string text = sdbcli::CauseText(r.code);
        EXPECT_NE(text.find(r.fragment), std::string::npos) << std::hex << r.code << ": " << text;
    }
    EXPECT_EQ(sdbcli::CauseText(0x601A6), "the server answered result 422");
    EXPECT_EQ(sdbcli::CauseText(0x25025A).find("HTTP"), std::string::npos);
    // Codes the library never returns are not dressed up as known.
    for (uint32_t code : {0x0u, 0x99999u, 0x1FFFFFu, 0x400000u}) {
        EXPECT_FALSE(sdbcli::KnownCause(code).has_value()) << std::hex << code;
        EXPECT_EQ(sdbcli::CauseText(code), "an unknown result code");
    }
}

}  // namespace
