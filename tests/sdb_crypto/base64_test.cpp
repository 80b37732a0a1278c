/*
 * Checks two Base64 codecs against OpenSSL and against tables of hand-made text. Tev_Base64Encode
 * and Tev_Base64Decode are strict: they report lengths, and the decoder answers -1 to faulty text.
 * The RUV_MF_AUDIT pair is lenient: the encoder returns a 1 or 0 flag, and the decoder works in
 * place on a counted buffer and skips characters outside the alphabet. Outputs are pre-filled with
 * marker bytes, so a missing terminator or a stray write shows up in the comparison.
 */
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto_fixture.h"
#include "tev_aes.h"
#include "tev_base64.h"

namespace {

using Base64 = Crypto;

std::string OpenSslEncode(const Bytes &data) {
    // EVP_EncodeBlock writes a terminating zero that its return value does not count, hence the
    // extra byte here and the resize below. Four input bytes need 4 * (6 / 3) + 1 = 9.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST_F(Base64, BothCodecsAgreeWithOpenSslOnValidText) {
    for (size_t len = 1; len <= 200; ++len) {
        const Bytes data = Random(len);
        const std::string expect = OpenSslEncode(data);

        // The 0x7f filling makes a missing terminator visible: c_str() would then run on into the
        // filler and differ from the expected text.
        std::string strict(expect.size() + 1, '\x7f');
        EXPECT_EQ(Tev_Base64Encode(data.data(), static_cast<OST_INT32>(len), strict.data()),
                  static_cast<OST_INT32>(expect.size()));
        EXPECT_EQ(strict.c_str(), expect) << len;

        std::string lenient(expect.size() + 1, '\x7f');
        EXPECT_EQ(
            RUV_MF_AUDIT_EncodeBase64(data.data(), static_cast<OST_UINT32>(len), lenient.data()),
            1);
        EXPECT_EQ(lenient.c_str(), expect) << len;
        EXPECT_EQ(RUV_AES_Strlen(lenient.c_str()), expect.size());

        // The strict decoder wants one byte more than it decodes, yet leaves that byte alone, so
        // 0xEE must survive at index len.
        Bytes decoded(len + 1, 0xEE);
        EXPECT_EQ(Tev_Base64Decode(expect.c_str(), decoded.data(),
                                   static_cast<OST_UINT32>(decoded.size())),
                  static_cast<OST_INT32>(len));
        EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + static_cast<long>(len)), data);
        EXPECT_EQ(decoded[len], 0xEE) << "the strict decoder wrote a terminator";

        Bytes inPlace(expect.begin(), expect.end());
        EXPECT_EQ(
            RUV_MF_AUDIT_DecodeBase64(inPlace.data(), static_cast<OST_UINT32>(inPlace.size())),
            len);
        EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + static_cast<long>(len)), data);
    }
}

struct StrictCase {
    const char *name;
    const char *text;
    OST_UINT32 cap;
    OST_INT32 result;
    const char *bytes; /* what stands in the output afterwards */
};

TEST_F(Base64, StrictDecoderRules) {
    // The decoder writes as it goes, and a refusal does not take back earlier bytes. With capacity
    // 3, "QUJD" leaves "AB" and returns -1, because one byte must stay spare. Padding closes a
    // group, not the text: "QQ==QUJD" gives "A" and then "ABC", 4 bytes in all. Capacity 0 returns
    // 0 and not -1.
    const StrictCase cases[] = {
        {"fits with one spare byte", "QUJD", 4, 3, "ABC"},
        {"capacity minus one is too small", "QUJD", 3, -1, "AB"},
        {"two padding characters", "QQ==", 8, 1, "A"},
        {"one padding character missing", "QQ=", 8, -1, "A"},
        {"no padding", "QQ", 8, -1, "A"},
        {"single character", "Q", 8, -1, ""},
        {"padding first", "=QQ=", 8, -1, ""},
        {"padding second", "Q===", 8, -1, ""},
        {"pad then character", "QQ=A", 8, -1, "A"},
        {"line break", "QUJD\nQUJD", 16, -1, "ABC"},
        {"space", "QU JD", 16, -1, "A"},
        {"high byte",
         "QU\xC3"
         "D",
         16, -1, "A"},
        {"text continues after padding", "QQ==QUJD", 16, 4, "AABC"},
        {"one padded pair", "QUI=", 8, 2, "AB"},
        {"empty text", "", 8, 0, ""},
        {"capacity zero", "QUJD", 0, 0, ""},
        {"capacity one", "QUJD", 1, -1, ""},
    };
    for (const StrictCase &c : cases) {
        OST_UINT8 out[32];
        std::memset(out, 0, sizeof(out));
        EXPECT_EQ(Tev_Base64Decode(c.text, out, c.cap), c.result) << c.name;
        EXPECT_STREQ(reinterpret_cast<char *>(out), c.bytes) << c.name;
    }
    OST_UINT8 out[4];
    // Null pointers give 0, the same result as empty text, so a caller cannot tell these apart by
    // the return value.
    EXPECT_EQ(Tev_Base64Decode(nullptr, out, 4), 0);
    EXPECT_EQ(Tev_Base64Decode("QUJD", nullptr, 4), 0);
}

TEST_F(Base64, DecodingStopsWhenTheFlagIsCleared) {
    OST_UINT8 out[8] = {};
    g_ucDecodeNum = 0;
    EXPECT_EQ(Tev_Base64Decode("QUJD", out, 8), 0);
    // The flag is global. It is set again before the next check so that later decoding in this
    // process works.
    g_ucDecodeNum = 1;
    EXPECT_EQ(out[0], 0);
}

TEST_F(Base64, EncoderEdges) {
    char out[8];
    // 0xFF splits into the six-bit values 63 and 48, which are '/' and 'w'; two padding characters
    // complete the group.
    EXPECT_EQ(Tev_Base64Encode(U8("\xff"), 1, out), 4);
    EXPECT_STREQ(out, "/w==");
    EXPECT_EQ(Tev_Base64Encode(U8("a"), 0, out), 0);
    EXPECT_EQ(Tev_Base64Encode(U8("a"), -3, out), 0);
    EXPECT_EQ(Tev_Base64Encode(nullptr, 1, out), 0);
    EXPECT_EQ(RUV_MF_AUDIT_EncodeBase64(U8("ab"), 2, out), 1);
    EXPECT_STREQ(out, "YWI=");
    EXPECT_EQ(RUV_MF_AUDIT_EncodeBase64(U8("ab"), 2, nullptr), 0);
    EXPECT_EQ(RUV_AES_Strlen(nullptr), 0u);
}

TEST_F(Base64, LenientDecoderSkipsWhatIsNotAlphabet) {
    /* Long text with line breaks every 76 characters and no final padding:
     * crosses several flushes of the 127-byte staging area. */
    const Bytes data = Random(3000);
    // 3000 is divisible by 3, so the 4000 characters carry no '=' and the stripping loop below
    // removes just the last line break.
    std::string text = OpenSslEncode(data);
    std::string wrapped;
    for (size_t i = 0; i < text.size(); i += 76) {
        wrapped += text.substr(i, 76) + "\r\n";
    }
    while (!wrapped.empty() &&
           (wrapped.back() == '=' || wrapped.back() == '\n' || wrapped.back() == '\r')) {
        wrapped.pop_back();
    }
    Bytes buf(wrapped.begin(), wrapped.end());
    const OST_UINT32 n = RUV_MF_AUDIT_DecodeBase64(buf.data(), static_cast<OST_UINT32>(buf.size()));
    ASSERT_EQ(n, data.size());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), data);

    /* The strict decoder refuses the same text. */
    Bytes out(4000);
    // The capacity of 4000 is ample for 3000 bytes, so the -1 comes from the line breaks and not
    // from lack of room.
    EXPECT_EQ(Tev_Base64Decode(wrapped.c_str(), out.data(), 4000), -1);

    Bytes junk = {'*', ' ', '=', '\n', 0x00, 0xFF};
    EXPECT_EQ(RUV_MF_AUDIT_DecodeBase64(junk.data(), static_cast<OST_UINT32>(junk.size())), 0u);
    /* A zero byte does not end the counted buffer. */
    Bytes split = {'Q', 'U', 0x00, 'J', 'D'};
    EXPECT_EQ(RUV_MF_AUDIT_DecodeBase64(split.data(), 5), 3u);
    EXPECT_EQ(std::string(split.begin(), split.begin() + 3), "ABC");
}

}  // namespace
