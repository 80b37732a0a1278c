/* MD5 and CRC-32 on a 64 MiB buffer, AES-128-CBC on 6 KiB messages and one
 * RSA-2048 public operation, each beside OpenSSL's or zlib's. */
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdb_crypt_env.h"
#include "sdbupdate.h"
#include "tev_aes.h"
#include "tev_crc32.h"
#include "tev_cryptenv.h"
#include "tev_digcalc.h"
#include "tev_rsa.h"

namespace {

// Times the library's digest, checksum, cipher and public-key calls in pairs with a reference
// implementation on the same input. The pairs draw their bytes from one shared pseudo-random
// buffer, and the RSA pair shares one generated key. Setup stands before the timed loop, so buffer
// filling, key generation and environment installation are not measured. DoNotOptimize keeps the
// compiler from dropping results that nothing reads.
constexpr size_t kBig = 64u << 20;
// 6144 bytes, an exact multiple of the 16-byte AES block.
constexpr size_t kMessage = 6 << 10;

// Filled once on first use and then shared, since the framework may call a benchmark function
// several times while it settles the iteration count. The fixed seed gives the same bytes in every
// run, which keeps results comparable.
const std::vector<uint8_t> &Buffer() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(kBig);
        std::mt19937_64 rng(1);
        for (auto &x : b) {
            x = static_cast<uint8_t>(rng());
        }
        return b;
    }();
    return buf;
}

void Md5Ours(benchmark::State &state) {
    SdbInstallCryptEnv();
    const auto &buf = Buffer();
    uint8_t out[16];
    for (auto _ : state) {
        RUV_DigestCalcHA1(buf.data(), static_cast<OST_UINT32>(buf.size()), out);
        benchmark::DoNotOptimize(out);
    }
    // Total bytes over the run, from which the framework reports throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void Md5OpenSsl(benchmark::State &state) {
    const auto &buf = Buffer();
    uint8_t out[16];
    for (auto _ : state) {
        MD5(buf.data(), buf.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// Unlike the other library benchmarks, this one installs no crypt environment first.
void Crc32Ours(benchmark::State &state) {
    const auto &buf = Buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            RUV_CalCrc32Value(buf.data(), static_cast<OST_UINT32>(buf.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void Crc32Zlib(benchmark::State &state) {
    const auto &buf = Buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// The first 16 bytes of the buffer serve as key and the message starts right after them;
// AesOpenSsl uses the same split.
void AesOurs(benchmark::State &state) {
    SdbInstallCryptEnv();
    const auto &buf = Buffer();
    std::vector<uint8_t> out(kMessage + 16);
    OST_UINT32 len = 0;
    for (auto _ : state) {
        RUVApi_AesEncrypt(0, OST_ENCODE_DEFAULT, buf.data(), 16, buf.data() + 16, kMessage,
                          out.data(), &len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
}

void AesOpenSsl(benchmark::State &state) {
    const auto &buf = Buffer();
    // CBC padding adds a whole block when the message already ends on a block boundary, so 6144
    // bytes become 6160.
    std::vector<uint8_t> out(kMessage + 16);
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0, tail = 0;
        // Kept inside the loop so that key setup is timed for every message, as the library's
        // one-shot call takes the raw key each time.
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, buf.data(), iv);
        EVP_EncryptUpdate(ctx, out.data(), &n, buf.data() + 16, kMessage);
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
}

// Generated on the first call and kept for the life of the process, so both RSA benchmarks use the
// same modulus. Callers must not free it.
RSA *Key2048() {
    static RSA *rsa = [] {
        RSA *r = RSA_new();
        BIGNUM *e = BN_new();
        BN_set_word(e, RSA_F4);
        RSA_generate_key_ex(r, 2048, e, nullptr);
        BN_free(e);
        return r;
    }();
    return rsa;
}

OST_RSA_PUBLIC_KEY_S PublicKey() {
    RSA *rsa = Key2048();
    OST_RSA_PUBLIC_KEY_S key;
    std::memset(&key, 0, sizeof(key));
    const BIGNUM *n, *e;
    RSA_get0_key(rsa, &n, &e, nullptr);
    key.ulBits = 2048;
    BN_bn2binpad(n, key.pszMod, 256);
    BN_bn2binpad(e, key.pszExp, 256);
    return key;
}

void RsaPublicOurs(benchmark::State &state) {
    SdbInstallCryptEnv();
    const OST_RSA_PUBLIC_KEY_S key = PublicKey();
    const auto &buf = Buffer();
    uint8_t out[256];
    OST_UINT32 len = 0;
    for (auto _ : state) {
        RUVApi_PublicEncrypt(0, out, &len, buf.data(), 100,
                             reinterpret_cast<const OST_UINT8 *>(&key), sizeof(key));
        benchmark::DoNotOptimize(out);
    }
}

/* The same operation as the update client calls it: the key text is asked
 * of the host, Base64-decoded and copied on every operation. */
std::string g_keyText;

OST_UINT32 KeyText(OST_UINT32, OST_INT8 *buf, OST_UINT32 size) {
    if (g_keyText.size() >= size) {
        return 0;
    }
    std::memcpy(buf, g_keyText.data(), g_keyText.size());
    return static_cast<OST_UINT32>(g_keyText.size());
}

void RsaPublicKeyText(benchmark::State &state) {
    SdbInstallCryptEnv();
    OST_CRYPT_INIT_S env = g_stVELAPIEnv;
    env.TevCrypt_GetKey = KeyText;
    VELAPIBaseEnvInit(&env);
    const OST_RSA_PUBLIC_KEY_S key = PublicKey();
    std::string text(4 * ((sizeof(key) + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                  reinterpret_cast<const unsigned char *>(&key), sizeof(key));
    text.resize(static_cast<size_t>(n));
    g_keyText = text;
    const auto &buf = Buffer();
    uint8_t out[256];
    OST_UINT32 len = sizeof(out);
    OST_CRYPT_PARAM_S param = {const_cast<OST_UINT8 *>(buf.data()), 100, out, &len, nullptr, 0};
    for (auto _ : state) {
        len = sizeof(out);
        if (VELAPIPublicEncryptEx(0, &param, OST_KEYTYPE_CERTIF_RSA2048_KEY2) != 0) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

void RsaPublicOpenSsl(benchmark::State &state) {
    RSA *rsa = Key2048();
    const auto &buf = Buffer();
    uint8_t out[256];
    for (auto _ : state) {
        RSA_public_encrypt(100, buf.data(), out, rsa, RSA_PKCS1_PADDING);
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

BENCHMARK(Md5Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Md5OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(AesOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(AesOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaPublicOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaPublicKeyText)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaPublicOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
