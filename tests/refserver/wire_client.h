// A small client of the update protocol for testing the reference server,
// written from the wire format alone with OpenSSL, zlib and plain sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wire {

using Bytes = std::string;

struct Proxy {
    enum Type { kNone, kHttp, kSocks5 } type = kNone;
    uint16_t port = 0;
    std::string user, password;
};

// A connected socket; closed on destruction.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket &operator=(Socket &&other) noexcept;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool SendAll(const std::string &data);
    // Receives exactly n bytes; false on end of stream, error or timeout.
    bool RecvExact(size_t n, std::string *out);
    // One recv call; returns what it got (empty at end of stream).
    std::string RecvSome(size_t max);
    void Close();

  private:
    int fd_ = -1;
};

Socket Connect(uint16_t port, int timeout_ms = 10000);

// Outcome of a proxy handshake, by step.
struct TunnelResult {
    bool ok = false;
    int http_status = 0;    // CONNECT: the proxy's status
    int socks_method = -1;  // SOCKS5: the method chosen (0xFF: none acceptable)
    int socks_auth = -1;    // SOCKS5: status of the user/password sub-negotiation
    int socks_reply = -1;   // SOCKS5: reply of the CONNECT request
};

// Opens a tunnel to 127.0.0.1:target_port on a socket connected to the proxy.
TunnelResult HttpConnect(Socket *s, uint16_t target_port, const std::string &user,
                         const std::string &password);
// offer_auth false offers only method 00 (no authentication).
TunnelResult Socks5Connect(Socket *s, uint16_t target_port, const std::string &user,
                           const std::string &password, bool offer_auth = true);

struct Response {
    int status = 0;
    long long content_length = -1;
    std::string header;
    Bytes body;
    int channel = -1;  // the digit behind "type="
    Bytes data;        // the bytes behind "data="
};

// Reads one answer; false when the connection ended before the header and
// the body (of the declared length) were complete.
// With read_body false only the header is taken from the socket.
bool ReadResponse(Socket *s, Response *r, bool read_body = true);

// The public half of a PEM private key, as the client side holds it.
class PublicKey {
  public:
    explicit PublicKey(const std::string &pem_path);
    ~PublicKey();
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;
    bool valid() const { return key_ != nullptr; }
    std::optional<Bytes> Encrypt(const std::string &text) const;   // PKCS#1 v1.5 type 2
    std::optional<std::string> Recover(const Bytes &block) const;  // undo a type-1 block

  private:
    void *key_ = nullptr;  // EVP_PKEY
};

Bytes AesCrcSeal(const uint8_t key[16], const std::string &text);
std::optional<std::string> AesCrcOpen(const uint8_t key[16], const Bytes &frame);
std::string Hex(const uint8_t *bytes, size_t n);

// The request bytes of one message, in the header layout the client sends.
std::string BuildRequest(const std::string &session, int type, const Bytes &entity,
                         const std::string &host = "127.0.0.1");

// The value of key in a key=value&... text, or nullopt.
std::optional<std::string> FormValue(const std::string &text, const std::string &key);

// Drives the three exchanges of a transaction step by step.
class Client {
  public:
    Client(const PublicKey *key2, const PublicKey *key0) : key2_(key2), key0_(key0) {}

    bool Open(uint16_t server_port, const Proxy &proxy = {});
    // getSecurityCode; fills session() on success. The raw answer stays in last().
    bool SecurityCode(const std::string &prd_name = "UTM", const std::string &prd_ver = "V100",
                      const std::string &dev_index = "7");
    // A business message; its decrypted answer text in text().
    bool Business(const std::string &req_type, const std::string &cmd_param,
                  const std::string &prd_name = "UTM", const std::string &prd_ver = "V100",
                  const std::string &dev_esn = "ESN0001");
    bool Release();

    // Decrypts an answer by its channel type; nullopt when it does not open.
    std::optional<std::string> Decrypt(const Response &r) const;

    const std::string &session() const { return session_; }
    const std::string &security_code() const { return code_hex_; }
    const uint8_t *key() const { return key_; }
    const Response &last() const { return last_; }
    const std::string &text() const { return text_; }
    const std::string &error() const { return error_; }
    Socket &socket() { return socket_; }

  private:
    bool Exchange(const std::string &request);

    const PublicKey *key2_;
    const PublicKey *key0_;
    Socket socket_;
    uint8_t key_[16] = {};
    std::string code_hex_;
    std::string session_;
    Response last_;
    std::string text_;
    std::string error_;
};

}  // namespace wire
