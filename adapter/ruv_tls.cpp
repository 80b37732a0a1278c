// Secure sockets of the Linux callback table: TLS 1.2 or newer through
// OpenSSL on a socket the core has already connected (directly or through a
// proxy tunnel), with the server's certificate verified against the system
// store or the CA locations the host names.
//
// The callback receives only the socket, so the name the certificate must
// carry is learnt from the resolver: the HTTP client resolves the download
// server's name through MarvokGetIpCallback just before it connects, and the
// name resolved last on the calling thread is the one checked. Through a
// proxy the socket leads to the proxy, yet the name is still the server's.
#include <arpa/inet.h>
#include <atomic>
#include <errno.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "adapter_internal.h"
#include "tessel.h"

namespace {

constexpr int kTlsWaitMs = 60 * 1000;
constexpr size_t kReasonCap = 160;
constexpr size_t kNameCap = 256;

// Where the trust anchors come from; empty texts mean "not set".
char g_szCaFile[ruv::kMaxPathLen + 1];
char g_szCaPath[ruv::kMaxPathLen + 1];

thread_local char t_szServerName[kNameCap];
thread_local char t_szLastError[kReasonCap];
thread_local long t_lLastVerify;

struct TlsConn {
    SSL *ssl;
    BIO_METHOD *meth;
    int fd;
};

// The BIO of a connection: send with MSG_NOSIGNAL (a closed peer must not
// kill the host with SIGPIPE), and receive behind whatever the plain
// receive has already read ahead on this socket.
int BioWrite(BIO *bio, const char *data, size_t len, size_t *written) {
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    for (;;) {
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            *written = static_cast<size_t>(n);
            return 1;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_write(bio);
        }
        return 0;
    }
}

int BioRead(BIO *bio, char *data, size_t len, size_t *got) {
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const size_t queued = ruv::TakeReadAhead(fd, data, len);
    if (queued > 0) {
        *got = queued;
        return 1;
    }
    for (;;) {
        const ssize_t n = recv(fd, data, len, MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return 1;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            BIO_set_retry_read(bio);
        }
        return 0;
    }
}

long BioCtrl(BIO *bio, int cmd, long num, void *ptr) {
    (void)bio;
    (void)num;
    (void)ptr;
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

// OpenSSL hands out only some hundred BIO type numbers: one for all our
// connections.
int BioType() {
    static std::atomic<int> type{0};
    int t = type.load(std::memory_order_relaxed);
    if (t == 0) {
        t = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK;
        type.store(t, std::memory_order_relaxed);
    }
    return t;
}

void SetReason(const char *pszReason) {
    (void)strncpy_s(t_szLastError, sizeof(t_szLastError), pszReason, sizeof(t_szLastError) - 1);
}

// OpenSSL's reason for the failure: the verification result when the
// certificate was refused, else the first queued error.
void TakeReason(SSL *ssl, const char *pszFallback) {
    const long verify = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    const unsigned long err = ERR_peek_error();
    if (verify != X509_V_OK) {
        t_lLastVerify = verify;
        SetReason(X509_verify_cert_error_string(verify));
    } else if (err != 0 && ERR_reason_error_string(err) != nullptr) {
        SetReason(ERR_reason_error_string(err));
    } else {
        SetReason(pszFallback);
    }
    ERR_clear_error();
}

// Runs one TLS operation until it completes, waiting for the socket as
// OpenSSL asks, at most kTlsWaitMs in all. >0 done, 0 the peer closed the
// TLS session, <0 failure (-2: the wait ran out, -3: the host paused).
template <typename Op>
int Drive(TlsConn *c, Op op) {
    const long long deadline = ruv::NowMs() + ruv::WaitLimitMs(kTlsWaitMs);
    for (;;) {
        ERR_clear_error();
        const int rc = op();
        if (rc > 0) {
            return rc;
        }
        const int err = SSL_get_error(c->ssl, rc);
        short events;
        if (err == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else if (err == SSL_ERROR_ZERO_RETURN) {
            return 0;
        } else {
            return -1;
        }
        const long long left = deadline - ruv::NowMs();
        short revents = 0;
        const int ready =
            left > 0 ? ruv::WaitFor(c->fd, events, static_cast<int>(left), &revents) : 0;
        if (ready == 0) {
            return -2;
        }
        if (ready < 0) {
            return errno == EINTR ? -3 : -1;
        }
    }
}

void FreeConn(TlsConn *c) {
    SSL_free(c->ssl);
    BIO_meth_free(c->meth);
    OPENSSL_free(c);
}

bool IsAddressLiteral(const char *pszName) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, pszName, buf) == 1 || inet_pton(AF_INET6, pszName, buf) == 1;
}

// Trust anchors: the host's setting, else $SDBUPDATE_CA_FILE, else the
// system store.
bool LoadTrust(SSL_CTX *ctx) {
    if (g_szCaFile[0] != '\0' || g_szCaPath[0] != '\0') {
        return SSL_CTX_load_verify_locations(ctx, g_szCaFile[0] != '\0' ? g_szCaFile : nullptr,
                                             g_szCaPath[0] != '\0' ? g_szCaPath : nullptr) == 1;
    }
    const char *pszEnv = getenv("SDBUPDATE_CA_FILE");
    if (pszEnv != nullptr && pszEnv[0] != '\0') {
        return SSL_CTX_load_verify_locations(ctx, pszEnv, nullptr) == 1;
    }
    return SSL_CTX_set_default_verify_paths(ctx) == 1;
}

// A client session on fd that verifies the certificate against the name;
// null with the reason set on failure.
TlsConn *NewConn(int fd, const char *pszName) {
    auto *c = static_cast<TlsConn *>(OPENSSL_zalloc(sizeof(TlsConn)));
    if (c == nullptr) {
        SetReason("out of memory");
        return nullptr;
    }
    c->fd = fd;
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    bool ok = ctx != nullptr && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
    if (ok && !LoadTrust(ctx)) {
        TakeReason(nullptr, "cannot load the CA locations");
        SSL_CTX_free(ctx);
        OPENSSL_free(c);
        return nullptr;
    }
    if (ok) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        c->ssl = SSL_new(ctx);
    }
    SSL_CTX_free(ctx);  // the session holds its own reference
    c->meth = BIO_meth_new(BioType(), "ruv socket");
    BIO *bio = nullptr;
    ok = c->ssl != nullptr && c->meth != nullptr && BIO_meth_set_write_ex(c->meth, BioWrite) == 1 &&
         BIO_meth_set_read_ex(c->meth, BioRead) == 1 && BIO_meth_set_ctrl(c->meth, BioCtrl) == 1 &&
         (bio = BIO_new(c->meth)) != nullptr;
    if (ok) {
        BIO_set_data(bio, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
        BIO_set_init(bio, 1);
        SSL_set_bio(c->ssl, bio, bio);
        X509_VERIFY_PARAM *param = SSL_get0_param(c->ssl);
        if (IsAddressLiteral(pszName)) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, pszName) == 1;
        } else {
            // A certificate that names no alternative names is refused rather
            // than matched on its common name.
            X509_VERIFY_PARAM_set_hostflags(
                param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
            ok = SSL_set_tlsext_host_name(c->ssl, pszName) == 1 &&
                 SSL_set1_host(c->ssl, pszName) == 1;
        }
    }
    if (!ok) {
        TakeReason(nullptr, "cannot set up the TLS session");
        FreeConn(c);
        return nullptr;
    }
    return c;
}

}  // namespace

namespace ruv {

void RememberServerName(const char *pszName) {
    if (strnlen(pszName, sizeof(t_szServerName)) < sizeof(t_szServerName)) {
        (void)strcpy_s(t_szServerName, sizeof(t_szServerName), pszName);
    } else {
        t_szServerName[0] = '\0';  // a name we cannot hold is no name to check
    }
}

}  // namespace ruv

extern "C" {

OST_INT32 Product_TevCbbSetCaLocation(const OST_INT8 *pszCaFile, const OST_INT8 *pszCaPath) {
    const size_t fileLen = pszCaFile != nullptr ? strnlen(pszCaFile, sizeof(g_szCaFile)) : 0;
    const size_t pathLen = pszCaPath != nullptr ? strnlen(pszCaPath, sizeof(g_szCaPath)) : 0;
    if (fileLen == sizeof(g_szCaFile) || pathLen == sizeof(g_szCaPath) ||
        (fileLen > 0 && access(pszCaFile, R_OK) != 0) ||
        (pathLen > 0 && access(pszCaPath, R_OK | X_OK) != 0)) {
        return 1;
    }
    g_szCaFile[0] = '\0';
    g_szCaPath[0] = '\0';
    if (fileLen > 0) {
        (void)strcpy_s(g_szCaFile, sizeof(g_szCaFile), pszCaFile);
    }
    if (pathLen > 0) {
        (void)strcpy_s(g_szCaPath, sizeof(g_szCaPath), pszCaPath);
    }
    return 0;
}

const OST_INT8 *Product_TevCbbLastTlsError(OST_VOID) {
    return t_szLastError;
}

OST_INT32 Product_TevCbbLastTlsVerifyResult(OST_VOID) {
    return static_cast<OST_INT32>(t_lLastVerify);
}

OST_INT32 __RUV_SSLConnect(OST_INT32 lSocket, OST_HSSL *phSsl) {
    t_szLastError[0] = '\0';
    t_lLastVerify = X509_V_OK;
    if (lSocket <= 0 || phSsl == nullptr) {
        ruv::PlainError("__RUV_SSLConnect: lSocket <= 0 | phSsl == NULL!");
        SetReason("invalid argument");
        return RUV_ERR_INVALID;
    }
    *phSsl = 0;
    if (t_szServerName[0] == '\0') {
        SetReason("no server name to check the certificate against");
        MarvokDebugCallback(0, OST_PRINT_DEBUG, "[ERROR] %s: %s\n",
                            "__RUV_SSLConnect: TLS handshake refused", t_szLastError);
        return RUV_ERR_INVALID;
    }
    TlsConn *c = NewConn(lSocket, t_szServerName);
    if (c == nullptr) {
        MarvokDebugCallback(0, OST_PRINT_DEBUG, "[ERROR] %s <%s>: %s\n",
                            "__RUV_SSLConnect: TLS setup failed", t_szServerName, t_szLastError);
        return RUV_ERR_INVALID;
    }
    const int rc = Drive(c, [c] { return SSL_connect(c->ssl); });
    if (rc == -3) {
        SetReason("stopped for the host's pause");
        FreeConn(c);
        return RUV_ERR_INTERRUPTED;
    }
    if (rc <= 0) {
        const int err = errno;
        TakeReason(c->ssl, rc == -2   ? "timed out waiting for the server"
                           : rc == 0  ? "the server closed the connection"
                           : err != 0 ? strerror(err)
                                      : "the server closed the connection");
        MarvokDebugCallback(0, OST_PRINT_DEBUG, "[ERROR] %s <%s>: %s\n",
                            "__RUV_SSLConnect: TLS handshake failed", t_szServerName,
                            t_szLastError);
        FreeConn(c);
        return rc == -2 ? RUV_ERR_TIMEOUT : RUV_ERR_PEERGONE;
    }
    *phSsl = static_cast<OST_HSSL>(reinterpret_cast<uintptr_t>(c));
    return 0;
}

OST_VOID __RUV_SSLClean(OST_HSSL hSsl) {
    auto *c = reinterpret_cast<TlsConn *>(static_cast<uintptr_t>(hSsl));
    if (c == nullptr) {
        return;
    }
    // One attempt at close-notify, without waiting for the peer's: the
    // socket is closed right after.
    ERR_clear_error();
    (void)SSL_shutdown(c->ssl);
    ERR_clear_error();
    FreeConn(c);
}

OST_INT32 __RUV_SSLSend(OST_HSSL hSsl, const OST_VOID *pBuf, OST_ULONG ulLen) {
    auto *c = reinterpret_cast<TlsConn *>(static_cast<uintptr_t>(hSsl));
    if (c == nullptr || pBuf == nullptr || ulLen == 0) {
        ruv::Print("[ERROR] %s \r\n", "__RUV_SSLSend: hSsl == 0 | pBuffer == NULL | ulLen == 0!");
        return RUV_ERR_INVALID;
    }
    const auto *p = static_cast<const unsigned char *>(pBuf);
    OST_ULONG left = ulLen;
    while (left > 0) {
        size_t sent = 0;
        const int rc = Drive(c, [&] { return SSL_write_ex(c->ssl, p, left, &sent); });
        if (rc == -3) {
            ERR_clear_error();
            return RUV_ERR_INTERRUPTED;
        }
        if (rc <= 0) {
            const int err = errno;
            ERR_clear_error();
            if (rc == -2) {
                ruv::PlainError("__RUV_SSLSend: select Time out!");
                return RUV_ERR_TIMEOUT;
            }
            return ruv::SysError("__RUV_SSLSend: send() ERROR!", err != 0 ? err : EPIPE);
        }
        p += sent;
        left -= sent;
    }
    return 0;
}

OST_INT32 __RUV_SSLRecv(OST_HSSL hSsl, OST_VOID *pBuf, OST_ULONG ulCap) {
    auto *c = reinterpret_cast<TlsConn *>(static_cast<uintptr_t>(hSsl));
    if (c == nullptr || pBuf == nullptr || ulCap == 0) {
        ruv::Print("[ERROR] %s \r\n", "__RUV_SSLRecv: hSsl == 0 | pBuffer == NULL | ulLen == 0!");
        return RUV_ERR_INVALID;
    }
    const size_t cap = ulCap > static_cast<OST_ULONG>(INT_MAX) ? INT_MAX : ulCap;
    memset(pBuf, 0, cap);
    size_t got = 0;
    errno = 0;
    const int rc = Drive(c, [&] { return SSL_read_ex(c->ssl, pBuf, cap, &got); });
    if (rc > 0) {
        return static_cast<OST_INT32>(got);
    }
    const int err = errno;
    const unsigned long tlsErr = ERR_peek_error();
    const char *pszTls = tlsErr != 0 ? ERR_reason_error_string(tlsErr) : nullptr;
    ERR_clear_error();
    if (rc == -2) {
        ruv::PlainError("__RUV_SSLRecv: select Time out!");
        return RUV_ERR_TIMEOUT;
    }
    if (rc == -3) {
        return RUV_ERR_INTERRUPTED;
    }
    if (pszTls != nullptr) {
        // A broken record, or the peer gone without close-notify.
        ruv::Print("[ERROR] %s %s\n", "__RUV_SSLRecv: TLS ERROR,", pszTls);
        return RUV_ERR_PEERGONE;
    }
    if (rc == 0 || err == 0) {
        ruv::PlainError("__RUV_SSLRecv: recv ERROR, connection is shutdown!");
        return RUV_ERR_PEERGONE;
    }
    return ruv::SysError("__RUV_SSLRecv: recv() ERROR!", err);
}

}  // extern "C"
