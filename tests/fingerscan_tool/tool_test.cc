// The fingerscan command as a user and a script meet it: JSON that carries
// the library's record exactly, a report without padding entries, and errors
// that name the file and the cause with the library's result as exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture_oracle.h"
#include "fingerscan.h"
#include "pcap_builder.h"
#include "threads.h"

namespace {

using fingerscan_oracle::RunCommand;
using fingerscan_oracle::ScratchDir;
using nlohmann::json;

// What one run of a command leaves behind, with the two output streams kept apart so that a test
// can require one of them to be empty. status has no value of its own until RunCommand has been
// handed its address, so run first and read it afterwards.
struct Outcome {
    int status;
    std::string out, err;
};

// Puts the binary's path in front of args and runs it. Standard output is RunCommand's return
// value, while the exit status and standard error come back through pointers into the same
// Outcome.
Outcome Fingerscan(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {FINGERSCAN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r;
    r.out = RunCommand(argv, &r.status, &r.err);
    return r;
}

// Tests get the path of a copy in their own scratch directory, so they may rename it or change its
// mode without touching the shared captures. The path is good for as long as dir lives.
std::string Capture(const char *name, const ScratchDir &dir) {
    return fingerscan_oracle::CopyInto(std::string(CAPTURE_DIR) + "/" + name, dir.path());
}

std::string Hex(const uint8_t *bytes, size_t n) {
    std::string out;
    // Two digits and the terminating zero that snprintf writes. The leading zero is kept (0x0a
    // gives "0a"), so n bytes become 2n characters.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Entries of a ranking with a non-zero count must appear in order, the rest not at all.
void ExpectContents(const json &top, const uint8_t *content, size_t stride, size_t width,
                    const uint32_t *count, const float *ratio) {
    // Position in the JSON list, which moves on separately from i because zero-count slots are
    // skipped. With counts 4, 0, 2, 0, 0 the slot i = 2 is compared with top[1], and listed ends
    // at 2.
    size_t listed = 0;
    for (size_t i = 0; i < FINGER_TOP; ++i) {
        if (count[i] == 0) {
            continue;
        }
        // Guards the index on the next line. A failed ASSERT leaves this function and not its
        // caller, so the remaining blocks of the record are still compared.
        ASSERT_LT(listed, top.size());
        const json &entry = top[listed++];
        // content points at the first byte of the first slot and the slots lie stride bytes apart.
        // The stride may be larger than the bytes compared: a 4-byte UDP window still sits in a
        // slot of FINGER_UDP_WINDOW bytes.
        const uint8_t *c = content + i * stride;
        // Text slots end at their first zero byte, or at the full width if they have none. Binary
        // windows are compared over their whole width, because a zero there is payload: bb 50 28
        // 00 has to keep its last byte.
        size_t n =
            width == FINGER_CONTENT_LEN ? strnlen(reinterpret_cast<const char *>(c), width) : width;
        EXPECT_EQ(Hex(c, n), entry["hex"].get<std::string>());
        // Text maps each byte to the code point of the same value.
        std::u32string text;
        for (size_t k = 0; k < n; ++k) {
            text += static_cast<char32_t>(c[k]);
        }
        std::string utf8 = entry["text"].get<std::string>();
        std::u32string decoded;
        // A decoder for one-byte and two-byte UTF-8 sequences, which is enough here: a byte maps
        // to a code point of at most U+00FF, and that never takes more than two bytes.
        for (size_t k = 0; k < utf8.size();) {
            unsigned char b = static_cast<unsigned char>(utf8[k]);
            if (b < 0x80) {
                decoded += b;
                k += 1;
            } else {
                // Five bits come from the lead byte and six from the one after it. Byte 0xbb is
                // written as c2 bb: (0xc2 & 0x1f) << 6 is 0x80, and with 0xbb & 0x3f = 0x3b that
                // gives 0xbb again.
                decoded += static_cast<char32_t>((b & 0x1f) << 6 | (utf8[k + 1] & 0x3f));
                k += 2;
            }
        }
        EXPECT_TRUE(text == decoded) << utf8;
        EXPECT_EQ(count[i], entry["count"].get<uint32_t>());
        // Compared without a tolerance: the JSON has to carry enough digits for the number to come
        // back as the very same float.
        EXPECT_EQ(ratio[i], entry["ratio"].get<float>());
    }
    // The loop shows that each non-zero slot is in the JSON; this shows that the JSON holds
    // nothing beyond them, such as a padding entry.
    EXPECT_EQ(listed, top.size());
}

// The fixture keeps no state. Its parameter is the name of a file in CAPTURE_DIR.
class JsonTest : public testing::TestWithParam<const char *> {};

// Every field of the record reaches the JSON, floats exactly.
TEST_P(JsonTest, CarriesTheLibraryRecord) {
    ScratchDir dir("tool-json");
    std::string path = Capture(GetParam(), dir);
    FingerResult r;
    // The record obtained directly from the library is the reference. The command is then run on
    // the same path, so any difference below arises between the record and the JSON.
    ASSERT_EQ(FINGER_OK, startFingerAnalysis(path.c_str(), &r));
    Outcome run = Fingerscan({"--json", path});
    ASSERT_EQ(0, run.status) << run.err;
    json j = json::parse(run.out);  // throws, and fails the test, on invalid JSON

    EXPECT_EQ(path, j["capture"].get<std::string>());
    EXPECT_EQ(r.ip_packets, j["ipv4"]["packets"].get<uint32_t>());
    EXPECT_EQ(r.ip_ratio, j["ipv4"]["ratio"].get<float>());
    const json &sources = j["ipv4"]["top_sources"];
    // The same rule as in ExpectContents, written out here because addresses are character strings
    // and not byte slots: empty slots are skipped, and listed counts the JSON entries matched so
    // far.
    size_t listed = 0;
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (r.top_ip_count[i] == 0) {
            continue;
        }
        ASSERT_LT(listed, sources.size());
        EXPECT_EQ(std::string(r.top_ip[i]), sources[listed]["address"].get<std::string>());
        EXPECT_EQ(r.top_ip_count[i], sources[listed]["count"].get<uint32_t>());
        EXPECT_EQ(r.top_ip_ratio[i], sources[listed]["ratio"].get<float>());
        ++listed;
    }
    EXPECT_EQ(listed, sources.size());
    // The length buckets and the flag counters both have five entries and share this loop. Buckets
    // are matched by position and flags by name, so the order of the names in flags must follow
    // the order of r.tcp_flags: index 0 is syn, index 4 is rst.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.len_bucket[i], j["ipv4"]["length_buckets"][i]["count"].get<uint32_t>());
        EXPECT_EQ(r.len_ratio[i], j["ipv4"]["length_buckets"][i]["ratio"].get<float>());
        const char *const flags[5] = {"syn", "syn_ack", "ack", "fin", "rst"};
        EXPECT_EQ(r.tcp_flags[i], j["tcp"]["flags"][flags[i]]["count"].get<uint32_t>());
    }
    EXPECT_EQ(r.udp_packets, j["udp"]["packets"].get<uint32_t>());
    EXPECT_EQ(r.tcp_packets, j["tcp"]["packets"].get<uint32_t>());
    EXPECT_EQ(r.tcp_ratio, j["tcp"]["ratio"].get<float>());
    EXPECT_EQ(r.http_packets, j["http"]["packets"].get<uint32_t>());
    EXPECT_EQ(r.dns_packets, j["dns"]["packets"].get<uint32_t>());
    EXPECT_EQ(r.dns_ratio, j["dns"]["ratio"].get<float>());
    EXPECT_EQ(r.http_method[2], j["http"]["methods"]["other"]["count"].get<uint32_t>());

    const json &tcp_ports = j["tcp"]["top_ports"];
    // Here the JSON list sets the length of the loop and i is the same position on both sides.
    // That fits a ranking whose unused slots come after the used ones.
    for (size_t i = 0; i < tcp_ports.size(); ++i) {
        EXPECT_EQ(r.tcp_port[i], tcp_ports[i]["port"].get<uint32_t>());
        EXPECT_EQ(r.tcp_port_count[i], tcp_ports[i]["count"].get<uint32_t>());
    }
    for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
        SCOPED_TRACE(testing::Message() << "UDP window " << k);
        const json &w = j["udp"]["windows"][k];
        EXPECT_EQ(r.udp_block[k].offset, w["offset"].get<uint32_t>());
        EXPECT_EQ(r.udp_block[k].total, w["total"].get<uint32_t>());
        // Even windows are compared over 4 bytes and odd ones over 8, while the stride stays the
        // same for both. These widths select the binary comparison in ExpectContents, where zero
        // bytes count as content.
        ExpectContents(w["top"], &r.udp_block[k].content[0][0], FINGER_UDP_WINDOW, k % 2 ? 8 : 4,
                       r.udp_block[k].count, r.udp_block[k].ratio);
    }
    for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
        SCOPED_TRACE(testing::Message() << "HTTP block " << k);
        const json &b = j["http"]["blocks"][k];
        EXPECT_EQ(r.http_block[k].total, b["total"].get<uint32_t>());
        // Passing FINGER_CONTENT_LEN as the width as well as the stride makes ExpectContents treat
        // the slots as text that ends at the first zero byte. The DNS blocks below are passed in
        // the same way.
        ExpectContents(b["top"], &r.http_block[k].content[0][0], FINGER_CONTENT_LEN,
                       FINGER_CONTENT_LEN, r.http_block[k].count, r.http_block[k].ratio);
    }
    for (int k = 0; k < FINGER_DNS_BLOCKS; ++k) {
        SCOPED_TRACE(testing::Message() << "DNS block " << k);
        const json &b = j["dns"]["blocks"][k];
        EXPECT_EQ(r.dns_block[k].block, b["block"].get<uint32_t>());
        ExpectContents(b["top"], &r.dns_block[k].content[0][0], FINGER_CONTENT_LEN,
                       FINGER_CONTENT_LEN, r.dns_block[k].count, r.dns_block[k].ratio);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, JsonTest,
                         testing::Values("cs-http_espn.pcap", "zk-wikipedia.pcap",
                                         "zk-dns_dynamic-update.pcap"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, and the file names contain '-' and '.', so the index is
                             // used: the first capture runs as
                             // Captures/JsonTest.CarriesTheLibraryRecord/0.
                             return std::to_string(info.index);
                         });

// Looks for exact pieces of the text report on a capture small enough to count by hand. Spaces and
// line ends inside the pieces are part of the check, so a change of column widths has to be made
// here too.
TEST(Report, ShowsCountsAndLeavesOutEmptyEntries) {
    ScratchDir dir("tool-report");
    // Four packets from two addresses: three of five address entries are padding.
    std::string path = Capture("zk-dns_dynamic-update.pcap", dir);
    Outcome run = Fingerscan({path});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("IPv4 packets 4\n")) << run.out;
    // The share is taken of the UDP packets: 2 DNS messages among 4 packets make 50.00%.
    EXPECT_NE(std::string::npos, run.out.find("DNS messages 2 (50.00% of UDP)")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("0.0.0.0")) << run.out;
    // Binary windows are shown in hex beside escaped text.
    EXPECT_NE(std::string::npos, run.out.find("\\x")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\"StratoLab\"")) << run.out;
    EXPECT_EQ("", run.err);
    // Rows read label first: the value, then its count and share; well-known
    // ports carry their service's name; window headings say what they rank.
    const char *rows[] = {
        "\n    \"StratoLab\"                               4  200.00%\n",
        "\n    53 (dns)                      2   50.00%\n",
        "\n    62763                         2   50.00%\n",
        "\n  first 4 bytes of each UDP payload\n    bb 50 28 00              \"\\xbbP(\\x00\"",
        "\n  last 4 bytes of each UDP payload (in the latest datagram bytes 98-101)\n",
    };
    // The newline in front ties a row to the start of a line, and the one at the end, where a row
    // has it, shows that nothing follows. A share may exceed 100%: "StratoLab" is counted 4 times
    // against a base of 2, hence 200.00%.
    for (const char *row : rows) {
        EXPECT_NE(std::string::npos, run.out.find(row)) << row << "\n" << run.out;
    }
    EXPECT_EQ(std::string::npos, run.out.find("offset")) << run.out;
}

// The stream is a temporary, so it is flushed and closed by the end of this statement and the file
// is complete when the function returns. Binary mode and std::string keep zero bytes, and an
// existing file is replaced.
void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a pcap file header without any records. Only the magic number (bytes 0 to 3) and the
// link-layer type (bytes 20 to 23) are filled in, both in this machine's byte order; the other
// fields stay zero, so a test using it must expect a refusal based on those two.
std::string Header(uint32_t magic, uint32_t link) {
    std::string h(24, '\0');
    memcpy(&h[0], &magic, 4);
    memcpy(&h[20], &link, 4);
    return h;
}

// Each failure names the file, the cause and the library's result: one line
// on standard error, or with --json one JSON object on standard output, so a
// script reading JSON always gets a whole document.
TEST(Errors, NameTheFileAndTheCause) {
    ScratchDir dir("tool-errors");
    const std::string d = dir.path();
    struct Case {
        const char *name;
        std::string content;  // empty: no file is written
        const char *cause;
    };
    // The magic number expected for text.pcap is its own first four characters: "GET " is 47 45 54
    // 20, which reads as 0x20544547 on a little-endian machine. short.pcap is cut before the
    // header ends, so its length is reported and not its magic number.
    const Case cases[] = {
        {"missing.pcap", "", "No such file or directory (result 1)"},
        {"short.pcap", std::string(10, 'x'), "too short for a pcap file header (10 of 24 bytes)"},
        {"text.pcap", "GET / HTTP/1.1\r\nHost: example\r\n\r\n",
         "not a pcap capture (magic number 0x20544547)"},
        {"linux-cooked.pcap", Header(0xA1B2C3D4, 113),
         "link-layer type 113 (LINUX_SLL) is not Ethernet (1)"},
        {"linux-cooked2.pcap", Header(0xA1B2C3D4, 276),
         "link-layer type 276 (LINUX_SLL2) is not Ethernet (1)"},
        {"wlan.pcap", Header(0xA1B2C3D4, 105),
         "link-layer type 105 (IEEE802_11) is not Ethernet (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = d + "/" + c.name;
        if (!c.content.empty()) {
            WriteFile(path, c.content);
        }
        Outcome run = Fingerscan({path});
        EXPECT_EQ(FINGER_BAD_FILE, run.status);
        EXPECT_EQ("", run.out);
        // find() returning 0 means that the message starts with this text, not merely that it
        // contains it.
        EXPECT_EQ(0u, run.err.find("fingerscan: " + path + ": ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.cause)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("(result 1)\n")) << run.err;
        // The first newline is also the last character, so there is exactly one line. Empty output
        // would pass this comparison as well, since 0 - 1 wraps round to npos, but the checks
        // above have already ruled it out.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;

        run = Fingerscan({"--json", path});
        EXPECT_EQ(FINGER_BAD_FILE, run.status);
        EXPECT_EQ("", run.err);
        // With exceptions turned off, invalid JSON gives a discarded value that is not an object,
        // so the ASSERT below can show the output instead of the test ending in an exception.
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << run.out;
        // The defaults (-1 here, "" below) differ from what is expected, so a missing member shows
        // up as a failed comparison.
        EXPECT_EQ(1, doc.value("result", -1)) << run.out;
        EXPECT_EQ(path, doc.value("capture", "")) << run.out;
        EXPECT_NE(std::string::npos, doc.value("error", "").find(c.cause)) << run.out;
    }

    // A directory exists and yet is no capture. It stands outside the table because the table's
    // entries are files to be written or left missing.
    Outcome run = Fingerscan({d});
    EXPECT_EQ(FINGER_BAD_FILE, run.status);
    EXPECT_NE(std::string::npos, run.err.find(d + ": is a directory (result 1)")) << run.err;
}

// A capture as tcpdump leaves it (root's, mode 0644) is analysed by any user
// who may read it: the command opens it read-only. As root the command runs
// as the unprivileged user "nobody"; otherwise the file is made read-only.
TEST(Errors, ReadOnlyCaptureIsAnalysed) {
    ScratchDir dir("tool-readonly");
    // The other user needs search permission on the directory to reach the file inside it.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    std::string path = Capture("zk-dns_dynamic-update.pcap", dir);
    // Root is not held back by mode bits, so 0444 would prove nothing there. Root therefore keeps
    // the usual 0644 and gives up its identity below, while an ordinary user takes the write
    // permission away from itself.
    ASSERT_EQ(0, chmod(path.c_str(), geteuid() == 0 ? 0644 : 0444));
    // The reference: the same command on the same path, run as the current user.
    const Outcome own = Fingerscan({"--json", path});
    ASSERT_EQ(0, own.status) << own.err;
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        // The supplementary groups are dropped together with the user and group ids, as one of
        // them might still grant access to the file.
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.push_back(FINGERSCAN_BIN);
    argv.push_back("--json");
    argv.push_back(path);
    Outcome run;
    run.out = RunCommand(argv, &run.status, &run.err);
    EXPECT_EQ(0, run.status) << run.err;
    // The whole output can be compared, capture name included, since both runs were given the same
    // path.
    EXPECT_EQ(own.out, run.out);
    // The run above means something only if that user may not write the file.
    if (geteuid() == 0) {
        // Starts as 0, the value that fails the check below, so the test does not pass on a status
        // that was never set.
        int status = 0;
        // The shell tries to open the file for reading and writing on descriptor 3, which does not
        // change its content. The path is passed as $0 and not pasted into the script, so it needs
        // no quoting. A non-zero status shows that the user may not write.
        RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                    "exec 3<>\"$0\"", path},
                   &status);
        EXPECT_NE(0, status);
    }
}

TEST(Usage, HelpAndWrongArguments) {
    Outcome help = Fingerscan({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u,
              help.out.find("usage: fingerscan [--json] [--html OUT.html] [--threads N] CAPTURE\n"))
        << help.out;
    // What is counted and what is left out.
    for (const char *part : {"IPv4 over Ethernet only", "TCP segments to port 80",
                             "\"Host:x\" is not counted", "DNS\nonly over UDP"}) {
        // The text is compared as it is laid out: one of the parts contains a line break, so
        // wrapping the help differently has to be followed here.
        EXPECT_NE(std::string::npos, help.out.find(part)) << part;
    }
    Outcome version = Fingerscan({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("fingerscan ")) << version.out;

    // The cases are, in order: no arguments, an unknown option, two captures, an option at the end
    // without its value (--html, then --threads), and thread counts that are zero, not a number or
    // negative.
    const std::vector<std::vector<std::string>> wrong = {{},
                                                         {"--frobnicate", "x.pcap"},
                                                         {"a.pcap", "b.pcap"},
                                                         {"x.pcap", "--html"},
                                                         {"--threads"},
                                                         {"--threads", "0", "x.pcap"},
                                                         {"--threads", "two", "x.pcap"},
                                                         {"--threads", "-2", "x.pcap"}};
    // One line saying what is wrong and where to read more, not the help.
    for (auto args : wrong) {
        Outcome run = Fingerscan(args);
        // 64 marks a wrong command line, apart from the status 1 that an unreadable capture gives.
        EXPECT_EQ(64, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(0u, run.err.find("fingerscan: ")) << run.err;
        // Everything after the first newline must be the hint and nothing else, so the output is
        // exactly two lines. Without any newline, npos + 1 wraps to 0 and the whole text is
        // compared, which fails because it starts with "fingerscan: ".
        const size_t first = run.err.find('\n');
        EXPECT_EQ(run.err.substr(first + 1), "try `fingerscan --help`\n") << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("usage:")) << run.err;
        // With --json the same error is one JSON object.
        args.insert(args.begin(), "--json");
        // --json goes in front, where it cannot be taken as the missing value of a trailing --html
        // or --threads. The loop variable is a copy, so the table itself stays as it was.
        run = Fingerscan(args);
        EXPECT_EQ(64, run.status);
        EXPECT_EQ("", run.err);
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << run.out;
        EXPECT_EQ(64, doc.value("result", -1));
        EXPECT_NE(std::string::npos, doc.value("error", "").find("fingerscan --help")) << run.out;
    }
}

// Worker threads change nothing in what is printed.
TEST(Usage, ThreadsGiveTheSameReport) {
    ScratchDir dir("tool-threads");
    const std::string path = Capture("zk-wikipedia.pcap", dir);
    const Outcome plain = Fingerscan({"--threads", "1", "--json", path});
    ASSERT_EQ(0, plain.status) << plain.err;
    // The counts run up to 64 whatever number of processors the machine has. The options also come
    // in the other order than in the reference run.
    for (const char *threads : {"2", "11", "64"}) {
        const Outcome shared = Fingerscan({"--json", "--threads", threads, path});
        EXPECT_EQ(0, shared.status) << shared.err;
        EXPECT_EQ(plain.out, shared.out) << threads;
    }
    // Without --threads the command chooses the number itself, and the output must still be the
    // same.
    EXPECT_EQ(plain.out, Fingerscan({"--json", path}).out);
}

// Threads go to the processors that are idle now: the running tasks of
// /proc/loadavg, less the one reading it, are taken as busy.
TEST(Usage, DefaultThreadsAreTheIdleProcessors) {
    // Each row gives the processors, the text of /proc/loadavg and the threads expected. With
    // "3/176" on 15 processors, 3 tasks run, 1 of them is the reader, 2 are busy and 13 threads
    // remain; "13/261" leaves 15 - 12 = 3. With "40/261" on 4 processors nothing is left, and the
    // result stops at 1.
    struct Case {
        unsigned processors;
        const char *loadavg;
        unsigned threads;
    } cases[] = {
        {15, "0.61 3.68 4.46 1/176 12345\n", 15},
        {15, "0.61 3.68 4.46 3/176 12345\n", 13},
        {15, "9.00 9.00 9.00 13/261 8717\n", 3},
        {4, "9.00 9.00 9.00 40/261 8717\n", 1},
        {4, "9.00 9.00 9.00 5/261 8717\n", 1},
        {8, "0.00 0.00 0.00 0/12 1\n", 8},
        {8, "garbled", 8},
        {8, nullptr, 8},
        {0, nullptr, 1},
    };
    // The last rows cover the edges: 0 running tasks must not become -1 busy ones, garbled or
    // absent text counts as no load, and 0 processors still give one thread.
    for (const Case &c : cases) {
        EXPECT_EQ(c.threads, fingerscan_tool::ThreadsFor(c.processors, c.loadavg))
            << c.processors << " " << (c.loadavg ? c.loadavg : "(none)");
    }
    // The real value depends on the machine and its load at this moment, so only the lower bound
    // can be checked.
    EXPECT_GE(fingerscan_tool::DefaultThreads(), 1U);
}

// "--" ends the options, so a capture may be named like one.
TEST(Usage, DoubleDashEndsOptions) {
    ScratchDir dir("tool-dash");
    std::string path = Capture("zk-dns_dynamic-update.pcap", dir);
    std::string dashed = dir.path() + "/--json";
    ASSERT_EQ(0, rename(path.c_str(), dashed.c_str()));
    char here[4096];
    // The working directory belongs to the whole test process, so it is remembered here and
    // restored after the run.
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    // From inside the directory the capture's name is the bare "--json", with no path in front to
    // tell it from the option. The command inherits this directory, so FINGERSCAN_BIN has to
    // resolve from here as well.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    Outcome run = Fingerscan({"--", "--json"});
    // Restored before the results are looked at, so that later tests do not start in a directory
    // that is about to be removed.
    ASSERT_EQ(0, chdir(here));
    EXPECT_EQ(0, run.status) << run.err;
    // The output is the text report with "--json" as the capture's name, which shows that it was
    // not taken as the option.
    EXPECT_EQ(0u, run.out.find("capture --json\n")) << run.out;
}

// Reads the bytes unchanged, white space and zero bytes included. A file that cannot be opened
// gives an empty string and no failure.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The JSON without its first member, the capture's name.
std::string Record(const std::string &json_text) {
    // Finds the second newline. The output starts with "{", a newline and the line of "capture",
    // so what is returned begins at the end of that line. Text with fewer than two newlines, such
    // as an empty output, is returned whole.
    size_t line = json_text.find('\n', json_text.find('\n') + 1);
    return line == std::string::npos ? json_text : json_text.substr(line);
}

// Frames tshark reads from a file (up to where it is cut short).
size_t TsharkFrames(const std::string &path) {
    int status;
    std::string frames =
        RunCommand({"tshark", "-n", "-r", path, "-T", "fields", "-e", "frame.number"}, &status);
    // tshark prints one line for each frame, so the newlines are the frame count. The status is
    // left unchecked because the function is used on files that are cut short, for which it need
    // not be 0.
    return static_cast<size_t>(std::count(frames.begin(), frames.end(), '\n'));
}

// args are editcap's own arguments, with the input and output files last. The function returns
// void because ASSERT needs that; a failure ends this helper and not the test that called it.
void Editcap(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"editcap"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status;
    RunCommand(argv, &status);
    // editcap exits 2 on a file cut short, after writing the whole records.
    ASSERT_TRUE(status == 0 || status == 2) << "editcap failed";
}

std::string Gzip(const std::string &path) {
    int status;
    // -c writes the compressed data to standard output, so the original file stays in place for
    // later variants.
    std::string packed = RunCommand({"gzip", "-c", path}, &status);
    EXPECT_EQ(0, status);
    return packed;
}

// Files as capture tools write them. Each gives the record of the same file
// converted with editcap -F pcap, and the record of the original capture.
TEST(Formats, RecordEqualsTheEditcapConversion) {
    ScratchDir dir("tool-formats");
    const std::string d = dir.path();
    // One way of writing a capture. make reads the file in and must leave its result in out; the
    // helper files it needs along the way (out + ".ns", out + ".ng") stay in the scratch
    // directory.
    struct Variant {
        const char *name;
        bool same_as_original;  // false: the variant holds the capture twice
        std::function<void(const std::string &in, const std::string &out)> make;
    };
    const Variant variants[] = {
        {"pcapng", true,
         [](auto &in, auto &out) {
             Editcap({"-F", "pcapng", in, out});
         }},
        {"nanosecond pcap", true,
         [](auto &in, auto &out) {
             Editcap({"-F", "nsecpcap", in, out});
         }},
        {"other byte order", true,
         [](auto &in, auto &out) {
             WriteFile(out, fingerscan_oracle::OtherByteOrder(ReadFile(in)));
         }},
        {"nanoseconds, other byte order", true,
         [](auto &in, auto &out) {
             Editcap({"-F", "nsecpcap", in, out + ".ns"});
             WriteFile(out, fingerscan_oracle::OtherByteOrder(ReadFile(out + ".ns")));
         }},
        {"gzip pcap", true, [](auto &in, auto &out) { WriteFile(out, Gzip(in)); }},
        {"gzip pcapng", true,
         [](auto &in, auto &out) {
             Editcap({"-F", "pcapng", in, out + ".ng"});
             WriteFile(out, Gzip(out + ".ng"));
         }},
        {"two pcapng sections", false,
         [](auto &in, auto &out) {
             Editcap({"-F", "pcapng", in, out + ".ng"});
             // A pcapng file may hold several sections, each starting with its own header, so two
             // files put end to end form a valid one. Its packets are counted twice, which is why
             // this variant must not equal the original.
             WriteFile(out, ReadFile(out + ".ng") + ReadFile(out + ".ng"));
         }},
    };
    for (const char *name : {"zk-wikipedia.pcap", "cs-http_espn.pcap"}) {
        std::string original = Capture(name, dir);
        Outcome plain = Fingerscan({"--json", original});
        ASSERT_EQ(0, plain.status) << plain.err;
        int n = 0;
        for (const Variant &v : variants) {
            SCOPED_TRACE(std::string(name) + ", " + v.name);
            std::string variant = d + "/variant" + std::to_string(n);
            // n is raised here, after the variant's name has used it, so both names carry the same
            // number. The count starts again at 0 for the next capture and its files replace the
            // earlier ones.
            std::string converted = d + "/converted" + std::to_string(n++) + ".pcap";
            v.make(original, variant);
            Editcap({"-F", "pcap", variant, converted});
            Outcome run = Fingerscan({"--json", variant});
            Outcome reference = Fingerscan({"--json", converted});
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_EQ("", run.err);
            ASSERT_EQ(0, reference.status) << reference.err;
            // The runs were given different paths, so the line with the capture's name is taken
            // off before comparing.
            EXPECT_EQ(Record(reference.out), Record(run.out));
            // Compares two truth values, so the doubled capture is required to differ. If the
            // second section were ignored, its record would equal the original and fail here.
            EXPECT_EQ(v.same_as_original, Record(plain.out) == Record(run.out));
            // Record() left the name out, so it is checked here: the output must name the file
            // that was given, also when that file was compressed.
            EXPECT_EQ(0u, run.out.find("{\n  \"capture\": \"" + variant + "\""));
        }
    }
}

// What cannot be analysed is refused at once with the reason; a FIFO or a
// device would block or never end, so they are refused before they are opened.
TEST(Formats, RefusalsNameTheReason) {
    ScratchDir dir("tool-refusals");
    const std::string d = dir.path();
    pcapb::Capture cooked;
    // The type has to be set before Build() writes it into the file header. The packet's content
    // does not matter here, since the capture is refused for its link-layer type.
    cooked.link = 113;
    cooked.Add(pcapb::Bytes(44, 0));
    const pcapb::Bytes cooked_bytes = cooked.Build();
    WriteFile(d + "/cooked.pcap", std::string(cooked_bytes.begin(), cooked_bytes.end()));
    Editcap({"-F", "pcapng", d + "/cooked.pcap", d + "/cooked.pcapng"});
    int status;
    // Merging an Ethernet capture with a cooked one gives a single section with two interfaces.
    // Interfaces are numbered from 0 and sections from 1, so the message expected below names
    // interface 1 of section 1.
    RunCommand({"mergecap", "-F", "pcapng", "-w", d + "/mixed.pcapng",
                std::string(CAPTURE_DIR) + "/zk-dns_dynamic-update.pcap", d + "/cooked.pcap"},
               &status);
    ASSERT_EQ(0, status);
    WriteFile(d + "/cooked-swapped.pcap",
              fingerscan_oracle::OtherByteOrder(ReadFile(d + "/cooked.pcap")));
    WriteFile(d + "/broken.gz", std::string("\x1f\x8b\x08\x00") + std::string(40, 'z'));
    WriteFile(d + "/text", "GET / HTTP/1.1\r\nHost: example\r\n\r\n");
    // Plain text inside valid gzip data: the magic number reported has to be that of the unpacked
    // bytes, not that of the gzip file.
    WriteFile(d + "/text.gz", Gzip(d + "/text"));
    // Nobody ever opens the other end, so a plain open for reading would wait for ever.
    ASSERT_EQ(0, mkfifo((d + "/fifo").c_str(), 0600));
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", d.c_str());
    // bind() is what creates the socket's entry in the file system. The descriptor is held until
    // the cases have run and is closed at the end.
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address));

    struct Case {
        std::string path;
        const char *cause;
    };
    const Case cases[] = {
        {d + "/fifo", "is a FIFO (named pipe), not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
        {d + "/socket", "is a socket, not a regular file"},
        {d + "/cooked.pcapng",
         "pcapng capture: interface 0 of section 1 has link-layer type 113 (LINUX_SLL), not "
         "Ethernet (1)"},
        {d + "/mixed.pcapng", "interface 1 of section 1 has link-layer type 113 (LINUX_SLL)"},
        {d + "/cooked-swapped.pcap",
         "pcap capture: link-layer type 113 (LINUX_SLL) is not Ethernet (1)"},
        {d + "/broken.gz", "gzip data cannot be read"},
        {d + "/text.gz", "not a pcap capture (magic number 0x20544547)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // If the command did block, timeout would end it after 20 seconds with a status of its own
        // (124), so the test fails on the status check and does not hang.
        std::vector<std::string> argv = {"timeout", "20", FINGERSCAN_BIN, c.path};
        Outcome run;
        run.out = RunCommand(argv, &run.status, &run.err);
        EXPECT_EQ(FINGER_BAD_FILE, run.status) << run.err;
        EXPECT_EQ("", run.out);
        EXPECT_EQ(0u, run.err.find("fingerscan: " + c.path + ": ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.cause)) << run.err;
        // Inserted before the last element, which gives: timeout 20 fingerscan --json PATH.
        argv.insert(argv.end() - 1, "--json");
        run.out = RunCommand(argv, &run.status, &run.err);
        EXPECT_EQ(FINGER_BAD_FILE, run.status) << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_NE(std::string::npos, json::parse(run.out).value("error", "").find(c.cause))
            << run.out;
    }
    close(sock);
}

// A capture cut short: the record covers the whole records before the cut,
// standard error names the record cut and where the file ends, and the exit
// status stays the library's.
TEST(Formats, CaptureEndingInsideARecordIsReported) {
    ScratchDir dir("tool-cut");
    const std::string d = dir.path();
    const std::string full = Capture("cs-http_espn.pcap", dir);
    Editcap({"-F", "pcapng", full, d + "/full.pcapng"});
    const std::string bytes = ReadFile(full);
    // Both plain files are cut at the same length, so one expected text, "at byte 300000", serves
    // for both of them.
    WriteFile(d + "/cut.pcap", bytes.substr(0, 300000));
    WriteFile(d + "/cut.pcapng", ReadFile(d + "/full.pcapng").substr(0, 300000));
    const std::string packed = Gzip(full);
    // Half of the compressed bytes. How much of the capture that yields depends on the
    // compression, so the expected message gives no byte position for this file.
    WriteFile(d + "/cut.pcap.gz", packed.substr(0, packed.size() / 2));

    struct Case {
        std::string path;
        const char *also;  // a further line expected, or null
    };
    const Case cases[] = {
        {d + "/cut.pcap", nullptr},
        {d + "/cut.pcapng", nullptr},
        {d + "/cut.pcap.gz", "the compressed data ends early (unexpected end of file)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // tshark reads the whole records, and editcap writes them out.
        const size_t whole = TsharkFrames(c.path);
        // Makes sure that the cut falls well inside the packets; with few or no whole records the
        // comparison below would show little.
        ASSERT_GT(whole, 10u);
        // editcap writes the whole records and leaves out the broken one, so the result is the
        // same capture ending cleanly. It serves as the reference.
        Editcap({"-F", "pcap", c.path, c.path + ".whole"});
        Outcome run = Fingerscan({"--json", c.path});
        Outcome reference = Fingerscan({"--json", c.path + ".whole"});
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(Record(reference.out), Record(run.out));
        EXPECT_EQ("", reference.err);  // a capture that ends between records is whole
        const std::string at = c.path.ends_with(".gz") ? "" : " at byte 300000";
        // Records are numbered from 1, so with 500 whole records the message has to name record
        // 501.
        const std::string message = "fingerscan: " + c.path + ": the capture ends inside record " +
                                    std::to_string(whole + 1) + at;
        EXPECT_NE(std::string::npos, run.err.find(message)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("; that record was not counted\n")) << run.err;
        if (c.also != nullptr) {
            EXPECT_NE(std::string::npos, run.err.find(c.also)) << run.err;
        }
    }
}

// Output that cannot be written is an error (exit status 1) with a message,
// whether standard output is full or a closed pipe, or the HTML file cannot
// be made; the other outputs of the run are still written.
TEST(Output, WriteFailuresExitWithStatusOne) {
    ScratchDir dir("tool-output");
    const std::string capture = Capture("zk-dns_dynamic-update.pcap", dir);
    // bash -c takes the first argument after the script as $0, here the binary, and the rest as
    // $@. exec puts the command in the shell's place, so the status is the command's own. Writing
    // to /dev/full always fails with "No space left on device".
    const std::string to_full = "exec \"$0\" \"$@\" >/dev/full";
    // The reading end is closed before the command starts, so its first write meets a broken pipe.
    // Python's subprocess gives the child the default handling of SIGPIPE, which would kill it;
    // the status 1 and the message expected below therefore require the command to outlive that
    // signal.
    const std::string closed_pipe =
        "import os, subprocess, sys\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "sys.exit(subprocess.run(sys.argv[1:], stdout=w).returncode)\n";
    struct Case {
        std::vector<std::string> argv;
        const char *message;
    };
    const Case cases[] = {
        {{"bash", "-c", to_full, FINGERSCAN_BIN, "--help"},
         "fingerscan: writing standard output: No space left on device"},
        {{"bash", "-c", to_full, FINGERSCAN_BIN, capture},
         "fingerscan: writing the report: No space left on device"},
        {{"python3", "-c", closed_pipe, FINGERSCAN_BIN, "--json", capture},
         "fingerscan: writing the report: Broken pipe"},
        {{FINGERSCAN_BIN, "--html", dir.path() + "/missing/report.html", capture},
         "/missing/report.html: cannot be written: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv.back());
        Outcome run;
        run.out = RunCommand(c.argv, &run.status, &run.err);
        EXPECT_EQ(1, run.status) << run.err;
        // A bad capture also ends with status 1, so it is the message that shows which failure
        // this was.
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    }
    // Runs the last case once more to look at standard output: the missing directory stops the
    // HTML file but not the text report.
    Outcome html = Fingerscan({"--html", dir.path() + "/missing/report.html", capture});
    EXPECT_EQ(0u, html.out.find("capture " + capture + "\n")) << "the text report is written";
}

}  // namespace
