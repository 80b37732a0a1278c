// The analysis with worker threads against the plain one: every public
// capture and generated captures of the three benchmark mixes, each analysed
// with several thread counts, must give the plain analysis's record byte for
// byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_oracle.h"
#include "fingerscan.h"

namespace {

using fingerscan_oracle::ScratchDir;

const char *const kPublic[] = {
    "cs-http_espn.pcap",
    "zk-wikipedia.pcap",
    "zk-var-services-std-ports.pcap",
    "zk-dhcp_flood.pcap",
    "zk-erspan.pcap",
    "zk-mixed-vlan-mpls.pcap",
    "zk-http_methods.pcap",
    "zk-http_m57-long-49583-80.pcap",
    "zk-cisco-fabric-path.pcap",
    "zk-dns_dynamic-update.pcap",
};

// 2 workers share everything out in halves, 11 give each unit its own.
const unsigned kThreadCounts[] = {2, 3, 4, 11};

struct Analysis {
    int code;
    FingerResult record;
};

Analysis AnalyseWith(unsigned threads, const std::string &path) {
    EXPECT_EQ(setFingerAnalysisThreads(threads), static_cast<int>(threads));
    Analysis run;
    memset(&run.record, 0x5A, sizeof run.record);
    run.code = startFingerAnalysis(path.c_str(), &run.record);
    setFingerAnalysisThreads(1);
    return run;
}

// The first differing byte, for the failure message.
std::string FirstDifference(const FingerResult &a, const FingerResult &b) {
    const auto *pa = reinterpret_cast<const uint8_t *>(&a);
    const auto *pb = reinterpret_cast<const uint8_t *>(&b);
    for (size_t i = 0; i < sizeof a; ++i) {
        if (pa[i] != pb[i]) {
            return "first difference at byte " + std::to_string(i);
        }
    }
    return "identical";
}

void ExpectSameRecords(const std::string &path) {
    const Analysis plain = AnalyseWith(1, path);
    ASSERT_EQ(plain.code, FINGER_OK) << path;
    for (unsigned threads : kThreadCounts) {
        const Analysis shared = AnalyseWith(threads, path);
        ASSERT_EQ(shared.code, FINGER_OK) << path << ", " << threads << " threads";
        EXPECT_EQ(memcmp(&plain.record, &shared.record, sizeof plain.record), 0)
            << path << ", " << threads
            << " threads: " << FirstDifference(plain.record, shared.record);
    }
}

TEST(Threads, PublicCapturesGiveThePlainRecord) {
    ScratchDir dir("threads");
    for (const char *name : kPublic) {
        ExpectSameRecords(
            fingerscan_oracle::CopyInto(std::string(CAPTURE_DIR) + "/" + name, dir.path()));
    }
}

// A few MiB of each mix: records straddle the read chunks many times, the
// content tables evict, and the small mix has millions of frames a GiB.
TEST(Threads, GeneratedMixesGiveThePlainRecord) {
    ScratchDir dir("threads-mix");
    for (const char *mix : {"uniform", "browsing", "small"}) {
        const std::string path = dir.path() + "/" + mix + ".pcap";
        const std::string command = std::string("python3 ") + GEN_CAPTURE + " " + path +
                                    " --size 3MiB --pool 4000 --seed 11 --mix " + mix +
                                    " 2>/dev/null";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        ExpectSameRecords(path);
    }
}

TEST(Threads, SettingAndEnvironment) {
    struct Case {
        const char *env;  // nullptr: unset
        unsigned setting;
        int used;
    } cases[] = {
        {nullptr, 0, 1}, {"4", 0, 4},     {"1", 0, 1},       {"0", 0, 1},
        {"x", 0, 1},     {"4x", 0, 1},    {"-3", 0, 1},      {"400", 0, 11},
        {"4", 2, 2},     {nullptr, 7, 7}, {nullptr, 99, 11},
    };
    for (const Case &c : cases) {
        if (c.env != nullptr) {
            setenv("FINGERSCAN_THREADS", c.env, 1);
        } else {
            unsetenv("FINGERSCAN_THREADS");
        }
        EXPECT_EQ(setFingerAnalysisThreads(c.setting), c.used)
            << (c.env != nullptr ? c.env : "unset") << ", setting " << c.setting;
    }
    unsetenv("FINGERSCAN_THREADS");
    EXPECT_EQ(setFingerAnalysisThreads(0), 1);
}

// The environment alone switches a host that sets nothing to the workers.
TEST(Threads, EnvironmentReachesTheAnalysis) {
    ScratchDir dir("threads-env");
    const std::string path =
        fingerscan_oracle::CopyInto(std::string(CAPTURE_DIR) + "/zk-wikipedia.pcap", dir.path());
    const Analysis plain = AnalyseWith(1, path);
    setFingerAnalysisThreads(0);
    setenv("FINGERSCAN_THREADS", "3", 1);
    Analysis shared;
    ASSERT_EQ(startFingerAnalysis(path.c_str(), &shared.record), FINGER_OK);
    unsetenv("FINGERSCAN_THREADS");
    EXPECT_EQ(memcmp(&plain.record, &shared.record, sizeof plain.record), 0);
}

}  // namespace
