// startFingerAnalysis with each of its allocations failing in turn, on
// public captures and on one and several threads: every failure must give
// the out-of-memory result with the caller's record untouched (or, where the
// library finds a way round, the whole result), nothing of the library's
// left allocated and no descriptor left open; and the next undisturbed
// analysis must give the same record as before.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "alloc_hook.h"
#include "fingerscan.h"

namespace fs = std::filesystem;

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n - 1;  // the directory stream itself
}

// A capture, and the number of decoding threads.
using Case = std::tuple<const char *, unsigned>;

class AllocSweep : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(allochook::Attach("libfingerscan")) << "libfingerscan is not loaded";
        const char *name = std::get<0>(GetParam());
        // The analysis opens the capture for update: work on a copy.
        char tmpl[] = "/tmp/fingerscan_alloc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        capture_ = (dir_ / name).string();
        fs::copy_file(fs::path(CAPTURE_DIR) / name, capture_);
        ASSERT_EQ(setFingerAnalysisThreads(std::get<1>(GetParam())),
                  static_cast<int>(std::get<1>(GetParam())));
    }
    void TearDown() override {
        setFingerAnalysisThreads(1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::string capture_;
};

TEST_P(AllocSweep, EveryFailedAllocationIsOutOfMemory) {
    // Records are large: on the heap, filled with a pattern that shows writes.
    auto baseline = std::make_unique<FingerResult>();
    auto result = std::make_unique<FingerResult>();
    auto untouched = std::make_unique<FingerResult>();
    std::memset(untouched.get(), 0x5A, sizeof(FingerResult));

    allochook::Reset(-1);
    ASSERT_EQ(startFingerAnalysis(capture_.c_str(), baseline.get()), FINGER_OK);
    const uint64_t calls = allochook::Calls();
    ASSERT_GT(calls, 0u) << "the hook saw no allocation of the library";
    EXPECT_EQ(allochook::LiveBlocks(), 0u);
    const int descriptors = OpenDescriptors();

    for (uint64_t i = 0; i < calls; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(calls) + " fails");
        std::memcpy(result.get(), untouched.get(), sizeof(FingerResult));
        allochook::Reset(static_cast<int64_t>(i));
        const int code = startFingerAnalysis(capture_.c_str(), result.get());
        EXPECT_TRUE(allochook::Fired());
        if (code == FINGER_OK) {
            // A way round the missing memory (decoding on fewer threads)
            // must still give the whole result.
            EXPECT_EQ(std::memcmp(result.get(), baseline.get(), sizeof(FingerResult)), 0)
                << "success with a different record";
        } else {
            EXPECT_EQ(code, FINGER_NO_MEMORY);
            EXPECT_EQ(std::memcmp(result.get(), untouched.get(), sizeof(FingerResult)), 0)
                << "the record was written";
        }
        EXPECT_EQ(allochook::LiveBlocks(), 0u) << "library blocks left allocated";
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
    }

    // Nothing of a failed analysis carries over into the next one.
    allochook::Reset(-1);
    std::memcpy(result.get(), untouched.get(), sizeof(FingerResult));
    ASSERT_EQ(startFingerAnalysis(capture_.c_str(), result.get()), FINGER_OK);
    EXPECT_EQ(std::memcmp(result.get(), baseline.get(), sizeof(FingerResult)), 0);
    EXPECT_EQ(allochook::Calls(), calls);
    std::printf("\n%s on %u threads: %llu allocations, each failed once\n", std::get<0>(GetParam()),
                std::get<1>(GetParam()), static_cast<unsigned long long>(calls));
}

// HTTP with DNS, a DHCP (UDP) flood, and a capture of a few DNS packets;
// decoded on one thread and on four.
INSTANTIATE_TEST_SUITE_P(Captures, AllocSweep,
                         ::testing::Combine(::testing::Values("zk-http_m57-long-49583-80.pcap",
                                                              "zk-dhcp_flood.pcap",
                                                              "zk-dns_dynamic-update.pcap"),
                                            ::testing::Values(1u, 4u)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param);
                             for (char &c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name + "_threads" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
