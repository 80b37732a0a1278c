/*
 * Provides the surroundings in which the protocol tests run the library: a registered host with
 * keys, parameter records, an open workspace and a scripted partner on a socket pair. Keys must be
 * set before a workspace is opened, so SetUp registers them and Open follows in the test; TearDown
 * releases the workspace and then asks the host for violations. The partner plays its script on a
 * thread of its own, and Finish must join that thread before the received bytes are read.
 */
#include "proto_fixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "fixtures.h"

namespace sdbproto {

// Only the modulus and exponent of the private key enter the text. On failure it marks the test as
// failed and returns an empty string.
std::string KeyTextFromPem(const std::string &pemPath) {
    FILE *f = std::fopen(pemPath.c_str(), "r");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot open " << pemPath;
        return {};
    }
    EVP_PKEY *pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (pkey == nullptr) {
        ADD_FAILURE() << "cannot read " << pemPath;
        return {};
    }
    /* The record: bit count (little-endian), then modulus and exponent
     * right-aligned in 256-byte fields. */
    unsigned char record[sizeof(OST_RSA_PUBLIC_KEY_S)] = {};
    const auto bits = static_cast<uint32_t>(EVP_PKEY_get_bits(pkey));
    std::memcpy(record, &bits, 4);
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    // Pads with leading zeros up to 256 bytes: an exponent of 65537 becomes 253 zero bytes and
    // then 01 00 01. A modulus above 2048 bits would not fit.
    BN_bn2binpad(n, record + 4, 256);
    BN_bn2binpad(e, record + 4 + 256, 256);
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(pkey);
    // Base64 turns every 3 bytes, rounded up, into 4 characters, and one more byte takes the
    // terminator that EVP_EncodeBlock writes but does not count.
    unsigned char text[4 * ((sizeof(record) + 2) / 3) + 1] = {};
    const int len = EVP_EncodeBlock(text, record, sizeof(record));
    return std::string(reinterpret_cast<char *>(text), static_cast<size_t>(len));
}

void RegisterWithKeys() {
    ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
    static std::string texts[3];
    // The files are read once per process and the texts kept. If the first one failed, it is still
    // empty and the next call tries again.
    if (texts[0].empty()) {
        for (int block = 0; block < 3; ++block) {
            texts[block] = KeyTextFromPem(fixtures::KeyPath(block));
        }
    }
    for (OST_UINT32 block = 0; block < 3; ++block) {
        sdbtest::TestHost::Get().SetKeyText(block, texts[block]);
    }
}

OST_SERVER_PARAM_S ServerParam(const std::string &host, uint16_t port) {
    OST_SERVER_PARAM_S p{};
    std::snprintf(reinterpret_cast<char *>(p.szRemoteAddr), sizeof(p.szRemoteAddr), "%s",
                  host.c_str());
    p.usRemotePort = port;
    return p;
}

OST_PRODUCT_PARAM_S ProductParam(const ProductSetup &product) {
    OST_PRODUCT_PARAM_S p{};
    std::snprintf(p.szPrdName, sizeof(p.szPrdName), "%s", product.name.c_str());
    std::snprintf(p.szPrdVer, sizeof(p.szPrdVer), "%s", product.version.c_str());
    // Uses memcpy so that a serial number may fill the field without a terminator. A shorter one
    // ends in the zeros from the initialisation, and a longer one is cut.
    std::memcpy(p.szDevEsn, product.esn.data(), std::min(product.esn.size(), sizeof(p.szDevEsn)));
    return p;
}

OST_PROXY_PARAM_S ProxyParam(OST_INT8 type, const std::string &host, uint16_t port,
                             const std::string &user, const std::string &password) {
    OST_PROXY_PARAM_S p{};
    p.type = type;
    std::snprintf(p.szProxyAddr, sizeof(p.szProxyAddr), "%s", host.c_str());
    p.usProxyPort = port;
    std::snprintf(p.szProxyUser, sizeof(p.szProxyUser), "%s", user.c_str());
    std::snprintf(p.szProxyPwd, sizeof(p.szProxyPwd), "%s", password.c_str());
    return p;
}

void WorkspaceTest::SetUp() {
    RegisterWithKeys();
    Host().ClearLines();
}

void WorkspaceTest::TearDown() {
    MarvokCleanup(&m_h);
    EXPECT_EQ(m_h, 0u);
    // Comes after the cleanup so that violations during the release count too.
    EXPECT_EQ(Host().Violations(), 0u);
}

OST_INT32 WorkspaceTest::Open(uint16_t port, OST_PROXY_PARAM_S *proxy,
                              const ProductSetup &product) {
    OST_SERVER_PARAM_S server = ServerParam("127.0.0.1", port);
    OST_PRODUCT_PARAM_S prod = ProductParam(product);
    // The information id 7 is what the layout test reads back.
    return MarvokStartupInit(&server, proxy, &prod, 7, &m_h);
}

ScriptedPeer::ScriptedPeer() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0);
    /* A library that waits for bytes the script never sends fails, not hangs. */
    timeval tv{5, 0};
    setsockopt(m_fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(m_fds[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

ScriptedPeer::~ScriptedPeer() {
    // The thread uses the descriptors, so it must end before they are closed. Destroying a thread
    // that is still joinable would also terminate the program.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (int fd : m_fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void ScriptedPeer::Run(size_t expectBytes, std::vector<std::string> pieces, bool closeAfter) {
    RunRounds({{expectBytes, std::move(pieces)}}, closeAfter);
}

void ScriptedPeer::RunUntil(std::string until, std::vector<std::string> pieces, bool closeAfter) {
    RunRounds({{0, std::move(pieces), std::move(until)}}, closeAfter);
}

// Starts the script and returns at once. Call Finish before starting another one, since assigning
// to a running thread terminates the program.
void ScriptedPeer::RunRounds(std::vector<Round> rounds, bool closeAfter) {
    m_thread = std::thread([this, rounds = std::move(rounds), closeAfter] {
        for (const Round &round : rounds) {
            // Each round counts and searches from here, so bytes of an earlier round cannot
            // satisfy it.
            size_t start = m_received.size();
            size_t want = start + round.expectBytes;
            char buf[4096];
            auto done = [&] {
                if (!round.until.empty()) {
                    return m_received.find(round.until, start) != std::string::npos;
                }
                return m_received.size() >= want;
            };
            while (!done()) {
                // Never reads beyond the round: with 100 bytes expected and 60 present it asks for
                // 40. The end of a marker text is not known beforehand, so that case reads single
                // bytes.
                size_t ask =
                    round.until.empty() ? std::min(sizeof(buf), want - m_received.size()) : 1;
                ssize_t n = recv(m_fds[1], buf, ask, 0);
                // End of stream, error and the 5 second timeout all end the script, and the
                // remaining pieces are not sent.
                if (n <= 0) {
                    return;
                }
                m_received.append(buf, static_cast<size_t>(n));
            }
            for (const std::string &piece : round.pieces) {
                if (send(m_fds[1], piece.data(), piece.size(), MSG_NOSIGNAL) < 0) {
                    return;
                }
                // Lets the pieces arrive as separate reads; sent back to back, a stream socket
                // could merge them.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (closeAfter) {
            // Shuts the connection down but keeps the descriptor, which the destructor closes.
            shutdown(m_fds[1], SHUT_RDWR);
        }
    });
}

std::string ScriptedPeer::Finish() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_received;
}

OST_CONN_ADDR_S Addr(const std::string &ip, uint16_t port) {
    OST_CONN_ADDR_S a{};
    a.usPort = port;
    std::snprintf(reinterpret_cast<char *>(a.szIpAdress), sizeof(a.szIpAdress), "%s", ip.c_str());
    return a;
}

}  // namespace sdbproto
