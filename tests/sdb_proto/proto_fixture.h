/* Shared set-up of the protocol tests: the test host registered with the
 * public-key texts of the fixture key pairs, a workspace on loopback, and a
 * scripted peer on a socket pair for replies no real server sends. */
#ifndef SDB_PROTO_FIXTURE_H
#define SDB_PROTO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sdb_test_host.h"
#include "tev_workspace.h"

namespace sdbproto {

/* The Base64 key text of a PEM key pair's public half, as a host serves it. */
std::string KeyTextFromPem(const std::string &pemPath);

/* Registers the test host once and serves key blocks 0, 1 and 2. */
void RegisterWithKeys();

struct ProductSetup {
    std::string name = "UTM";
    std::string version = "V100";
    std::string esn = "ESN0001";
};

OST_SERVER_PARAM_S ServerParam(const std::string &host, uint16_t port);
OST_PRODUCT_PARAM_S ProductParam(const ProductSetup &product = {});
/* A proxy record: type 1 HTTP CONNECT, 2 SOCKS5. */
OST_PROXY_PARAM_S ProxyParam(OST_INT8 type, const std::string &host, uint16_t port,
                             const std::string &user, const std::string &password);

/* A workspace on 127.0.0.1:port, closed at the end of the test. */
class WorkspaceTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    /* Opens the workspace; the proxy record may be null. */
    OST_INT32 Open(uint16_t port, OST_PROXY_PARAM_S *proxy = nullptr,
                   const ProductSetup &product = {});
    OST_LIBAPI_WORKSPACE_S *Ws() const { return reinterpret_cast<OST_LIBAPI_WORKSPACE_S *>(m_h); }
    sdbtest::TestHost &Host() { return sdbtest::TestHost::Get(); }

    OST_HANDLE m_h = 0;
};

/* One end of a socket pair driven by a script on a thread: it reads what
 * the library sends and writes the scripted pieces, each in its own send. */
class ScriptedPeer {
  public:
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    /* The library's end of the pair. */
    OST_ULONG LibrarySocket() const { return static_cast<OST_ULONG>(m_fds[0]); }
    /* Waits for `expectBytes` request bytes (0: none), then sends the pieces
     * with a short pause between them, then closes when `closeAfter`. */
    void Run(size_t expectBytes, std::vector<std::string> pieces, bool closeAfter = false);
    /* The same, reading the request up to and including `until`. */
    void RunUntil(std::string until, std::vector<std::string> pieces, bool closeAfter = false);
    /* Several request/answer rounds in order. */
    struct Round {
        size_t expectBytes;              /* request bytes to read first */
        std::vector<std::string> pieces; /* then sent one by one */
        std::string until = {};          /* or: read until this text arrived */
    };
    void RunRounds(std::vector<Round> rounds, bool closeAfter = false);
    /* Joins the thread; what the library sent. */
    std::string Finish();

  private:
    int m_fds[2] = {-1, -1};
    std::thread m_thread;
    std::string m_received;
};

/* An OST_CONN_ADDR_S for a dotted address and port. */
OST_CONN_ADDR_S Addr(const std::string &ip, uint16_t port);

}  // namespace sdbproto

#endif
