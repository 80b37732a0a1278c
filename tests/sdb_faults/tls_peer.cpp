/*
 * Runs a local nginx with a certificate made on the spot and supplies the secure-socket callbacks
 * that talk to it. The constructor makes the certificate, builds a client context that trusts it
 * and then starts the server; after ok(), Put stores files to serve and AddSecureSockets fills a
 * callback table. The callbacks take no object argument, so they reach the context through g_ctx,
 * which the constructor sets and the destructor frees; only one TlsNginx may live at a time.
 */
#include "tls_peer.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace faults {

namespace {

SSL_CTX *g_ctx = nullptr;

OST_INT32 SslConnect(OST_INT32 lSocket, OST_HSSL *phSsl) {
    SSL *ssl = SSL_new(g_ctx);
    if (ssl == nullptr) {
        return -1;
    }
    SSL_set_fd(ssl, lSocket);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    if (SSL_connect(ssl) != 1) {
        // SSL_set_fd does not take over the descriptor, so the socket stays open and remains the
        // caller's; *phSsl is left unwritten.
        SSL_free(ssl);
        return -1;
    }
    *phSsl = reinterpret_cast<OST_HSSL>(ssl);
    return 0;
}

OST_VOID SslClean(OST_HSSL hSsl) {
    SSL *ssl = reinterpret_cast<SSL *>(hSsl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

OST_INT32 SslSend(OST_HSSL hSsl, const OST_VOID *pBuf, OST_ULONG ulLen) {
    size_t written = 0;
    return SSL_write_ex(reinterpret_cast<SSL *>(hSsl), pBuf, ulLen, &written) == 1 &&
                   written == ulLen
               ? 0
               : -1;
}

OST_INT32 SslRecv(OST_HSSL hSsl, OST_VOID *pBuf, OST_ULONG ulCap) {
    return SSL_read(reinterpret_cast<SSL *>(hSsl), pBuf, static_cast<int>(ulCap));
}

}  // namespace

TlsNginx::TlsNginx() {
    const std::string key = dir_.File("key.pem"), cert = dir_.File("cert.pem");
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    // Returning early leaves port_ at 0, which is what makes ok() false.
    if (std::system(cmd.c_str()) != 0) {
        error_ = "openssl could not make a certificate";
        return;
    }
    g_ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(g_ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(g_ctx, cert.c_str(), nullptr) != 1) {
        error_ = "the certificate does not load";
        return;
    }
    std::filesystem::create_directories(dir_.File("www"));
    std::filesystem::create_directories(dir_.File("tmp"));
    // The lambda rewrites the configuration for the port it is given. The temporary stream closes
    // at the end of its statement, so nginx reads a complete file. With daemon and master process
    // off, the started process is itself the server that Stop ends.
    port_ = fixtures::StartOnFreePort(&process_, &error_, [&](uint16_t port) {
        std::ofstream(dir_.File("nginx.conf"))
            << "daemon off; master_process off; worker_processes 1; pid " << dir_.File("pid")
            << ";\nerror_log " << dir_.File("error.log") << ";\nevents { worker_connections 64; }\n"
            << "http { access_log off; client_body_temp_path " << dir_.File("tmp/b")
            << "; proxy_temp_path " << dir_.File("tmp/p") << "; fastcgi_temp_path "
            << dir_.File("tmp/f") << "; uwsgi_temp_path " << dir_.File("tmp/u")
            << "; scgi_temp_path " << dir_.File("tmp/s") << ";\n server { listen 127.0.0.1:" << port
            << " ssl; ssl_certificate " << cert << "; ssl_certificate_key " << key << "; root "
            << dir_.File("www") << "; } }\n";
        return process_.Start({NGINX_PATH, "-p", dir_.path(), "-c", dir_.File("nginx.conf")},
                              dir_.File("nginx.out"));
    });
}

TlsNginx::~TlsNginx() {
    process_.Stop();
    SSL_CTX_free(g_ctx);
    g_ctx = nullptr;
}

void TlsNginx::Put(const std::string &path, const std::string &content) const {
    const std::filesystem::path file = dir_.File("www/" + path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// The table can connect only while this object lives: afterwards g_ctx is null and SslConnect
// returns -1.
void TlsNginx::AddSecureSockets(OST_BASECALLBACK_S *table) const {
    table->BaseFunc_SSLConnect = SslConnect;
    table->BaseFunc_SSLClean = SslClean;
    table->BaseFunc_SSLSend = SslSend;
    table->BaseFunc_SSLRecv = SslRecv;
}

}  // namespace faults
