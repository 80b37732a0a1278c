// Paths the adapter reads that name a FIFO or a directory instead of a
// regular file: each reader fails at once with its own failure value and
// log line. A reader that waited for a FIFO's writer would hang, so every
// call runs in a child that an alarm ends after a few seconds.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::TempDir;

namespace {

struct ChildResult {
    bool exited = false;  // false: killed, for instance by the alarm
    OST_UINT32 value = 0;
    std::string output;  // what the child printed on standard output
};

// Runs call in a child with standard output on a pipe; the child's result
// comes back through a second pipe.
ChildResult RunInChild(const std::function<OST_UINT32()> &call) {
    int out[2], result[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(result), 0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(result[0]);
        const OST_UINT32 value = call();
        fflush(stdout);
        (void)!write(result[1], &value, sizeof(value));
        _exit(0);
    }
    close(out[1]);
    close(result[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) {
        r.output.append(buf, static_cast<size_t>(n));
    }
    const bool got = read(result[0], &r.value, sizeof(r.value)) == sizeof(r.value);
    close(out[0]);
    close(result[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    r.exited = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

enum class Kind { kFifo, kDirectory };

void MakeSpecial(const std::string &path, Kind kind) {
    if (kind == Kind::kFifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    } else {
        ASSERT_TRUE(std::filesystem::create_directory(path)) << path;
    }
}

TEST(SpecialFiles, EveryReaderRefusesThemAtOnce) {
    struct Case {
        const char *what;
        std::function<OST_UINT32(const std::string &path)> call;
        OST_UINT32 failure;
        const char *line;  // start of the line it prints, or empty
    } cases[] = {
        {"cfile_IsFileExist", [](const std::string &p) { return cfile_IsFileExist(p.c_str()); },
         0xFFFFFFFFu, ""},
        {"cfile_get_file_size", [](const std::string &p) { return cfile_get_file_size(p.c_str()); },
         0u, ""},
        {"DORN_GetCryptBlockFromFile",
         [](const std::string &p) {
             auto *set = static_cast<DORN_BLOCK_SET_S *>(calloc(1, sizeof(DORN_BLOCK_SET_S)));
             const OST_UINT32 rc = DORN_GetCryptBlockFromFile(p.c_str(), 0, set);
             free(set);
             return rc;
         },
         2u, "[ERROR] The block file("},
        {"DORN_PYXA_Decrypt_ByType",
         [](const std::string &p) {
             strcpy(g_szBlockStoreFileName, p.c_str());
             OST_UINT8 out[2048];
             return DORN_PYXA_Decrypt_ByType(0, out, sizeof(out));
         },
         0u, "[ERROR] [PYXA Decrypt] File("},
        {"__RUV_FileOpen for reading",
         [](const std::string &p) {
             return static_cast<OST_UINT32>(__RUV_FileOpen(p.c_str(), "rb") != nullptr);
         },
         0u, ""},
    };
    for (Kind kind : {Kind::kFifo, Kind::kDirectory}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (kind == Kind::kFifo ? " on a FIFO" : " on a directory"));
            TempDir dir;
            const std::string path = dir.File("block");
            MakeSpecial(path, kind);
            const ChildResult r = RunInChild([&] { return c.call(path); });
            ASSERT_TRUE(r.exited) << "the reader waited on the special file";
            EXPECT_EQ(r.value, c.failure);
            EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
        }
    }
}

// The key line is looked up below SEC_HOME; a FIFO or a directory there is
// no file to open.
TEST(SpecialFiles, KeyLineLookupRefusesThem) {
    for (Kind kind : {Kind::kFifo, Kind::kDirectory}) {
        SCOPED_TRACE(kind == Kind::kFifo ? "FIFO" : "directory");
        TempDir home;
        const std::string dir = home.path() + "/components/mirel/ddosLibFile/dll";
        std::filesystem::create_directories(dir);
        MakeSpecial(dir + "/block", kind);
        const ChildResult r = RunInChild([&] {
            setenv("SEC_HOME", home.path().c_str(), 1);
            char key[689];
            return __RUV_GetKey(0, key, sizeof(key));
        });
        ASSERT_TRUE(r.exited) << "the key reader waited on the special file";
        EXPECT_EQ(r.value, 0xFFFFFFFFu);
        EXPECT_EQ(r.output, "Open the block_path file failed. \r");
    }
}

// The file callbacks meet links where the core expects its files: a
// symbolic link as the last component is never followed, whatever the mode,
// and a file with a second name, a FIFO or a directory is never written or
// truncated. Each call runs in a child, so a wait on the FIFO would show.
TEST(SpecialFiles, FileCallbacksNeverFollowALinkNorWriteAFileWithOtherNames) {
    enum class At { kSymlinkToFile, kDanglingSymlink, kHardLink, kFifo, kDirectory, kPlainFile };
    struct Case {
        At at;
        const char *mode;
        bool opens;
        int error;  // errno of a refusal
    } cases[] = {
        {At::kSymlinkToFile, "rb", false, ELOOP},
        {At::kSymlinkToFile, "ab", false, ELOOP},
        {At::kSymlinkToFile, "wb", false, ELOOP},
        {At::kSymlinkToFile, "r+b", false, ELOOP},
        {At::kDanglingSymlink, "wb", false, ELOOP},
        {At::kDanglingSymlink, "ab", false, ELOOP},
        {At::kHardLink, "wb", false, EMLINK},
        {At::kHardLink, "ab", false, EMLINK},
        {At::kHardLink, "r+b", false, EMLINK},
        {At::kHardLink, "rb", true, 0},
        {At::kFifo, "wb", false, 0},
        {At::kFifo, "ab", false, 0},
        {At::kDirectory, "wb", false, EISDIR},
        {At::kPlainFile, "wb", true, 0},
        {At::kPlainFile, "ab", true, 0},
        {At::kPlainFile, "r+b", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("case ") + std::to_string(static_cast<int>(c.at)) + " " + c.mode);
        TempDir dir;
        const std::string outside = dir.File("outside"), path = dir.File("pkg.zip");
        adapter_test::WriteFile(outside, "precious");
        switch (c.at) {
            case At::kSymlinkToFile:
                ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
                break;
            case At::kDanglingSymlink:
                ASSERT_EQ(symlink(dir.File("made-outside").c_str(), path.c_str()), 0);
                break;
            case At::kHardLink:
                ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
                break;
            case At::kFifo:
                MakeSpecial(path, Kind::kFifo);
                break;
            case At::kDirectory:
                MakeSpecial(path, Kind::kDirectory);
                break;
            case At::kPlainFile:
                adapter_test::WriteFile(path, "partial");
                break;
        }
        const ChildResult r = RunInChild([&]() -> OST_UINT32 {
            errno = 0;
            OST_FILE *f = __RUV_FileOpen(path.c_str(), c.mode);
            const int err = errno;
            if (f == nullptr) {
                return static_cast<OST_UINT32>(err) << 1;
            }
            const bool wrote =
                c.mode[0] == 'r' && c.mode[1] != '+' ? true : __RUV_FileWrite("new", 1, 3, f) == 3;
            __RUV_FileClose(f);
            return wrote ? 1u : 0u;
        });
        ASSERT_TRUE(r.exited) << "the open waited";
        if (c.opens) {
            EXPECT_EQ(r.value, 1u);
        } else {
            EXPECT_EQ(r.value & 1u, 0u) << "opened";
            EXPECT_NE(r.value, 0u) << "no error number";
            if (c.error != 0) {
                EXPECT_EQ(r.value >> 1, static_cast<OST_UINT32>(c.error)) << strerror(r.value >> 1);
            }
        }
        // Whatever the link points at is never touched or created.
        EXPECT_EQ(adapter_test::ReadFile(outside), "precious");
        EXPECT_FALSE(std::filesystem::exists(dir.File("made-outside")));
    }
    // The key line is still found through a link: SEC_HOME's files are the
    // operator's, laid out as they like.
    TempDir home;
    const std::string keyDir = home.path() + "/components/mirel/ddosLibFile/dll";
    std::filesystem::create_directories(keyDir);
    adapter_test::WriteFile(home.File("real-block"), std::string(3 * 688, 'A'));
    ASSERT_EQ(symlink(home.File("real-block").c_str(), (keyDir + "/block").c_str()), 0);
    const ChildResult key = RunInChild([&] {
        setenv("SEC_HOME", home.path().c_str(), 1);
        char text[689];
        return __RUV_GetKey(0, text, sizeof(text));
    });
    ASSERT_TRUE(key.exited);
    EXPECT_EQ(key.value, 688u) << key.output;
}

}  // namespace
