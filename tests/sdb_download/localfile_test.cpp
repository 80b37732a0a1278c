// Local directory check, file names from remote paths, replacement names
// and the file digest, with OpenSSL's MD5 as the independent oracle.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "download_test_fixture.h"
#include "sdb_test_host.h"
#include "tev_localfile.h"

namespace fs = std::filesystem;
using sdbtest::TestHost;

namespace {

// Gives the 16-byte digest as 32 hex digits. DigestMatchesOpenssl takes this text as the
// upper-case form and derives the lower-case one from it.
std::string OpensslMd5(const std::string &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    return sdbtest::Hex(md, len);
}

class LocalFileTest : public dltest::HostDirTest {
  protected:
    // Replaces any file of the same name. The temporary stream closes before the return, so the
    // content is already on disk when the path is handed out.
    std::string Write(const std::string &name, const std::string &content) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(LocalFileTest, CheckLocalPath) {
    // A directory whose path is exactly 127 characters long.
    fs::path deep = dir_ / std::string(127 - dir_.string().size() - 1, 'd');
    // The name length makes up the difference: with a 20-character dir_, 127 - 20 - 1 gives 106
    // letters, and the separator brings the path to 127.
    fs::create_directory(deep);
    ASSERT_EQ(deep.string().size(), 127u);
    const std::string file = Write("plain", "x");

    // Length is judged separately from existence. The path with the trailing slash names a real
    // directory, yet at 128 characters it gets the same code as the empty one. A missing entry and
    // a plain file share the other code.
    struct Case {
        std::string path;
        OST_INT32 rc;
    } cases[] = {
        {dir_.string(), 0},
        {deep.string(), 0},
        {deep.string() + "/", 0x1001A},  // 128 characters
        {"", 0x1001A},
        {(dir_ / "missing").string(), 0x10020},
        {file, 0x10020},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RUV_CheckLocalPath(3, c.path.data()), c.rc);
    }
    EXPECT_EQ(RUV_CheckLocalPath(3, nullptr), 0x10001);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_CheckLocalPath: Invalid LocalPath (not exist).",
                                        OST_PRINT_DEBUG));
    // A host field without a terminator is never read past its 128 bytes.
    char unterminated[128];
    std::memset(unterminated, 'u', sizeof(unterminated));
    EXPECT_EQ(RUV_CheckLocalPath(3, unterminated), 0x1001A);
}

// The name is what follows the last separator, in lower case, and must fit 64 bytes with its
// terminator: 63 characters pass and 64 fail. For a\b/c.zip the backslash is used first and leaves
// b/c.zip, which is refused because it still holds a slash.
TEST_F(LocalFileTest, FileNameFromPath) {
    struct Case {
        std::string path;
        OST_INT32 rc;
        const char *name;
    } cases[] = {
        {"/data/Sdb.ZIP", 0, "sdb.zip"},
        {"sdb/IPS_1.2.zip", 0, "ips_1.2.zip"},
        {"dir\\sub\\Pkg.zip", 0, "pkg.zip"},
        {"/" + std::string(63, 'N'), 0, nullptr},
        {"/" + std::string(64, 'N'), 1, nullptr},
        {"/data/", 1, nullptr},
        {"dir\\", 1, nullptr},
        {"noseparator.zip", 1, nullptr},
        {"", 1, nullptr},
        // The backslash wins, and what is left must not name a directory.
        {"a\\b/c.zip", 1, nullptr},
        {"/data/..", 1, nullptr},
        {"/data/.", 1, nullptr},
        {"x\\..", 1, nullptr},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The preset text makes a call that reports success without writing a name fail the
        // comparison below.
        char name[64] = "untouched";
        EXPECT_EQ(RUV_GetFileNameFromPath(3, c.path.data(), name), c.rc);
        if (c.rc == 0) {
            // A null name in a successful case stands for the longest one, 63 letters turned to
            // lower case.
            const std::string want = c.name ? c.name : std::string(63, 'n');
            EXPECT_EQ(std::string(name), want);
        }
    }
    char name[64];
    EXPECT_EQ(RUV_GetFileNameFromPath(3, nullptr, name), 1);
    EXPECT_EQ(RUV_GetFileNameFromPath(3, const_cast<char *>("/a/b"), nullptr), 1);
    EXPECT_TRUE(TestHost::Get().HasLine(
        "RUV_GetFileNameFromPath: Len of FileName > RUV_MAX_FILENAME_LEN(64)!."));
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_GetFileNameFromPath: No File Name in FilePath !."));
}

// The mark (1) goes before the last dot of the file name, or at its end if it has none, and adds
// three characters. In the 64-byte buffer 60 + 3 leaves room for the terminator, while 61 + 3 does
// not, so that name is refused and stays as it was. The 31 characters kept of a long extension
// include its dot, hence 30 letters in the result.
TEST_F(LocalFileTest, ReplacementName) {
    struct Case {
        std::string in;
        OST_INT32 rc;
        std::string out;
    } cases[] = {
        {"/opt/sdb/Pkg.ZIP", 0, "/opt/sdb/pkg(1).zip"},
        // The directory is not touched: neither its dots nor its letter case.
        {"/opt/rel.2/pkg", 0, "/opt/rel.2/pkg(1)"},
        {"/Opt/Upd/PKG.Zip", 0, "/Opt/Upd/pkg(1).zip"},
        {"/opt/pkg", 0, "/opt/pkg(1)"},
        {"Name.Tar.GZ", 0, "name.tar(1).gz"},
        {"/opt/a(1).zip", 0, "/opt/a(1)(1).zip"},
        {std::string(56, 'p') + ".zip", 0, std::string(56, 'p') + "(1).zip"},  // 60
        {std::string(57, 'p') + ".zip", 1, std::string(57, 'p') + ".zip"},     // 61
        // At most 31 characters of the extension are kept.
        {"/d/x." + std::string(40, 'e'), 0, "/d/x(1)." + std::string(30, 'e')},
        {"", 1, ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The zero fill supplies the terminator, since memcpy copies only the characters.
        char buf[64] = {0};
        std::memcpy(buf, c.in.data(), c.in.size());
        EXPECT_EQ(RUV_GetFileNameWithSuffix(3, buf), c.rc);
        EXPECT_EQ(std::string(buf), c.out);
    }
    EXPECT_EQ(RUV_GetFileNameWithSuffix(3, nullptr), 1);
    EXPECT_TRUE(TestHost::Get().HasLine("[INFO] pszFileName:/opt/sdb/pkg(1).zip", OST_PRINT_DEBUG));
}

TEST_F(LocalFileTest, DigestMatchesOpenssl) {
    // The sizes cover an empty file, both sides of 256 bytes, and a long file with an uneven tail:
    // 100003 is 390 * 256 + 163.
    for (size_t size : {0, 1, 255, 256, 257, 4096, 100003}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // As 131 is odd, the pattern runs through all 256 byte values, zero bytes included,
            // and adding the size shifts it for each file. For size 257, byte 1 is (131 + 257) &
            // 0xFF = 132.
            data[i] = static_cast<char>((i * 131 + size) & 0xFF);
        }
        std::string path = Write("pkg.zip", data);
        std::string upper = OpensslMd5(data);
        std::string lower = upper;
        for (char &ch : lower) {
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF.
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        // The same digest must be accepted in either letter case, so the comparison ignores case.
        EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), upper.data()), 0);
        EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), lower.data()), 0);
    }
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_MD5DigestFile: Exiting 0.", OST_PRINT_TRACE));
}

TEST_F(LocalFileTest, DigestFailures) {
    std::string path = Write("pkg.zip", "package bytes");
    std::string wrong = OpensslMd5("other bytes");
    EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), wrong.data()), 0x100010);
    const std::string calc = OpensslMd5("package bytes");
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_MD5DigestFile: MD5 verify failed!.", OST_PRINT_DEBUG));
    // A mismatch logs both the calculated and the expected digest, which tells a damaged file from
    // a wrong announcement.
    EXPECT_TRUE(TestHost::Get().HasLine("[ERROR] CalcMd5Value is : (" + calc + ")"));
    EXPECT_TRUE(TestHost::Get().HasLine("[ERROR] WebFileSign is : (" + wrong + ")"));

    std::string empty;
    // An expected digest without characters counts as a mismatch; it does not switch the check
    // off.
    EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), empty.data()), 0x100010);

    std::string missing = (dir_ / "missing.zip").string();
    // Failure to open and failure to read have separate codes, 0x20100 here and 0x20103 for the
    // directory below.
    EXPECT_EQ(RUV_MD5DigestFile(3, missing.data(), wrong.data()), 0x20100);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_MD5DigestFile: Open a file failure"));

    // A directory opens for reading on Linux, and the first read fails.
    std::string as_dir = dir_.string();
    EXPECT_EQ(RUV_MD5DigestFile(3, as_dir.data(), wrong.data()), 0x20103);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_MD5DigestFile: read file failure"));

    EXPECT_EQ(RUV_MD5DigestFile(3, nullptr, wrong.data()), 0x10001);
    EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), nullptr), 0x10001);
    // The failed runs above, including the one that stops after a successful open, must leave no
    // host allocation behind.
    EXPECT_EQ(TestHost::Get().LiveAllocations(), 0u);
}

// The callback takes no arguments, so the count has to live outside the test.
int g_releaseCalls = 0;
void CountRelease() {
    ++g_releaseCalls;
}

// Needs a process in which no release callback has been registered yet, because the first half
// expects no calls at all.
TEST_F(LocalFileTest, ReleaseCallbackEveryIntervalOnlyWhenRegistered) {
    const std::string data(1000, 'r');
    std::string path = Write("pkg.zip", data);
    std::string md5 = OpensslMd5(data);

    MarvokMd5CheckDelayPerFileSize(256);
    g_releaseCalls = 0;
    EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), md5.data()), 0);
    EXPECT_EQ(g_releaseCalls, 0);  // nothing registered: the interval has no effect

    ASSERT_EQ(MarvokRegisterMd5CheckRelesaeCpuFunc(CountRelease), 0);
    EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), md5.data()), 0);
    // 1000 bytes are 3 * 256 + 232, and the incomplete last block brings no call. The counter was
    // still 0 from the run before, so it needed no reset.
    EXPECT_EQ(g_releaseCalls, 3);  // once per full 256-byte block

    MarvokMd5CheckDelayPerFileSize(524288);
    // Three full intervals and 100 bytes more, so the tail again adds no call.
    const std::string big(3 * 524288 + 100, 'b');
    path = Write("big.zip", big);
    md5 = OpensslMd5(big);
    g_releaseCalls = 0;
    EXPECT_EQ(RUV_MD5DigestFile(3, path.data(), md5.data()), 0);
    EXPECT_EQ(g_releaseCalls, 3);
}

}  // namespace
