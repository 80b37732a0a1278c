/*
 * Speaks the client side of the update protocol over blocking loopback sockets, directly or
 * through an HTTP or SOCKS5 proxy. A Client first opens its socket, then SecurityCode sends a
 * fresh AES key under RSA and stores the session id from the answer; Business and Release depend
 * on both. Every message goes through BuildRequest and Exchange, which sends it, reads one answer
 * and decrypts it by the channel digit in the body. Failures come back as false or an empty
 * optional, not as exceptions.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <zlib.h>

namespace wire {
namespace {

// Limits each wait for data, not a whole message: a peer that keeps sending single bytes in time
// can take longer in total.
constexpr int kRecvTimeoutMs = 15000;

// The header keeps the key as void * so that its users need no OpenSSL headers; this restores the
// type.
EVP_PKEY *Pkey(void *p) {
    return static_cast<EVP_PKEY *>(p);
}

std::string Base64(const std::string &in) {
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes and then a NUL, hence the
    // extra byte. Its result leaves the NUL out: 7 input bytes take a 13-byte buffer, cut to 12
    // below.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(in.data()),
                            static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// CBC with a zero IV and OpenSSL's default PKCS#7 padding. No IV travels with the data, so both
// ends must start from the same one.
std::optional<Bytes> Aes(const uint8_t key[16], const Bytes &in, bool encrypt) {
    static const uint8_t kIv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    // Final writes behind the n1 bytes of Update. When decrypting, it also checks the padding, so
    // a damaged last block or a wrong key usually ends here as nullopt.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, kIv, encrypt) == 1 &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n1,
                               reinterpret_cast<const unsigned char *>(in.data()),
                               static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

uint32_t Crc(const Bytes &data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

Socket::~Socket() {
    Close();
}

// The old descriptor is closed before the new one is taken, and the source is set to -1 so that
// its destructor does not close the descriptor a second time. Without the self check, a self-move
// would close the live socket.
Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 lets Close run again, as it does when the destructor follows an explicit
    // Close.
    fd_ = -1;
}

bool Socket::SendAll(const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may accept only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns
        // a write to a closed peer into an error return; otherwise SIGPIPE would end the test
        // process.
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Socket::RecvExact(size_t n, std::string *out) {
    out->clear();
    while (out->size() < n) {
        // Asking only for the remainder leaves the bytes of a following message in the socket. On
        // failure, out keeps the part that did arrive.
        std::string got = RecvSome(n - out->size());
        if (got.empty())
            return false;
        *out += got;
    }
    return true;
}

std::string Socket::RecvSome(size_t max) {
    pollfd p{fd_, POLLIN, 0};
    // Timeout, poll error, end of stream and recv error all come back as an empty string, so
    // callers cannot tell them apart.
    if (::poll(&p, 1, kRecvTimeoutMs) <= 0)
        return {};
    std::string buf(max, '\0');
    ssize_t n = ::recv(fd_, buf.data(), max, 0);
    if (n <= 0)
        return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

Socket Connect(uint16_t port, int timeout_ms) {
    (void)timeout_ms;  // loopback connects complete or fail at once
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return Socket();
    }
    // The Socket takes over the descriptor and closes it; a failed connect gives an invalid Socket
    // instead.
    return Socket(fd);
}

TunnelResult HttpConnect(Socket *s, uint16_t target_port, const std::string &user,
                         const std::string &password) {
    TunnelResult result;
    std::string req = "CONNECT 127.0.0.1:" + std::to_string(target_port) + " HTTP/1.1\r\n";
    // Credentials are sent only when both parts are non-empty; otherwise the proxy sees a request
    // without authorization.
    if (!user.empty() && !password.empty()) {
        req += "Proxy-Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    }
    req += "User-Agent:MyApp/0.1\r\n\r\n";
    if (!s->SendAll(req))
        return result;
    // Read through the empty line one byte at a time, leaving the tunnel untouched.
    std::string reply;
    while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
        std::string c = s->RecvSome(1);
        if (c.empty() || reply.size() > 8192)
            break;
        reply += c;
    }
    int minor = 0;
    // Both numbers must parse. "HTTP/1.1 407 ..." stores 407 and leaves ok false; a reply without
    // a status line leaves http_status at 0.
    if (std::sscanf(reply.c_str(), "HTTP/1.%d %d ", &minor, &result.http_status) == 2) {
        result.ok = result.http_status == 200;
    }
    return result;
}

// Each step stores its code before judging it, so after a failure the fields still at -1 show
// which steps were not reached.
TunnelResult Socks5Connect(Socket *s, uint16_t target_port, const std::string &user,
                           const std::string &password, bool offer_auth) {
    TunnelResult result;
    std::string reply;
    // Method selection (RFC 1928): version 5, methods 00 and 02.
    std::string hello =
        offer_auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    // The order matters: reply[0] may be read only once RecvExact has delivered two bytes.
    if (!s->SendAll(hello) || !s->RecvExact(2, &reply) || reply[0] != 0x05)
        return result;
    result.socks_method = static_cast<uint8_t>(reply[1]);
    if (result.socks_method == 0x02) {
        // RFC 1929: version 1, ULEN, UNAME, PLEN, PASSWD.
        std::string auth = "\x01";
        // Lengths travel in a single byte, so user and password may each be at most 255 bytes
        // long.
        auth += static_cast<char>(user.size());
        auth += user;
        auth += static_cast<char>(password.size());
        auth += password;
        if (!s->SendAll(auth) || !s->RecvExact(2, &reply))
            return result;
        result.socks_auth = static_cast<uint8_t>(reply[1]);
        if (reply[0] != 0x01 || result.socks_auth != 0)
            return result;
    } else if (result.socks_method != 0x00) {
        // A proxy that accepts none of the offered methods answers 0xFF and ends up here, with the
        // value kept in socks_method.
        return result;
    }
    // The explicit length is needed because the text contains zero bytes; without it the string
    // would end after two bytes.
    std::string req("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    // The port goes high byte first: 443 is sent as 01 BB.
    req += static_cast<char>(target_port >> 8);
    req += static_cast<char>(target_port & 0xFF);
    if (!s->SendAll(req) || !s->RecvExact(4, &reply))
        return result;
    result.socks_reply = static_cast<uint8_t>(reply[1]);
    // The reply ends with an address of 4 or 16 bytes and a 2-byte port. They must be read even
    // though they are not used, or they would appear as the first bytes of the tunnel. Any other
    // address type leaves ok false.
    size_t addr_len = reply[3] == 0x01 ? 4 : reply[3] == 0x04 ? 16 : 0;
    std::string rest;
    if (addr_len == 0 || !s->RecvExact(addr_len + 2, &rest))
        return result;
    result.ok = reply[0] == 0x05 && result.socks_reply == 0;
    return result;
}

bool ReadResponse(Socket *s, Response *r, bool read_body) {
    *r = Response();
    // Reading byte by byte stops exactly behind the empty line, so the body stays in the socket.
    // The size test comes first because size() - 4 would wrap on a shorter string.
    while (r->header.size() < 4 || r->header.compare(r->header.size() - 4, 4, "\r\n\r\n") != 0) {
        std::string c = s->RecvSome(1);
        if (c.empty() || r->header.size() > 16384)
            return false;
        r->header += c;
    }
    int minor = 0;
    if (std::sscanf(r->header.c_str(), "HTTP/1.%d %d ", &minor, &r->status) != 2)
        return false;
    // The name is matched in this exact spelling, and 15 is its length with the colon. Without the
    // header, content_length stays -1.
    size_t cl = r->header.find("Content-Length:");
    if (cl != std::string::npos)
        r->content_length = std::atoll(r->header.c_str() + cl + 15);
    if (!read_body)
        return true;
    // Only lengths from 1 to 1048575 are read. For others the body stays empty, channel stays -1
    // and the function still returns true.
    if (r->content_length > 0 && r->content_length < (1 << 20)) {
        if (!s->RecvExact(static_cast<size_t>(r->content_length), &r->body))
            return false;
    }
    size_t type = r->body.find("type=");
    size_t data = r->body.find("data=");
    if (type != std::string::npos && type + 5 < r->body.size())
        r->channel = r->body[type + 5] - '0';
    // The data runs to the end of the body rather than to the next '&', because encrypted bytes
    // may contain that character.
    if (data != std::string::npos)
        r->data = r->body.substr(data + 5);
    return true;
}

// A file that cannot be opened or parsed leaves key_ null, so check valid() before using the
// object.
PublicKey::PublicKey(const std::string &pem_path) {
    if (FILE *f = std::fopen(pem_path.c_str(), "r")) {
        key_ = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
}

PublicKey::~PublicKey() {
    EVP_PKEY_free(Pkey(key_));
}

std::optional<Bytes> PublicKey::Encrypt(const std::string &text) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(Pkey(key_), nullptr);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(Pkey(key_))), '\0');
    size_t len = out.size();
    // PKCS#1 v1.5 padding takes at least 11 bytes: a 256-byte modulus leaves room for 245 bytes of
    // text, and longer text gives nullopt. The padding is random, so equal texts give different
    // blocks.
    bool ok =
        EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(text.data()), text.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::optional<std::string> PublicKey::Recover(const Bytes &block) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(Pkey(key_), nullptr);
    std::string out(static_cast<size_t>(EVP_PKEY_get_size(Pkey(key_))), '\0');
    size_t len = out.size();
    // Applies the public key to a block made with the private key and strips the type 1 padding.
    // No digest is set on the context, so the whole payload is returned as it is.
    bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_verify_recover(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                                      reinterpret_cast<const unsigned char *>(block.data()),
                                      block.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The CRC covers the ciphertext, not the text: 5 bytes of text become a 16-byte block and a
// 20-byte frame. If encryption fails, only the 4 CRC bytes remain, a frame that AesCrcOpen
// refuses.
Bytes AesCrcSeal(const uint8_t key[16], const std::string &text) {
    Bytes frame = Aes(key, text, true).value_or(Bytes());
    uint32_t crc = Crc(frame);
    // Lowest byte first: a CRC of 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return frame;
}

std::optional<std::string> AesCrcOpen(const uint8_t key[16], const Bytes &frame) {
    // Also keeps the subtraction below from wrapping on a frame shorter than its CRC.
    if (frame.size() <= 4)
        return std::nullopt;
    Bytes cipher = frame.substr(0, frame.size() - 4);
    uint32_t crc = Crc(cipher);
    for (int i = 0; i < 4; ++i) {
        // The cast is needed where char is signed: a byte of 0x80 or more would turn negative and
        // never match.
        if (static_cast<uint8_t>(frame[cipher.size() + i]) != ((crc >> (8 * i)) & 0xFF)) {
            return std::nullopt;
        }
    }
    return Aes(key, cipher, false);
}

std::string Hex(const uint8_t *bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

std::string BuildRequest(const std::string &session, int type, const Bytes &entity,
                         const std::string &host) {
    // Only the opening message, type 2 without a session, leaves out jsessionid. Release also uses
    // type 2 but has a session, so it takes the other form.
    std::string line = type == 2 && session.empty()
                           ? "POST /sec/deviceOnlineUpdate.do?type=2 HTTP/1.1\r\n"
                           : "POST /sec/deviceOnlineUpdate.do;jsessionid=" + session +
                                 "?type=" + std::to_string(type) + " HTTP/1.1\r\n";
    return line + "Host:" + host +
           "\r\n"
           "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           "Accept-Language:zh-cn,zh;q=0.5\r\n"
           "Accept-Encoding:gzip,deflate\r\n"
           "Content-Length:" +
           std::to_string(entity.size()) +
           "\r\n"
           "Connection:Keep-Alive\r\n"
           "\r\n" +
           entity;
}

std::optional<std::string> FormValue(const std::string &text, const std::string &key) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        std::string item = text.substr(pos, amp == std::string::npos ? amp : amp - pos);
        // The comparison starts at the item's first character and includes the '=', so "id" does
        // not match "jsessionid=5". The first match wins, and "key=" gives an empty string, not
        // nullopt.
        if (item.compare(0, key.size() + 1, key + "=") == 0)
            return item.substr(key.size() + 1);
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
    }
    return std::nullopt;
}

bool Client::Open(uint16_t server_port, const Proxy &proxy) {
    if (proxy.type == Proxy::kNone) {
        socket_ = Connect(server_port);
        return socket_.valid();
    }
    socket_ = Connect(proxy.port);
    if (!socket_.valid())
        return false;
    TunnelResult t = proxy.type == Proxy::kHttp
                         ? HttpConnect(&socket_, server_port, proxy.user, proxy.password)
                         : Socks5Connect(&socket_, server_port, proxy.user, proxy.password);
    // After a failed handshake the stream is in the middle of the proxy's protocol, so the socket
    // is closed rather than left for Exchange.
    if (!t.ok)
        socket_.Close();
    return t.ok;
}

std::optional<std::string> Client::Decrypt(const Response &r) const {
    // Channels 0 and 2 carry RSA blocks for two different keys; 1 and 3 carry frames under the key
    // from SecurityCode. key0_ may be null, which makes channel 0 undecryptable, but key2_ must be
    // set.
    switch (r.channel) {
        case 0:
            return key0_ ? key0_->Recover(r.data) : std::nullopt;
        case 2:
            return key2_->Recover(r.data);
        case 1:
        case 3:
            return AesCrcOpen(key_, r.data);
        default:
            return std::nullopt;
    }
}

bool Client::Exchange(const std::string &request) {
    // Cleared first so that a failed exchange cannot show the previous answer. error_ is not
    // cleared on success and counts only after a false result.
    text_.clear();
    if (!socket_.SendAll(request)) {
        error_ = "send failed";
        return false;
    }
    if (!ReadResponse(&socket_, &last_)) {
        error_ = "no complete answer";
        return false;
    }
    if (last_.status != 200) {
        error_ = "status " + std::to_string(last_.status);
        return false;
    }
    auto text = Decrypt(last_);
    if (!text) {
        error_ = "answer does not decrypt (channel " + std::to_string(last_.channel) + ")";
        return false;
    }
    text_ = *text;
    return true;
}

bool Client::SecurityCode(const std::string &prd_name, const std::string &prd_ver,
                          const std::string &dev_index) {
    // The key is drawn before the request goes out because the answer may already be encrypted
    // with it. The server gets it as the 32 hex digits of code_hex_.
    RAND_bytes(key_, sizeof key_);
    code_hex_ = Hex(key_, sizeof key_);
    std::string text = "version=1.2&reqType=getSecurityCode&prdName=" + prd_name +
                       "&prdVer=" + prd_ver + "&devIndex=" + dev_index +
                       "&securityCode=" + code_hex_;
    auto entity = key2_->Encrypt(text);
    if (!entity || !Exchange(BuildRequest("", 2, *entity)))
        return false;
    // An answer without jsessionid still counts as success and leaves session_ empty, so callers
    // that need a session must check it.
    session_ = FormValue(text_, "jsessionid").value_or("");
    return true;
}

bool Client::Business(const std::string &req_type, const std::string &cmd_param,
                      const std::string &prd_name, const std::string &prd_ver,
                      const std::string &dev_esn) {
    // Values are inserted without escaping, so cmd_param must already be in key=value&... form.
    // SecurityCode must have run before, as it sets both session_ and key_.
    std::string text = "version=1.2&reqType=" + req_type + "&jsessionid=" + session_ +
                       "&prdName=" + prd_name + "&prdVer=" + prd_ver + "&devEsn=" + dev_esn + "&" +
                       cmd_param;
    return Exchange(BuildRequest(session_, 3, AesCrcSeal(key_, text)));
}

bool Client::Release() {
    // RSA under key2_ as in SecurityCode, not the session's AES key. session_ and key_ keep their
    // values afterwards.
    auto entity = key2_->Encrypt("version=1.2&reqType=relSesRsr&jsessionid=" + session_);
    return entity && Exchange(BuildRequest(session_, 2, *entity));
}

}  // namespace wire
