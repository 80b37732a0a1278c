// Server-side cryptography of the reference update server, on OpenSSL and
// zlib only. Nothing here is shared with the library's own crypto, so every
// exchange that passes is an independent check of both sides.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace refserver {

using Bytes = std::string;  // binary data; std::string keeps it simple to splice into bodies

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// One RSA key pair, read from a PEM private key ("openssl genrsa").
class RsaKey {
  public:
    static std::optional<RsaKey> Load(const std::string &pem_path, std::string *error);

    int ModulusBytes() const;
    // PKCS#1 v1.5 block type 2 removed: the client's public-key encryption undone.
    std::optional<Bytes> PrivateDecrypt(std::string_view block) const;
    // PKCS#1 v1.5 block type 1 applied with the private key: what the client
    // recovers with its public-key operation on the security channel.
    std::optional<Bytes> PrivateEncrypt(std::string_view text) const;

  private:
    explicit RsaKey(PkeyPtr key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

// AES-128-CBC with an all-zero IV and PKCS#7 padding.
std::optional<Bytes> AesEncrypt(const uint8_t key[16], std::string_view plain);
std::optional<Bytes> AesDecrypt(const uint8_t key[16], std::string_view cipher);

// The business-channel frame: ciphertext followed by its CRC-32, least
// significant byte first.
Bytes AesCrcFrame(const uint8_t key[16], std::string_view plain);
enum class FrameError { kNone, kShort, kCrc, kDecrypt };
FrameError AesCrcOpen(const uint8_t key[16], std::string_view frame, Bytes *plain);

uint32_t Crc32(std::string_view data);
// Upper-case hexadecimal MD5 of a file; nullopt when it cannot be read.
std::optional<std::string> Md5File(const std::string &path, uint64_t *size);

std::string HexUpper(std::string_view bytes);
bool HexDecode16(std::string_view hex, uint8_t out[16]);
Bytes RandomBytes(size_t count);

}  // namespace refserver
