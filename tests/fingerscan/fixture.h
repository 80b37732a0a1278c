// Test fixture: fresh analysis state per test, and decoding of built
// captures through a real stdio stream.
#ifndef FINGERSCAN_TEST_FIXTURE_H
#define FINGERSCAN_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "fingerscan_internal.h"
#include "pcap_builder.h"

class FingerState : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(InitialProgram(), 0); }
    void TearDown() override { ReleaseGloableVar(); }
};

// Runs DecodePcapFile over the bytes; the text printed goes to *printed.
inline int DecodeBytes(const pcapb::Bytes &file, std::string *printed = nullptr) {
    FILE *stream = tmpfile();
    if (stream == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return -1;
    }
    if (!file.empty()) {
        fwrite(file.data(), 1, file.size(), stream);
    }
    rewind(stream);
    ::testing::internal::CaptureStdout();
    const int code = DecodePcapFile(stream);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (printed != nullptr) {
        *printed = out;
    }
    fclose(stream);
    return code;
}

inline int DecodeFrames(std::initializer_list<pcapb::Bytes> frames) {
    pcapb::Capture capture;
    for (const pcapb::Bytes &f : frames) {
        capture.Add(f);
    }
    return DecodeBytes(capture.Build());
}

// The content at a table position as a string of its bytes up to the first
// zero byte (contents of the tests hold no zero bytes unless said).
inline std::string ContentText(ContentTable *table, int position) {
    if (table == nullptr) {
        return "<no table>";
    }
    const ContentEntry *e = ContentAt(table, position);
    size_t n = 0;
    while (n < sizeof(e->content) && e->content[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char *>(e->content), n);
}

inline int32_t ContentCount(ContentTable *table, int position) {
    return table == nullptr ? -1 : ContentAt(table, position)->count;
}

// Entries of a table as "text:count" in table order, up to the first free one.
inline std::string Entries(ContentTable *table) {
    if (table == nullptr) {
        return "<no table>";
    }
    std::string out;
    for (int i = 0; i < kContentEntries && ContentCount(table, i) != 0; ++i) {
        out += (out.empty() ? "" : " ") + ContentText(table, i) + ":" +
               std::to_string(ContentCount(table, i));
    }
    return out;
}

#endif
