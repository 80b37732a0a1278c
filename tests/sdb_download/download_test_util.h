// Small helpers shared by the download tests: package bytes, whole-file
// reads and writes, and a temporary directory removed with its content.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dltest {

// n pseudo-random bytes, the same for the same seed.
inline std::string Package(size_t n, uint32_t seed = 12345) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (char &c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

inline std::string ReadFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::filesystem::path &p, const std::string &content) {
    std::ofstream(p, std::ios::binary) << content;
}

// mkdtemp below /tmp; an empty path when it fails.
inline std::filesystem::path MakeTempDir(const std::string &prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? std::filesystem::path(tmpl) : std::filesystem::path();
}

}  // namespace dltest
