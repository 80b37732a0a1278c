// The block file: Base64 codec, the block reader's rules and failure codes,
// and decryption through the key-management stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::StdoutCapture;
using adapter_test::TempDir;
using adapter_test::WriteFile;

namespace {

// Both markers carry their CRLF, and the reader insists on it: in the cases below, a begin marker
// closed by a bare line feed ends in code 3, and an end marker with nothing behind it in code 9.
const std::string kBegin = "-----BEGIN BLOCK-----\r\n";
const std::string kEnd = "-----END BLOCK-----\r\n";

// Builds a whole block with CRLF line ends. len goes in as text, so a caller can state lengths
// that do not match or do not parse. In Block("8,6", "QUJDREVG") the 8 counts the Base64
// characters and the 6 the decoded bytes "ABCDEF".
std::string Block(const std::string &len, const std::string &body) {
    return kBegin + "Len=" + len + "\r\nBlock=" + body + "\r\n" + kEnd;
}

// Returns an all-zero set on the heap, owned by the caller, so a non-zero length found in a slot
// after a read was put there by that read.
std::unique_ptr<DORN_BLOCK_SET_S> NewSet() {
    auto set = std::make_unique<DORN_BLOCK_SET_S>();
    memset(set.get(), 0, sizeof(*set));
    return set;
}

// ---- Base64 ----------------------------------------------------------------

struct DecodeCase {
    const char *name;
    const char *text;
    OST_UINT32 capacity;
    // The decoded length, or kBad for a refusal. Table also takes it as the number of bytes to
    // compare when bytes is set.
    OST_UINT32 result;
    // Null skips the content check. Refusal rows need that: with kBad as the length, building the
    // string would run far past the output buffer.
    const char *bytes;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as a dump of the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.name;
}

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, Table) {
    const DecodeCase c = GetParam();
    // Capacities in the table must not exceed these 64 bytes, since the decoder is told c.capacity
    // and not the real size.
    OST_UINT8 out[64] = {0};
    EXPECT_EQ(PYXA_Tools_Base64Decode(c.text, out, c.capacity), c.result);
    if (c.bytes != nullptr) {
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), c.result), c.bytes);
    }
}

// The decoder's refusal value. It differs from 0, which the decoder gives for empty text, for
// capacity 0 and for a null text pointer.
constexpr OST_UINT32 kBad = 0xFFFFFFFFu;
// Padding may close a group in mid-text: "QQ==" gives "A" and "QkM=" gives "BC", three bytes
// together. Line breaks and blanks are refused, not skipped, so they have to be gone before
// decoding. "QUJD" decodes to three bytes, yet capacity 3 is refused and 4 accepted: a buffer of
// exactly the decoded size is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    ::testing::Values(DecodeCase{"three_bytes", "QUJD", 64, 3, "ABC"},
                      DecodeCase{"padded_groups_inside", "QQ==QkM=", 64, 3, "ABC"},
                      DecodeCase{"two_pad", "QUI=", 64, 2, "AB"},
                      DecodeCase{"empty", "", 64, 0, nullptr},
                      DecodeCase{"group_cut_short", "QUJ", 64, kBad, nullptr},
                      DecodeCase{"line_break", "QUJD\n", 64, kBad, nullptr},
                      DecodeCase{"blank", "QU JD", 64, kBad, nullptr},
                      DecodeCase{"pad_then_letter", "QQ=A", 64, kBad, nullptr},
                      DecodeCase{"pad_in_second", "Q===", 64, kBad, nullptr},
                      DecodeCase{"high_byte", "QU\xC3\xA9", 64, kBad, nullptr},
                      DecodeCase{"capacity_keeps_one_spare", "QUJD", 3, kBad, nullptr},
                      DecodeCase{"capacity_just_enough", "QUJD", 4, 3, "ABC"},
                      DecodeCase{"capacity_zero", "QUJD", 0, 0, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The encoder terminates its text, which EXPECT_STREQ relies on, and returns the length without
// the terminator. A zero length or a null source gives 0.
TEST(Base64, EncodeAndRoundTrip) {
    char text[64];
    EXPECT_EQ(PYXA_Tools_Base64Encode(reinterpret_cast<const OST_UINT8 *>("ABC"), 3, text), 4u);
    EXPECT_STREQ(text, "QUJD");
    EXPECT_EQ(PYXA_Tools_Base64Encode(reinterpret_cast<const OST_UINT8 *>("A"), 1, text), 4u);
    EXPECT_STREQ(text, "QQ==");
    EXPECT_EQ(PYXA_Tools_Base64Encode(reinterpret_cast<const OST_UINT8 *>("AB"), 2, text), 4u);
    EXPECT_STREQ(text, "QUI=");
    EXPECT_EQ(PYXA_Tools_Base64Encode(reinterpret_cast<const OST_UINT8 *>("A"), 0, text), 0u);
    EXPECT_EQ(PYXA_Tools_Base64Encode(nullptr, 3, text), 0u);
    EXPECT_EQ(PYXA_Tools_Base64Decode(nullptr, reinterpret_cast<OST_UINT8 *>(text), 8), 0u);

    OST_UINT8 bytes[256];
    for (int i = 0; i < 256; ++i) {
        bytes[i] = static_cast<OST_UINT8>(255 - i);
    }
    // Steps of 17 run from 1 to exactly 256 and move the remainder modulo 3 through 1, 0 and 2 (1,
    // 18, 35), so each padding form is covered. The longest text is 4 * ((256 + 2) / 3) = 344
    // characters, which fits encoded with its terminator.
    for (OST_UINT32 len = 1; len <= 256; len += 17) {
        char encoded[400];
        OST_UINT8 decoded[300];
        const OST_UINT32 n = PYXA_Tools_Base64Encode(bytes, len, encoded);
        EXPECT_EQ(n, 4 * ((len + 2) / 3));
        // A wrong length ends the test here, because the memcmp below reads len bytes that might
        // otherwise not have been written.
        ASSERT_EQ(PYXA_Tools_Base64Decode(encoded, decoded, sizeof(decoded)), len);
        EXPECT_EQ(memcmp(decoded, bytes, len), 0);
    }
}

// ---- Reading one block -------------------------------------------------------

struct ReadCase {
    const char *name;
    std::string text;
    OST_UINT32 code;
};

void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.name;
}

class BlockRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BlockRead, Table) {
    // pos points into c.text, so that string must stay alive and unchanged up to the last check;
    // the checks on pos compare addresses, not contents.
    const ReadCase &c = GetParam();
    auto set = NewSet();
    const OST_INT8 *pos = c.text.c_str();
    StdoutCapture cap;
    EXPECT_EQ(DORN_GetCryptBlockFromFileRead(&pos, 1, "test-file", set.get()), c.code);
    // Finish() has to come before the checks below, so that their failure messages reach the real
    // standard output and not the capture.
    const std::string out = cap.Finish();
    if (c.code == 0) {
        EXPECT_EQ(out, "");
        // Block number 1 selects slot 1 in both arrays. The decoded length stored with the cipher
        // must equal the one the Len line stated.
        EXPECT_EQ(static_cast<OST_INT32>(set->astCipher[1].ulDataLen), set->astText[1].lDataLen);
        EXPECT_EQ(pos, c.text.c_str() + c.text.size());  // moved behind the block
    } else {
        // rfind with start position 0 can match only at the very beginning, so this is a
        // starts-with test.
        EXPECT_EQ(out.rfind("[ERROR] ", 0), 0u) << out;
        EXPECT_EQ(pos, c.text.c_str());  // unchanged on failure
    }
}

// 2048 characters are 512 Base64 groups, which decode to 512 * 3 = 1536 bytes, the pair stated in
// the Len line of the cases that use it.
const std::string k2048(2048, 'A');
// The CRLF makes the span 2050 characters while the Base64 text stays 2048. k2048 must be defined
// first, since globals of one source file are initialized in order.
const std::string kBroken2048 = k2048.substr(0, 1000) + "\r\n" + k2048.substr(1000);

// The codes follow the reader's steps: 2 begin marker, 3 Len line, 4 Block line and span, 5 text
// length, 6 decoding, 7 decoded length, 9 end marker. A case must pass the earlier steps to reach
// its own: "QUJD REVG" states 9 because the blank counts, so it gets past 5 and fails at 6.
// 4294967302 is 2^32 + 6, which would pass for 6 if it were cut to 32 bits. An empty Block line
// gives 6, but one running straight into the end marker gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRead,
    ::testing::Values(
        ReadCase{"valid", Block("8,6", "QUJDREVG"), 0},
        ReadCase{"text_before_begin_is_skipped", "key=value\r\n" + Block("8,6", "QUJDREVG"), 0},
        ReadCase{"text_broken_over_lines", Block("8,6", "QUJD\r\nREVG"), 0},
        ReadCase{"padded_groups_inside", Block("8,3", "QQ==QkM="), 0},
        ReadCase{"exactly_2048_characters", Block("2048,1536", k2048), 0},
        ReadCase{"no_begin_marker", "Len=8,6\r\nBlock=QUJDREVG\r\n" + kEnd, 2},
        ReadCase{"empty_text", "", 2},
        ReadCase{"begin_marker_ends_the_text", "-----BEGIN BLOCK-----", 3},
        ReadCase{"len_not_right_behind_the_marker_line",
                 "-----BEGIN BLOCK-----\nLen=8,6\r\nBlock=QUJDREVG\r\n" + kEnd, 3},
        ReadCase{"two_commas", Block("12,,9", "QUJDREVG"), 3},
        ReadCase{"letter_in_len", Block("8,6x", "QUJDREVG"), 3},
        ReadCase{"sixteen_digits", Block("1234567890123456,6", "QUJDREVG"), 3},
        ReadCase{"no_block_line", kBegin + "Len=8,6\r\nblock=QUJDREVG\r\n" + kEnd, 4},
        ReadCase{"no_end_marker", kBegin + "Len=8,6\r\nBlock=QUJDREVG\r\n", 4},
        ReadCase{"end_marker_right_after_block", kBegin + "Len=0,0\r\nBlock=" + kEnd, 4},
        ReadCase{"span_over_2048", Block("2052,1539", std::string(2052, 'A')), 4},
        ReadCase{"line_breaks_count_in_the_span", Block("2048,1536", kBroken2048), 4},
        ReadCase{"text_length_differs", Block("9,6", "QUJDREVG"), 5},
        ReadCase{"empty_text_length", Block(",6", "QUJDREVG"), 5},
        ReadCase{"blank_inside_the_text", Block("9,6", "QUJD REVG"), 6},
        ReadCase{"empty_block_text", Block("0,0", ""), 6},
        ReadCase{"text_not_whole_groups", Block("7,5", "QUJDREV"), 6},
        ReadCase{"decoded_length_differs", Block("8,5", "QUJDREVG"), 7},
        ReadCase{"no_decoded_length", Block("8", "QUJDREVG"), 7},
        ReadCase{"huge_decoded_length", Block("8,4294967302", "QUJDREVG"), 7},
        ReadCase{"end_marker_without_line_break",
                 kBegin + "Len=8,6\r\nBlock=QUJDREVG\r\n-----END BLOCK-----", 9}),
    [](const auto &info) { return std::string(info.param.name); });

// Code 1 covers the position pointer, the text it points to, the file name and the set. The second
// call passes a valid pointer to a null text, which is a separate case from the first.
TEST(BlockRead, NullArgumentsGiveOne) {
    auto set = NewSet();
    const std::string text = Block("8,6", "QUJDREVG");
    const OST_INT8 *pos = text.c_str();
    const OST_INT8 *none = nullptr;
    EXPECT_EQ(DORN_GetCryptBlockFromFileRead(nullptr, 0, "f", set.get()), 1u);
    EXPECT_EQ(DORN_GetCryptBlockFromFileRead(&none, 0, "f", set.get()), 1u);
    EXPECT_EQ(DORN_GetCryptBlockFromFileRead(&pos, 0, nullptr, set.get()), 1u);
    EXPECT_EQ(DORN_GetCryptBlockFromFileRead(&pos, 0, "f", nullptr), 1u);
    EXPECT_EQ(DORN_GetCryptBlockFromFileRead(&pos, 3, "f", set.get()), 1u);
}

// Each message ends in CRLF and the log callback adds a line feed, hence "\r\n\n". The two length
// messages order their numbers differently: (5, 4) is stated then found, while (3, 2) is decoded
// then stated.
TEST(BlockRead, FailureLinesNameTheStep) {
    struct Case {
        std::string text;
        const char *line;
    } cases[] = {
        {"", "[ERROR] Not find the begin flag while parsing the block file(f).\r\n\n"},
        {Block("1,,2", "QUJD"), "[ERROR] Split len field from block file failed(f).\r\n\n"},
        {kBegin + "Len=4,3\r\nBlock=QUJD",
         "[ERROR] Split block field from block file failed(f).\r\n\n"},
        {Block("5,3", "QUJD"), "[ERROR] The file length is invalid(5, 4).\r\n\n"},
        {Block("4,3", "QU=D"), "[ERROR] Decode the block file content failed.\r\n\n"},
        {Block("4,2", "QUJD"), "[ERROR] The block content length is invalid(3, 2).\r\n\n"},
        {kBegin + "Len=4,3\r\nBlock=QUJD\r\n-----END BLOCK-----",
         "[ERROR] Not find the end flag while parsing the block file(f).\r\n\n"},
    };
    for (const auto &c : cases) {
        auto set = NewSet();
        const OST_INT8 *pos = c.text.c_str();
        StdoutCapture cap;
        DORN_GetCryptBlockFromFileRead(&pos, 0, "f", set.get());
        EXPECT_EQ(cap.Finish(), c.line);
    }
}

// On success the result points at the CRLF that ends the line, not behind it: "Len=,5" is six
// characters, so text + 6. An empty first number counts as 0, and a refused line does not leave
// its 12 in t.
TEST(BlockSplit, LenLine) {
    OST_UINT32 t = 99;
    OST_INT32 d = 99;
    const char *text = "Len=,5\r\nrest";
    EXPECT_EQ(DORN_SplitBlockLen(text, &t, &d), text + 6);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(DORN_SplitBlockLen("Len=12,,9\r\n", &t, &d), nullptr);
    EXPECT_EQ(t, 0u);
    // Four characters of "Len=", 15 digits, the comma and one more digit put the CRLF at offset
    // 21.
    const char *longest = "Len=123456789012345,1\r\n";  // 15 digits are allowed
    EXPECT_EQ(DORN_SplitBlockLen(longest, &t, &d), longest + 21);
    EXPECT_EQ(t, 0xFFFFFFFFu);  // beyond the field: saturated, so it matches no length
    EXPECT_EQ(d, 1);
    // A bare line feed does not end the line; the CRLF is required.
    EXPECT_EQ(DORN_SplitBlockLen("Len=12\n", &t, &d), nullptr);
    EXPECT_EQ(DORN_SplitBlockLen(nullptr, &t, &d), nullptr);
}

// The CRLF inside the text is dropped from the copy, so "QU" and "JD" join to four characters. The
// result is the CRLF in front of the end marker: 6 for "Block=", 2, 2 and 2 make text + 12.
TEST(BlockSplit, ContentLine) {
    OST_UINT8 out[2048];
    OST_UINT32 len = 7;
    const char *text = "Block=QU\r\nJD\r\n-----END BLOCK-----\r\n";
    EXPECT_EQ(DORN_SplitBlockContent(text, out, sizeof(out), &len), text + 12);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), "QUJD");
    // The capacity is checked against the fixed 2048 and not against the content, which would need
    // only four bytes here.
    EXPECT_EQ(DORN_SplitBlockContent(text, out, 2047, &len), nullptr);  // capacity below 2048
    EXPECT_EQ(len, 4u);  // refused before anything is set
}

// ---- Reading the file --------------------------------------------------------

class BlockFileRead : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so files written here never meet those
    // of another test.
    TempDir dir_;
};

TEST_F(BlockFileRead, ToolFilesParse) {
    const std::vector<std::string> plain = {"block zero", std::string(300, 'x'), "2"};
    for (int wrap : {0, 64, 76}) {
        // A directory per wrap width gives each run its own key store and block file.
        TempDir dir;
        const auto file = adapter_test::MakeBlockFile(dir, plain, wrap);
        auto set = NewSet();
        StdoutCapture cap;
        EXPECT_EQ(DORN_GetCryptBlockFromFile(file.path.c_str(), 0, set.get()), 0u) << wrap;
        EXPECT_EQ(cap.Finish(), "");
        // The division plus one adds a full padding block when the size is a multiple of 16. For
        // the three texts of 10, 300 and 1 bytes this gives 16 + 16 = 32, 16 + 304 = 320 and 32.
        for (int i = 0; i < 3; ++i) {
            // IV plus the padded ciphertext.
            const OST_UINT32 expected =
                16 + (static_cast<OST_UINT32>(plain[i].size()) / 16 + 1) * 16;
            EXPECT_EQ(set->astCipher[i].ulDataLen, expected);
            EXPECT_EQ(set->astText[i].ulTextLen, set->astText[i].ulDataLen);
        }
    }
}

TEST_F(BlockFileRead, FailureCodes) {
    const auto good = adapter_test::MakeBlockFile(dir_, {"a", "b", "c"});
    auto set = NewSet();
    const std::string missing = dir_.File("missing");
    EXPECT_EQ(DORN_GetCryptBlockFromFile(good.path.c_str(), 0, nullptr), 1u);
    EXPECT_EQ(DORN_GetCryptBlockFromFile(missing.c_str(), 0, set.get()), 1u);  // unresolvable
    EXPECT_EQ(DORN_GetCryptBlockFromFile(std::string(4097, '/').c_str(), 0, set.get()), 1u);

    const std::string empty = dir_.File("empty");
    WriteFile(empty, "");
    const std::string big = dir_.File("big");
    // Filler in front brings the file to exactly 4097 bytes, one over the limit, and the file
    // below to exactly 4096, which is still accepted. The blocks stay readable because text before
    // a begin marker is skipped. good.text must itself be no longer than 4096, or the unsigned
    // subtraction wraps.
    WriteFile(big, std::string(4097 - good.text.size(), '#') + good.text);
    const std::string fits = dir_.File("fits");
    WriteFile(fits, std::string(4096 - good.text.size(), '#') + good.text);
    const std::string broken = dir_.File("broken");
    std::string brokenText = good.text;
    // The replacement has the same length, so the file size does not change and only the third Len
    // line is damaged.
    brokenText.replace(brokenText.rfind("Len="), 4, "Len:");  // third block
    WriteFile(broken, brokenText);

    StdoutCapture cap;
    EXPECT_EQ(DORN_GetCryptBlockFromFile(empty.c_str(), 0, set.get()), 3u);
    EXPECT_EQ(DORN_GetCryptBlockFromFile(big.c_str(), 0, set.get()), 3u);
    // A directory is no file to read the blocks from.
    EXPECT_EQ(DORN_GetCryptBlockFromFile(dir_.path().c_str(), 0, set.get()), 2u);
    EXPECT_EQ(DORN_GetCryptBlockFromFile(fits.c_str(), 0, set.get()), 0u);
    // The same damage gives 3 when a single block is read; the file reader reports 8 for its third
    // block, while the printed line still names the Len step.
    EXPECT_EQ(DORN_GetCryptBlockFromFile(broken.c_str(), 0, set.get()), 8u);
    const std::string out = cap.Finish();
    // The wording is compared exactly as printed, spelling included, so a change to the message
    // has to be made here too.
    EXPECT_NE(out.find("[ERROR] The length of block file is not invaid(" + empty + ", 0).\r\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[ERROR] The length of block file is not invaid(" + big + ", 4097).\r\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[ERROR] Split len field from block file failed(" + broken + ").\r\n\n"),
              std::string::npos)
        << out;
}

// A file that exists but cannot be opened: code 2. Root reads everything, so
// the check runs in a child that gave up root.
TEST_F(BlockFileRead, UnreadableFileGivesTwo) {
    const std::string path = dir_.File("locked");
    WriteFile(path, Block("8,6", "QUJDREVG"));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The child may run under another user id, so the directory must be passable for it; otherwise
    // the path would fail for a reason other than the file's own mode.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to go first, because after setuid the process has no right left to change
        // it. Exit status 100 lies apart from the reader's codes and shows that root could not be
        // given up.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(100);
        }
        DORN_BLOCK_SET_S *set = static_cast<DORN_BLOCK_SET_S *>(calloc(1, sizeof(*set)));
        const OST_UINT32 rc = DORN_GetCryptBlockFromFile(path.c_str(), 0, set);
        free(set);
        // _exit skips destructors and exit handlers, so the child neither removes the parent's
        // directory nor writes out buffered test output a second time. The code travels as the
        // exit status, which holds eight bits.
        _exit(static_cast<int>(rc));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// sysfs reports 4096 bytes for its attributes but reads far fewer: the
// read comes up short (code 7).
TEST_F(BlockFileRead, ShortReadGivesSeven) {
    const char *candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                                "/sys/kernel/uevent_seqnum"};
    for (const char *path : candidates) {
        // A reported 4096 just passes the size limit, so the reader gets as far as reading. A
        // missing candidate reports 0 and is passed over; the first match decides the test.
        if (cfile_get_file_size(path) == 4096) {
            auto set = NewSet();
            StdoutCapture cap;
            EXPECT_EQ(DORN_GetCryptBlockFromFile(path, 0, set.get()), 7u);
            EXPECT_EQ(cap.Finish().rfind("[ERROR] Read block file failed(", 0), 0u);
            return;
        }
    }
    GTEST_SKIP() << "no sysfs attribute with a reported size of 4096 here";
}

TEST_F(BlockFileRead, FileHelpers) {
    const std::string path = dir_.File("f");
    WriteFile(path, "12345");
    // Existence is 0 and absence is 0xFFFFFFFF, so the result must not be used as a truth value.
    // The size helper gives 0 for a missing file, the same as for an empty one.
    EXPECT_EQ(cfile_IsFileExist(path.c_str()), 0u);
    EXPECT_EQ(cfile_IsFileExist(dir_.File("none").c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(cfile_IsFileExist(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(cfile_get_file_size(path.c_str()), 5u);
    EXPECT_EQ(cfile_get_file_size(dir_.File("none").c_str()), 0u);

    char buf[64];
    // The last argument brings its own leading backslash; the helper puts only the fixed
    // directories between it and the drive.
    cfile_join_pyxa_path(buf, sizeof(buf), "C:", "\\k.txt");
    EXPECT_STREQ(buf, "C:\\Runtime\\bin\\etc\\config\\quen\\k.txt");
    cfile_join_block_path(buf, sizeof(buf), "D:", "\\block");
    EXPECT_STREQ(buf, "D:\\Runtime\\ddosLibFile\\dll\\block");
    // The full path takes 32 characters and a terminator. An overflow empties the buffer, whereas
    // a null argument, as below, leaves the old content in place.
    cfile_join_block_path(buf, 20, "D:", "\\block");  // does not fit
    EXPECT_STREQ(buf, "");
    strcpy(buf, "kept");
    cfile_join_block_path(buf, sizeof(buf), nullptr, "x");
    EXPECT_STREQ(buf, "kept");
}

}  // namespace
