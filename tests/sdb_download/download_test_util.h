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

// The "update" member of a reference-server scenario: one channel naming
// the download server and one package, whose size and digest the server
// takes from `file` unless `package_extra` (JSON members such as
// `, "sign": "..."`) overrides them.
struct Channel {
    std::string protocol = "HTTP";
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string user, password;
    std::string path = "sdb/IPS_1.2.zip";
    std::string version = "1.2";
    std::string file;
    std::string package_extra;
};
inline std::string UpdateMember(const Channel &c) {
    return R"("update": {"sdbActIndex": "77", "channels": [{"url": ")" + c.host +
           R"(", "protocol": ")" + c.protocol + R"(", "port": ")" + std::to_string(c.port) +
           R"(", "userName": ")" + c.user + R"(", "password": ")" + c.password +
           R"(", "packages": [{"path": ")" + c.path + R"(", "version": ")" + c.version +
           R"(", "file": ")" + c.file + R"(")" + c.package_extra + "}]}]}";
}

#ifdef BLOCKFILE_TOOL
// A SEC_HOME directory whose block file carries the key line of the fixture
// key pairs, as the adapter's key callback reads it; false on failure.
inline bool MakeSecHome(const std::string &home, const std::string &key0, const std::string &key1,
                        const std::string &key2) {
    const std::string dll = home + "/components/mirel/ddosLibFile/dll";
    std::filesystem::create_directories(dll);
    const std::string tool = BLOCKFILE_TOOL;
    const std::string cmd = tool + " keystore " + home + "/ks >/dev/null && " + tool +
                            " write --keystore " + home + "/ks --key0 " + key0 + " --key1 " + key1 +
                            " --key2 " + key2 + " --text0 a --text1 b --text2 c --out " + dll +
                            "/block >/dev/null";
    return std::system(cmd.c_str()) == 0;
}
#endif

}  // namespace dltest
