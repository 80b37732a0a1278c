/* Both Base64 decoders on arbitrary text: no read or write outside the
 * buffers, the strict limit of capacity - 1 bytes, and the in-place decoder
 * never growing its input. Valid text made by the encoder decodes back. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdb_crypt_env.h"
#include "tev_aes.h"
#include "tev_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SdbInstallCryptEnv();
    if (size < 1 || size > 1 << 16) {
        return 0;
    }
    const uint32_t cap = data[0];
    data += 1;
    size -= 1;

    /* Strict decoder: zero-terminated text, output exactly cap bytes. */
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<uint8_t> *out = new std::vector<uint8_t>(cap);
    const int32_t n = Tev_Base64Decode(text.data(), cap == 0 ? nullptr : out->data(), cap);
    if (cap > 0 && n > 0 && static_cast<uint32_t>(n) > cap - 1) {
        std::abort();
    }
    delete out;

    /* Lenient decoder, in place over an exact-size copy. */
    std::vector<uint8_t> buf(data, data + size);
    const uint32_t m = RUV_MF_AUDIT_DecodeBase64(buf.data(), static_cast<uint32_t>(buf.size()));
    if (m > size) {
        std::abort();
    }

    /* Round trip of the input bytes through both encoders. */
    const size_t encLen = 4 * ((size + 2) / 3) + 1;
    std::vector<char> enc(encLen);
    if (size > 0) {
        const int32_t chars = Tev_Base64Encode(data, static_cast<int32_t>(size), enc.data());
        if (static_cast<size_t>(chars) + 1 != encLen) {
            std::abort();
        }
        std::vector<uint8_t> back(size + 1);
        if (Tev_Base64Decode(enc.data(), back.data(), static_cast<uint32_t>(back.size())) !=
                static_cast<int32_t>(size) ||
            std::memcmp(back.data(), data, size) != 0) {
            std::abort();
        }
        std::vector<char> enc2(encLen);
        RUV_MF_AUDIT_EncodeBase64(data, static_cast<uint32_t>(size), enc2.data());
        if (std::memcmp(enc.data(), enc2.data(), encLen) != 0) {
            std::abort();
        }
    }
    return 0;
}
