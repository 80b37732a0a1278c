// Replays a fuzz target's corpus without libFuzzer: every file named on the
// command line, or found in a directory named there, is fed once to the
// target's entry point. Built with any compiler, so the normal and sanitizer
// builds run each corpus as an ordinary test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

bool Collect(const fs::path &arg, std::vector<fs::path> *files) {
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
        for (const auto &entry : fs::directory_iterator(arg, ec)) {
            if (entry.is_regular_file()) {
                files->push_back(entry.path());
            }
        }
        return !ec;
    }
    if (fs::is_regular_file(arg, ec)) {
        files->push_back(arg);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], &files)) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    // A corpus that went missing must not pass as a clean replay.
    if (files.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        std::fprintf(stderr, "replay: %s\n", file.c_str());
        // A copy of exactly the input's size, so a read past its end shows
        // under the sanitizers as it would under libFuzzer.
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        (void)LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
