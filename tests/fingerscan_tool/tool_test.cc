// The fingerscan command as a user and a script meet it: JSON that carries
// the library's record exactly, a report without padding entries, and errors
// that name the file and the cause with the library's result as exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture_oracle.h"
#include "fingerscan.h"

namespace {

using fingerscan_oracle::RunCommand;
using fingerscan_oracle::ScratchDir;
using nlohmann::json;

struct Outcome {
    int status;
    std::string out, err;
};

Outcome Fingerscan(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {FINGERSCAN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r;
    r.out = RunCommand(argv, &r.status, &r.err);
    return r;
}

std::string Capture(const char *name, const ScratchDir &dir) {
    return fingerscan_oracle::CopyInto(std::string(CAPTURE_DIR) + "/" + name, dir.path());
}

std::string Hex(const uint8_t *bytes, size_t n) {
    std::string out;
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
    size_t listed = 0;
    for (size_t i = 0; i < FINGER_TOP; ++i) {
        if (count[i] == 0) {
            continue;
        }
        ASSERT_LT(listed, top.size());
        const json &entry = top[listed++];
        const uint8_t *c = content + i * stride;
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
        for (size_t k = 0; k < utf8.size();) {
            unsigned char b = static_cast<unsigned char>(utf8[k]);
            if (b < 0x80) {
                decoded += b;
                k += 1;
            } else {
                decoded += static_cast<char32_t>((b & 0x1f) << 6 | (utf8[k + 1] & 0x3f));
                k += 2;
            }
        }
        EXPECT_TRUE(text == decoded) << utf8;
        EXPECT_EQ(count[i], entry["count"].get<uint32_t>());
        EXPECT_EQ(ratio[i], entry["ratio"].get<float>());
    }
    EXPECT_EQ(listed, top.size());
}

class JsonTest : public testing::TestWithParam<const char *> {};

// Every field of the record reaches the JSON, floats exactly.
TEST_P(JsonTest, CarriesTheLibraryRecord) {
    ScratchDir dir("tool-json");
    std::string path = Capture(GetParam(), dir);
    FingerResult r;
    ASSERT_EQ(FINGER_OK, startFingerAnalysis(path.c_str(), &r));
    Outcome run = Fingerscan({"--json", path});
    ASSERT_EQ(0, run.status) << run.err;
    json j = json::parse(run.out);  // throws, and fails the test, on invalid JSON

    EXPECT_EQ(path, j["capture"].get<std::string>());
    EXPECT_EQ(r.ip_packets, j["ipv4"]["packets"].get<uint32_t>());
    EXPECT_EQ(r.ip_ratio, j["ipv4"]["ratio"].get<float>());
    const json &sources = j["ipv4"]["top_sources"];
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
    for (size_t i = 0; i < tcp_ports.size(); ++i) {
        EXPECT_EQ(r.tcp_port[i], tcp_ports[i]["port"].get<uint32_t>());
        EXPECT_EQ(r.tcp_port_count[i], tcp_ports[i]["count"].get<uint32_t>());
    }
    for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
        SCOPED_TRACE(testing::Message() << "UDP window " << k);
        const json &w = j["udp"]["windows"][k];
        EXPECT_EQ(r.udp_block[k].offset, w["offset"].get<uint32_t>());
        EXPECT_EQ(r.udp_block[k].total, w["total"].get<uint32_t>());
        ExpectContents(w["top"], &r.udp_block[k].content[0][0], FINGER_UDP_WINDOW, k % 2 ? 8 : 4,
                       r.udp_block[k].count, r.udp_block[k].ratio);
    }
    for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
        SCOPED_TRACE(testing::Message() << "HTTP block " << k);
        const json &b = j["http"]["blocks"][k];
        EXPECT_EQ(r.http_block[k].total, b["total"].get<uint32_t>());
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
                             return std::to_string(info.index);
                         });

TEST(Report, ShowsCountsAndLeavesOutEmptyEntries) {
    ScratchDir dir("tool-report");
    // Four packets from two addresses: three of five address entries are padding.
    std::string path = Capture("zk-dns_dynamic-update.pcap", dir);
    Outcome run = Fingerscan({path});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("IPv4 packets 4\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("DNS messages 2 (50.00% of UDP)")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("0.0.0.0")) << run.out;
    // Binary windows are shown in hex beside escaped text.
    EXPECT_NE(std::string::npos, run.out.find("\\x")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\"StratoLab\"")) << run.out;
    EXPECT_EQ("", run.err);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Header(uint32_t magic, uint32_t link) {
    std::string h(24, '\0');
    memcpy(&h[0], &magic, 4);
    memcpy(&h[20], &link, 4);
    return h;
}

// Each failure names the file, the cause and the library's result; standard
// output stays empty, so a script reading JSON never gets half a document.
TEST(Errors, NameTheFileAndTheCause) {
    ScratchDir dir("tool-errors");
    const std::string d = dir.path();
    struct Case {
        const char *name;
        std::string content;  // empty: no file is written
        const char *cause;
    };
    const Case cases[] = {
        {"missing.pcap", "", "No such file or directory (result 1)"},
        {"short.pcap", std::string(10, 'x'), "too short for a pcap file header (10 of 24 bytes)"},
        {"swapped.pcap", Header(0xD4C3B2A1, 0x01000000), "pcap capture in the other byte order"},
        {"nanoswapped.pcap", Header(0x4D3CB2A1, 0x01000000), "in the other byte order"},
        {"ng.pcapng", Header(0x0A0D0D0A, 0), "pcapng capture, not classic pcap"},
        {"text.pcap", "GET / HTTP/1.1\r\nHost: example\r\n\r\n",
         "not a pcap capture (magic number 0x20544547)"},
        {"linux-cooked.pcap", Header(0xA1B2C3D4, 113), "link-layer type 113 is not Ethernet (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = d + "/" + c.name;
        if (!c.content.empty()) {
            WriteFile(path, c.content);
        }
        Outcome run = Fingerscan({"--json", path});
        EXPECT_EQ(FINGER_BAD_FILE, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(0u, run.err.find("fingerscan: " + path + ": ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.cause)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("(result 1)\n")) << run.err;
    }

    Outcome run = Fingerscan({d});
    EXPECT_EQ(FINGER_BAD_FILE, run.status);
    EXPECT_NE(std::string::npos, run.err.find(d + ": is a directory (result 1)")) << run.err;
}

// The analysis opens the capture for update: a file its user may only read
// fails, and the message says why. Root ignores file modes, so as root the
// command runs as the unprivileged user "nobody".
TEST(Errors, ReadOnlyCaptureIsExplained) {
    ScratchDir dir("tool-readonly");
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    std::string path = Capture("zk-dns_dynamic-update.pcap", dir);
    ASSERT_EQ(0, chmod(path.c_str(), 0444));
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.push_back(FINGERSCAN_BIN);
    argv.push_back(path);
    Outcome run;
    run.out = RunCommand(argv, &run.status, &run.err);
    EXPECT_EQ(FINGER_BAD_FILE, run.status) << run.err;
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos,
              run.err.find(path + ": cannot be opened for reading and writing: Permission denied"))
        << run.err;
}

TEST(Usage, HelpAndWrongArguments) {
    Outcome help = Fingerscan({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("usage: fingerscan [--json] CAPTURE\n"));

    const std::vector<std::vector<std::string>> wrong = {
        {}, {"--frobnicate", "x.pcap"}, {"a.pcap", "b.pcap"}};
    for (const auto &args : wrong) {
        Outcome run = Fingerscan(args);
        EXPECT_EQ(64, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find("usage: fingerscan")) << run.err;
    }
}

// "--" ends the options, so a capture may be named like one.
TEST(Usage, DoubleDashEndsOptions) {
    ScratchDir dir("tool-dash");
    std::string path = Capture("zk-dns_dynamic-update.pcap", dir);
    std::string dashed = dir.path() + "/--json";
    ASSERT_EQ(0, rename(path.c_str(), dashed.c_str()));
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    Outcome run = Fingerscan({"--", "--json"});
    ASSERT_EQ(0, chdir(here));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.out.find("capture --json\n")) << run.out;
}

}  // namespace
