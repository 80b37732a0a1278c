/*
 * Compares the library's MD5 and CRC-32 with OpenSSL and zlib, using random data and a few known
 * values. The MD5 checks cover one-shot use, updates in pieces and the upper-case hexadecimal
 * forms. The CRC checks cover alignment, the lookup table and the byte order of the stored code.
 * Refused calls get pre-filled outputs, which must come back unchanged.
 */
#include <openssl/md5.h>
#include <zlib.h>

#include <cstring>

#include "crypto_fixture.h"
#include "tev_crc32.h"
#include "tev_digcalc.h"
#include "tev_md5.h"

namespace {

using Digest = Crypto;

// An empty vector may return a null data pointer, so the empty message gets a real address with
// length 0. RUV_DigestCalcHA1 digests that, whereas the text form below refuses a zero length.
Bytes OurMd5(const Bytes &data) {
    Bytes out(16);
    static const OST_UINT8 nothing = 0; /* a present pointer for the empty message */
    RUV_DigestCalcHA1(data.empty() ? &nothing : data.data(), static_cast<OST_UINT32>(data.size()),
                      out.data());
    return out;
}

Bytes OpenSslMd5(const Bytes &data) {
    Bytes out(16);
    MD5(data.data(), data.size(), out.data());
    return out;
}

TEST_F(Digest, Md5AgreesWithOpenSslOnManyLengths) {
    // MD5 works on 64-byte blocks and appends at least 9 bytes of padding, so a message of 55
    // bytes still fits one block and 56 needs a second. Running through 0 to 300 crosses this edge
    // several times.
    for (size_t len = 0; len <= 300; ++len) {
        const Bytes data = Random(len);
        ASSERT_EQ(OurMd5(data), OpenSslMd5(data)) << "length " << len;
    }
    for (size_t len : {1000u, 4095u, 65536u, 1000003u}) {
        const Bytes data = Random(len);
        ASSERT_EQ(OurMd5(data), OpenSslMd5(data)) << "length " << len;
    }
}

TEST_F(Digest, Md5IncrementalUpdatesInRandomPieces) {
    const Bytes data = Random(20000);
    for (int round = 0; round < 20; ++round) {
        OST_MD5_CONTEXT_S ctx;
        RUV_MD5Init(&ctx);
        size_t at = 0;
        while (at < data.size()) {
            // Pieces run from 0 to 149 bytes, so there are empty updates, updates that stay within
            // a block and updates that span two blocks.
            const size_t piece = std::min<size_t>(m_rng() % 150, data.size() - at);
            RUV_MD5Update(&ctx, data.data() + at, static_cast<OST_UINT32>(piece));
            at += piece;
        }
        Bytes out(16);
        RUV_MD5Final(out.data(), &ctx);
        ASSERT_EQ(out, OpenSslMd5(data));
        /* Finishing leaves the context zeroed. */
        const OST_MD5_CONTEXT_S zero{};
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
    }
}

TEST_F(Digest, HexForms) {
    OST_MD5_CONTEXT_S ctx;
    RUV_MD5Init(&ctx);
    OST_UINT8 bin[16];
    RUV_MD5Final(bin, &ctx);
    EXPECT_EQ(sdbtest::Hex(bin, 16), "D41D8CD98F00B204E9800998ECF8427E");

    OST_INT8 hex[33];
    std::memset(hex, 'x', sizeof(hex));
    RUV_DigestCalcHA1ForText(U8("abc"), 3, hex);
    EXPECT_STREQ(hex, "900150983CD24FB0D6963F7D28E17F72");

    std::memset(hex, 'x', sizeof(hex));
    // Zero length and a null pointer are both refused silently: the function returns nothing, and
    // the untouched 'x' is the only sign.
    RUV_DigestCalcHA1ForText(U8("abc"), 0, hex);
    RUV_DigestCalcHA1ForText(nullptr, 3, hex);
    EXPECT_EQ(hex[0], 'x') << "a refused digest wrote its output";

    const OST_UINT8 all[16] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                               0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x10};
    RUV_CvtHexForUpperCase(all, hex);
    EXPECT_STREQ(hex, "000123456789ABCDEFFEDCBA98765410");

    // 32 digits and a terminator fill indices 0 to 32; index 33 guards against a write beyond
    // them.
    OST_UINT8 out[34];
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(VELAPIGetHashResult(3, out, U8("abc"), 3), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(out[33], 0x55);
    EXPECT_EQ(VELAPIGetHashResult(3, out, U8("abc"), 0), 1);
    EXPECT_TRUE(
        sdbtest::TestHost::Get().HasLine("VELAPIGetHashResult: Invalid args.\n", OST_PRINT_DEBUG));
}

TEST_F(Digest, Crc32AgreesWithZlib) {
    const Bytes data = Random(70000);
    for (size_t len = 0; len <= 64; ++len) {
        // Eight start offsets combined with all lengths up to 64 exercise unaligned heads and
        // short tails, where code that reads whole words could go wrong.
        for (size_t offset = 0; offset < 8; ++offset) {
            const uLong expect = crc32(0L, data.data() + offset, static_cast<uInt>(len));
            ASSERT_EQ(RUV_CalCrc32Value(data.data() + offset, static_cast<OST_UINT32>(len)), expect)
                << "length " << len << " offset " << offset;
        }
    }
    for (size_t len : {1000u, 4099u, 65537u, 69999u}) {
        ASSERT_EQ(RUV_CalCrc32Value(data.data() + 1, static_cast<OST_UINT32>(len)),
                  crc32(0L, data.data() + 1, static_cast<uInt>(len)));
    }
    /* The byte table is the standard one. */
    const z_crc_t *zlibTable = get_crc_table();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(g_tevc_crctab[i], zlibTable[i]) << i;
    }
}

TEST_F(Digest, Crc32CodeIsLeastSignificantFirst) {
    OST_UINT8 out[4] = {};
    EXPECT_EQ(RUV_DigestCrc32Code(U8("123456789"), 9, out), 0);
    // The CRC of this text is 0xCBF43926, stored from its low byte 0x26 upwards.
    EXPECT_EQ(sdbtest::Hex(out, 4), "2639F4CB");
    EXPECT_EQ(RUV_CalCrc32Value(nullptr, 5), 0u);
    OST_UINT8 untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(RUV_DigestCrc32Code(U8("1"), 0, untouched), 1);
    EXPECT_EQ(RUV_DigestCrc32Code(nullptr, 4, untouched), 1);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(Digest, ACrcOfZeroCountsAsFailure) {
    const Bytes data = ForceCrcZero(Random(29));
    ASSERT_EQ(crc32(0L, data.data(), static_cast<uInt>(data.size())), 0u);
    // RUV_CalCrc32Value also returns 0 for a null pointer, so 0 is ambiguous. RUV_DigestCrc32Code
    // settles this by refusing it, even for valid data such as these 33 bytes.
    EXPECT_EQ(RUV_CalCrc32Value(data.data(), static_cast<OST_UINT32>(data.size())), 0u);
    OST_UINT8 out[4] = {7, 7, 7, 7};
    EXPECT_EQ(RUV_DigestCrc32Code(data.data(), static_cast<OST_UINT32>(data.size()), out), 1);
    EXPECT_EQ(out[0], 7) << "written although refused";
}

}  // namespace
