#include <openssl/bn.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "rsa_keys.h"
#include "tev_cryptenv.h"
#include "tev_cryptintf.h"
#include "tev_montgomery.h"

namespace {

using sdbtest::TestHost;

class Rsa : public Crypto {
  protected:
    /* Keys are generated once per process: each test runs in its own. */
    static RSA *Key(int bits) {
        // There is one slot for 2048 bits and one for everything else, so only 2048 and 1024
        // should be asked for. Another size would share the second slot with 1024.
        static RsaPtr k2048, k1024;
        RsaPtr &slot = bits == 2048 ? k2048 : k1024;
        if (!slot) {
            slot = GenerateRsa(bits);
        }
        return slot.get();
    }
    // The length starts at 0 because this call uses it as a result only; it is not a capacity.
    // When a failure is expected the result is an empty vector.
    Bytes PublicEncrypt(const OST_RSA_PUBLIC_KEY_S &key, const Bytes &in, OST_INT32 expect = 0) {
        Bytes out(256, 0xCC);
        OST_UINT32 len = 0;
        EXPECT_EQ(RUVApi_PublicEncrypt(0, out.data(), &len, in.data(),
                                       static_cast<OST_UINT32>(in.size()), Raw(&key), sizeof(key)),
                  expect);
        out.resize(expect == 0 ? len : 0);
        return out;
    }
};

TEST_F(Rsa, PublicEncryptionIsDecryptedByOpenSsl) {
    for (int bits : {2048, 1024}) {
        RSA *rsa = Key(bits);
        const OST_RSA_PUBLIC_KEY_S key = PublicRecord(rsa);
        const size_t k = static_cast<size_t>(bits / 8);
        // PKCS #1 v1.5 needs 3 fixed bytes and at least 8 of padding, so k - 11 is the longest
        // input: 245 bytes for 2048 bits, 117 for 1024.
        for (size_t len : {size_t{1}, size_t{16}, size_t{100}, k - 11}) {
            const Bytes in = Random(len);
            const Bytes cipher = PublicEncrypt(key, in);
            ASSERT_EQ(cipher.size(), k) << bits;
            Bytes plain(k);
            const int n = RSA_private_decrypt(static_cast<int>(k), cipher.data(), plain.data(), rsa,
                                              RSA_PKCS1_PADDING);
            ASSERT_EQ(n, static_cast<int>(len)) << bits << " bits, " << len << " bytes";
            plain.resize(static_cast<size_t>(n));
            EXPECT_EQ(plain, in);
            /* The block behind the ciphertext is type 2 with non-zero padding. */
            Bytes block(k);
            RSA_private_decrypt(static_cast<int>(k), cipher.data(), block.data(), rsa,
                                RSA_NO_PADDING);
            EXPECT_EQ(block[0], 0x00);
            EXPECT_EQ(block[1], 0x02);
            // The padding runs from index 2 up to the zero separator at k - len - 1. For k = 128
            // and len = 100 these are indices 2 to 26, with the separator at 27. A zero inside the
            // padding would make the receiver cut the block too early.
            for (size_t i = 2; i < k - len - 1; ++i) {
                ASSERT_NE(block[i], 0x00) << i;
            }
        }
        EXPECT_TRUE(TestHost::Get().HasLine("[INFO ] RUVApi_PublicEncrypt: Public Encrypt OK \n",
                                            OST_PRINT_FUNC_TRACE));
    }
}

TEST_F(Rsa, PaddingIsRandomButRepeatableFromTheSeed) {
    const OST_RSA_PUBLIC_KEY_S key = PublicRecord(Key(1024));
    const Bytes in = Random(20);
    auto &host = TestHost::Get();
    host.SetRandomSeed(7);
    const Bytes first = PublicEncrypt(key, in);
    const Bytes second = PublicEncrypt(key, in);
    EXPECT_NE(first, second);
    // Setting the same seed again rewinds the host's source, so the third ciphertext must equal
    // the first. The input comes from the fixture's own generator and is not affected.
    host.SetRandomSeed(7);
    EXPECT_EQ(PublicEncrypt(key, in), first);
    /* Each encryption seeds a fresh generator: one call of the random source. */
    EXPECT_EQ(host.RandomCalls(), 3u);
}

TEST_F(Rsa, PaddingIsTheGeneratorStreamWithoutZeros) {
    RSA *rsa = Key(1024);
    const OST_RSA_PUBLIC_KEY_S key = PublicRecord(rsa);
    const Bytes in = Random(10);
    TestHost::Get().SetRandomSeed(99);
    const Bytes cipher = PublicEncrypt(key, in);
    Bytes block(128);
    ASSERT_EQ(RSA_private_decrypt(128, cipher.data(), block.data(), rsa, RSA_NO_PADDING), 128);

    /* The same seed through the generator, one byte at a time. */
    TestHost::Get().SetRandomSeed(99);
    OST_RANDOM_STRUCT_S state;
    ASSERT_EQ(RUV_RandomCreate(&state), 0);
    Bytes expect;
    // A 128-byte block with 10 bytes of data and 3 fixed bytes leaves 115 for padding. The
    // separator then falls on index 2 + 115 = 117, which is 128 - 11.
    while (expect.size() < 128 - 10 - 3) {
        OST_UINT8 b = 0;
        ASSERT_EQ(RUV_GenerateBytes(&b, 1, &state), 0);
        // A zero from the stream is dropped and the next byte takes its place; it is not changed
        // into another value.
        if (b != 0) {
            expect.push_back(b);
        }
    }
    EXPECT_EQ(Bytes(block.begin() + 2, block.begin() + 2 + static_cast<long>(expect.size())),
              expect);
    EXPECT_EQ(block[128 - 11], 0x00);
}

TEST_F(Rsa, FailingRandomSourceFailsTheEncryption) {
    const OST_RSA_PUBLIC_KEY_S key = PublicRecord(Key(1024));
    TestHost::Get().SetRandomFails(true);
    Bytes out(256, 0xCC);
    OST_UINT32 len = 0;
    const Bytes in = Random(10);
    // 7 is also what RUV_GenerateBytes returns for a state that still needs seed bytes. Without
    // padding there must be no ciphertext at all.
    EXPECT_EQ(RUVApi_PublicEncrypt(0, out.data(), &len, in.data(), 10, Raw(&key), sizeof(key)), 7);
    EXPECT_EQ(out, Bytes(256, 0xCC)) << "output written without padding";
    EXPECT_TRUE(TestHost::Get().HasLine(
        "[ERROR] RUVApi_PublicEncrypt: Need create random before Generating bytes \n"));
}

TEST_F(Rsa, GeneratorHandsOutMd5BlocksOfACounter) {
    OST_RANDOM_STRUCT_S state;
    // Creates a ready state first; the seed bytes are then overwritten with a known counter so the
    // output can be predicted.
    ASSERT_EQ(RUV_RandomCreate(&state), 0);
    /* Seed ending 1D 00 FF. The counter carries on past a byte only when
     * that byte was 0 before its increment, not when it wraps to 0. */
    for (int i = 0; i < 16; ++i) {
        state.ucState[i] = static_cast<OST_UINT8>(i == 15 ? 0xFF : 0x10 + i);
    }
    state.ucState[14] = 0x00;
    OST_UINT8 seed[16];
    std::memcpy(seed, state.ucState, 16);

    OST_UINT8 out[40];
    // The first request takes 5 bytes of a 16-byte block. The second uses the 11 left over, then a
    // whole block, then 8 bytes of a third, which leaves the 8 checked below. Leftover bytes must
    // therefore carry over between calls.
    ASSERT_EQ(RUV_GenerateBytes(out, 5, &state), 0);
    ASSERT_EQ(RUV_GenerateBytes(out + 5, 35, &state), 0);
    OST_UINT8 expect[48];
    MD5(seed, 16, expect);
    seed[15] = 0x00; /* 0xFF + 1, no carry into byte 14 */
    MD5(seed, 16, expect + 16);
    /* Byte 15 was 0 before this increment, so it moves on: byte 14 (also
     * 0 before) and byte 13 (not 0 before, where it stops). */
    seed[15] = 0x01;
    seed[14] = 0x01;
    seed[13] = 0x1E;
    MD5(seed, 16, expect + 32);
    EXPECT_EQ(sdbtest::Hex(out, 40), sdbtest::Hex(expect, 40));
    EXPECT_EQ(state.ulAvailableDest, 8u);

    // A non-zero need marks the state as not fully seeded, and the generator refuses even though
    // it has bytes left.
    state.ulBytesNeed = 1;
    EXPECT_EQ(RUV_GenerateBytes(out, 1, &state), 7);
    TestHost::Get().SetRandomFails(true);
    EXPECT_EQ(RUV_RandomCreate(&state), 1);
}

TEST_F(Rsa, OpenSslType1BlocksAreRecoveredByPublicDecryption) {
    for (int bits : {2048, 1024}) {
        RSA *rsa = Key(bits);
        const OST_RSA_PUBLIC_KEY_S key = PublicRecord(rsa);
        const size_t k = static_cast<size_t>(bits / 8);
        // One byte of data gives the longest padding, and k - 11 the shortest permitted, 8 bytes
        // of 0xFF.
        for (size_t len : {size_t{1}, size_t{33}, k - 11}) {
            const Bytes in = Random(len);
            Bytes cipher(k);
            ASSERT_EQ(RSA_private_encrypt(static_cast<int>(len), in.data(), cipher.data(), rsa,
                                          RSA_PKCS1_PADDING),
                      static_cast<int>(k));
            Bytes out(256, 0xCC);
            OST_UINT32 outLen = 0;
            ASSERT_EQ(RUVApi_PublicDecrypt(0, out.data(), &outLen, cipher.data(),
                                           static_cast<OST_UINT32>(k), Raw(&key), sizeof(key)),
                      0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), in);
        }
    }
}

TEST_F(Rsa, PrivateSideInteroperatesWithOpenSsl) {
    RSA *rsa = Key(2048);
    const OST_RSA_PRIVATE_KEY_S priv = PrivateRecord(rsa);
    const Bytes in = Random(200);
    Bytes cipher(256);
    OST_UINT32 len = 0;
    // Private encryption makes a type 1 block that OpenSSL opens with the public key. The second
    // half goes the other way and opens a type 2 block made by OpenSSL.
    ASSERT_EQ(
        RUVApi_PrivateEncrypt(0, cipher.data(), &len, in.data(), 200, Raw(&priv), sizeof(priv)), 0);
    ASSERT_EQ(len, 256u);
    Bytes plain(256);
    ASSERT_EQ(RSA_public_decrypt(256, cipher.data(), plain.data(), rsa, RSA_PKCS1_PADDING), 200);
    plain.resize(200);
    EXPECT_EQ(plain, in);

    Bytes fromOpenSsl(256);
    ASSERT_EQ(RSA_public_encrypt(200, in.data(), fromOpenSsl.data(), rsa, RSA_PKCS1_PADDING), 256);
    Bytes out(256);
    ASSERT_EQ(RUVApi_PrivateDecrypt(0, out.data(), &len, fromOpenSsl.data(), 256, Raw(&priv),
                                    sizeof(priv)),
              0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), in);
}

/* Raw blocks under the private key, for padding faults no encoder makes. */
Bytes RawPrivate(RSA *rsa, const Bytes &block) {
    Bytes out(block.size());
    EXPECT_EQ(RSA_private_encrypt(static_cast<int>(block.size()), block.data(), out.data(), rsa,
                                  RSA_NO_PADDING),
              static_cast<int>(block.size()));
    return out;
}

TEST_F(Rsa, MalformedBlocksAndInputs) {
    RSA *rsa = Key(1024);
    const OST_RSA_PUBLIC_KEY_S key = PublicRecord(rsa);
    struct Case {
        const char *name;
        size_t ffCount;
        uint8_t type;
        uint8_t separator;
        OST_INT32 code;
        const char *text;
    };
    // Code 6 stands for padding that is too short and code 4 for a wrong block layout. Eight 0xFF
    // bytes are the minimum, so the first two rows mark both sides of that limit.
    const Case cases[] = {
        {"seven 0xFF bytes", 7, 0x01, 0x00, 6, "Length of output is not ok"},
        {"eight 0xFF bytes", 8, 0x01, 0x00, 0, nullptr},
        {"type 2 block", 20, 0x02, 0x00, 4, "Block data does not match"},
        {"no zero separator", 20, 0x01, 0x07, 4, "Block data does not match"},
    };
    for (const Case &c : cases) {
        // The filler 0x41 serves as data and contains no zero. In the last row, where the
        // separator is 0x07, the search for a zero byte after the padding therefore finds none.
        Bytes block(128, 0x41);
        block[0] = 0x00;
        block[1] = c.type;
        std::memset(block.data() + 2, 0xFF, c.ffCount);
        block[2 + c.ffCount] = c.separator;
        const Bytes cipher = RawPrivate(rsa, block);
        Bytes out(256);
        OST_UINT32 len = 0;
        // Drops the lines of the previous case, since two cases expect the same text.
        TestHost::Get().ClearLines();
        EXPECT_EQ(
            RUVApi_PublicDecrypt(0, out.data(), &len, cipher.data(), 128, Raw(&key), sizeof(key)),
            c.code)
            << c.name;
        if (c.text != nullptr) {
            EXPECT_TRUE(TestHost::Get().HasLine(std::string("[ERROR] RUVApi_PublicDecrypt: ") +
                                                c.text + "\n"))
                << c.name << TestHost::Get().AllText();
        } else {
            // Two header bytes, eight of padding and the separator make 11; the remaining 117 are
            // data.
            EXPECT_EQ(len, 128u - 11u);
        }
    }

    /* Input not below the modulus: the raw operation fails. */
    Bytes big(128, 0xFF);
    Bytes out(256);
    OST_UINT32 len = 0;
    EXPECT_EQ(RUVApi_PublicDecrypt(0, out.data(), &len, big.data(), 128, Raw(&key), sizeof(key)),
              5);
    EXPECT_TRUE(TestHost::Get().HasLine("[ERROR] RUVApi_PublicDecrypt: Fail to crypt\n"));
    /* Longer than the modulus. */
    Bytes longer(129, 0x01);
    EXPECT_EQ(RUVApi_PublicDecrypt(0, out.data(), &len, longer.data(), 129, Raw(&key), sizeof(key)),
              2);
    EXPECT_TRUE(TestHost::Get().HasLine(
        "[ERROR] RUVApi_PublicDecrypt:ulModLen=129, pstPubKey->ulBits=1024\n"));
}

TEST_F(Rsa, UnusableKeysAndLengthsAreRefused) {
    OST_RSA_PUBLIC_KEY_S key = PublicRecord(Key(2048));
    auto &host = TestHost::Get();
    // 245 bytes is the limit for this key, so 246 is the first length refused.
    PublicEncrypt(key, Random(246), 2);
    EXPECT_TRUE(host.HasLine("[ERROR] RUVApi_PublicEncrypt:blockLen=256, pstPubKey->bits=2048\n"));

    Bytes out(256, 0xCC);
    OST_UINT32 len = 0;
    const Bytes in = Random(10);
    // The record has 516 bytes. A key length of 517 is more than it can hold, and 0 means no key;
    // the third call lacks the place for the output length.
    EXPECT_EQ(RUVApi_PublicEncrypt(0, out.data(), &len, in.data(), 10, Raw(&key), 517), 2);
    EXPECT_EQ(RUVApi_PublicEncrypt(0, out.data(), &len, in.data(), 10, Raw(&key), 0), 2);
    EXPECT_EQ(RUVApi_PublicEncrypt(0, out.data(), nullptr, in.data(), 10, Raw(&key), 516), 2);
    EXPECT_EQ(host.CountLines("[ERROR] RUVApi_PublicEncrypt: Key is invalid\n"), 1u);
    EXPECT_EQ(host.CountLines("[ERROR] RUVApi_PublicEncrypt: Input parameters invalid\n"), 2u);

    OST_RSA_PUBLIC_KEY_S wide = key;
    // The record has room for 2048 bits, so 2049 is the first size refused. Accepting it would
    // mean working beyond the digit arrays.
    wide.ulBits = 2049;
    EXPECT_EQ(RUVApi_PublicEncrypt(0, out.data(), &len, in.data(), 10, Raw(&wide), 516), 2);
    EXPECT_EQ(RUVApi_PublicDecrypt(0, out.data(), &len, in.data(), 10, Raw(&wide), 516), 2);
    /* A key text cut short before the exponent leaves it zero. */
    EXPECT_EQ(RUVApi_PublicEncrypt(0, out.data(), &len, in.data(), 10, Raw(&key), 260), 2);
    EXPECT_EQ(RUVApi_PublicDecrypt(0, out.data(), &len, in.data(), 10, Raw(&key), 300), 2);
    // One from the oversized key length above, two from the wide key and two from the shortened
    // ones, encryption and decryption counted together.
    EXPECT_EQ(host.CountLines("Key is invalid"), 5u);
    EXPECT_EQ(out, Bytes(256, 0xCC)) << "a refused operation wrote output";
}

TEST_F(Rsa, CapacityIsNeverExceeded) {
    RSA *rsa = Key(1024);
    const OST_RSA_PUBLIC_KEY_S key = PublicRecord(rsa);
    const Bytes in = Random(100);
    Bytes cipher(128);
    RSA_private_encrypt(100, in.data(), cipher.data(), rsa, RSA_PKCS1_PADDING);
    Bytes out(128, 0xCC);
    OST_UINT32 len = 0;
    // The data has 100 bytes: capacity 99 must fail without a partial write, and 100 is enough,
    // with no spare byte needed.
    EXPECT_EQ(RUVApi_PublicDecryptCap(0, out.data(), 99, &len, cipher.data(), 128, Raw(&key),
                                      sizeof(key)),
              1);
    EXPECT_EQ(out, Bytes(128, 0xCC));
    EXPECT_TRUE(TestHost::Get().HasLine("does not fit the output buffer of 99 bytes"));
    EXPECT_EQ(RUVApi_PublicDecryptCap(0, out.data(), 100, &len, cipher.data(), 128, Raw(&key),
                                      sizeof(key)),
              0);
    EXPECT_EQ(len, 100u);
    // The ciphertext is as long as the modulus however short the input is, so ten bytes still need
    // 128.
    EXPECT_EQ(
        RUVApi_PublicEncryptCap(0, out.data(), 127, &len, in.data(), 10, Raw(&key), sizeof(key)),
        1);
}

/* ---- the arithmetic itself against BN_mod_exp ---- */

struct BnDeleter {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// Turns a number of up to 2048 bits into 64 digits of 32 bits, least significant digit first, with
// the upper digits zero.
void ToDigits(const BIGNUM *bn, OST_UINT32 *digits) {
    OST_UINT8 bytes[256];
    BN_bn2binpad(bn, bytes, 256);
    RUV_DigitDecode(digits, 64, bytes, 256);
}

TEST_F(Rsa, ModularExponentiationAgreesWithOpenSsl) {
    BN_CTX *ctx = BN_CTX_new();
    int cases = 0;
    /* The wide-multiply kernel where the processor has one, then the portable one. */
    for (OST_UINT32 wide : {1u, 0u}) {
        RUV_RsaAllowWideMultiply(wide);
        // Several sizes sit on or next to a 32-bit digit boundary, such as 64 and 65 or 127 and
        // 128, where digit counts and carries change.
        for (int bits : {64, 65, 96, 127, 128, 250, 512, 1000, 1023, 1024, 1536, 2047, 2048}) {
            for (int round = 0; round < 12; ++round) {
                BnPtr m(BN_new()), b(BN_new()), e(BN_new()), r(BN_new());
                // Even rounds force an odd modulus, as in RSA; odd rounds leave the parity to
                // chance. Even moduli thus occur too, and methods that depend on an odd modulus,
                // such as Montgomery multiplication, need another path for them.
                BN_rand(m.get(), bits, BN_RAND_TOP_ONE,
                        round % 2 == 0 ? BN_RAND_BOTTOM_ODD : BN_RAND_BOTTOM_ANY);
                BN_rand_range(b.get(), m.get());
                switch (round % 4) {
                    case 0:
                        BN_set_word(e.get(), 65537);
                        break;
                    case 1:
                        BN_set_word(e.get(), 3);
                        break;
                    default:
                        BN_rand(e.get(),
                                1 + static_cast<int>(m_rng() % static_cast<unsigned>(bits)),
                                BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
                        break;
                }
                BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx);
                // The result starts as 0xAB in every digit, so a digit the function fails to write
                // cannot pass for a correct zero.
                OST_UINT32 dm[65] = {}, db[65] = {}, de[65] = {}, dr[65], expect[65] = {};
                ToDigits(m.get(), dm);
                ToDigits(b.get(), db);
                ToDigits(e.get(), de);
                ToDigits(r.get(), expect);
                std::memset(dr, 0xAB, sizeof(dr));
                RUV_GetDigitalCodeModExp(dr, db, de, 64, dm, 64);
                ASSERT_EQ(std::memcmp(dr, expect, 64 * sizeof(OST_UINT32)), 0)
                    << bits << " bits, round " << round << ", wide multiply " << wide;
                ++cases;
            }
        }
    }
    // The switch is global, so the wide kernel is allowed again for whatever runs later in this
    // process.
    RUV_RsaAllowWideMultiply(1);
    // Two kernels, 13 sizes and 12 rounds make 312; the count proves that no combination was
    // skipped.
    EXPECT_EQ(cases, 2 * 13 * 12);
    BN_CTX_free(ctx);
}

TEST_F(Rsa, DigitHelpers) {
    /* Zero exponent: 1 mod d (0 for d = 1), never uninitialised digits. */
    OST_UINT32 d[4] = {7, 0, 0, 0}, b[4] = {3, 0, 0, 0}, zero[4] = {}, r[4];
    std::memset(r, 0xAB, sizeof(r));
    RUV_GetDigitalCodeModExp(r, b, zero, 4, d, 4);
    EXPECT_EQ(r[0], 1u);
    EXPECT_EQ(r[1], 0u);
    OST_UINT32 one[4] = {1, 0, 0, 0};
    RUV_GetDigitalCodeModExp(r, b, b, 4, one, 4);
    EXPECT_EQ(r[0], 0u);

    OST_UINT32 x[2] = {0x80000001u, 0x1u}, y[2];
    // The last argument selects the direction, 0 for left and 1 for right, and the result is the
    // bits pushed out. x is 0x180000001: doubled it is 0x300000002, digits 2 and 3, with nothing
    // lost. Halved, the high digit's 1 moves to the top of the low one, giving 0xC0000000, and the
    // lowest bit is returned.
    EXPECT_EQ(RUV_GetShiftDigitalCode(y, x, 1, 2, 0), 0u);
    EXPECT_EQ(y[0], 2u);
    EXPECT_EQ(y[1], 3u);
    EXPECT_EQ(RUV_GetShiftDigitalCode(y, x, 1, 2, 1), 1u);
    EXPECT_EQ(y[0], 0xC0000000u);
    // A shift by the full digit width is answered with 0. A plain C++ shift of a 32-bit value by
    // 32 would be undefined.
    EXPECT_EQ(RUV_GetShiftDigitalCode(y, x, 32, 2, 0), 0u);
    EXPECT_EQ(RUV_GetBitsNum(0), 0u);
    EXPECT_EQ(RUV_GetBitsNum(0x80000000u), 32u);
    OST_UINT8 bytes[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, back[6];
    OST_UINT32 digits[3];
    // Bytes are big-endian and digits run from the least significant, so the last four bytes form
    // digit 0 and the remaining two digit 1. The result counts the digits filled, and the unused
    // third one is set to zero.
    EXPECT_EQ(RUV_DigitDecode(digits, 3, bytes, 6), 2u);
    EXPECT_EQ(digits[0], 0x03040506u);
    EXPECT_EQ(digits[1], 0x0102u);
    EXPECT_EQ(digits[2], 0u);
    RUV_DigitEncode(back, 6, digits, 3);
    EXPECT_EQ(std::memcmp(back, bytes, 6), 0);
}

/* m^e mod n through the raw public operation, against OpenSSL's. */
void ExpectRawAgrees(const OST_RSA_PUBLIC_KEY_S &key, const Bytes &in, BN_CTX *ctx,
                     const char *what) {
    Bytes out(256, 0xCC);
    OST_UINT32 len = 0;
    OST_RSA_CRYPT_PARAM_S p = {Raw(&key), in.data(), static_cast<OST_UINT32>(in.size()), out.data(),
                               &len};
    ASSERT_EQ(RUV_RSAPublicCrypt(&p), 0) << what;
    const OST_UINT32 k = (key.ulBits + 7) / 8;
    ASSERT_EQ(len, k) << what;
    BnPtr n(BN_bin2bn(key.pszMod, 256, nullptr)), e(BN_bin2bn(key.pszExp, 256, nullptr));
    BnPtr m(BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr)), r(BN_new());
    ASSERT_EQ(BN_mod_exp(r.get(), m.get(), e.get(), n.get(), ctx), 1);
    Bytes expect(k);
    BN_bn2binpad(r.get(), expect.data(), static_cast<int>(k));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), expect) << what;
}

bool CacheHolds(const OST_RSA_PUBLIC_KEY_S &key) {
    return g_stRsaMontCache.ulLimbs == (key.ulBits + 63) / 64 &&
           std::memcmp(g_stRsaMontCache.aucModulus, key.pszMod, 256) == 0;
}

bool CacheWiped() {
    const auto *p = reinterpret_cast<const OST_UINT8 *>(&g_stRsaMontCache);
    for (size_t i = 0; i < sizeof(g_stRsaMontCache); ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(Rsa, DerivedModulusCacheFollowsTheModulusAndIsWiped) {
    BN_CTX *ctx = BN_CTX_new();
    RsaPtr other = GenerateRsa(2048);
    const OST_RSA_PUBLIC_KEY_S a = PublicRecord(Key(2048)), b = PublicRecord(other.get());
    const OST_RSA_PUBLIC_KEY_S small = PublicRecord(Key(1024));
    /* The same modulus but its lowest byte (still odd), and the same modulus
     * with another exponent: only the whole field may select what is kept. */
    OST_RSA_PUBLIC_KEY_S lastByte = a, exp3 = a;
    lastByte.pszMod[255] ^= 0x02;
    std::memset(exp3.pszExp, 0, sizeof(exp3.pszExp));
    exp3.pszExp[255] = 3;
    const Bytes in = Random(100);
    const struct {
        const char *what;
        const OST_RSA_PUBLIC_KEY_S &key;
    } order[] = {{"a", a},       {"b", b},
                 {"a again", a}, {"1024 bits", small},
                 {"a", a},       {"last byte", lastByte},
                 {"a", a},       {"e = 3", exp3},
                 {"b", b}};
    for (OST_UINT32 wide : {1u, 0u}) { /* both kernels on what is kept */
        RUV_RsaAllowWideMultiply(wide);
        for (const auto &step : order) {
            ExpectRawAgrees(step.key, in, ctx, step.what);
            EXPECT_TRUE(CacheHolds(step.key)) << step.what << ", wide multiply " << wide;
        }
    }
    RUV_RsaAllowWideMultiply(1);
    /* Alternating keys through the byte-level API, each decrypted by OpenSSL. */
    for (int round = 0; round < 4; ++round) {
        RSA *rsa = round % 2 == 0 ? Key(2048) : other.get();
        const Bytes plain = Random(100);
        const Bytes cipher = PublicEncrypt(PublicRecord(rsa), plain);
        Bytes back(256);
        ASSERT_EQ(RSA_private_decrypt(256, cipher.data(), back.data(), rsa, RSA_PKCS1_PADDING), 100)
            << round;
        back.resize(100);
        EXPECT_EQ(back, plain) << round;
    }

    /* The private side keeps nothing of its primes. */
    VELAPIClearCache();
    EXPECT_TRUE(CacheWiped());
    const OST_RSA_PRIVATE_KEY_S priv = PrivateRecord(Key(2048));
    Bytes out(256);
    OST_UINT32 len = 0;
    ASSERT_EQ(RUVApi_PrivateEncrypt(0, out.data(), &len, in.data(), 100, Raw(&priv), sizeof(priv)),
              0);
    EXPECT_TRUE(CacheWiped());

    /* Installing the environment again wipes it too; the next operation derives afresh. */
    ExpectRawAgrees(a, in, ctx, "a before the new environment");
    EXPECT_FALSE(CacheWiped());
    ASSERT_EQ(VELAPIBaseEnvInit(&g_stVELAPIEnv), 0);
    EXPECT_TRUE(CacheWiped());
    ExpectRawAgrees(a, in, ctx, "a after it");
    EXPECT_TRUE(CacheHolds(a));
    BN_CTX_free(ctx);
}

}  // namespace
