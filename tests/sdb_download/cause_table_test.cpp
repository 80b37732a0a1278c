// The sdbupdate command's cause table against the library's own list of
// result codes, read from the sources: every code the library defines or
// returns has a cause of its own, and the codes that used to be explained
// wrongly say what they mean.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cause.h"

namespace fs = std::filesystem;

namespace {

// Result codes in the library's sources: named definitions (kErr..., TEV_ERR_...,
// family bases and ranges left out) and bare literals returned or passed as
// a code.
std::set<uint32_t> LibraryCodes() {
    const std::regex named(R"(\b(kErr\w*|TEV_ERR_\w*)\s*=\s*(0x[0-9A-Fa-f]+))");
    const std::regex bare(R"((?:return|,)\s*(0x[0-9A-Fa-f]{5,6})\s*[;)])");
    const std::regex listed(R"(^\s*(0x[0-9A-Fa-f]{5,6}),\s*$)");
    std::set<uint32_t> codes;
    for (const char *dir : {"tevinterface/src", "unzip/src"}) {
        for (const auto &e : fs::recursive_directory_iterator(fs::path(SOURCE_ROOT) / dir)) {
            const std::string ext = e.path().extension();
            if (ext != ".cpp" && ext != ".h") {
                continue;
            }
            std::ifstream in(e.path());
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (std::regex_search(line, m, named)) {
                    const std::string name = m[1];
                    const bool range = name.ends_with("_BASE") || name.ends_with("_LAST") ||
                                       name == "TEV_ERR_UNZIP";  // ORed with the reader's code
                    if (!range) {
                        codes.insert(std::stoul(m[2], nullptr, 16));
                    }
                } else if (std::regex_search(line, m, bare) || std::regex_search(line, m, listed)) {
                    codes.insert(std::stoul(m[1], nullptr, 16));
                }
            }
        }
    }
    return codes;
}

TEST(CauseTable, EveryLibraryCodeHasACause) {
    const std::set<uint32_t> codes = LibraryCodes();
    // The scan must see the library's list, not an empty tree.
    ASSERT_GT(codes.size(), 100u);
    for (uint32_t code : {0x10001u, 0x40022u, 0x134000u, 0x25025Au, 0x30FF99u}) {
        EXPECT_TRUE(codes.count(code)) << std::hex << code << " not found by the scan";
    }
    for (uint32_t code : codes) {
        EXPECT_TRUE(sdbcli::KnownCause(code).has_value()) << "no cause for 0x" << std::hex << code;
    }
}

// Codes whose family bits carry a number: a status, the reader's code, the
// low bits of a connect code.
TEST(CauseTable, ComposedCodes) {
    struct Row {
        uint32_t code;
        const char *fragment;
    } rows[] = {
        {0x25025A, "reply header is longer than 2048 bytes"},
        {0x7025A, "reply header is longer than the buffer"},
        {0x134000, "FTP reply line is longer than 4095 bytes"},
        {0x111002, "SIZE reply holds no size"},
        {0x30FF39, "unsupported method"},
        {0x30FF97, "CRC mismatch"},
        {0x250194, "download server answered HTTP status 404"},
        {0x70194, "update server answered HTTP status 404"},
        {0x601A4, "no update available (420)"},
        {0x150212, "FTP server answered 530"},
        {0x231000, "cannot connect to the download server"},
        {0x231800, "the proxy refused the tunnel to the download server"},
        {0x131000, "cannot connect to the FTP download server"},
        {0x141000, "FTP server's data port"},
        {0x230007, "the connection to the download server failed"},
        {0x8000006F, "system error: Connection refused"},
    };
    for (const Row &r : rows) {
        const std::string text = sdbcli::CauseText(r.code);
        EXPECT_NE(text.find(r.fragment), std::string::npos) << std::hex << r.code << ": " << text;
    }
    EXPECT_EQ(sdbcli::CauseText(0x601A6), "the server answered result 422");
    EXPECT_EQ(sdbcli::CauseText(0x25025A).find("HTTP"), std::string::npos);
    // Codes the library never returns are not dressed up as known.
    for (uint32_t code : {0x0u, 0x99999u, 0x1FFFFFu, 0x400000u}) {
        EXPECT_FALSE(sdbcli::KnownCause(code).has_value()) << std::hex << code;
        EXPECT_EQ(sdbcli::CauseText(code), "an unknown result code");
    }
}

}  // namespace
