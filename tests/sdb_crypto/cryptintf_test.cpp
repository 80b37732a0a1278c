/*
 * Drives the VELAPI entry points end to end: RSA with a key taken from the host or from the
 * caller, AES frames protected by a CRC-32, and AES carried as Base64 text. The test host supplies
 * the key text, can make a chosen allocation fail and records the log, while OpenSSL and zlib act
 * as the independent other side. Calls pass their buffers in an OST_CRYPT_PARAM_S, whose output
 * length is the capacity going in and the result size coming out. The tests also check that the
 * global key blocks are zero again after an operation and that refused calls leave the output
 * buffer as it was.
 */
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "rsa_keys.h"
#include "tev_aes.h"
#include "tev_cryptintf.h"

namespace {

using sdbtest::TestHost;

class CryptIntf : public Crypto {
  protected:
    // The key is generated on first use and kept for the life of the process, since making a
    // 2048-bit key is slow. Callers borrow the pointer and must not free it.
    static RSA *Key() {
        static RsaPtr key = GenerateRsa(2048);
        return key.get();
    }
    /* The key text a host serves: Base64 of the record, bit count little-endian. */
    static std::string KeyText(const OST_RSA_PUBLIC_KEY_S &key) {
        // The record is 516 bytes, which encode to 688 characters plus a terminator, so 800 is
        // enough. The resize then cuts the text to the encoded length.
        std::string text(800, '\0');
        text.resize(static_cast<size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char *>(text.data()), Raw(&key), sizeof(key))));
        return text;
    }
    // Looks at the full size of all three global key blocks as well as their lengths; a length of
    // 0 alone would not show that the key bytes were wiped.
    static bool BlocksAreClear() {
        const OST_UINT8 *blocks[] = {RUVLsvMarkBlockAIn, RUVRSAPublicBlock1In,
                                     RUVRSAPublicBlock2In};
        for (const OST_UINT8 *b : blocks) {
            for (int i = 0; i < RUV_KEY_BLOCK_SIZE; ++i) {
                if (b[i] != 0) {
                    return false;
                }
            }
        }
        return RUVLsvMarkBlockAInLen == 0 && RUVRSAPublicBlock1InLen == 0 &&
               RUVRSAPublicBlock2InLen == 0;
    }
};

TEST_F(CryptIntf, EncryptionWithEachKeyBlockIsDecryptedByOpenSsl) {
    RSA *rsa = Key();
    auto &host = TestHost::Get();
    // All three blocks get the same key, so one private key can check each way below.
    for (OST_UINT32 block : {0u, 1u, 2u}) {
        host.SetKeyText(block, KeyText(PublicRecord(rsa)));
    }
    const Bytes in = Random(100);
    struct Way {
        const char *name;
        OST_INT32 (*call)(OST_UINT32, OST_CRYPT_PARAM_S *);
    };
    const Way ways[] = {
        {"block 0",
         [](OST_UINT32 id, OST_CRYPT_PARAM_S *p) {
             return VELAPIPublicEncrypt(id, p, OST_KEYTYPE_CERTIF_DEFAULT);
         }},
        {"block 1",
         [](OST_UINT32 id, OST_CRYPT_PARAM_S *p) {
             return VELAPIPublicEncryptEx(id, p, OST_KEYTYPE_CERTIF_RSA2048_KEY1);
         }},
        {"block 2",
         [](OST_UINT32 id, OST_CRYPT_PARAM_S *p) {
             return VELAPIPublicEncryptEx(id, p, OST_KEYTYPE_CERTIF_RSA2048_KEY2);
         }},
    };
    OST_UINT64 keyCalls = 0;
    for (const Way &way : ways) {
        Bytes out(300, 0xCC);
        // In: 300 bytes of room. Out: 256, the size of a 2048-bit modulus.
        OST_UINT32 len = static_cast<OST_UINT32>(out.size());
        OST_CRYPT_PARAM_S p = {
            const_cast<OST_UINT8 *>(in.data()), 100, out.data(), &len, nullptr, 0};
        ASSERT_EQ(way.call(8, &p), 0) << way.name << host.AllText();
        ASSERT_EQ(len, 256u);
        Bytes plain(256);
        ASSERT_EQ(RSA_private_decrypt(256, out.data(), plain.data(), rsa, RSA_PKCS1_PADDING), 100)
            << way.name;
        plain.resize(100);
        EXPECT_EQ(plain, in);
        EXPECT_TRUE(BlocksAreClear()) << way.name;
        /* Nothing is cached: every operation asks the host again. */
        EXPECT_EQ(host.KeyCalls(), ++keyCalls);
    }
    EXPECT_TRUE(host.HasLine("[INFO ] RUVApi_GetDefaultPublicKey:pPubKey->ulBits=2048\n"));
    EXPECT_TRUE(host.HasLine("[INFO ] RUVApi_GetDefaultPublicKeyEx: pPubKey->ulBits=2048\n"));
    EXPECT_TRUE(host.HasLine("Little-endian-order!"));
    // Two of the three ways go through VELAPIPublicEncryptEx, hence two exit lines.
    EXPECT_EQ(host.CountLines("[TRACE] VELAPIPublicEncryptEx: Exiting 0.\n", OST_PRINT_FUNC_TRACE),
              2u);
    /* No key text in the log. */
    EXPECT_EQ(host.AllText().find(KeyText(PublicRecord(rsa)).substr(0, 40)), std::string::npos);
}

TEST_F(CryptIntf, MissingOrBrokenKeyTextGivesResultTwo) {
    auto &host = TestHost::Get();
    const Bytes in = Random(16);
    Bytes out(256);
    OST_UINT32 len = 256;
    OST_CRYPT_PARAM_S p = {const_cast<OST_UINT8 *>(in.data()), 16, out.data(), &len, nullptr, 0};

    // No key text has been set since SetUp reset the host, so the host reports a length of 0 and
    // the encryption ends with 2.
    EXPECT_EQ(VELAPIPublicEncryptEx(0, &p, OST_KEYTYPE_CERTIF_RSA2048_KEY2), 2);
    EXPECT_TRUE(host.HasLine("[ERROR] RUVApi_GetDefaultPublicKey: get key failed! 0\n",
                             OST_PRINT_FUNC_TRACE));
    EXPECT_TRUE(host.HasLine("[ERROR] RUVApi_PublicEncrypt: Input parameters invalid\n"));

    std::string text = KeyText(PublicRecord(Key()));
    // The line break after 64 characters makes the decoding fail partway, when part of the block
    // may already be filled. The check below demands that the block is wiped on this path too.
    text.insert(64, "\n");
    host.SetKeyText(2, text);
    host.ClearLines();
    len = 256;
    EXPECT_EQ(VELAPIPublicEncryptEx(0, &p, OST_KEYTYPE_CERTIF_RSA2048_KEY2), 2);
    EXPECT_TRUE(host.HasLine("[TRACE] Base64 decode failed(2) while register block.\n"));
    EXPECT_TRUE(BlocksAreClear()) << "a half-decoded block was left behind";

    /* A host claiming more than the buffer holds is refused too. */
    host.SetKeyText(2, KeyText(PublicRecord(Key())));
    host.SetKeyResult(4096);
    len = 256;
    EXPECT_EQ(VELAPIPublicEncryptEx(0, &p, OST_KEYTYPE_CERTIF_RSA2048_KEY2), 2);
    EXPECT_TRUE(host.HasLine("get key failed! 4096"));

    // Faulty arguments give 1, which keeps them apart from the 2 of an unusable key. The key types
    // used here lie outside the accepted range.
    EXPECT_EQ(VELAPIPublicEncryptEx(0, &p, OST_KEYTYPE_CERTIF_RSA2048_KEY_MAX), 1);
    EXPECT_EQ(VELAPIPublicEncryptEx(0, nullptr, OST_KEYTYPE_CERTIF_RSA2048_KEY1), 1);
    EXPECT_EQ(VELAPIPublicEncrypt(0, &p, OST_LAST_KEYTYPE_CERTIF), 1);
    EXPECT_TRUE(host.HasLine("[ERROR] VELAPIPublicEncryptEx: Invalid args.\n", OST_PRINT_DEBUG));
    EXPECT_TRUE(host.HasLine("[ERROR] VELAPIPublicEncrypt: Invalid args.\n", OST_PRINT_DEBUG));
}

TEST_F(CryptIntf, PublicDecryptionWithTheCallersKeyAndCapacity) {
    RSA *rsa = Key();
    OST_RSA_PUBLIC_KEY_S key = PublicRecord(rsa);
    const Bytes in = Random(150);
    Bytes cipher(256);
    RSA_private_encrypt(150, in.data(), cipher.data(), rsa, RSA_PKCS1_PADDING);

    Bytes out(200, 0xCC);
    // The plaintext has 150 bytes. With 149 the call must fail without writing even the part that
    // would fit; with exactly 150 it succeeds, as no spare byte is needed.
    OST_UINT32 len = 149; /* one byte short */
    OST_CRYPT_PARAM_S p = {
        cipher.data(), 256, out.data(), &len, reinterpret_cast<OST_UINT8 *>(&key), sizeof(key)};
    EXPECT_EQ(VELAPIPublicDecrypt(0, &p, OST_KEYTYPE_CERTIF_RSA2048), 1);
    EXPECT_EQ(out, Bytes(200, 0xCC));
    // The parameter block holds a pointer to len, so a new value here changes the capacity of the
    // next call without rebuilding p.
    len = 150;
    EXPECT_EQ(VELAPIPublicDecrypt(0, &p, OST_KEYTYPE_CERTIF_RSA2048), 0);
    EXPECT_EQ(len, 150u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 150), in);

    /* Channel type 2 answers come back through block 2. */
    TestHost::Get().SetKeyText(2, KeyText(key));
    len = 200;
    EXPECT_EQ(VELAPIPublicDecryptEX(0, &p, OST_KEYTYPE_CERTIF_RSA2048_KEY2), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), in);
    EXPECT_TRUE(BlocksAreClear());
}

TEST_F(CryptIntf, EveryAllocationFailureIsSurvived) {
    auto &host = TestHost::Get();
    const OST_RSA_PUBLIC_KEY_S key = PublicRecord(Key());
    const Bytes in = Random(32);
    // Each round makes one allocation fail, by index. The operation makes two, so indices 0 and 1
    // must cause an error, while 2 to 5 are never reached and the call succeeds. Either way
    // nothing may stay allocated and the key blocks must be clear.
    for (int at = 0; at < 6; ++at) {
        host.SetKeyText(1, KeyText(key));
        host.FailMallocAt(at);
        Bytes out(256);
        OST_UINT32 len = 256;
        OST_CRYPT_PARAM_S p = {
            const_cast<OST_UINT8 *>(in.data()), 32, out.data(), &len, nullptr, 0};
        const OST_INT32 rc = VELAPIPublicEncryptEx(0, &p, OST_KEYTYPE_CERTIF_RSA2048_KEY1);
        EXPECT_EQ(host.LiveAllocations(), 0u) << at;
        EXPECT_TRUE(BlocksAreClear()) << at;
        if (at < 2) {
            EXPECT_NE(rc, 0) << "allocation " << at << " failed unnoticed";
        } else {
            EXPECT_EQ(rc, 0) << "only two allocations are expected";
        }
    }
    // The log is not cleared between rounds, so the messages of both failing rounds can be looked
    // up after the loop.
    EXPECT_TRUE(host.HasLine("VELAPIPublicEncryptEx: Malloc failed!."));
    EXPECT_TRUE(host.HasLine("[TRACE] Malloc failed(1) while RUV_GetBase64DecodeKey.\n"));
}

// The result points into the caller's vectors and at len. These must outlive it, and a vector must
// not be reallocated between this call and the use of the result. The const_casts are needed
// because the struct has plain pointers for its inputs too.
OST_CRYPT_PARAM_S Params(const Bytes &key, const Bytes &in, Bytes &out, OST_UINT32 &len) {
    return {
        const_cast<OST_UINT8 *>(in.data()),  static_cast<OST_UINT32>(in.size()), out.data(), &len,
        const_cast<OST_UINT8 *>(key.data()), static_cast<OST_UINT32>(key.size())};
}

TEST_F(CryptIntf, BusinessFrameIsCiphertextCrcAndZeroByte) {
    const Bytes key = Random(16);
    const Bytes text = Random(10);
    Bytes frame(64, 0xCC);
    OST_UINT32 len = 64;
    OST_CRYPT_PARAM_S p = Params(key, text, frame, len);
    ASSERT_EQ(VELAPIAesCrcEncrypt(1, &p), 0);
    // Ten bytes are padded to one 16-byte AES block and 4 CRC bytes follow: 20. The zero byte at
    // index 20 is written but not counted, and index 21 must be untouched.
    ASSERT_EQ(len, 20u);
    EXPECT_EQ(frame[20], 0x00);
    EXPECT_EQ(frame[21], 0xCC);
    // The CRC covers the ciphertext, not the plaintext, and is stored least significant byte
    // first.
    const uLong crc = crc32(0L, frame.data(), 16);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frame[16 + i], static_cast<uint8_t>(crc >> (8 * i)));
    }

    // Params takes the input length from the vector's size, so the unused tail must go before the
    // frame is decrypted.
    frame.resize(20);
    Bytes plain(64, 0xCC);
    OST_UINT32 plainLen = 64;
    OST_CRYPT_PARAM_S back = Params(key, frame, plain, plainLen);
    ASSERT_EQ(VELAPIAesCrcDecrypt(1, &back), 0);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + plainLen), text);

    auto &host = TestHost::Get();
    // This changes the stored CRC and leaves the ciphertext intact, so it is the comparison that
    // fails. The parameter block still points at frame and sees the change.
    frame[19] ^= 0x01;
    plainLen = 64;
    EXPECT_EQ(VELAPIAesCrcDecrypt(1, &back), 1);
    EXPECT_TRUE(host.HasLine("[ERROR] VELAPIAesCrcDecrypt: Crc32Code is not matched.\n"));

    // Four bytes would be a CRC with no ciphertext before it, which is refused as an argument
    // fault.
    Bytes four(4, 1);
    OST_CRYPT_PARAM_S tiny = Params(key, four, plain, plainLen);
    EXPECT_EQ(VELAPIAesCrcDecrypt(1, &tiny), 1);
    EXPECT_TRUE(host.HasLine("[ERROR] VELAPIAesCrcDecrypt: Invalid args.\n"));
}

/* A frame whose CRC is right but whose plaintext exceeds the caller's
 * buffer: anyone on the path can build one, the CRC is unkeyed. */
TEST_F(CryptIntf, FramesThatDecryptPastTheCapacityFail) {
    const Bytes key = Random(16);
    for (size_t size : {200u, 6000u}) {
        const Bytes text = Random(size);
        Bytes frame(size + 64);
        OST_UINT32 len = static_cast<OST_UINT32>(frame.size());
        OST_CRYPT_PARAM_S p = Params(key, text, frame, len);
        ASSERT_EQ(VELAPIAesCrcEncrypt(0, &p), 0);
        frame.resize(len);

        // The vector is 32 bytes larger than the capacity given, so an overrun would land in
        // memory the test owns and can inspect.
        Bytes out(100 + 32, 0xCC);
        OST_UINT32 cap = 100;
        OST_CRYPT_PARAM_S back = Params(key, frame, out, cap);
        EXPECT_EQ(VELAPIAesCrcDecrypt(0, &back), 1) << size;
        EXPECT_EQ(out, Bytes(132, 0xCC)) << "bytes written past the capacity";
        EXPECT_TRUE(TestHost::Get().HasLine(
            "[ERROR] RUVApi_AesDecrypt: output does not fit the output buffer.\n"));
        EXPECT_TRUE(TestHost::Get().HasLine("[ERROR] VELAPIAesCrcDecrypt: Decrypt error.\n"));
    }

    /* Encrypting: the ciphertext, the CRC and the zero byte must all fit. */
    const Bytes text = Random(16); /* 32 bytes of ciphertext */
    // The sum is 32 + 4 + 1 = 37 bytes, so 36 is the largest capacity that must fail. The reported
    // length is still 36, because the zero byte is not counted.
    for (OST_UINT32 cap : {0u, 5u, 36u}) {
        Bytes out(64, 0xCC);
        OST_UINT32 len = cap;
        OST_CRYPT_PARAM_S p = Params(key, text, out, len);
        EXPECT_EQ(VELAPIAesCrcEncrypt(0, &p), 1) << cap;
        EXPECT_EQ(out, Bytes(64, 0xCC)) << cap;
    }
    Bytes out(64, 0xCC);
    OST_UINT32 len = 37;
    OST_CRYPT_PARAM_S p = Params(key, text, out, len);
    EXPECT_EQ(VELAPIAesCrcEncrypt(0, &p), 0);
    EXPECT_EQ(len, 36u);
    EXPECT_EQ(out[37], 0xCC);
}

/* A ciphertext whose CRC comes out as 0 is refused: build one by fixing the
 * CRC of a ciphertext and decrypting it, until its padding is valid. */
TEST_F(CryptIntf, FrameWhoseCrcIsZeroIsRefused) {
    const Bytes key = Random(16);
    Bytes plain;
    for (int attempt = 0; attempt < 20000 && plain.empty(); ++attempt) {
        const Bytes cipher = ForceCrcZero(Random(28));
        Bytes out(64);
        OST_UINT32 len = 0;
        // The decryption returns 0 for random blocks as well; the length alone tells whether the
        // padding was taken as valid.
        ASSERT_EQ(RUVApi_AesDecrypt(0, 0, key.data(), 16, cipher.data(), 32, out.data(), &len), 0);
        // About one random block in 256 ends in 0x01, so 20000 attempts are ample. Encrypting
        // these 31 bytes under the same key puts the padding byte back and gives the same 32 bytes
        // of ciphertext, whose CRC is 0.
        if (len == 31) { /* valid one-byte padding */
            plain.assign(out.begin(), out.begin() + 31);
        }
    }
    ASSERT_FALSE(plain.empty());
    Bytes frame(64, 0xCC);
    OST_UINT32 len = 64;
    OST_CRYPT_PARAM_S p = Params(key, plain, frame, len);
    EXPECT_EQ(VELAPIAesCrcEncrypt(0, &p), 1);
    EXPECT_TRUE(TestHost::Get().HasLine("[ERROR] VELAPIAesCrcEncrypt: Digest Crc32Code error.\n"));
    EXPECT_EQ(len, 64u) << "the output length changed on failure";
}

TEST_F(CryptIntf, Base64AesRoundTripAndCapacity) {
    const Bytes key = Random(16);
    const Bytes text = Random(1500);
    Bytes b64(3000, 0xCC);
    OST_UINT32 len = 3000;
    OST_CRYPT_PARAM_S p = Params(key, text, b64, len);
    ASSERT_EQ(VELAPIAesEncrypt(2, &p), 0);
    // 1500 bytes are padded to 1504, and 4 * (1506 / 3) = 2008 characters. The terminator sits at
    // index 2008 and is not part of the length.
    EXPECT_EQ(len, 4u * ((1504u + 2) / 3));
    EXPECT_EQ(b64[len], 0);

    b64.resize(len);
    Bytes plain(1600, 0xCC);
    OST_UINT32 plainLen = 1600;
    OST_CRYPT_PARAM_S back = Params(key, b64, plain, plainLen);
    ASSERT_EQ(VELAPIAesDecrypt(2, &back), 0);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + plainLen), text);

    /* The text goes out with its terminator, so that must fit as well. */
    Bytes small(3000, 0xCC);
    // 2008 holds the characters but not the terminator, so it is one byte short.
    OST_UINT32 cap = static_cast<OST_UINT32>(b64.size());
    OST_CRYPT_PARAM_S tight = Params(key, text, small, cap);
    EXPECT_EQ(VELAPIAesEncrypt(2, &tight), 1);
    EXPECT_EQ(small, Bytes(3000, 0xCC));
    EXPECT_TRUE(TestHost::Get().HasLine("[ERROR] VELAPIAesEncrypt: Encrypt error.\n"));
    /* The session key never reaches the log. */
    const std::string hexKey = sdbtest::Hex(key.data(), key.size());
    EXPECT_EQ(TestHost::Get().AllText().find(hexKey), std::string::npos);
}

TEST_F(CryptIntf, ByteOrderHelpers) {
    // The first test of this suite expects the log line about little-endian order, so 0 is the
    // answer for a little-endian machine, whatever the function's name suggests.
    EXPECT_EQ(RUV_IsLittleEndianForLocalByteOrder(), 0u);
    EXPECT_EQ(RUV_FlipBytesForUINT32(0x11223344u), 0x44332211u);
    // The blocks are numbered 0 to 2, so 3 matches none of them. The call must still return
    // normally and leave its trace line.
    RUV_ClearKey(OST_KEYTYPE_RSA2048_BLOCK_MAX);
    EXPECT_TRUE(TestHost::Get().HasLine("[TRACE] RUV_ClearKey 3.\n", OST_PRINT_FUNC_TRACE));
    OST_UINT8 buf[RUV_KEY_BLOCK_SIZE];
    OST_UINT32 len = 0;
    EXPECT_EQ(RUVApi_GetDefaultPublicKeyEx(0, OST_KEYTYPE_CERTIF_RSA2048_KEY_MAX, buf, &len), 1u);
    EXPECT_TRUE(TestHost::Get().HasLine(
        "[ERROR] RUVApi_GetDefaultPublicKeyEx: the block type is invalid.\n"));
    EXPECT_EQ(RUVApi_GetDefaultPublicKey(0, nullptr, &len), 1u);
}

}  // namespace
