/* Request composition, checked with OpenSSL and zlib as independent oracles:
 * the security entity opens with the private key of block 2, the business
 * entity is AES-128-CBC (zero IV) followed by the CRC-32 of the ciphertext. */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "proto_fixture.h"
#include "tev_compose.h"

namespace {

using sdbproto::WorkspaceTest;

// The header keeps its closing blank line, so tests can compare it whole; the entity is raw bytes.
struct Request {
    std::string header;
    std::string entity;
};

// The length comes from len because an encrypted entity may contain zero bytes. The first blank
// line is the border, so later CR LF pairs in the entity do no harm.
Request Split(const char *buf, OST_UINT32 len) {
    std::string all(buf, len);
    size_t end = all.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    return {all.substr(0, end + 4), all.substr(end + 4)};
}

// Returns the plain text of one RSA block with PKCS#1 v1.5 padding, or an empty string after
// recording a test failure. The 512-byte output has room for keys up to 4096 bits.
std::string RsaOpen(const std::string &entity) {
    FILE *f = std::fopen(fixtures::KeyPath(2).c_str(), "r");
    EVP_PKEY *pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[512];
    size_t outLen = sizeof(out);
    int ok = EVP_PKEY_decrypt(
        ctx, out, &outLen, reinterpret_cast<const unsigned char *>(entity.data()), entity.size());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    EXPECT_EQ(ok, 1);
    return ok == 1 ? std::string(reinterpret_cast<char *>(out), outLen) : std::string();
}

// Checks the trailing CRC first, then decrypts what precedes it. The key is 16 raw bytes, not the
// hex text that the getSecurityCode request carries.
std::string AesOpen(const std::string &entity, const OST_UINT8 *key) {
    EXPECT_GT(entity.size(), 4u);
    const std::string cipher = entity.substr(0, entity.size() - 4);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(cipher.data()), cipher.size());
    // The CRC is stored low byte first. The top byte is widened before its shift, since 0x80 << 24
    // in a plain int would turn negative and sign-extend in a 64-bit uLong, and the comparison
    // would fail.
    const auto *t = reinterpret_cast<const unsigned char *>(entity.data() + cipher.size());
    EXPECT_EQ(static_cast<uLong>(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uLong>(t[3]) << 24),
              crc);
    unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    // EVP_DecryptUpdate may need one block beyond its input; the resize below cuts the string to
    // the real text. For example, 6080 bytes of text have a full padding block, giving 6096 bytes
    // of ciphertext that shrink back to 6080.
    std::string out(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n1,
                      reinterpret_cast<const unsigned char *>(cipher.data()), cipher.size());
    // The final step also checks the PKCS#7 padding, so a wrong key or damaged last block normally
    // fails here.
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Opens a workspace for each test and keeps the last composed request in m_buf and m_len. A failed
// assertion in SetUp keeps the test body from running.
class ComposeTest : public WorkspaceTest {
  protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        ASSERT_EQ(Open(8443), 0);
    }
    // m_len goes in as the buffer's capacity and comes back as the request's length, so it must be
    // reset before each call; otherwise a second request would be limited to the size of the
    // first.
    OST_INT32 Compose(OST_MSGTYPE_E type) {
        std::memset(m_buf, 0, sizeof(m_buf));
        m_len = sizeof(m_buf);
        return RUV_ComposeSendMessage(m_h, 7, type, m_buf, &m_len);
    }
    OST_LIB_APPLY_S *A() { return Ws()->pstLibApply; }
    std::string Code() { return sdbtest::Hex(A()->ucSecurityCode, 16); }
    char m_buf[TEV_SEND_BUFF_SIZE];
    OST_UINT32 m_len = 0;
};

// Header lines expected unchanged in both channels, between the request line and Content-Length.
const char kFixedLines[] =
    "Host:127.0.0.1\r\n"
    "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language:zh-cn,zh;q=0.5\r\n"
    "Accept-Encoding:gzip,deflate\r\n";

// The security entity is one 2048-bit RSA block, hence the fixed length of 256. The key inside
// travels as 32 hex digits and must match the one stored in the workspace, and a second request
// must replace both.
TEST_F(ComposeTest, GetSecurityCodeCarriesAFreshKey) {
    ASSERT_EQ(Compose(OST_MSGTYPE_GETSECCODE), 0) << Host().AllText();
    Request r = Split(m_buf, m_len);
    EXPECT_EQ(r.header, std::string("POST /sec/deviceOnlineUpdate.do?type=2 HTTP/1.1\r\n") +
                            kFixedLines + "Content-Length:256\r\nConnection:Keep-Alive\r\n\r\n");
    ASSERT_EQ(r.entity.size(), 256u);
    const std::string first = Code();
    EXPECT_EQ(RsaOpen(r.entity),
              "version=1.2&reqType=getSecurityCode&prdName=UTM&prdVer=V100&"
              "devIndex=" +
                  std::string(A()->szDevIndex) + "&securityCode=" + first);
    // The key fills bytes 0 to 15; the byte behind it must stay zero.
    EXPECT_EQ(A()->ucSecurityCode[16], 0);
    ASSERT_EQ(Compose(OST_MSGTYPE_GETSECCODE), 0);
    EXPECT_NE(Code(), first);
    EXPECT_NE(RsaOpen(Split(m_buf, m_len).entity).find("securityCode=" + Code()),
              std::string::npos);
    /* No line shows the key. */
    EXPECT_EQ(Host().AllText().find(first), std::string::npos);
}

TEST_F(ComposeTest, ReleaseAndBusinessLinesCarryTheSession) {
    ASSERT_EQ(Compose(OST_MSGTYPE_RELSESRSR), 0);
    /* Before any session the identifier is empty, the path parameter stays. */
    EXPECT_EQ(Split(m_buf, m_len).header.substr(0, 52),
              "POST /sec/deviceOnlineUpdate.do;jsessionid=?type=2 H");
    EXPECT_EQ(RsaOpen(Split(m_buf, m_len).entity), "version=1.2&reqType=relSesRsr&jsessionid=");

    std::strcpy(reinterpret_cast<char *>(A()->ucSessionId), "ABC123");
    // Session and key are planted directly, so no server reply is needed. These 16 characters are
    // the AES key bytes themselves.
    std::memcpy(A()->ucSecurityCode, "fedcba9876543210", 16);
    std::strcpy(Ws()->pstDevCommand->szSendCmdParam, "sdbName=IPS&engName=&engVer=&p2sType=0");
    // These types share one layout and differ only in reqType. They use type=3 and AES, where the
    // release request above uses type=2 and RSA.
    const struct {
        OST_MSGTYPE_E type;
        const char *reqType;
    } cases[] = {
        {OST_MSGTYPE_DWNLOADSDB, "downloadSdb"},  {OST_MSGTYPE_POSTREPORT, "postReport"},
        {OST_MSGTYPE_CHKVERSION, "checkVersion"}, {OST_MSGTYPE_GETSERVER, "getServer"},
        {OST_MSGTYPE_UPDATESDB, "updateSdb"},     {OST_MSGTYPE_UPDATEVERLIST, "updateSdbVerList"}};
    for (const auto &c : cases) {
        ASSERT_EQ(Compose(c.type), 0) << c.reqType;
        Request r = Split(m_buf, m_len);
        EXPECT_EQ(r.header, std::string("POST /sec/deviceOnlineUpdate.do;jsessionid=ABC123?type=3 "
                                        "HTTP/1.1\r\n") +
                                kFixedLines + "Content-Length:" + std::to_string(r.entity.size()) +
                                "\r\nConnection:Keep-Alive\r\n\r\n");
        // Padded ciphertext is a multiple of 16 and the CRC adds 4. For downloadSdb the text is
        // 127 bytes, padded to 128, so the entity is 132 bytes and 132 % 16 is 4.
        EXPECT_EQ(r.entity.size() % 16, 4u);
        EXPECT_EQ(AesOpen(r.entity, A()->ucSecurityCode),
                  std::string("version=1.2&reqType=") + c.reqType +
                      "&jsessionid=ABC123&prdName=UTM&prdVer=V100&devEsn=ESN0001&"
                      "sdbName=IPS&engName=&engVer=&p2sType=0");
    }
    /* An empty command text still leaves the "&" behind devEsn. */
    Ws()->pstDevCommand->szSendCmdParam[0] = '\0';
    ASSERT_EQ(Compose(OST_MSGTYPE_POSTREPORT), 0);
    const std::string text = AesOpen(Split(m_buf, m_len).entity, A()->ucSecurityCode);
    EXPECT_EQ(text.substr(text.size() - 8), "ESN0001&");
}

TEST_F(ComposeTest, BusinessTextLimit) {
    /* A 2048-character serial number and a command text sized so the whole
     * text is exactly 6080 bytes: the most that leaves 64 bytes of room. */
    std::memset(A()->szDevEsn, 'E', 2048);
    A()->szDevEsn[2048] = '\0';
    // With an empty session identifier this prefix is 75 bytes plus the 2048 of the serial number,
    // 2123 in all, which leaves 3957 for the command text.
    const std::string base =
        "version=1.2&reqType=postReport&jsessionid=&prdName=UTM&prdVer=V100&"
        "devEsn=" +
        std::string(2048, 'E') + "&";
    char *cmd = Ws()->pstDevCommand->szSendCmdParam;
    // Zeroing the whole buffer keeps the text terminated, also after one more character overwrites
    // the first zero below.
    std::memset(cmd, 0, TEV_CMD_PARAM_SIZE);
    std::memset(cmd, 'c', 6080 - base.size());
    ASSERT_EQ(Compose(OST_MSGTYPE_POSTREPORT), 0) << Host().AllText();
    EXPECT_EQ(AesOpen(Split(m_buf, m_len).entity, A()->ucSecurityCode).size(), 6080u);
    // One byte more makes 6081, which must be refused rather than cut short.
    cmd[6080 - base.size()] = 'c';
    EXPECT_EQ(Compose(OST_MSGTYPE_POSTREPORT), 0x40021);
    EXPECT_TRUE(
        Host().HasLine("[ERROR] RUV_ComposeEntityForBizChannel: ulTextLen(6081) too long\n"));
}

// Each refusal is checked by its return code, and most also by the logged line, which shows the
// layer that refused.
TEST_F(ComposeTest, Refusals) {
    EXPECT_EQ(Compose(OST_MSGTYPE_END), 0x40010);
    EXPECT_TRUE(Host().HasLine("[ERROR] RUV_ComposeSendMessage: Invalid msgType(10).\n"));
    // 7 passes the range check that stops OST_MSGTYPE_END (10), so the business composer has to
    // reject it.
    EXPECT_EQ(Compose(static_cast<OST_MSGTYPE_E>(7)), 0x40010);
    EXPECT_TRUE(Host().HasLine("RUV_ComposeEntityForBizChannel: Invalid msgType(7)."));
    // Called directly, the security channel must also turn down a type that belongs to the
    // business channel.
    EXPECT_EQ(RUV_ComposeEntityForSecChannel(m_h, 7, OST_MSGTYPE_CHKVERSION, m_buf, &m_len),
              0x40010);
    OST_UINT32 zero = 0;
    EXPECT_EQ(RUV_ComposeSendMessage(m_h, 7, OST_MSGTYPE_GETSECCODE, m_buf, &zero), 0x40001);
    EXPECT_EQ(RUV_ComposeSendMessage(m_h, 7, OST_MSGTYPE_GETSECCODE, nullptr, &m_len), 0x40001);

    // A known key is planted so that the comparison below can prove a failed random draw leaves
    // the stored key untouched.
    std::memcpy(A()->ucSecurityCode, "keep this key!!!", 16);
    Host().SetRandomFails(true);
    EXPECT_EQ(Compose(OST_MSGTYPE_GETSECCODE), 0x50005);
    Host().SetRandomFails(false);
    EXPECT_EQ(std::memcmp(A()->ucSecurityCode, "keep this key!!!", 16), 0);
    EXPECT_TRUE(Host().HasLine("RUV_ComposeEntityForSecChannel: Generate security code failed."));

    /* Without key block 2 the RSA step fails. */
    Host().SetKeyText(2, "");
    EXPECT_EQ(Compose(OST_MSGTYPE_RELSESRSR), 0x40022);
    EXPECT_TRUE(
        Host().HasLine("RUV_ComposeEntityForSecChannel: Encrypt failed in Security Channel."));
}

// Text and stored key must come from the same draw. Repeating it makes bytes below 0x10 likely,
// and these must keep their leading zero, as 0x0A gives "0A", or the length would fall short of
// 32. The array has one more place for the terminator.
TEST_F(ComposeTest, SecurityCodeText) {
    char hex[33];
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(RUV_GenerateSecurityCode(A(), hex), 0u);
        EXPECT_EQ(std::strlen(hex), 32u);
        EXPECT_EQ(std::string(hex).find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(std::string(hex), Code());
    }
    EXPECT_EQ(RUV_GenerateSecurityCode(nullptr, hex), 1u);
    EXPECT_EQ(RUV_GenerateSecurityCode(A(), nullptr), 1u);
}

}  // namespace
