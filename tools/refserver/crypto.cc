/*
 * Does the RSA, AES, checksum and digest work of the server. A key is loaded and checked once by
 * RsaKey::Load, and its two private-key operations then work on that key. AES in both directions
 * runs through one helper, on which the framing pair builds: AesCrcFrame encrypts and then appends
 * a CRC of the ciphertext, and AesCrcOpen checks that CRC before it decrypts. Apart from the
 * loaded key no state is kept between calls.
 */
#include "crypto.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include <openssl/md5.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <zlib.h>

namespace refserver {
namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The IV is fixed and not sent, so the output of AesRun is ciphertext alone and both directions
// start from this same block.
const uint8_t kZeroIv[16] = {};

// Decryption returns nullopt when the input is not a multiple of 16 bytes or its padding is wrong,
// which OpenSSL reports only in the final call.
std::optional<Bytes> AesRun(const uint8_t key[16], std::string_view in, bool encrypt) {
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, kZeroIv,
                                  encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // Padding adds 1 to 16 bytes, so 16 bytes of plaintext become 32 and empty plaintext becomes
    // 16. The extra 32 bytes cover that and the block of slack OpenSSL asks for; the resize below
    // cuts to what was written.
    Bytes out(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n1,
                         reinterpret_cast<const unsigned char *>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n1, &n2) !=
            1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

}  // namespace

// Writes *error only on failure.
std::optional<RsaKey> RsaKey::Load(const std::string &pem_path, std::string *error) {
    FILE *file = std::fopen(pem_path.c_str(), "r");
    if (file == nullptr) {
        *error = "cannot open key file " + pem_path;
        return std::nullopt;
    }
    PkeyPtr key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    // PEM_read_PrivateKey accepts other key types too, so the type is checked before the size is
    // trusted to mean a modulus.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        *error = "no RSA private key in " + pem_path;
        return std::nullopt;
    }
    // The client's key record holds a modulus of at most 256 bytes.
    int bytes = EVP_PKEY_get_size(key.get());
    if (bytes < 64 || bytes > 256) {
        *error = "RSA key in " + pem_path + " must have 512 to 2048 bits";
        return std::nullopt;
    }
    // The unique_ptr moves into a shared_ptr and takes its deleter along, so copies of an RsaKey
    // share one EVP_PKEY, freed with the last copy.
    return RsaKey(std::move(key));
}

int RsaKey::ModulusBytes() const {
    return EVP_PKEY_get_size(key_.get());
}

std::optional<Bytes> RsaKey::PrivateDecrypt(std::string_view block) const {
    CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return std::nullopt;
    }
    size_t len = 0;
    auto in = reinterpret_cast<const unsigned char *>(block.data());
    // With a null output OpenSSL reports only an upper bound for the length, up to 256 for a
    // 2048-bit key. The second call sets len to the real message length, hence the resize after
    // it.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, block.size()) != 1) {
        return std::nullopt;
    }
    Bytes out(len, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len, in,
                         block.size()) != 1) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// The padding takes at least 11 bytes, so text may have at most ModulusBytes() - 11 bytes, 245 for
// a 2048-bit key; longer text gives nullopt. The result is as long as the modulus.
std::optional<Bytes> RsaKey::PrivateEncrypt(std::string_view text) const {
    // A signature without a digest is the raw PKCS#1 v1.5 type-1 operation.
    CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return std::nullopt;
    }
    size_t len = 0;
    auto in = reinterpret_cast<const unsigned char *>(text.data());
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, in, text.size()) != 1) {
        return std::nullopt;
    }
    Bytes out(len, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len, in,
                      text.size()) != 1) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::optional<Bytes> AesEncrypt(const uint8_t key[16], std::string_view plain) {
    return AesRun(key, plain, true);
}

std::optional<Bytes> AesDecrypt(const uint8_t key[16], std::string_view cipher) {
    return AesRun(key, cipher, false);
}

uint32_t Crc32(std::string_view data) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                       reinterpret_cast<const Bytef *>(data.data()),
                                       static_cast<uInt>(data.size())));
}

// If encryption fails, the frame holds only the four CRC bytes of an empty ciphertext, which
// AesCrcOpen refuses as kShort.
Bytes AesCrcFrame(const uint8_t key[16], std::string_view plain) {
    Bytes frame = AesEncrypt(key, plain).value_or(Bytes());
    uint32_t crc = Crc32(frame);
    // A CRC of 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    }
    return frame;
}

// Sets *plain only when it returns kNone.
FrameError AesCrcOpen(const uint8_t key[16], std::string_view frame, Bytes *plain) {
    // Four bytes would be a CRC with no ciphertext before it. The check also keeps the subtraction
    // below from wrapping.
    if (frame.size() <= 4) {
        return FrameError::kShort;
    }
    std::string_view cipher = frame.substr(0, frame.size() - 4);
    // The CRC covers the ciphertext, so it needs no key. Once it matches, kDecrypt points to a
    // wrong key, length or padding, not to bytes changed on the way.
    uint32_t crc = Crc32(cipher);
    for (int i = 0; i < 4; ++i) {
        if (static_cast<uint8_t>(frame[cipher.size() + i]) != ((crc >> (8 * i)) & 0xFF)) {
            return FrameError::kCrc;
        }
    }
    auto text = AesDecrypt(key, cipher);
    if (!text) {
        return FrameError::kDecrypt;
    }
    *plain = std::move(*text);
    return FrameError::kNone;
}

// Sets *size only on success; an empty file succeeds with size 0.
std::optional<std::string> Md5File(const std::string &path, uint64_t *size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<char> buf(1 << 16);
    uint64_t total = 0;
    // The last read usually comes up short and sets the fail bit, yet still delivers bytes, so
    // gcount is used before the stream is tested again. A file of 70000 bytes is hashed as 65536
    // and then 4464.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        std::streamsize got = in.gcount();
        if (got > 0) {
            EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(got));
            total += static_cast<uint64_t>(got);
        }
    }
    // End of file also ends the loop, but only a real read error sets bad(), and that discards the
    // digest.
    bool failed = in.bad();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    if (failed) {
        return std::nullopt;
    }
    *size = total;
    return HexUpper(std::string_view(reinterpret_cast<char *>(digest), len));
}

std::string HexUpper(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps bytes from 0x80 up from giving a negative index.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

// Accepts exactly 32 digits of either case. On a bad digit it returns false with the bytes before
// it already written, so out counts only when the result is true.
bool HexDecode16(std::string_view hex, uint8_t out[16]) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() != 32) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

// An empty result for a nonzero count means that the random generator failed.
Bytes RandomBytes(size_t count) {
    Bytes out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count)) != 1) {
        out.clear();
    }
    return out;
}

}  // namespace refserver
