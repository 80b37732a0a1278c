// The address and content tables against a plain model: 100 entries in
// one array, searched and shifted exactly as the counting rules read, fed
// with random streams rich in prefixes, zero bytes, ties and evictions.
#include <random>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct ModelEntry {
    int32_t count = 0;
    uint8_t content[256] = {};
};

// Linear search, first match by prefix, else first free, else the first
// entry with the smallest count leaves and the rest move up.
void ModelContent(std::vector<ModelEntry> &t, const std::string &s) {
    const size_t n = s.size();
    if (n == 0 || n > 256) {
        return;
    }
    size_t smallest = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (memcmp(t[i].content, s.data(), n) == 0 && t[i].count != 0) {
            ++t[i].count;
            return;
        }
        if (t[i].count == 0) {
            memcpy(t[i].content, s.data(), n);
            t[i].count = 1;
            return;
        }
        if (t[i].count < t[smallest].count) {
            smallest = i;
        }
    }
    t.erase(t.begin() + static_cast<long>(smallest));
    t.emplace_back();
    memcpy(t.back().content, s.data(), n);
    t.back().count = 1;
}

void ModelTop5(std::vector<ModelEntry> &t) {
    for (size_t i = 0; i < 5; ++i) {
        size_t best = i;
        for (size_t j = i + 1; j < t.size(); ++j) {
            if (t[j].count > t[best].count) {
                best = j;
            }
        }
        std::swap(t[i], t[best]);
    }
}

::testing::AssertionResult SameTable(ContentTable *table, const std::vector<ModelEntry> &model) {
    for (int i = 0; i < kContentEntries; ++i) {
        const ContentEntry *e = ContentAt(table, i);
        if (e->count != model[i].count || memcmp(e->content, model[i].content, 256) != 0) {
            return ::testing::AssertionFailure()
                   << "position " << i << ": count " << e->count << ", model " << model[i].count;
        }
    }
    return ::testing::AssertionSuccess();
}

// Streams: 0 mixed lengths; 1 fixed 4-byte windows; 2 fixed 6-byte
// contents first, mixed ones later (the table changes its search mid-way);
// 3 mixed lengths mostly of 0xFF bytes, whose keys equal those the table
// keeps past its used ranks.
std::string RandomContent(std::mt19937 &rng, unsigned stream, int step) {
    if (stream == 3) {
        static const char bytes[] = {'\xff', '\xff', '\xff', '\xfe', '\0'};
        std::string s(1 + rng() % 14, '\xff');
        for (char &c : s) {
            c = bytes[rng() % 5];
        }
        return s;
    }
    if (stream == 1 || (stream == 2 && step < 5000)) {
        static const char bytes[] = {'\0', '\x01', 'x', '\xff'};
        std::string s(stream == 1 ? 4 : 6, 'x');
        for (char &c : s) {
            c = bytes[rng() % 4];
        }
        return s;
    }
    const unsigned kind = rng() % 100;
    if (kind < 2) {
        return std::string(250 + rng() % 8, 'L');  // around the 256-byte limit
    }
    // Short strings over a tiny alphabet: prefixes of each other abound.
    static const char alphabet[] = {'a', 'b', '\0'};
    const size_t n = 1 + rng() % (kind < 50 ? 3 : 12);
    std::string s(n, 'a');
    for (char &c : s) {
        c = alphabet[rng() % 3];
    }
    return s;
}

TEST(TableModel, ContentTableFollowsTheModel) {
    for (unsigned seed = 1; seed <= 9; ++seed) {
        std::mt19937 rng(seed);
        ContentTable *table = nullptr;
        ASSERT_EQ(CreateContentTables(&table, 1), 0);
        std::vector<ModelEntry> model(kContentEntries);
        for (int step = 0; step < 20000; ++step) {
            const std::string s = RandomContent(rng, seed % 3, step);
            StateContent(reinterpret_cast<const uint8_t *>(s.data()),
                         static_cast<int32_t>(s.size()), table);
            ModelContent(model, s);
            if (step % 97 == 0 || step > 19900) {
                ASSERT_TRUE(SameTable(table, model)) << "seed " << seed << ", step " << step;
            }
        }
        FindTop5(table, kContentEntries);
        ModelTop5(model);
        EXPECT_TRUE(SameTable(table, model)) << "seed " << seed << " after ranking";
        // Updates after a ranking start from the reordered positions.
        for (int step = 0; step < 3000; ++step) {
            const std::string s = RandomContent(rng, seed % 3, 20000 + step);
            StateContent(reinterpret_cast<const uint8_t *>(s.data()),
                         static_cast<int32_t>(s.size()), table);
            ModelContent(model, s);
        }
        EXPECT_TRUE(SameTable(table, model)) << "seed " << seed << " after ranking and updates";
        FreeContentTables(&table, 1);
    }
}

TEST(TableModel, ContentsOfAllOnesFollowTheModel) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        ContentTable *table = nullptr;
        ASSERT_EQ(CreateContentTables(&table, 1), 0);
        std::vector<ModelEntry> model(kContentEntries);
        for (int step = 0; step < 20000; ++step) {
            const std::string s = RandomContent(rng, 3, step);
            StateContent(reinterpret_cast<const uint8_t *>(s.data()),
                         static_cast<int32_t>(s.size()), table);
            ModelContent(model, s);
            if (step % 97 == 0 || step < 150) {
                ASSERT_TRUE(SameTable(table, model)) << "seed " << seed << ", step " << step;
            }
        }
        FreeContentTables(&table, 1);
    }
}

// A content table beside its model, fed the same contents.
struct TableAndModel {
    ContentTable *table = nullptr;
    std::vector<ModelEntry> model = std::vector<ModelEntry>(kContentEntries);

    TableAndModel() { CreateContentTables(&table, 1); }
    ~TableAndModel() { FreeContentTables(&table, 1); }
    void Add(const std::string &s) {
        StateContent(reinterpret_cast<const uint8_t *>(s.data()), static_cast<int32_t>(s.size()),
                     table);
        ModelContent(model, s);
    }
};

// A ranking moves entries of count 1 from the front to later positions;
// newcomers and evictions after it must take them in their new places, in a
// full table and in one that still has free entries.
TEST(TableModel, UpdatesAfterARankingFollowTheModel) {
    for (const int filled : {kContentEntries, 60}) {
        TableAndModel t;
        ASSERT_NE(t.table, nullptr);
        ContentTable *table = t.table;
        std::vector<ModelEntry> &model = t.model;
        auto add = [&](const std::string &s) { t.Add(s); };
        for (int i = 0; i < filled; ++i) {
            add("e" + std::to_string(1000 + i));
        }
        for (int i = 50; i < 55; ++i) {  // counts 2..6 in the middle
            for (int k = 0; k < i - 49; ++k) {
                add("e" + std::to_string(1000 + i));
            }
        }
        FindTop5(table, kContentEntries);
        ModelTop5(model);
        for (int i = 0; i < 120; ++i) {
            add("n" + std::to_string(i));
            if (i % 3 == 0) {
                add("n" + std::to_string(i));
            }
            ASSERT_TRUE(SameTable(table, model)) << filled << " filled, newcomer " << i;
        }
    }
}

// A content looked up again after the entry it matched first has left: a
// newcomer that took that entry's slot may begin with the same bytes, but
// an older entry that does comes first. Many contents, each in a table of
// its own, so that some lookup finds the table still remembering the old
// answer.
TEST(TableModel, ContentLookedUpAfterItsEntryLeftFollowsTheModel) {
    for (int round = 0; round < 64; ++round) {
        TableAndModel t;
        ASSERT_NE(t.table, nullptr);
        for (int i = 0; i < kContentEntries - 3; ++i) {  // counts of 2: they stay
            t.Add("f" + std::to_string(1000 + i));
            t.Add("f" + std::to_string(1000 + i));
        }
        const std::string x = "x" + std::to_string(round);
        t.Add(x);        // remembered as a newcomer
        t.Add(x + "b");  // begins with x, comes after it
        t.Add("w");      // the table is full
        t.Add(x + "c");  // takes x's slot: x was the oldest of count 1
        t.Add(x);        // matches x + "b" first
        ASSERT_TRUE(SameTable(t.table, t.model)) << x;
    }
}

// The address model: first match, else first free, else the first smallest
// count leaves and the rest move up.
void ModelAddress(std::vector<AddrEntry> &model, uint32_t address) {
    size_t smallest = 0, i = 0;
    for (; i < model.size(); ++i) {
        if (model[i].address == address && model[i].count != 0) {
            ++model[i].count;
            return;
        }
        if (model[i].count == 0) {
            model[i] = AddrEntry{address, 1};
            return;
        }
        if (model[i].count < model[smallest].count) {
            smallest = i;
        }
    }
    model.erase(model.begin() + static_cast<long>(smallest));
    model.push_back(AddrEntry{address, 1});
}

TEST(TableModel, AddressTableFollowsTheModel) {
    ASSERT_EQ(InitialProgram(), 0);
    std::mt19937 rng(7);
    std::vector<AddrEntry> model(kAddrEntries, AddrEntry{0, 0});
    for (int step = 0; step < 50000; ++step) {
        // A skewed pool of 160 addresses, 0 among them.
        const uint32_t address = (rng() % 4 == 0) ? rng() % 8 : rng() % 160;
        StateTopIPN(address);
        ModelAddress(model, address);
        if (step % 101 == 0) {
            for (int k = 0; k < kAddrEntries; ++k) {
                ASSERT_EQ(g_pIP_topstat[k].address, model[k].address)
                    << "step " << step << ", " << k;
                ASSERT_EQ(g_pIP_topstat[k].count, model[k].count) << "step " << step << ", " << k;
            }
        }
    }
    ReleaseGloableVar();
}

// The same models through a whole capture decoded by worker threads: each
// frame is a DNS query whose source address feeds the address table, whose
// first four bytes (random identifier and flags) feed UDP window 0, and whose
// one label (a content of the mixed stream) feeds the last-label table. With
// two and with eleven workers these tables are owned by different threads.
TEST(TableModel, TablesOfAnAnalysisWithWorkersFollowTheModel) {
    for (const unsigned workers : {2U, 11U}) {
        std::mt19937 rng(workers);
        std::vector<AddrEntry> addresses(kAddrEntries, AddrEntry{0, 0});
        std::vector<ModelEntry> windows(kContentEntries);
        std::vector<ModelEntry> labels(kContentEntries);
        pcapb::Capture capture;
        for (int step = 0; step < 12000; ++step) {
            const uint32_t address = (rng() % 4 == 0) ? rng() % 8 : rng() % 160;
            pcapb::DnsHeader h;
            h.id = static_cast<uint16_t>(rng() % 3 == 0 ? rng() % 4 : rng());
            h.flags1 = static_cast<uint8_t>(rng() % 2);  // a query: the response bit clear
            h.flags2 = static_cast<uint8_t>(rng() % 2 == 0 ? 0 : rng() & 0xBF);
            std::string label = RandomContent(rng, 0, step).substr(0, 63);
            pcapb::Bytes name{static_cast<uint8_t>(label.size())};
            name.insert(name.end(), label.begin(), label.end());
            name.push_back(0);
            capture.Add(pcapb::UdpFrame(address, 4000, 53, pcapb::Dns(h, pcapb::Question(name))));
            ModelAddress(addresses, address);
            const uint8_t window[4] = {static_cast<uint8_t>(h.id >> 8), static_cast<uint8_t>(h.id),
                                       h.flags1, h.flags2};
            ModelContent(windows, std::string(reinterpret_cast<const char *>(window), 4));
            ModelContent(labels, label);
        }
        const pcapb::Bytes file = capture.Build();
        FILE *stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        fwrite(file.data(), 1, file.size(), stream);
        rewind(stream);
        ASSERT_EQ(InitialProgram(), 0);
        EXPECT_EQ(DecodePcapFileInParallel(stream, workers), FINGER_OK);
        fclose(stream);
        EXPECT_EQ(g_pkt_num.dns, 12000u) << workers << " workers";
        for (int k = 0; k < kAddrEntries; ++k) {
            ASSERT_EQ(g_pIP_topstat[k].address, addresses[k].address) << workers << ", " << k;
            ASSERT_EQ(g_pIP_topstat[k].count, addresses[k].count) << workers << ", " << k;
        }
        EXPECT_TRUE(SameTable(g_udp_finger[0], windows)) << workers << " workers";
        EXPECT_TRUE(SameTable(g_dns_domain[0], labels)) << workers << " workers";
        ReleaseGloableVar();
    }
}

}  // namespace
