// Builds small ZIP archives for the extraction tests and the fuzz seeds,
// with minizip's writer: stored or deflated entries under any name.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

namespace ziptest {

struct Entry {
    std::string name;
    std::string content;
    bool deflate = true;
};

// Writes the entries to path in order; false when minizip refuses.
inline bool WriteZip(const std::string &path, const std::vector<Entry> &entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) {
        return false;
    }
    bool ok = true;
    for (const Entry &e : entries) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         e.deflate ? Z_DEFLATED : 0,
                                         e.deflate ? Z_DEFAULT_COMPRESSION : 0, 0) == ZIP_OK;
        ok = ok && (e.content.empty() ||
                    zipWriteInFileInZip(zf, e.content.data(),
                                        static_cast<unsigned>(e.content.size())) == ZIP_OK);
        ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// Text of n bytes that compresses (repeating words) but is not constant.
inline std::string Compressible(size_t n, unsigned seed) {
    static const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "sig\n", "0x7f "};
    std::string s;
    unsigned x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 6];
    }
    s.resize(n);
    return s;
}

}  // namespace ziptest
