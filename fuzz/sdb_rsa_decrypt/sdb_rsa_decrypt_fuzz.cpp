/* Public-key recovery on arbitrary key records and blocks: the input is a
 * two-byte capacity, a two-byte key length, the key record bytes and the
 * block. Nothing may be written past the capacity, and a success must come
 * with a length inside it. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdb_crypt_env.h"
#include "tev_rsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SdbInstallCryptEnv();
    if (size < 4) {
        return 0;
    }
    const uint32_t cap = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 300;
    uint32_t keyLen = (static_cast<uint32_t>(data[2]) << 8 | data[3]) % 600;
    data += 4;
    size -= 4;
    if (keyLen > size) {
        keyLen = static_cast<uint32_t>(size);
    }
    const std::vector<uint8_t> key(data, data + keyLen);
    const std::vector<uint8_t> block(data + keyLen, data + size);
    if (block.size() > 400) {
        return 0;
    }
    std::vector<uint8_t> out(cap);
    uint32_t outLen = 0xFFFFFFFFu;
    const int32_t rc = RUVApi_PublicDecryptCap(
        0, cap == 0 ? nullptr : out.data(), cap, &outLen, block.empty() ? nullptr : block.data(),
        static_cast<uint32_t>(block.size()), key.empty() ? nullptr : key.data(), keyLen);
    if (rc == 0 && outLen > cap) {
        std::abort();
    }
    if (rc < 0 || rc > 7) {
        std::abort();
    }
    return 0;
}
