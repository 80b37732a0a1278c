// Counting tables: address eviction, length buckets, TCP flags, ports,
// content tables with prefix matching, and the top-five selections.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using Stat = FingerState;

uint32_t AddressAt(int i) {
    return g_pIP_topstat[i].address;
}

TEST_F(Stat, AddressTableCountsRepeatsAndFillsInOrder) {
    StateTopIPN(pcapb::Addr(10, 0, 0, 1));
    StateTopIPN(pcapb::Addr(10, 0, 0, 2));
    StateTopIPN(pcapb::Addr(10, 0, 0, 1));
    StateTopIPN(0);  // 0.0.0.0 is an address like any other
    EXPECT_EQ(AddressAt(0), pcapb::Addr(10, 0, 0, 1));
    EXPECT_EQ(g_pIP_topstat[0].count, 2u);
    EXPECT_EQ(AddressAt(1), pcapb::Addr(10, 0, 0, 2));
    EXPECT_EQ(g_pIP_topstat[1].count, 1u);
    EXPECT_EQ(AddressAt(2), 0u);
    EXPECT_EQ(g_pIP_topstat[2].count, 1u);
    EXPECT_EQ(g_pIP_topstat[3].count, 0u);
}

TEST_F(Stat, AddressTableEvictsFirstSmallestAndAppendsNewcomer) {
    for (uint32_t a = 1; a <= 100; ++a) {
        StateTopIPN(a);
    }
    StateTopIPN(101);  // all counts 1: entry 0 leaves
    EXPECT_EQ(AddressAt(0), 2u);
    EXPECT_EQ(AddressAt(98), 100u);
    EXPECT_EQ(AddressAt(99), 101u);
    EXPECT_EQ(g_pIP_topstat[99].count, 1u);

    StateTopIPN(102);  // again entry 0; the first newcomer moves to 98
    EXPECT_EQ(AddressAt(0), 3u);
    EXPECT_EQ(AddressAt(98), 101u);
    EXPECT_EQ(AddressAt(99), 102u);

    // Once the older entries are counted twice, the newcomers at the end are
    // the first with the smallest count.
    for (int i = 0; i < 98; ++i) {
        StateTopIPN(AddressAt(i));
    }
    StateTopIPN(103);
    EXPECT_EQ(AddressAt(97), 100u);
    EXPECT_EQ(AddressAt(98), 102u);
    EXPECT_EQ(AddressAt(99), 103u);
    EXPECT_EQ(g_pIP_topstat[0].count, 2u);
}

TEST_F(Stat, AddressTableEvictsFromTheMiddle) {
    for (uint32_t a = 1; a <= 100; ++a) {
        StateTopIPN(a);
        if (a != 40 && a != 60) {
            StateTopIPN(a);
        }
    }
    StateTopIPN(500);  // 40 (entry 39) is the first with count 1
    EXPECT_EQ(AddressAt(38), 39u);
    EXPECT_EQ(AddressAt(39), 41u);
    EXPECT_EQ(AddressAt(58), 60u);
    EXPECT_EQ(AddressAt(99), 500u);
    StateTopIPN(501);  // now 60
    EXPECT_EQ(AddressAt(58), 61u);
    EXPECT_EQ(AddressAt(98), 500u);
    EXPECT_EQ(AddressAt(99), 501u);
}

TEST_F(Stat, LengthBuckets) {
    struct Case {
        int32_t length;
        int bucket;  // -1: none
    } cases[] = {{0, 0},   {99, 0},  {100, 1},  {299, 1},   {300, 2}, {599, 2},
                 {600, 3}, {999, 3}, {1000, 4}, {65535, 4}, {-1, -1}};
    for (const Case &c : cases) {
        uint32_t before[5];
        memcpy(before, g_state_pkt_len, sizeof(before));
        StateIPktlen(c.length);
        for (int b = 0; b < 5; ++b) {
            EXPECT_EQ(g_state_pkt_len[b], before[b] + (b == c.bucket ? 1u : 0u))
                << "length " << c.length << " bucket " << b;
        }
    }
}

TEST_F(Stat, TcpFlagPrecedence) {
    using namespace pcapb;
    constexpr uint8_t kUrg = 0x20;
    struct Case {
        uint8_t flags;
        int counter;  // -1: none
    } cases[] = {
        {kSyn, kFlagSyn},
        {kSyn | kAck, kFlagSynAck},
        {kAck, kFlagAck},
        {kPsh | kAck, kFlagAck},
        {kFin | kAck, kFlagFin},
        {kRst | kAck, kFlagRst},
        {kFin | kRst, kFlagFin},
        {kSyn | kRst, kFlagRst},
        {kSyn | kUrg, kFlagSyn},
        {kFin | kSyn, kFlagFin},
        {kPsh, -1},
        {0, -1},
    };
    for (const Case &c : cases) {
        uint32_t before[5];
        memcpy(before, g_tcp_flags, sizeof(before));
        StateTcpFlag(c.flags);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(g_tcp_flags[k], before[k] + (k == c.counter ? 1u : 0u))
                << "flags 0x" << std::hex << int{c.flags} << " counter " << k;
        }
    }
}

TEST_F(Stat, PortCountsIgnoreOutOfRange) {
    StateTopNPort(0, 0);
    StateTopNPort(-5, 0);
    StateTopNPort(65537, 0);
    StateTopNPort(80, 2);  // no such row
    StateTopNPort(65535, 0);
    StateTopNPort(65536, 1);  // the top index is still a port entry
    StateTopNPort(53, 1);
    StateTopNPort(53, 1);
    EXPECT_EQ(g_pstate_port[0][0].count, 0u);
    EXPECT_EQ(g_pstate_port[0][65535].count, 1u);
    EXPECT_EQ(g_pstate_port[0][65535].port, 65535u);
    EXPECT_EQ(g_pstate_port[1][65536].count, 1u);
    EXPECT_EQ(g_pstate_port[1][53].count, 2u);
    EXPECT_EQ(g_pstate_port[0][80].count, 0u);
    EXPECT_EQ(g_pstate_port[1][80].count, 0u);
}

struct PortRank {
    std::vector<std::pair<int, int>> counts;  // port, count (in any order)
    std::vector<std::pair<uint32_t, uint32_t>> top;
};

TEST_F(Stat, TopFivePortsRankByCountLaterPortFirstOnTies) {
    const PortRank cases[] = {
        {{{80, 3}, {443, 3}}, {{443, 3}, {80, 3}}},
        {{{22, 5}, {53, 3}, {80, 3}, {443, 3}, {1000, 2}, {8080, 1}, {9000, 7}},
         {{9000, 7}, {22, 5}, {443, 3}, {80, 3}, {53, 3}}},
        // A sixth equal count still enters (it is not smaller) and pushes the
        // lowest port out; port 65536 is never ranked.
        {{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {65536, 9}},
         {{6, 1}, {5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {{{7, 2}}, {{7, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const PortRank &c : cases) {
        ReleaseGloableVar();
        ASSERT_EQ(InitialProgram(), 0);
        for (auto [port, count] : c.counts) {
            for (int i = 0; i < count; ++i) {
                StateTopNPort(port, 0);
            }
        }
        FindTop5Port(0);
        for (size_t i = 0; i < c.top.size(); ++i) {
            EXPECT_EQ(g_top5port[0][i].port, c.top[i].first) << "slot " << i;
            EXPECT_EQ(g_top5port[0][i].count, c.top[i].second) << "slot " << i;
        }
        EXPECT_EQ(g_top5port[1][0].port, 0u) << "the other row is left alone";
    }
}

// ---- Content tables ----------------------------------------------------

class Content : public FingerState {
  protected:
    void SetUp() override {
        FingerState::SetUp();
        ASSERT_EQ(CreateContentTables(&table_, 1), 0);
    }
    void TearDown() override {
        FreeContentTables(&table_, 1);
        FingerState::TearDown();
    }
    void Add(const std::string &s) {
        StateContent(reinterpret_cast<const uint8_t *>(s.data()), static_cast<int32_t>(s.size()),
                     table_);
    }
    ContentTable *table_ = nullptr;
};

TEST_F(Content, PrefixOfAnEarlierEntryCountsForIt) {
    Add("abcdef");
    Add("abc");       // the beginning of abcdef: one more abcdef
    Add("abcdefgh");  // longer than abcdef: an entry of its own
    Add("abd");
    Add("abcdefgh");  // abcdef does not begin with it; the own entry counts
    EXPECT_EQ(Entries(table_), "abcdef:2 abcdefgh:2 abd:1");
}

// A ranking that moves a longer match ahead changes which entry a prefix
// counts for, also for a prefix just counted before the ranking.
TEST_F(Content, PrefixCountsForTheFirstMatchAfterARanking) {
    for (const char *s : {"abc", "x1", "x2", "x3", "x4", "x5", "abd", "abd", "abd"}) {
        Add(s);
    }
    Add("ab");  // abc comes first
    EXPECT_EQ(ContentCount(table_, 0), 2);
    FindTop5(table_, kContentEntries);  // abd:3 to position 0, abc:2 next
    ASSERT_EQ(ContentText(table_, 0), "abd");
    Add("ab");
    EXPECT_EQ(Entries(table_), "abd:4 abc:2 x2:1 x3:1 x4:1 x5:1 x1:1");
}

TEST_F(Content, BinaryContentsAndLengthLimits) {
    const uint8_t zeros[4] = {0, 0, 0, 0};
    StateContent(zeros, 4, table_);  // all-zero windows are real contents
    StateContent(zeros, 4, table_);
    EXPECT_EQ(ContentCount(table_, 0), 2);
    EXPECT_EQ(ContentCount(table_, 1), 0);

    Add(std::string(257, 'x'));
    Add("");
    EXPECT_EQ(ContentCount(table_, 1), 0) << "257 bytes and 0 bytes are ignored";

    const std::string full(256, 'y');
    Add(full);
    const ContentEntry *e = ContentAt(table_, 1);
    EXPECT_EQ(e->count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->content), 256), full);
    Add(full);
    EXPECT_EQ(ContentCount(table_, 1), 2);
}

TEST_F(Content, FullTableEvictsFirstSmallestAndReusesItsSlotClean) {
    for (int i = 0; i < 100; ++i) {
        Add("entry-" + std::to_string(i) + "-with-a-long-tail");
    }
    Add("n1");  // all counts 1: position 0 leaves, n1 at 99
    EXPECT_EQ(ContentText(table_, 0), "entry-1-with-a-long-tail");
    EXPECT_EQ(ContentText(table_, 99), "n1") << "no bytes of the evicted entry remain";
    Add("n2");
    EXPECT_EQ(ContentText(table_, 0), "entry-2-with-a-long-tail");
    EXPECT_EQ(ContentText(table_, 98), "n1");
    EXPECT_EQ(ContentText(table_, 99), "n2");

    // Count everything twice except position 50: it is the next to leave.
    const std::string keep = ContentText(table_, 50);
    for (int i = 0; i < 100; ++i) {
        if (i != 50) {
            Add(ContentText(table_, i));
        }
    }
    Add("n3");
    EXPECT_EQ(ContentText(table_, 49), "entry-51-with-a-long-tail");
    EXPECT_EQ(ContentText(table_, 50), "entry-53-with-a-long-tail");
    EXPECT_EQ(ContentText(table_, 99), "n3");
    EXPECT_EQ(ContentCount(table_, 99), 1);
    for (int i = 0; i < 100; ++i) {
        EXPECT_NE(ContentText(table_, i), keep);
    }
    // The prefix rule still follows the table order after evictions.
    Add("n");
    EXPECT_EQ(ContentCount(table_, 97), 3) << Entries(table_);
}

TEST_F(Content, TopFiveTiesDoNotKeepTheirOrder) {
    for (const char *s : {"A", "B", "B", "C", "D", "D"}) {
        Add(s);
    }
    FindTop5(table_, 100);
    EXPECT_EQ(Entries(table_), "B:2 D:2 C:1 A:1");
    EXPECT_EQ(ContentCount(table_, 4), 0);
    EXPECT_EQ(ContentText(table_, 4), "");
}

TEST_F(Content, TopFiveOfAFullTable) {
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < 1 + (i * 37) % 11; ++k) {  // counts 1..11, scattered
            Add("s" + std::to_string(i));
        }
    }
    FindTop5(table_, 100);
    // The count 11 is reached at i = 8, 19, 30, ... (i * 37 % 11 == 10): the
    // first of them in table order is swapped in at each position.
    std::vector<int32_t> counts;
    for (int i = 0; i < 5; ++i) {
        counts.push_back(ContentCount(table_, i));
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{11, 11, 11, 11, 11}));
    EXPECT_EQ(ContentText(table_, 0), "s8");
    EXPECT_EQ(ContentText(table_, 1), "s19");
    EXPECT_EQ(ContentText(table_, 4), "s52");
}

TEST_F(Stat, TopFiveAddressesSameSelection) {
    const uint32_t a = 1, b = 2, c = 3, d = 4;
    for (uint32_t x : {a, b, b, c, d, d}) {
        StateTopIPN(x);
    }
    FindTop5IP(g_pIP_topstat, 100);
    EXPECT_EQ(AddressAt(0), b);
    EXPECT_EQ(AddressAt(1), d);
    EXPECT_EQ(AddressAt(2), c);
    EXPECT_EQ(AddressAt(3), a);
    EXPECT_EQ(g_pIP_topstat[4].count, 0u);
    EXPECT_EQ(AddressAt(4), 0u);
}

}  // namespace
