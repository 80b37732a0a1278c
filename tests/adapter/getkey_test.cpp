// Public-key texts from the key line of the block file under SEC_HOME.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::StdoutCapture;
using adapter_test::TempDir;
using adapter_test::WriteFile;

namespace {

// Checks how __RUV_GetKey cuts one of three 688-character key texts out of the block file found
// below SEC_HOME. The fixture points SEC_HOME at a temporary directory that has the expected
// directories but no block file, and restores the old environment afterwards. Each test writes the
// file contents it needs, or none. The first test also decodes the texts and compares them with
// what the openssl tool reports, while the others cover capacity, path length and missing files.
const char kRelPath[] = "components/mirel/ddosLibFile/dll/block";

class GetKey : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *old = getenv("SEC_HOME");
        hadHome_ = old != nullptr;
        if (hadHome_) {
            // The text is copied because the setenv below may invalidate the pointer that getenv
            // returned.
            oldHome_ = old;
        }
        setenv("SEC_HOME", home_.path().c_str(), 1);
        std::filesystem::create_directories(home_.path() + "/components/mirel/ddosLibFile/dll");
    }
    void TearDown() override {
        if (hadHome_) {
            setenv("SEC_HOME", oldHome_.c_str(), 1);
        } else {
            unsetenv("SEC_HOME");
        }
    }
    std::string BlockPath() const { return home_.path() + "/" + kRelPath; }

    TempDir home_;
    bool hadHome_ = false;
    std::string oldHome_;
};

// Upper-case digits match the way openssl prints a modulus, so the two texts can be compared
// directly.
std::string Hex(const unsigned char *p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02X", p[i]);
        out += two;
    }
    return out;
}

// Each text decodes to the 516-byte key record of its PEM key: the modulus
// must be the one OpenSSL itself reports.
TEST_F(GetKey, ReadsTheThreeKeyTextsOfTheToolsKeyLine) {
    TempDir work;
    const auto block = adapter_test::MakeBlockFile(work, {"zero", "one", "two"});
    WriteFile(BlockPath(), block.text);
    const auto keys = adapter_test::TestKeys();
    // The key line is the last 3 * 688 = 2064 characters of the file, so key b starts at 688 * b
    // within it.
    const std::string keyLine = block.text.substr(block.text.size() - 3 * 688);

    for (OST_UINT32 b = 0; b < 3; ++b) {
        char text[2048];
        // With the buffer full of x, strlen can give 688 only if the call wrote the terminator
        // itself.
        memset(text, 'x', sizeof(text));
        ASSERT_EQ(__RUV_GetKey(b, text, sizeof(text)), 688u);
        ASSERT_EQ(strlen(text), 688u);
        EXPECT_EQ(std::string(text), keyLine.substr(688 * b, 688));

        OST_UINT8 record[600];
        ASSERT_EQ(PYXA_Tools_Base64Decode(text, record, sizeof(record)), 516u);
        // The first four bytes hold the key size, lowest byte first: 00 08 00 00 gives 2048. The
        // cast keeps the shift by 24 out of the sign bit of int.
        const OST_UINT32 bits =
            record[0] | record[1] << 8 | record[2] << 16 | static_cast<OST_UINT32>(record[3]) << 24;
        EXPECT_EQ(bits, 2048u);
        const std::string modFile = work.File("mod" + std::to_string(b));
        ASSERT_EQ(adapter_test::Run("openssl rsa -in " + keys[b] + " -noout -modulus > " + modFile),
                  0);
        std::string modulus = adapter_test::ReadFile(modFile);
        // The 516 bytes are 4 for the size, 256 for the modulus and 256 for the exponent, which
        // therefore starts at 260. Its value fills only the last three bytes; the 253 before them
        // are zero, or 506 hex digits.
        EXPECT_EQ("Modulus=" + Hex(record + 4, 256) + "\n", modulus);
        EXPECT_EQ(Hex(record + 260 + 253, 3), "010001");  // the public exponent, right-aligned
        EXPECT_EQ(Hex(record + 260, 253), std::string(506, '0'));
    }
}

TEST_F(GetKey, BlockNumberAndCapacityChecks) {
    // A different letter for each key shows which slice was returned.
    const std::string line = std::string(688, 'A') + std::string(688, 'B') + std::string(688, 'C');
    WriteFile(BlockPath(), "-----BEGIN BLOCK-----\r\nstuff\r\n" + line);
    // 688 characters and the terminator make 689 the smallest capacity that is accepted.
    char text[689];
    EXPECT_EQ(__RUV_GetKey(2, text, sizeof(text)), 688u);
    EXPECT_EQ(std::string(text), std::string(688, 'C'));
    EXPECT_EQ(__RUV_GetKey(3, text, sizeof(text)), 0u);
    EXPECT_EQ(__RUV_GetKey(0, text, 688), 0u);  // no room for the terminator
    EXPECT_EQ(__RUV_GetKey(0, nullptr, 689), 0u);
    EXPECT_EQ(__RUV_GetKey(0, text, 0), 0u);
}

TEST_F(GetKey, KeyLineFollowedByALineBreakGivesAnEmptyText) {
    const std::string line = std::string(2064, 'Q') + "\r\n";
    WriteFile(BlockPath(), line);
    char text[1024];
    memset(text, 'x', sizeof(text));
    // The result is still 688 although the text is empty, so the returned length alone does not
    // tell whether a key was read.
    EXPECT_EQ(__RUV_GetKey(1, text, sizeof(text)), 688u);
    EXPECT_STREQ(text, "");
}

TEST_F(GetKey, MissingFileAndPathBound) {
    char text[1024];
    {
        StdoutCapture cap;
        EXPECT_EQ(__RUV_GetKey(0, text, sizeof(text)), 0xFFFFFFFFu);  // no block file yet
        EXPECT_EQ(cap.Finish(), "Open the block_path file failed. \r");
    }
    // The path with its terminator must fit in 100 bytes: the relative part
    // and the separator take 39, so a 60-character home is the longest.
    const std::string base = "/tmp/";
    const std::string home60 = base + std::string(55, 'h');
    ASSERT_EQ(home60.size() + 1 + strlen(kRelPath) + 1, 100u);
    setenv("SEC_HOME", home60.c_str(), 1);
    {
        StdoutCapture cap;
        EXPECT_EQ(__RUV_GetKey(0, text, sizeof(text)), 0xFFFFFFFFu);
        EXPECT_EQ(cap.Finish(), "Open the block_path file failed. \r");  // 99 + terminator
    }
    // One more character makes the path 101 bytes. The return value is the same as for a file that
    // cannot be opened, so only the printed line tells the two failures apart.
    setenv("SEC_HOME", (home60 + "h").c_str(), 1);
    {
        StdoutCapture cap;
        EXPECT_EQ(__RUV_GetKey(0, text, sizeof(text)), 0xFFFFFFFFu);
        EXPECT_EQ(cap.Finish(), "sprintf_s get the block_path file failed. \r");
    }
}

TEST_F(GetKey, WithoutSecHomeTheProductDirectoryIsRead) {
    unsetenv("SEC_HOME");
    const std::string fixed = std::string("/opt/corvane/mirel/") + kRelPath;
    // If the fixed path existed, the result would depend on the machine's own file.
    if (access(fixed.c_str(), F_OK) == 0) {
        GTEST_SKIP() << fixed << " exists on this machine";
    }
    WriteFile(BlockPath(), std::string(2064, 'K'));  // present only under the test's home
    char text[1024];
    StdoutCapture cap;
    EXPECT_EQ(__RUV_GetKey(0, text, sizeof(text)), 0xFFFFFFFFu);
    EXPECT_EQ(cap.Finish(), "Open the block_path file failed. \r");
}

}  // namespace
