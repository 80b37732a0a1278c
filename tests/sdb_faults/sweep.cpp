#include "sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fixtures.h"
#include "sdb_fault_layer.h"
#include "sdb_test_host.h"
#include "tev_base.h"

namespace faults {

namespace {

constexpr uint64_t kFull = 24;        // every call of a member with at most this many
constexpr uint64_t kFullCheap = 400;  // ... or this many for a cheap member
constexpr uint64_t kSamples = 24;     // otherwise this many, spread evenly

bool Verbose() {
    return std::getenv("SDB_FAULT_VERBOSE") != nullptr;
}

bool SweepEverything() {
    const char *mode = std::getenv("SDB_FAULT_SWEEP");
    return mode != nullptr && std::strcmp(mode, "full") == 0;
}

// The state every run must leave behind, whatever failed.
struct Residue {
    uint64_t blocks;
    int descriptors;
    int64_t socketLayers;
    OST_UINT32 workspaces;
    OST_UINT32 socketInit;
    uint64_t violations;

    static Residue Now() {
        sdbtest::FaultLayer &layer = sdbtest::FaultLayer::Get();
        return {layer.LiveBlocks(),   fixtures::OpenDescriptorCount(),
                layer.SocketLayers(), g_TevInitNum,
                g_SocketInitNum,      sdbtest::TestHost::Get().Violations()};
    }
};

std::string Describe(const Residue &r) {
    return "blocks " + std::to_string(r.blocks) + ", descriptors " + std::to_string(r.descriptors) +
           ", socket layers " + std::to_string(r.socketLayers) + ", workspaces " +
           std::to_string(r.workspaces) + ", socket init " + std::to_string(r.socketInit) +
           ", violations " + std::to_string(r.violations);
}

bool operator==(const Residue &a, const Residue &b) {
    return a.blocks == b.blocks && a.descriptors == b.descriptors &&
           a.socketLayers == b.socketLayers && a.workspaces == b.workspaces &&
           a.socketInit == b.socketInit && a.violations == b.violations;
}

// One run: open, the window (with `member`/`index` armed when given), close.
Outcome RunOnce(const Operation &op, const Plan *plan, uint64_t index, bool *fired) {
    sdbtest::FaultLayer &layer = sdbtest::FaultLayer::Get();
    sdbtest::TestHost::Get().ClearLines();
    op.open();
    layer.ResetCounts();
    if (plan != nullptr) {
        layer.Arm(plan->member, index);
    }
    Outcome out = op.run();
    *fired = layer.Fired();
    layer.Disarm();
    op.close(out);
    return out;
}

// A start-up that fails after starting the socket layer leaves it started
// until a clean-up brings the workspace count to 0. With no workspace open,
// one more start-up and clean-up must stop it.
void SettleSocketLayer(const std::string &where) {
    if (g_TevInitNum != 0 || g_SocketInitNum == 0) {
        return;
    }
    EXPECT_EQ(g_SocketInitNum, 1u) << where;
    EXPECT_EQ(sdbtest::FaultLayer::Get().SocketLayers(), 1) << where;
    OST_SERVER_PARAM_S server{};
    std::memcpy(server.szRemoteAddr, "127.0.0.1", 10);
    server.usRemotePort = 1;
    OST_PRODUCT_PARAM_S product{};
    std::memcpy(product.szPrdName, "UTM", 4);
    std::memcpy(product.szPrdVer, "V1", 3);
    std::memcpy(product.szDevEsn, "ESN", 4);
    OST_HANDLE h = 0;
    EXPECT_EQ(MarvokStartupInit(&server, nullptr, &product, 7, &h), 0) << where;
    MarvokCleanup(&h);
}

// A scripted peer in this process may still be closing its end of a
// connection when the run is over: give it a moment before comparing. What
// the library left open stays open and is reported.
Residue SettledResidue(const Residue &expected) {
    Residue now = Residue::Now();
    for (int i = 0; i < 100 && !(now == expected); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        now = Residue::Now();
    }
    return now;
}

std::string Hex(OST_INT32 code) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%X", static_cast<unsigned>(code));
    return buf;
}

// Where two outcomes part, readably: the offset and a few escaped bytes of each.
std::string Difference(const std::string &got, const std::string &want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    auto excerpt = [at](const std::string &s) {
        std::string out;
        for (size_t i = at; i < s.size() && i < at + 48; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\x%02X", c);
                out += hex;
            }
        }
        return out;
    };
    return "from byte " + std::to_string(at) + " got \"" + excerpt(got) + "\", want \"" +
           excerpt(want) + "\"";
}

}  // namespace

std::vector<Plan> PlanSweep(const std::vector<uint64_t> &calls) {
    const auto members = sdbtest::FaultLayer::Members();
    const bool everything = SweepEverything();
    std::vector<Plan> plans;
    for (size_t m = 0; m < calls.size(); ++m) {
        const uint64_t n = calls[m];
        if (n == 0) {
            continue;
        }
        Plan plan{m, n, {}};
        const uint64_t limit = members[m].cheap ? kFullCheap : kFull;
        if (everything || n <= limit) {
            for (uint64_t i = 0; i < n; ++i) {
                plan.indices.push_back(i);
            }
        } else {
            for (uint64_t k = 0; k < kSamples; ++k) {
                plan.indices.push_back(k * (n - 1) / (kSamples - 1));
            }
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

SweepReport Sweep(const Operation &op) {
    sdbtest::FaultLayer &layer = sdbtest::FaultLayer::Get();
    const auto members = sdbtest::FaultLayer::Members();
    SweepReport report;
    bool fired = false;

    // The first run may set up what the process keeps (key buffers, say);
    // the second is the one counted and compared against.
    (void)RunOnce(op, nullptr, 0, &fired);
    const Residue before = Residue::Now();
    report.baseline = RunOnce(op, nullptr, 0, &fired);
    const Outcome &baseline = report.baseline;
    EXPECT_EQ(baseline.code, 0) << op.name << ": the undisturbed run";
    EXPECT_TRUE(Residue::Now() == before)
        << op.name << ": the undisturbed run leaves " << Describe(Residue::Now());
    std::vector<uint64_t> calls(members.size());
    for (size_t m = 0; m < members.size(); ++m) {
        calls[m] = layer.Calls(m);
    }

    for (const Plan &plan : PlanSweep(calls)) {
        const char *name = members[plan.member].name;
        report.summary += std::string(name) + ": " + std::to_string(plan.calls) + " calls, " +
                          std::to_string(plan.indices.size()) + " swept\n";
        for (uint64_t index : plan.indices) {
            const std::string where =
                op.name + ": " + name + " call " + std::to_string(index) + " fails";
            // Against the state before this run, so a leak shows once, where it happens.
            const Residue start = Residue::Now();
            const auto started = std::chrono::steady_clock::now();
            const Outcome out = RunOnce(op, &plan, index, &fired);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
            ++report.runs;
            report.fired += fired ? 1 : 0;
            report.failedCodes += out.code != 0 ? 1 : 0;
            if (Verbose()) {
                std::printf("%s -> %s%s, %lld ms\n", where.c_str(), Hex(out.code).c_str(),
                            fired ? "" : " (not reached)", static_cast<long long>(ms));
            }
            SettleSocketLayer(where);
            const Residue after = SettledResidue(start);
            EXPECT_TRUE(after == start) << where << ": left " << Describe(after) << " instead of "
                                        << Describe(start) << "; result " << Hex(out.code);
            if (!fired) {
                // Counts that vary from run to run (receives): the call did not come.
                EXPECT_EQ(out.code, baseline.code) << where << " (not reached)";
                continue;
            }
            if (out.code == 0) {
                // A success must be the whole success: the same records, the
                // same files, as when nothing failed.
                EXPECT_TRUE(out.output == baseline.output)
                    << where << ": result 0 with a different outcome: "
                    << Difference(out.output, baseline.output)
                    << (Verbose() ? "\n" + sdbtest::TestHost::Get().AllText() : "");
            }
        }
    }
    return report;
}

}  // namespace faults
