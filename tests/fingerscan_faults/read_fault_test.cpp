// The analysis with worker threads when reading the capture fails part way:
// pread, which the workers read the capture with, is replaced in this
// executable and fails (or comes up short, as when the file shrinks) at a
// chosen call. Every such analysis must end with the read-error result and
// its message, the caller's record untouched; undisturbed, the same file
// gives the record of the plain analysis.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "fingerscan.h"
#include "pcap_builder.h"

namespace {

std::atomic<int> g_calls{0};
std::atomic<int> g_failAt{-1};
std::atomic<bool> g_short{false};

}  // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    if (g_calls.fetch_add(1) == g_failAt.load()) {
        if (g_short.load()) {
            return 0;  // the file ends here, before the size it had
        }
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buf, count, offset));
}

namespace {

using namespace pcapb;

int Analyse(const std::string &path, unsigned threads, FingerResult *record, std::string *out) {
    setFingerAnalysisThreads(threads);
    fflush(stdout);
    testing::internal::CaptureStdout();
    const int code = startFingerAnalysis(path.c_str(), record);
    fflush(stdout);
    *out = testing::internal::GetCapturedStdout();
    setFingerAnalysisThreads(1);
    return code;
}

TEST(ReadFaults, AFailedOrShortReadIsAReadError) {
    // About 1.3 MiB: ten of the workers' read blocks.
    Capture capture;
    for (int i = 0; i < 4000; ++i) {
        capture.Add(UdpFrame(0x0A000000U + static_cast<uint32_t>(i % 300), 4000, 53,
                             Dns({}, Question(Name("n" + std::to_string(i % 90) + ".example")))));
        capture.Add(UdpFrame(0x0A000100U, 5000, 6000, Bytes(250, static_cast<uint8_t>(i))));
    }
    ScratchDir dir;
    const std::string path = dir.Write("reads.pcap", capture.Build());
    auto plain = std::make_unique<FingerResult>();
    auto record = std::make_unique<FingerResult>();
    std::string text;
    ASSERT_EQ(Analyse(path, 1, plain.get(), &text), FINGER_OK);

    g_failAt = -1;
    g_calls = 0;
    ASSERT_EQ(Analyse(path, 4, record.get(), &text), FINGER_OK);
    EXPECT_EQ(memcmp(plain.get(), record.get(), sizeof(FingerResult)), 0);
    const int reads = g_calls.load();
    ASSERT_GE(reads, 10) << "the workers read the capture in blocks";

    for (const bool short_read : {false, true}) {
        for (const int at : {0, reads / 2, reads - 1}) {
            SCOPED_TRACE((short_read ? "short read " : "failed read ") + std::to_string(at));
            memset(record.get(), 0x5A, sizeof(FingerResult));
            const auto untouched = std::make_unique<FingerResult>(*record);
            g_short = short_read;
            g_calls = 0;
            g_failAt = at;
            EXPECT_EQ(Analyse(path, 4, record.get(), &text), FINGER_READ_ERROR);
            g_failAt = -1;
            EXPECT_NE(text.find("Error in function :DecodeEveryPkt"), std::string::npos) << text;
            EXPECT_NE(text.find("DecodePcapFile error"), std::string::npos) << text;
            EXPECT_EQ(memcmp(record.get(), untouched.get(), sizeof(FingerResult)), 0);
        }
    }
}

}  // namespace
