/*
 * Checks the AES functions against OpenSSL, known vectors and hand-made padding cases. Encrypt and
 * Decrypt wrap the API calls under test, while OpenSslCbc computes the expected ciphertext
 * independently, so an error shared by both directions of the tested code would still show.
 * Refusals are judged by return code and by the log lines that TestHost collects.
 */
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto_fixture.h"
#include "tev_aes.h"

namespace {

using Aes = Crypto;

// The key must be a full 16 bytes because OpenSSL reads that many whatever the vector holds;
// callers with shorter keys fill them up first.
Bytes OpenSslCbc(const Bytes &key16, const Bytes &plain, bool encrypt) {
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key16.data(), iv, encrypt ? 1 : 0);
    Bytes out(plain.size() + 32);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

Bytes Encrypt(OST_UINT32 type, const Bytes &key, const Bytes &plain, OST_INT32 *rc = nullptr) {
    Bytes out(2 * plain.size() + 64);
    // The length is purely an output: calls succeed with 0 in it, so it tells the function nothing
    // about the buffer's size. The caller must make the buffer large enough.
    OST_UINT32 len = 0;
    const OST_INT32 r =
        RUVApi_AesEncrypt(0, type, key.data(), static_cast<OST_UINT32>(key.size()), plain.data(),
                          static_cast<OST_UINT32>(plain.size()), out.data(), &len);
    if (rc != nullptr) {
        *rc = r;
    }
    // A refused call yields an empty vector, which a successful one never does because padding
    // adds at least a byte.
    out.resize(r == 0 ? len : 0);
    return out;
}

Bytes Decrypt(OST_UINT32 type, const Bytes &key, const Bytes &cipher) {
    Bytes out(cipher.size() + 16);
    OST_UINT32 len = 0;
    // EXPECT rather than ASSERT, since the helper returns a value; a failure is recorded and the
    // test goes on with whatever len holds.
    EXPECT_EQ(
        RUVApi_AesDecrypt(0, type, key.data(), static_cast<OST_UINT32>(key.size()), cipher.data(),
                          static_cast<OST_UINT32>(cipher.size()), out.data(), &len),
        0);
    out.resize(len);
    return out;
}

TEST_F(Aes, AgreesWithOpenSslCbcZeroIv) {
    for (size_t len : {1u, 15u, 16u, 17u, 4096u, 6000u}) {
        const Bytes key = Random(16);
        const Bytes plain = Random(len);
        const Bytes cipher = Encrypt(OST_ENCODE_DEFAULT, key, plain);
        EXPECT_EQ(cipher, OpenSslCbc(key, plain, true)) << len;
        // Padding is always added, even to whole blocks: 15 bytes give 16, while 16 and 17 both
        // give 32.
        EXPECT_EQ(cipher.size(), (len / 16 + 1) * 16);
        EXPECT_EQ(Decrypt(OST_ENCODE_DEFAULT, key, cipher), plain) << len;
        EXPECT_EQ(Decrypt(OST_ENCODE_DEFAULT, key, OpenSslCbc(key, plain, true)), plain);
    }
}

TEST_F(Aes, Fips197Vectors) {
    /* FIPS-197 appendix C.1. */
    Bytes key(16), plain(16);
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(i);
        plain[i] = static_cast<uint8_t>(i * 0x11);
    }
    OST_AESKEY_S enc, dec;
    // The last argument picks the schedule, 0 for encryption and 1 for decryption. The two are not
    // interchangeable, hence two key structures.
    ASSERT_EQ(RUV_AesSetCryptKey(0, key.data(), &enc, 0), 0);
    ASSERT_EQ(RUV_AesSetCryptKey(0, key.data(), &dec, 1), 0);
    EXPECT_EQ(enc.uiRoundNum, 10u);
    OST_UINT8 block[16];
    RUV_AesEncrypt(0, plain.data(), &enc, block);
    EXPECT_EQ(sdbtest::Hex(block, 16), "69C4E0D86A7B0430D8CDB78070B4C55A");
    RUV_AesDecrypt(0, block, &dec, block); /* in place */
    EXPECT_EQ(Bytes(block, block + 16), plain);

    /* With the zero IV the first block under the zero key is the plain
     * cipher's encryption of the zero block. */
    const Bytes cipher = Encrypt(OST_ENCODE_DEFAULT, Bytes(16, 0), Bytes(16, 0));
    // The zero block is already full, so a second block of padding follows; only the first 16
    // bytes are compared with the known value.
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(sdbtest::Hex(cipher.data(), 16), "66E94BD4EF8A2C3B884CFA59CA342B2E");
    // Spot checks of the tables: the round constant of the tenth and last round, then the S-box,
    // which maps 0 to 0x63, and its inverse, which maps 0x63 back to 0.
    EXPECT_EQ(g_tevc_s_AesRcon[9], 0x36000000u);
    EXPECT_EQ(g_tevc_s_AES_uiTe[4][0] & 0xFF, 0x63u);
    EXPECT_EQ(g_tevc_s_AES_uiTd[4][0x63] & 0xFF, 0x00u);
}

TEST_F(Aes, ShortKeysAreZeroFilledLongKeysRefused) {
    const Bytes plain = Random(40);
    const Bytes five = {1, 2, 3, 4, 5};
    Bytes padded = five;
    // The expected key is 01 02 03 04 05 followed by eleven zero bytes.
    padded.resize(16, 0);
    EXPECT_EQ(Encrypt(OST_ENCODE_DEFAULT, five, plain), OpenSslCbc(padded, plain, true));

    OST_INT32 rc = 0;
    EXPECT_TRUE(Encrypt(OST_ENCODE_DEFAULT, Random(17), plain, &rc).empty());
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(sdbtest::TestHost::Get().HasLine(
        "[ERROR] RUVApi_AesEncrypt: keydatalength > RUV_MAX_KEY_LEN(16).\n", OST_PRINT_DEBUG));
}

TEST_F(Aes, Base64FormIsTheTextOfTheCiphertext) {
    // The lengths cover each Base64 ending: 1 byte gives 16 of ciphertext and two '=', 1471 gives
    // 1472 and one '=', 1472 gives 1488 and none.
    for (size_t len : {1u, 100u, 1471u, 1472u, 6000u}) {
        const Bytes key = Random(16);
        const Bytes plain = Random(len);
        // The non-zero fill makes the terminator check below meaningful: a zero at out[outLen]
        // must have been written by the call.
        Bytes out(3 * len + 64, 0x5A);
        OST_UINT32 outLen = 0;
        ASSERT_EQ(RUVApi_AesEncrypt(0, OST_ENCODE_BASE64, key.data(), 16, plain.data(),
                                    static_cast<OST_UINT32>(len), out.data(), &outLen),
                  0)
            << len;
        const Bytes binary = OpenSslCbc(key, plain, true);
        std::string expect(4 * ((binary.size() + 2) / 3) + 1, '\0');
        expect.resize(
            static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(expect.data()),
                                                binary.data(), static_cast<int>(binary.size()))));
        EXPECT_EQ(outLen, expect.size()) << len;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), outLen), expect);
        EXPECT_EQ(out[outLen], 0) << "text not terminated";

        /* Line breaks inside the text are skipped on the way back. */
        std::string wrapped;
        for (size_t i = 0; i < expect.size(); i += 64) {
            wrapped += expect.substr(i, 64) + "\r\n";
        }
        EXPECT_EQ(Decrypt(OST_ENCODE_BASE64, key, Bytes(wrapped.begin(), wrapped.end())), plain);
    }
}

// Padding goes only if the last byte is 1 to 16, is no larger than the buffer, and is repeated
// that many times. Otherwise the length stays as it was and no error is reported: {2, 4, 3, 3}
// ends in 3, but its last three bytes differ.
TEST_F(Aes, PaddingRemovalIsLenient) {
    struct Case {
        const char *name;
        Bytes tail;
        OST_UINT32 removed;
    };
    const Case cases[] = {
        {"one byte of 1", {9, 9, 1}, 1},
        {"three bytes of 3", {3, 3, 3}, 3},
        {"last byte 0", {1, 0}, 0},
        {"last byte above 16", {0x11}, 0},
        {"inconsistent run", {2, 4, 3, 3}, 0},
        {"longer than the buffer", {5, 5}, 0},
    };
    for (const Case &c : cases) {
        OST_UINT32 len = static_cast<OST_UINT32>(c.tail.size());
        RUV_AesDelPadding(c.tail.data(), &len);
        EXPECT_EQ(len, c.tail.size() - c.removed) << c.name;
    }
    // A block of sixteen 16s is all padding, so nothing remains.
    Bytes full(16, 0x10);
    OST_UINT32 len = 16;
    RUV_AesDelPadding(full.data(), &len);
    EXPECT_EQ(len, 0u);

    // len is both input and output, and the buffer needs up to 16 spare bytes behind the data. A
    // length of 0 stays 0 instead of growing by a full block.
    OST_UINT8 buf[32] = {};
    len = 16;
    RUV_AesAddPadding(buf, &len);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(buf[31], 16);
    len = 0;
    RUV_AesAddPadding(buf, &len);
    EXPECT_EQ(len, 0u);
}

TEST_F(Aes, WrongKeyGivesGarbageNotFailure) {
    const Bytes plain = Random(50);
    const Bytes cipher = Encrypt(OST_ENCODE_DEFAULT, Random(16), plain);
    const Bytes other = Decrypt(OST_ENCODE_DEFAULT, Random(16), cipher);
    EXPECT_NE(other, plain);
    // Only an upper bound can be tested: garbage may happen to end in valid padding, so the 64
    // bytes of ciphertext can come back slightly shorter.
    EXPECT_LE(other.size(), cipher.size());
}

TEST_F(Aes, RefusalsAndAllocationFailure) {
    const Bytes key = Random(16);
    OST_UINT8 in[4] = {1, 2, 3, 4};
    OST_UINT8 out[64];
    OST_UINT32 len = 0;
    auto &host = sdbtest::TestHost::Get();
    EXPECT_EQ(RUVApi_AesEncrypt(0, 0, nullptr, 16, in, 4, out, &len), 1);
    EXPECT_EQ(RUVApi_AesEncrypt(0, 0, key.data(), 16, in, 0, out, &len), 1);
    EXPECT_EQ(RUVApi_AesDecrypt(0, 0, key.data(), 16, in, 4, out, nullptr), 1);
    EXPECT_EQ(host.CountLines("RUVApi_AesEncrypt: Invalid args."), 2u);
    EXPECT_EQ(host.CountLines("RUVApi_AesDecrypt: Invalid args."), 1u);

    // The arguments are acceptable this time, so it is the failed allocation that causes the
    // refusal. The failure is set up again before the second call.
    host.FailMallocAt(0);
    EXPECT_EQ(RUVApi_AesEncrypt(5, 0, key.data(), 16, in, 4, out, &len), 1);
    EXPECT_TRUE(host.HasLine("RUVApi_AesEncrypt: malloc outBuf failed."));
    host.FailMallocAt(0);
    EXPECT_EQ(RUVApi_AesDecrypt(5, 0, key.data(), 16, in, 4, out, &len), 1);
    EXPECT_TRUE(host.HasLine("RUVApi_AesDecrypt: malloc outBuf failed."));
    /* Base64 text without a single alphabet character decodes to nothing. */
    OST_UINT8 junk[4] = {'*', '*', '*', '*'};
    // Emptied so that Lines().front() below is the first line of the next call, whose id 5 is the
    // function's first argument.
    host.ClearLines();
    EXPECT_EQ(RUVApi_AesDecrypt(5, 1, key.data(), 16, junk, 4, out, &len), 1);
    /* Traces carry the caller's information id at level 8. */
    EXPECT_TRUE(host.HasLine("[TRACE] RUVApi_AesDecrypt: Entering 0.\n", OST_PRINT_FUNC_TRACE));
    EXPECT_EQ(host.Lines().front().infoId, 5u);
}

}  // namespace
