// Block decryption through the key-management stand-in, which this test
// executable is linked with, as a host would be.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::StdoutCapture;
using adapter_test::TempDir;
using adapter_test::WriteFile;

namespace {

// Decrypts blocks end to end against a key store and block file generated afresh for each test.
// The fixture names the key store in TREL_KEYSTORE and the block file in the global array
// g_szBlockStoreFileName before it initialises the library. Tests then pass a block number to
// DORN_PYXA_Decrypt_ByType and check the returned length, the bytes and the captured output.
// Failure tests only swap the path in the global array. The initialisation test stands outside the
// fixture, because there the key store must be absent from the start.
class Decrypt : public ::testing::Test {
  protected:
    void SetUp() override {
        plain_ = {"first block secret", std::string(200, 'm') + "middle", "z"};
        file_ = adapter_test::MakeBlockFile(dir_, plain_, 64);
        setenv("TREL_KEYSTORE", file_.keystore.c_str(), 1);
        UseBlockFile(file_.path);
        ASSERT_EQ(cfilePyxaInit(), 0u);
    }
    void TearDown() override { unsetenv("TREL_KEYSTORE"); }

    static void UseBlockFile(const std::string &path) {
        // The strict bound leaves room for the terminator that strcpy writes. A failed ASSERT
        // leaves only this helper, so the copy is skipped but the calling test goes on.
        ASSERT_LT(path.size(), sizeof(g_szBlockStoreFileName));
        strcpy(g_szBlockStoreFileName, path.c_str());
    }

    TempDir dir_;
    std::vector<std::string> plain_;
    adapter_test::BlockFile file_;
};

TEST_F(Decrypt, EachBlockComesOutAsWritten) {
    for (OST_UINT32 b = 0; b < 3; ++b) {
        OST_UINT8 out[2048];
        StdoutCapture cap;
        const OST_UINT32 n = DORN_PYXA_Decrypt_ByType(b, out, sizeof(out));
        EXPECT_EQ(cap.Finish(), "");
        ASSERT_EQ(n, plain_[b].size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), plain_[b]);
    }
    // The blocks are numbered 0 to 2, so 3 is the first number out of range and gives length 0.
    OST_UINT8 out[2048];
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(3, out, sizeof(out)), 0u);
}

TEST_F(Decrypt, OutputMustHoldThePlaintext) {
    OST_UINT8 out[2048];
    // plain_[1] is 200 + 6 = 206 bytes long. A capacity of 205 must fail and 206 is exactly
    // enough, so no terminator is counted.
    const OST_UINT32 need = static_cast<OST_UINT32>(plain_[1].size());
    StdoutCapture cap;
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(1, out, need - 1), 0u);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the errno number open.
    EXPECT_EQ(cap.Finish().rfind("[ERROR] memcpy_s failed, errno[", 0), 0u);
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(1, out, need), need);
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(1, nullptr, need), 0u);
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(1, out, 0), 0u);
}

TEST_F(Decrypt, FileProblemsGiveZeroWithTheirLine) {
    OST_UINT8 out[2048];
    const std::string missing = dir_.File("missing");
    UseBlockFile(missing);
    {
        StdoutCapture cap;
        EXPECT_EQ(DORN_PYXA_Decrypt_ByType(0, out, sizeof(out)), 0u);
        EXPECT_EQ(cap.Finish(), "[ERROR] [PYXA Decrypt] File(" + missing +
                                    ") is not existed while decrypt.\r\n\n");
    }
    const std::string broken = dir_.File("broken");
    // Cutting just before the first end marker leaves a block that opens but never closes, so the
    // file is found and the failure comes from parsing.
    WriteFile(broken, file_.text.substr(0, file_.text.find("-----END BLOCK-----")));
    UseBlockFile(broken);
    {
        StdoutCapture cap;
        EXPECT_EQ(DORN_PYXA_Decrypt_ByType(0, out, sizeof(out)), 0u);
        const std::string printed = cap.Finish();
        EXPECT_NE(printed.find("[ERROR] [PYXA Decrypt] Get block from file failed(" + broken +
                               ").\r\n\n"),
                  std::string::npos)
            << printed;
    }
    // The path array may be filled to its end without a terminator.
    memset(g_szBlockStoreFileName, 'a', sizeof(g_szBlockStoreFileName));
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(0, out, sizeof(out)), 0u);
}

// 20 bytes are no whole number of cipher blocks after the IV: the stand-in
// refuses them and the adapter reports its code.
TEST_F(Decrypt, RefusedCiphertextReportsTheLibrarysCode) {
    // The 28 Base64 characters form 7 groups of 3 bytes, less one for the padding sign, which
    // gives the 20 bytes named in Len.
    const std::string bad =
        "-----BEGIN BLOCK-----\r\nLen=28,20\r\nBlock=AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n"
        "-----END BLOCK-----\r\n";
    const std::string path = dir_.File("bad");
    // The block is repeated so that number 2 exists; the same number must then appear in the log
    // line.
    WriteFile(path, bad + bad + bad);
    UseBlockFile(path);
    OST_UINT8 out[2048];
    StdoutCapture cap;
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(2, out, sizeof(out)), 0u);
    EXPECT_EQ(cap.Finish(), "[ERROR] [PYXA Decrypt] Parser block failed(2), errno[5].\r\n\n");
}

TEST(PyxaInit, MissingKeyStoreFailsInitialisation) {
    TempDir dir;
    setenv("TREL_KEYSTORE", dir.File("absent").c_str(), 1);
    StdoutCapture cap;
    EXPECT_EQ(cfilePyxaInit(), 1u);
    EXPECT_EQ(cap.Finish(), "[ERROR] Initialize  Pyxa failed, code[2] \n\n");
    unsetenv("TREL_KEYSTORE");
}

}  // namespace
