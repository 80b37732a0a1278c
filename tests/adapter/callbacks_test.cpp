// The Linux callback table: registration, memory, strings, time, randomness
// and files, with the lines the failures print.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::ReadFile;
using adapter_test::StdoutCapture;
using adapter_test::TempDir;
using adapter_test::WriteFile;

namespace {

TEST(Registration, LinuxTableFillsAllMembersAndRegisters) {
    OST_BASECALLBACK_S table;
    memset(&table, 0, sizeof(table));
    Product_TevCbbBuildTable(&table);
    // Reading the table as an array of pointers works only while each member is a pointer of the
    // same size as void *. The memset above makes a member that was not filled show up as null.
    const auto *slots = reinterpret_cast<void *const *>(&table);
    for (size_t i = 0; i < sizeof(table) / sizeof(void *); ++i) {
        EXPECT_NE(slots[i], nullptr) << "member " << i + 1;
    }
    // All seven group checks pass; later calls find the library registered.
    EXPECT_EQ(Product_TevCbbInit(), 0u);
    // Registering again must also give 0, both through the init function and directly with a table
    // built by the caller.
    EXPECT_EQ(Product_TevCbbInit(), 0u);
    EXPECT_EQ(MarvokAdaptReg(&table), 0);
}

// A count that exceeds the destination is refused with a null result instead of being cut; on
// success the destination comes back. The checks build on each other, since small carries its text
// from one call to the next.
TEST(Registration, TableCopyMembersKeepAnnexKSemantics) {
    OST_BASECALLBACK_S t;
    Product_TevCbbBuildTable(&t);
    char small[4];
    // The four bytes are "abc" and its terminator, which fill small completely.
    EXPECT_EQ(t.BaseFunc_Memcpy(small, sizeof(small), "abc", 4), small);
    EXPECT_EQ(t.BaseFunc_Memcpy(small, sizeof(small), "abcdef", 6), nullptr);
    EXPECT_EQ(t.BaseFunc_Memset(small, sizeof(small), 'x', 8), nullptr);
    EXPECT_EQ(t.BaseFunc_StrCpy(small, sizeof(small), "abc"), small);
    EXPECT_STREQ(small, "abc");
    // "abc" and "d" need five bytes with the terminator, one more than small has.
    EXPECT_EQ(t.BaseFunc_StrCat(small, sizeof(small), "d"), nullptr);
    // The count limits the source, not the buffer: two characters are taken and a terminator is
    // added. Appending one more then gives "abx", which again fills all four bytes.
    EXPECT_EQ(t.BaseFunc_StrNCpy(small, sizeof(small), "abcdef", 2), small);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(t.BaseFunc_StrNCat(small, sizeof(small), "xyz", 1), small);
    EXPECT_STREQ(small, "abx");

    char out[8];
    EXPECT_EQ(t.BaseFunc_Sprintf(out, sizeof(out), "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(out, "12-ab");
    // Output that does not fit is refused and leaves an empty text.
    EXPECT_LT(t.BaseFunc_Sprintf(out, sizeof(out), "%s", "too long for it"), 0);
    EXPECT_STREQ(out, "");
    unsigned a = 0;
    char word[8];
    // As with sscanf_s, %s takes the buffer size as an extra argument after the buffer, while %u
    // takes none.
    EXPECT_EQ(t.BaseFunc_Sscanf("17 abc", "%u %s", &a, word, sizeof(word)), 2);
    EXPECT_EQ(a, 17u);
    EXPECT_STREQ(word, "abc");
    char overlap[8] = "abcdef";
    // Six bytes move up by one without a terminator; the text still ends because overlap[7] is
    // zero from the initializer. This member returns 0 for success, unlike the pointer of
    // BaseFunc_Memcpy.
    EXPECT_EQ(t.BaseFunc_Memmove(overlap + 1, 7, overlap, 6), 0);
    EXPECT_STREQ(overlap, "aabcdef");
}

TEST(Memory, MallocFreeAndCompare) {
    // The C library may return a non-null pointer for size 0; this wrapper must give null. Freeing
    // null is allowed, as with free.
    EXPECT_EQ(__RUV_Malloc(0), nullptr);
    void *p = __RUV_Malloc(64);
    ASSERT_NE(p, nullptr);
    __RUV_Free(p);
    __RUV_Free(nullptr);
    EXPECT_EQ(__RUV_Memcmp("abc", "abd", 2), 0);
    EXPECT_LT(__RUV_Memcmp("abc", "abd", 3), 0);
    EXPECT_EQ(__RUV_Memcmp(nullptr, nullptr, 0), 0);
}

TEST(Strings, ComparisonsAndLength) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"Update", "uPDATE", 0},
        {"abc", "abd", -1},
        {"b", "A", 1},
        {"", "", 0},
        {"ab", "abc", -1},
        {"[\\]", "[\\]", 0},   // punctuation between the letter ranges is
                               // not folded
        {"\xC4", "\xE4", -1},  // bytes above ASCII compare as they are
    };
    for (const auto &c : cases) {
        const int r = __RUV_StrICmp(c.a, c.b);
        // Only the sign of the result is compared, reduced to -1, 0 or 1, because the size of the
        // difference is not fixed. "\xC4" and "\xE4" differ by 0x20, the same distance as between
        // ASCII cases, so folding them by mistake would give 0.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(__RUV_StrLen("hello"), 5u);
    EXPECT_EQ(__RUV_StrCmp("a", "a"), 0);
    EXPECT_NE(__RUV_StrCmp("a", "A"), 0);
    EXPECT_EQ(__RUV_StrNCmp("abcX", "abcY", 3), 0);
}

TEST(Time, ClocksAndDelay) {
    OST_TIME_T stored = 0;
    // The time is both returned and stored through the pointer, and the two must agree. The two
    // seconds of tolerance cover the gap between separate clock readings.
    const OST_TIME_T now = __RUV_Time(&stored);
    EXPECT_EQ(now, stored);
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(time(nullptr)), 2.0);
    const OST_ULONG ms = __RUV_TmMillSecNow();
    EXPECT_NEAR(static_cast<double>(ms) / 1000.0, static_cast<double>(time(nullptr)), 2.0);
    __RUV_TaskDelay(0);
    const OST_ULONG before = __RUV_TmMillSecNow();
    __RUV_TaskDelay(20);
    // One millisecond of slack is left below the requested 20. There is no upper bound, since a
    // busy machine may wake the task late.
    EXPECT_GE(__RUV_TmMillSecNow() - before, 19u);
}

TEST(Random, FillsFromTheKernelInChunks) {
    // A null buffer or a zero length is an error with result 1, and success is 0.
    EXPECT_EQ(__RUV_GetRandNumber(nullptr, 16), 1u);
    OST_UINT8 one[1];
    EXPECT_EQ(__RUV_GetRandNumber(one, 0), 1u);
    // Larger than one chunk: every part must be filled.
    std::string a(70000, '\0');
    std::string b(70000, '\0');
    ASSERT_EQ(__RUV_GetRandNumber(reinterpret_cast<OST_UINT8 *>(a.data()), 70000), 0u);
    ASSERT_EQ(__RUV_GetRandNumber(reinterpret_cast<OST_UINT8 *>(b.data()), 70000), 0u);
    // Two random fills of 70000 bytes cannot be expected to match. The check after it looks at the
    // last 1000 bytes, which would still be zero if filling had stopped at or before byte 69000.
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(69000), std::string(1000, '\0'));
}

TEST(Files, OpenReadWriteSeekTellEof) {
    TempDir dir;
    const std::string path = dir.File("data");
    // The "+" lets the same stream be written and then read back.
    OST_FILE *f = __RUV_FileOpen(path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    // Streams are close-on-exec.
    EXPECT_TRUE(fcntl(fileno(static_cast<FILE *>(f)), F_GETFD) & FD_CLOEXEC);
    // The result counts bytes and not items: five items of two bytes give 10.
    EXPECT_EQ(__RUV_FileWrite("0123456789", 2, 5, f), 10);
    EXPECT_EQ(__RUV_FileTell(f), 10);
    // C requires a repositioning or flush between writing and reading on one stream, so this seek
    // is needed for more than its offset. It leaves the six bytes "456789" to read.
    EXPECT_EQ(__RUV_FileSeek(f, 4, SEEK_SET), 0);
    char buf[16] = {0};
    // Asking for more than is left is no error at the end: the byte count.
    EXPECT_EQ(__RUV_FileRead(buf, 4, 4, f), 6);
    EXPECT_STREQ(buf, "456789");
    EXPECT_NE(__RUV_FileEof(f), 0);
    EXPECT_EQ(__RUV_FileClose(f), 0);
    // The length is taken by path after the close, when the buffered bytes have reached the file.
    EXPECT_EQ(__RUV_FileLength(path.c_str()), 10);

    const std::string longPath(4097, 'a');
    EXPECT_EQ(__RUV_FileOpen(longPath.c_str(), "rb"), nullptr);
    EXPECT_EQ(__RUV_FileOpen(dir.File("missing").c_str(), "rb"), nullptr);
}

// Each failing file callback prints its line and returns the error number.
TEST(Files, FailuresPrintTheirLineAndErrorNumber) {
    TempDir dir;
    const std::string path = dir.File("data");
    WriteFile(path, "content");

    FILE *readOnly = static_cast<FILE *>(__RUV_FileOpen(path.c_str(), "rb"));
    ASSERT_NE(readOnly, nullptr);
    {
        StdoutCapture cap;
        EXPECT_EQ(__RUV_FileWrite("abc", 1, 3, readOnly), static_cast<OST_LONG>(RUV_ERRNO(EBADF)));
        EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_FileWrite: fwrite system error: ErrorNo=9\n");
    }
    {
        StdoutCapture cap;
        // 99 is no valid origin for a seek, so the call fails with EINVAL whatever the stream.
        EXPECT_EQ(__RUV_FileSeek(readOnly, 0, 99), static_cast<OST_LONG>(RUV_ERRNO(EINVAL)));
        EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_FileSeek: fseek system error: ErrorNo=22\n");
    }
    fclose(readOnly);

    // Append mode opens for writing only and, unlike "wb", keeps the content already in the file.
    FILE *writeOnly = static_cast<FILE *>(__RUV_FileOpen(path.c_str(), "ab"));
    ASSERT_NE(writeOnly, nullptr);
    {
        StdoutCapture cap;
        char buf[8];
        EXPECT_EQ(__RUV_FileRead(buf, 1, 8, writeOnly), static_cast<OST_LONG>(RUV_ERRNO(EBADF)));
        EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_FileRead: fread system error: ErrorNo=9\n");
    }
    fclose(writeOnly);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe has no position, which makes ftell fail with ESPIPE.
    FILE *pipeIn = fdopen(fds[0], "r");
    {
        StdoutCapture cap;
        EXPECT_EQ(__RUV_FileTell(pipeIn), static_cast<OST_LONG>(RUV_ERRNO(ESPIPE)));
        EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_FileTell: ftell system error: ErrorNo=29\n");
    }
    fclose(pipeIn);
    // A stream whose descriptor went away cannot flush on close.
    FILE *pipeOut = fdopen(fds[1], "w");
    // The text stays in the stream's buffer until the close has to flush it, and that write meets
    // the closed descriptor.
    fputs("pending", pipeOut);
    {
        StdoutCapture cap;  // opened first, so it cannot reuse the closed number
        close(fds[1]);
        EXPECT_EQ(__RUV_FileClose(pipeOut), static_cast<OST_LONG>(RUV_ERRNO(EBADF)));
        EXPECT_EQ(cap.Finish(), "[ERROR] __RUV_FileClose: fclose system error: ErrorNo=9\n");
    }

    const std::string missing = dir.File("missing");
    {
        StdoutCapture cap;
        EXPECT_EQ(__RUV_FileLength(missing.c_str()), static_cast<OST_LONG>(RUV_ERRNO(ENOENT)));
        // The second call checks only the sign, and it is why the length line appears twice in the
        // expected output.
        EXPECT_LT(__RUV_FileLength(missing.c_str()), 0);
        EXPECT_EQ(__RUV_FileDelete(missing.c_str()), static_cast<OST_LONG>(RUV_ERRNO(ENOENT)));
        EXPECT_EQ(cap.Finish(),
                  "[ERROR] __RUV_FileLength: _stat system error: 2\n"
                  "[ERROR] __RUV_FileLength: _stat system error: 2\n"
                  "[ERROR] __RUV_FileDelete: remove system error: 2\n");
    }
    {
        StdoutCapture cap;
        EXPECT_EQ(__RUV_FileDelete(path.c_str()), 0);
        EXPECT_EQ(cap.Finish(), "");
    }
    EXPECT_FALSE(__RUV_FileExist(path.c_str()));
}

TEST(Files, ExistenceOfFilesAndDirectories) {
    TempDir dir;
    const std::string file = dir.File("plain");
    WriteFile(file, "x");
    EXPECT_TRUE(__RUV_FileExist(file.c_str()));
    EXPECT_TRUE(__RUV_FileExist(dir.path().c_str()));  // any kind of path
    EXPECT_FALSE(__RUV_FileExist(dir.File("none").c_str()));
    EXPECT_TRUE(__RUV_DirExist(dir.path().c_str()));
    // A plain file is no directory: a download would fail only after a
    // whole transaction otherwise.
    EXPECT_FALSE(__RUV_DirExist(file.c_str()));
    EXPECT_FALSE(__RUV_DirExist(dir.File("none").c_str()));
}

// The file-system queries registered beside the table: a hard link is the
// same file, a copy is not; free space is the file system's own.
TEST(Callbacks, FileIdentityAndFreeSpace) {
    TempDir dir;
    const std::string file = dir.File("a"), link = dir.File("link"), copy = dir.File("copy");
    WriteFile(file, "data");
    WriteFile(copy, "data");
    // The :: is needed because the local string named link hides the function.
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    OST_UINT64 dev[3] = {}, ino[3] = {};
    ASSERT_EQ(__RUV_FileId(file.c_str(), &dev[0], &ino[0]), 0);
    ASSERT_EQ(__RUV_FileId(link.c_str(), &dev[1], &ino[1]), 0);
    ASSERT_EQ(__RUV_FileId(copy.c_str(), &dev[2], &ino[2]), 0);
    // Inode numbers are unique only within one device, so a match takes both values. The copy has
    // the same content but must differ in at least one of them.
    EXPECT_TRUE(dev[0] == dev[1] && ino[0] == ino[1]);
    EXPECT_FALSE(dev[0] == dev[2] && ino[0] == ino[2]);
    EXPECT_NE(__RUV_FileId(dir.File("none").c_str(), &dev[0], &ino[0]), 0);

    // The struct keyword is needed because a function has the same name as the type.
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    OST_UINT64 free = 0;
    ASSERT_EQ(__RUV_FreeSpace(dir.path().c_str(), &free), 0);
    // Both readings of a shared disk: equal within what others wrote meanwhile.
    const OST_UINT64 expected = static_cast<OST_UINT64>(vfs.f_bavail) * vfs.f_frsize;
    // The smaller value is taken from the larger because both are unsigned and a negative
    // difference would wrap. 1 << 30 allows up to 1 GiB of change by other processes. f_bavail
    // counts blocks open to unprivileged users, in units of f_frsize.
    EXPECT_LT(free > expected ? free - expected : expected - free, OST_UINT64{1} << 30);
    EXPECT_NE(__RUV_FreeSpace(dir.File("none").c_str(), &free), 0);
}

}  // namespace
