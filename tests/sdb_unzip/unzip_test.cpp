// Package extraction on archives written by minizip's writer: where entries
// land, what is refused, and that damaged entries and full disks fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "miniunz.h"
#include "sdb_test_host.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using sdbtest::TestHost;
using ziptest::Entry;

namespace {

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path &p, const std::string &content) {
    std::ofstream(p, std::ios::binary) << content;
}

class UnzipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
        TestHost::Get().Reset();
        char tmpl[] = "/tmp/sdb_unzip_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The target sits one level down, so escapes towards the parent show.
        dir_ = root_ / "pkg";
        fs::create_directory(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        EXPECT_EQ(TestHost::Get().Violations(), 0u) << TestHost::Get().AllText();
        EXPECT_EQ(TestHost::Get().LiveAllocations(), 0u);
    }

    // An empty target directory for the next case of a table.
    void Fresh() {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
    OST_INT32 Unzip(const std::vector<Entry> &entries, const std::string &zip = "sdb.zip") {
        EXPECT_TRUE(ziptest::WriteZip((dir_ / zip).string(), entries));
        return Run(zip);
    }
    OST_INT32 Run(const std::string &zip = "sdb.zip") {
        req_ = {};
        req_.ulFileListLen = 77;  // shows whether the count was written
        std::snprintf(req_.szLocalPath, sizeof(req_.szLocalPath), "%s", dir_.c_str());
        std::snprintf(req_.szFileIn, sizeof(req_.szFileIn), "%s", zip.c_str());
        return RUV_UnzipFile(5, &req_);
    }
    // Files in the target besides the archive, sorted.
    std::vector<std::string> Extracted() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_)) {
            if (e.path().filename() != "sdb.zip") {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_, dir_;
    OST_UNZIP_FILE_S req_{};
};

TEST_F(UnzipTest, StoredAndDeflatedEntriesAreWrittenWhole) {
    const std::string big = ziptest::Compressible(300000, 1);  // many 8192-byte blocks
    ASSERT_EQ(Unzip({{"a.sdb", "stored content\n", false}, {"b.sdb", big, true}}), 0)
        << TestHost::Get().AllText();
    EXPECT_EQ(req_.ulFileListLen, 2u);
    EXPECT_STREQ(req_.szFileListOut[0], "a.sdb");
    EXPECT_STREQ(req_.szFileListOut[1], "b.sdb");
    EXPECT_EQ(ReadFile(dir_ / "a.sdb"), "stored content\n");
    EXPECT_EQ(ReadFile(dir_ / "b.sdb"), big);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_UnzipFile: Exiting 0.", OST_PRINT_FUNC_TRACE));
}

TEST_F(UnzipTest, EmptyEntryAndEmptyArchive) {
    ASSERT_EQ(Unzip({{"empty.sdb", "", true}}), 0);
    EXPECT_EQ(req_.ulFileListLen, 1u);
    EXPECT_EQ(fs::file_size(dir_ / "empty.sdb"), 0u);

    // An archive without entries is no package: the reader refuses to open it.
    fs::remove(dir_ / "empty.sdb");
    EXPECT_EQ(Unzip({}), 0x30FF36);
    EXPECT_EQ(req_.ulFileListLen, 77u);
    EXPECT_TRUE(Extracted().empty());
}

// Whatever directory part a name carries, the file lands in the target itself.
TEST_F(UnzipTest, DirectoryPartsAreDropped) {
    struct Case {
        const char *entry;
        const char *lands_as;
    } cases[] = {
        {"sub/b.sdb", "b.sdb"},      {"../../x.sdb", "x.sdb"},           {"..\\..\\y.sdb", "y.sdb"},
        {"/etc/abs.sdb", "abs.sdb"}, {"a/b\\c/../deep.sdb", "deep.sdb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        Fresh();
        ASSERT_EQ(Unzip({{c.entry, "data", true}}), 0) << TestHost::Get().AllText();
        EXPECT_STREQ(req_.szFileListOut[0], c.lands_as);
        EXPECT_EQ(Extracted(), std::vector<std::string>{c.lands_as});
        EXPECT_EQ(ReadFile(dir_ / c.lands_as), "data");
    }
    // Nothing escaped to the parent or beside it.
    std::vector<std::string> in_root;
    for (const auto &e : fs::directory_iterator(root_)) {
        in_root.push_back(e.path().filename().string());
    }
    EXPECT_EQ(in_root, std::vector<std::string>{"pkg"});
}

// "." and ".." as the last name part name a directory, not a file: refused too.
TEST_F(UnzipTest, EntriesWithoutAFileNameAreRefused) {
    for (const char *name : {"sub/", "sub\\", "sub/..", ".", "..", "a/."}) {
        SCOPED_TRACE(name);
        Fresh();
        EXPECT_EQ(Unzip({{name, "", false}, {"later.sdb", "x", true}}), 0x30FF99);
        EXPECT_TRUE(Extracted().empty());
        EXPECT_EQ(req_.ulFileListLen, 77u);
        EXPECT_TRUE(TestHost::Get().HasLine("RUV_ExtractCurrentFile: Get filename error.",
                                            OST_PRINT_DEBUG));
    }
}

// Every name is checked before the first file is written: two entries
// landing on one file (whatever their directory parts), or an unusable name
// after good ones, leave the directory as it was.
TEST_F(UnzipTest, NamesAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> names;
        OST_INT32 rc;
        const char *line;
    } cases[] = {
        {{"a/x.sdb", "b/x.sdb"}, 0x30FF3B, "Two entries land on one file <FILE_NAME: x.sdb>"},
        {{"x.sdb", "x.sdb"}, 0x30FF3B, "Two entries land on one file <FILE_NAME: x.sdb>"},
        {{"x.sdb", "..\\up\\x.sdb"}, 0x30FF3B, "Two entries land on one file"},
        {{"a.sdb", "sub/b.sdb", "c/a.sdb"}, 0x30FF3B, "<FILE_NAME: a.sdb>"},
        {{"good.sdb", "later/"}, 0x30FF99, "Get filename error."},
        {{"good.sdb", "bad\x1b.sdb"}, 0x30FF99, "Get filename error."},
        {{"x.sdb", "X.sdb"}, 0, ""},  // two names on a case-sensitive file system
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.back());
        Fresh();
        TestHost::Get().ClearLines();
        std::vector<Entry> entries;
        for (const std::string &n : c.names) {
            entries.push_back({n, "content of " + n, true});
        }
        EXPECT_EQ(Unzip(entries), c.rc) << TestHost::Get().AllText();
        if (c.rc != 0) {
            EXPECT_TRUE(Extracted().empty());
            EXPECT_EQ(req_.ulFileListLen, 77u);
            EXPECT_TRUE(TestHost::Get().HasLine(c.line, OST_PRINT_DEBUG))
                << TestHost::Get().AllText();
        } else {
            EXPECT_EQ(Extracted().size(), c.names.size());
        }
    }
}

TEST_F(UnzipTest, EightEntriesPassNineAreRefusedBeforeWriting) {
    std::vector<Entry> entries;
    for (int i = 0; i < 8; ++i) {
        entries.push_back(
            {"f" + std::to_string(i) + ".sdb", std::string(i + 1, 'a' + i), i % 2 == 1});
    }
    ASSERT_EQ(Unzip(entries), 0);
    EXPECT_EQ(req_.ulFileListLen, 8u);
    EXPECT_STREQ(req_.szFileListOut[7], "f7.sdb");
    EXPECT_EQ(ReadFile(dir_ / "f7.sdb"), "hhhhhhhh");

    Fresh();
    entries.push_back({"f8.sdb", "i", true});
    EXPECT_EQ(Unzip(entries), 0x30FF35);
    EXPECT_TRUE(Extracted().empty());
    EXPECT_EQ(req_.ulFileListLen, 77u);
}

// A flipped byte in a stored entry passes inflation and is caught by the
// CRC check: 0x300000 | (UNZ_CRCERROR & 0xFFFF). The damaged entry's file is
// removed; the entries before it stay.
TEST_F(UnzipTest, DamagedEntryFailsTheCrcCheck) {
    std::vector<Entry> entries;
    for (int i = 0; i < 8; ++i) {
        entries.push_back(
            {"f" + std::to_string(i) + ".sdb",
             i == 4 ? std::string("DAMAGE-ME-0123456789") : "file " + std::to_string(i), false});
    }
    ASSERT_TRUE(ziptest::WriteZip((dir_ / "sdb.zip").string(), entries));
    std::string bytes = ReadFile(dir_ / "sdb.zip");
    const size_t at = bytes.find("DAMAGE-ME");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'd';
    WriteFile(dir_ / "sdb.zip", bytes);

    EXPECT_EQ(Run(), 0x300000 | (UNZ_CRCERROR & 0xFFFF));
    EXPECT_EQ(Extracted(), (std::vector<std::string>{"f0.sdb", "f1.sdb", "f2.sdb", "f3.sdb"}));
    EXPECT_EQ(req_.ulFileListLen, 77u);
    EXPECT_STREQ(req_.szFileListOut[3], "f3.sdb");
    EXPECT_TRUE(
        TestHost::Get().HasLine("RUV_ExtractCurrentFile: Entry CRC differs from its header"));
    EXPECT_TRUE(TestHost::Get().HasLine("extract file("));
}

TEST_F(UnzipTest, DamagedDeflateStreamFails) {
    const std::string big = ziptest::Compressible(200000, 7);
    ASSERT_TRUE(ziptest::WriteZip((dir_ / "sdb.zip").string(), {{"b.sdb", big, true}}));
    std::string bytes = ReadFile(dir_ / "sdb.zip");
    // Scramble the middle of the compressed data (after the 30-byte local
    // header and the name), leaving the central directory intact.
    for (size_t i = 200; i < 260; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    WriteFile(dir_ / "sdb.zip", bytes);
    const OST_INT32 rc = Run();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(rc & 0xFF0000, 0x300000) << std::hex << rc;
    EXPECT_EQ(req_.ulFileListLen, 77u);
}

TEST_F(UnzipTest, ExistingFileIsReplaced) {
    WriteFile(dir_ / "a.sdb", std::string(10000, 'o'));
    ASSERT_EQ(Unzip({{"a.sdb", "new", true}}), 0);
    EXPECT_EQ(ReadFile(dir_ / "a.sdb"), "new");
}

// Names are never cut: an entry name of 256 bytes or more, a bare name that
// does not fit the 64-byte list entry, and an output path beyond 255
// characters are all refused.
TEST_F(UnzipTest, OverlongNamesAndPathsAreRefused) {
    struct Case {
        std::string entry;
        OST_INT32 rc;
    } cases[] = {
        {std::string(63, 'n'), 0},
        {"d/" + std::string(63, 'n'), 0},
        {std::string(64, 'n'), 0x30FF99},
        {"d/" + std::string(253, 'n'), 0x30FF34},  // 255 bytes: read whole, path too long
        {"d/" + std::string(254, 'n'), 0x30FF99},  // 256 bytes
        {"d/" + std::string(400, 'n'), 0x30FF99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.size());
        Fresh();
        EXPECT_EQ(Unzip({{c.entry, "x", true}}), c.rc) << TestHost::Get().AllText();
        EXPECT_EQ(Extracted().size(), c.rc == 0 ? 1u : 0u);
    }
}

TEST_F(UnzipTest, OutputPathTooLongForADeepTargetDirectory) {
    // 120-character directory plus a 140-character bare name: 261 characters.
    dir_ = root_ / std::string(120 - root_.string().size() - 1, 'p');
    fs::create_directory(dir_);
    ASSERT_EQ(dir_.string().size(), 120u);
    EXPECT_EQ(Unzip({{"sub/" + std::string(140, 'q'), "x", true}}), 0x30FF34);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_ExtractCurrentFile: Output path too long"));
}

TEST_F(UnzipTest, RequestAndArchiveErrors) {
    EXPECT_EQ(RUV_UnzipFile(5, nullptr), 0x30FF38);
    EXPECT_TRUE(TestHost::Get().Lines().empty());

    EXPECT_EQ(Run("missing.zip"), 0x30FF36);
    EXPECT_TRUE(TestHost::Get().HasLine("open file(", OST_PRINT_DEBUG));

    WriteFile(dir_ / "junk.zip", "this is not a zip archive at all");
    EXPECT_EQ(Run("junk.zip"), 0x30FF36);

    WriteFile(dir_ / "empty.zip", "");
    EXPECT_EQ(Run("empty.zip"), 0x30FF36);

    ASSERT_TRUE(ziptest::WriteZip((dir_ / "sdb.zip").string(), {{"a.sdb", "a", true}}));
    std::string truncated = ReadFile(dir_ / "sdb.zip");
    truncated.resize(truncated.size() / 2);
    WriteFile(dir_ / "half.zip", truncated);
    EXPECT_EQ(Run("half.zip"), 0x30FF36);

    const fs::path real = dir_;
    dir_ = root_ / "no-such-dir";
    EXPECT_EQ(Run(), 0x30FF37);
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_UnzipFile: Invalid LocalPath (not exist)."));
    dir_ = real;
}

// A full disk is a failed extraction: a small entry fails when the file is
// closed (stdio flushes then), a large one when a block is written.
TEST_F(UnzipTest, FullDiskIsAWriteFailure) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (size_t size : {size_t{10}, size_t{100000}}) {
        SCOPED_TRACE(size);
        Fresh();
        fs::create_symlink("/dev/full", dir_ / "a.sdb");
        EXPECT_EQ(Unzip({{"a.sdb", ziptest::Compressible(size, 3), true}}), 0x30FF33)
            << TestHost::Get().AllText();
        EXPECT_EQ(req_.ulFileListLen, 77u);
    }
}

// Archives whose headers lie about their entries. The extractor checks the
// bytes it wrote against the header itself: a lie fails the entry with the
// CRC code, removes what was written of it and stops the extraction. Every
// case has a good entry first (it stays) and one after (never reached).
TEST_F(UnzipTest, EntriesThatDisagreeWithTheirHeaderFail) {
    using ziptest::Field;
    const std::string body = ziptest::Compressible(4000, 9);
    struct Case {
        const char *what;
        Entry entry;
        std::vector<std::pair<Field, uint32_t>> patch;  // applied to the middle entry
        bool alterByte;                                 // flip a byte of the stored data
        OST_INT32 rc;
        const char *line;
    } cases[] = {
        {"stored, a byte altered and the size raised by one",
         {"m.sdb", body, false},
         {{Field::kSize, 4001}},
         true,
         0x30FF97,
         "Entry size differs from its header"},
        {"stored, nothing stored but 4400 bytes declared",
         {"m.sdb", "", false},
         {{Field::kSize, 4400}},
         false,
         0x30FF97,
         "Entry size differs from its header"},
        {"deflated, the size lowered by one",
         {"m.sdb", body, true},
         {{Field::kSize, 3999}},
         false,
         0x30FF97,
         "differs from its header"},
        {"stored, intact bytes under another CRC",
         {"m.sdb", body, false},
         {{Field::kCrc, 0x12345678}},
         false,
         0x30FF97,
         "Entry CRC differs from its header"},
        {"bzip2 (method 12)",
         {"m.sdb", body, false},
         {{Field::kMethod, 12}},
         false,
         0x30FF39,
         "Unsupported compression method <method: 12"},
        {"LZMA (method 14)",
         {"m.sdb", body, false},
         {{Field::kMethod, 14}},
         false,
         0x30FF39,
         "Unsupported compression method <method: 14"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        TestHost::Get().ClearLines();
        ASSERT_TRUE(ziptest::WriteZip(
            (dir_ / "sdb.zip").string(),
            {{"first.sdb", "first", true}, c.entry, {"last.sdb", "last", false}}));
        std::string bytes = ReadFile(dir_ / "sdb.zip");
        if (c.alterByte) {
            const size_t at = bytes.find(body.substr(0, 32));
            ASSERT_NE(at, std::string::npos);
            bytes[at + 10] ^= 0x20;
        }
        for (const auto &[field, value] : c.patch) {
            ASSERT_TRUE(ziptest::PatchEntry(&bytes, 1, field, value));
        }
        WriteFile(dir_ / "sdb.zip", bytes);

        EXPECT_EQ(Run(), c.rc) << std::hex << Run() << TestHost::Get().AllText();
        EXPECT_EQ(Extracted(), std::vector<std::string>{"first.sdb"});
        EXPECT_EQ(req_.ulFileListLen, 77u);
        EXPECT_TRUE(TestHost::Get().HasLine(c.line, OST_PRINT_DEBUG)) << TestHost::Get().AllText();
    }
}

// Names with control characters anywhere, directory part included, are
// refused before anything is written, and never printed.
TEST_F(UnzipTest, NamesWithControlCharactersAreRefused) {
    for (const std::string name : {"esc\x1b[31m.sdb", "bel\a.sdb", "cr\r.sdb", "lf\n.sdb",
                                   "del\x7f.sdb", "tab\t.sdb", "dir\x01/a.sdb"}) {
        SCOPED_TRACE(sdbtest::Hex(name.data(), name.size()));
        Fresh();
        TestHost::Get().ClearLines();
        EXPECT_EQ(Unzip({{name, "x", true}, {"later.sdb", "y", true}}), 0x30FF99);
        EXPECT_TRUE(Extracted().empty());
        EXPECT_TRUE(TestHost::Get().HasLine("RUV_ExtractCurrentFile: Get filename error."));
        EXPECT_EQ(TestHost::Get().AllText().find(name), std::string::npos);
    }
    // Bytes above 0x7F are ordinary name bytes.
    Fresh();
    EXPECT_EQ(Unzip({{"caf\xc3\xa9.sdb", "x", true}}), 0);
}

// An entry that would be written over the archive being read fails without
// touching it: by name, and through a hard link to the archive.
TEST_F(UnzipTest, EntryOverTheArchiveIsRefused) {
    struct Case {
        const char *what;
        const char *entry;
        bool hardLink;
    } cases[] = {
        {"named like the archive", "sdb.zip", false},
        {"named like the archive, in a directory", "sub/sdb.zip", false},
        {"a hard link to the archive", "link.sdb", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        TestHost::Get().ClearLines();
        ASSERT_TRUE(ziptest::WriteZip((dir_ / "sdb.zip").string(),
                                      {{"a.sdb", "a", true}, {c.entry, "0123456789", false}}));
        if (c.hardLink) {
            fs::create_hard_link(dir_ / "sdb.zip", dir_ / "link.sdb");
        }
        const std::string before = ReadFile(dir_ / "sdb.zip");
        EXPECT_EQ(Run(), 0x30FF3A);
        EXPECT_EQ(ReadFile(dir_ / "sdb.zip"), before);
        EXPECT_TRUE(
            TestHost::Get().HasLine("RUV_ExtractCurrentFile: Entry would overwrite the archive"));
    }
}

// An entry larger than the free space fails before any of it is written.
TEST_F(UnzipTest, EntryLargerThanTheFreeSpaceFailsBeforeWriting) {
    const std::string body = ziptest::Compressible(4400, 5);
    struct Case {
        std::optional<uint64_t> free;  // none: the file system's own
        OST_INT32 rc;
    } cases[] = {{4399, 0x30FF33}, {4400, 0}, {std::nullopt, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.free.value_or(0));
        Fresh();
        TestHost::Get().ClearLines();
        TestHost::Get().SetFreeSpace(c.free);
        EXPECT_EQ(Unzip({{"big.sdb", body, true}}), c.rc);
        EXPECT_EQ(Extracted().size(), c.rc == 0 ? 1u : 0u);
        EXPECT_EQ(
            TestHost::Get().HasLine("RUV_ExtractCurrentFile: Entry larger than the free space"),
            c.rc != 0);
    }
}

}  // namespace
