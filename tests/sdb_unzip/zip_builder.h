// Builds small ZIP archives for the extraction tests and the fuzz seeds,
// with minizip's writer: stored or deflated entries under any name.
#pragma once

#include <zip.h>

#include <cstdint>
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

// The header fields an archive's entries can lie about, patched in both the
// local header and the central directory so the reader sees one story.
enum class Field { kMethod, kCrc, kCompressedSize, kSize };

// Sets the field of the index-th entry in the archive bytes; false when the
// archive does not have that many entries.
inline bool PatchEntry(std::string *zip, size_t index, Field field, uint32_t value) {
    struct Header {
        const char *signature;
        size_t method, crc;
    };
    // Offsets in the local header and the central-directory header; the
    // compressed and uncompressed sizes follow the CRC in both.
    const Header headers[] = {{"PK\x03\x04", 8, 14}, {"PK\x01\x02", 10, 16}};
    for (const Header &h : headers) {
        size_t at = std::string::npos;
        for (size_t i = 0, from = 0; i <= index; ++i, from = at + 4) {
            at = zip->find(h.signature, from, 4);
            if (at == std::string::npos) {
                return false;
            }
        }
        size_t offset = h.crc, width = 4;
        switch (field) {
            case Field::kMethod:
                offset = h.method;
                width = 2;
                break;
            case Field::kCrc:
                break;
            case Field::kCompressedSize:
                offset = h.crc + 4;
                break;
            case Field::kSize:
                offset = h.crc + 8;
                break;
        }
        for (size_t b = 0; b < width; ++b) {
            (*zip)[at + offset + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        }
    }
    return true;
}

// Reads the field of the index-th entry from its central-directory header.
inline uint32_t EntryField(const std::string &zip, size_t index, Field field) {
    size_t at = std::string::npos;
    for (size_t i = 0, from = 0; i <= index; ++i, from = at + 4) {
        at = zip.find("PK\x01\x02", from, 4);
        if (at == std::string::npos) {
            return 0;
        }
    }
    const size_t offset = field == Field::kMethod           ? 10
                          : field == Field::kCrc            ? 16
                          : field == Field::kCompressedSize ? 20
                                                            : 24;
    const size_t width = field == Field::kMethod ? 2 : 4;
    uint32_t value = 0;
    for (size_t b = 0; b < width; ++b) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(zip[at + offset + b])) << (8 * b);
    }
    return value;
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
