// Transfer type 3: the HTTP client over the host's secure-socket callbacks,
// here implemented with OpenSSL, against nginx serving TLS with a throwaway
// certificate for 127.0.0.1 that the host verifies.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "download_test_util.h"
#include "fixtures.h"
#include "sdb_test_host.h"
#include "tev_httpc.h"

namespace fs = std::filesystem;
using sdbtest::TestHost;

namespace {

// The connect callback gets only a socket, so the verification settings reach it through this
// global. SetUp fills it and TearDown frees and clears it around each test.
SSL_CTX *g_ctx = nullptr;

// Does the TLS handshake on a socket that must already be connected. On success the SSL object
// travels back to the client as an opaque handle; on failure *phSsl is left unwritten.
OST_INT32 SslConnect(OST_INT32 lSocket, OST_HSSL *phSsl) {
    SSL *ssl = SSL_new(g_ctx);
    if (ssl == nullptr) {
        return -1;
    }
    SSL_set_fd(ssl, lSocket);
    // The download server is addressed by its IP address: check that one.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    // Only 1 means a completed handshake; both 0 and negative results are failures. With peer
    // verification on, an untrusted certificate or one for another address also ends here.
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        return -1;
    }
    *phSsl = reinterpret_cast<OST_HSSL>(ssl);
    return 0;
}

OST_VOID SslClean(OST_HSSL hSsl) {
    SSL *ssl = reinterpret_cast<SSL *>(hSsl);
    // Sends the close notification once and does not wait for the peer's. SSL_free then releases
    // the object but not the descriptor, because SSL_set_fd attaches the socket without taking
    // ownership.
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

// Returns a status, not a byte count: 0 only if the whole buffer was written, otherwise -1.
OST_INT32 SslSend(OST_HSSL hSsl, const OST_VOID *pBuf, OST_ULONG ulLen) {
    size_t written = 0;
    return SSL_write_ex(reinterpret_cast<SSL *>(hSsl), pBuf, ulLen, &written) == 1 &&
                   written == ulLen
               ? 0
               : -1;
}

// Unlike SslSend this passes on the byte count, with 0 or a negative value when nothing could be
// read.
OST_INT32 SslRecv(OST_HSSL hSsl, OST_VOID *pBuf, OST_ULONG ulCap) {
    return SSL_read(reinterpret_cast<SSL *>(hSsl), pBuf, static_cast<int>(ulCap));
}

class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A certificate for 127.0.0.1, trusted by the host for this test only.
        const std::string key = dir_.File("key.pem"), cert = dir_.File("cert.pem");
        // The subjectAltName entry is essential: OpenSSL matches an IP address against those
        // entries, not against the CN. Without -nodes the key would be encrypted and nginx would
        // need a passphrase to start.
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
            "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            key + " -out " + cert + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        g_ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(g_ctx, nullptr);
        // A client context does not verify by default, and the handshake would then accept any
        // certificate.
        SSL_CTX_set_verify(g_ctx, SSL_VERIFY_PEER, nullptr);
        // The certificate is self-signed, so it serves as its own trust anchor.
        ASSERT_EQ(SSL_CTX_load_verify_locations(g_ctx, cert.c_str(), nullptr), 1);

        // Starting from the test host's table keeps its other callbacks; only the four TLS entries
        // are replaced.
        OST_BASECALLBACK_S table = TestHost::Table();
        table.BaseFunc_SSLConnect = SslConnect;
        table.BaseFunc_SSLClean = SslClean;
        table.BaseFunc_SSLSend = SslSend;
        table.BaseFunc_SSLRecv = SslRecv;
        ASSERT_EQ(MarvokAdaptReg(&table), 0);
        TestHost::Get().Reset();

        fs::create_directories(dir_.File("www/sdb"));
        fs::create_directories(dir_.File("tmp"));
        pkg_ = dltest::Package(500000, 3);
        dltest::WriteFile(dir_.File("www/sdb/pkg.zip"), pkg_);
        port_ = fixtures::FreePort();
        // The temporary stream is closed at the end of this statement, so the configuration is
        // complete on disk before nginx starts. Running in the foreground as a single process
        // keeps the server under the control of nginx_.
        std::ofstream(dir_.File("nginx.conf"))
            << "daemon off; master_process off; worker_processes 1; pid " << dir_.File("pid")
            << ";\nerror_log " << dir_.File("error.log") << ";\nevents { worker_connections 16; }\n"
            << "http { access_log off; client_body_temp_path " << dir_.File("tmp/b")
            << "; proxy_temp_path " << dir_.File("tmp/p") << "; fastcgi_temp_path "
            << dir_.File("tmp/f") << "; uwsgi_temp_path " << dir_.File("tmp/u")
            << "; scgi_temp_path " << dir_.File("tmp/s")
            << ";\n server { listen 127.0.0.1:" << port_ << " ssl; ssl_certificate " << cert
            << "; ssl_certificate_key " << key << "; root " << dir_.File("www") << "; } }\n";
        ASSERT_TRUE(nginx_.Start({NGINX_PATH, "-p", dir_.path(), "-c", dir_.File("nginx.conf")},
                                 dir_.File("nginx.out")));
        // Starting the process does not mean the port is open yet; a download issued too early
        // would be refused.
        ASSERT_TRUE(fixtures::WaitListening(port_, 5000));
    }
    void TearDown() override {
        nginx_.Stop();
        SSL_CTX_free(g_ctx);
        g_ctx = nullptr;
        EXPECT_EQ(TestHost::Get().LiveAllocations(), 0u);
    }
    // The parameter block holds raw pointers into server_, remote_ and local_, which is why these
    // are members and not locals. Both blocks are cleared first, so a second call inherits
    // nothing.
    OST_INT32 Download(const std::string &path) {
        server_ = "127.0.0.1";
        remote_ = path;
        std::snprintf(local_, sizeof(local_), "%s/pkg.zip", dir_.path().c_str());
        param_ = {};
        param_.pszServerAddr = server_.data();
        param_.usServerPort = port_;
        param_.ucDTPType = 3;
        param_.ulRemoteFileSize = static_cast<OST_UINT32>(pkg_.size());
        param_.pszRemoteFilePath = remote_.data();
        param_.pszLocalFileName = local_;
        file_ = {};
        return RUV_HTTPClientDownFile(2, &param_, &file_);
    }

    fixtures::TempDir dir_;
    fixtures::Process nginx_;
    uint16_t port_ = 0;
    std::string pkg_, server_, remote_;
    char local_[256] = {};
    OST_CMD_DOWN_PARAM_S param_{};
    OST_UPDATE_FILE_S file_{};
};

TEST_F(HttpsTest, DownloadAndResumeOverTls) {
    ASSERT_EQ(Download("sdb/pkg.zip"), 0) << TestHost::Get().AllText();
    EXPECT_EQ(dltest::ReadFile(local_), pkg_);

    // A partial file resumes with a ranged request through the same callbacks.
    dltest::WriteFile(local_, pkg_.substr(0, 123456));
    ASSERT_EQ(Download("sdb/pkg.zip"), 0) << TestHost::Get().AllText();
    // Comparing the whole file shows that the 123456-byte prefix and the rest join without a gap
    // or overlap.
    EXPECT_EQ(dltest::ReadFile(local_), pkg_);
}

TEST_F(HttpsTest, PlainHttpToATlsPortFails) {
    // Transfer type 2 talks plain HTTP to the TLS port: nginx answers 400.
    server_ = "127.0.0.1";
    remote_ = "sdb/pkg.zip";
    std::snprintf(local_, sizeof(local_), "%s/pkg.zip", dir_.path().c_str());
    param_ = {};
    param_.pszServerAddr = server_.data();
    param_.usServerPort = port_;
    param_.ucDTPType = 2;
    param_.ulRemoteFileSize = 10;
    param_.pszRemoteFilePath = remote_.data();
    param_.pszLocalFileName = local_;
    // The HTTP status sits in the low bits of the result: 400 is 0x190, giving 0x250190.
    EXPECT_EQ(RUV_HTTPClientDownFile(2, &param_, &file_), 0x250000 | 400);
}

}  // namespace
