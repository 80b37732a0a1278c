// HTTPS downloads through the adapter's own callback table (libUpdate): TLS
// through OpenSSL against nginx with certificates from a throw-away CA made
// for this run, directly and through tinyproxy (CONNECT) and microsocks
// (SOCKS5), and every way the server can fail to be the one named.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "download_test_util.h"
#include "fixtures.h"
#include "nginx_fixture.h"
#include "sdbadapter.h"

namespace fs = std::filesystem;

namespace {

// OpenSSL's live allocations, counted from before its first one.
std::atomic<long> g_liveTls{0};

// Only a successful allocation is counted, so g_liveTls is the number of blocks OpenSSL holds and
// not their bytes. The file and line OpenSSL passes are ignored.
void *CountedMalloc(size_t n, const char *, int) {
    void *p = malloc(n);
    if (p != nullptr) {
        ++g_liveTls;
    }
    return p;
}
// Keeps the block count right in the three uses of realloc: a null pointer is a new block (+1),
// size 0 is a free (-1), and a resize leaves the count alone. That also holds for a resize that
// fails, because the old block then stays live.
void *CountedRealloc(void *p, size_t n, const char *, int) {
    if (p == nullptr) {
        return CountedMalloc(n, nullptr, 0);
    }
    // Freed by hand because what realloc does with size 0 depends on the C library, and the count
    // must match what happened.
    if (n == 0) {
        free(p);
        --g_liveTls;
        return nullptr;
    }
    return realloc(p, n);
}
// Freeing null is allowed and common, so it must not lower the count.
void CountedFree(void *p, const char *, int) {
    if (p != nullptr) {
        --g_liveTls;
        free(p);
    }
}
// Runs during static initialisation, before main. OpenSSL accepts replacement allocators only
// until its first allocation and returns 0 afterwards, so the outcome is kept here for SetUp to
// check.
const bool g_counting = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

// Standard output (the adapter's log) into a file until Finish().
class LogCapture {
  public:
    // Redirects descriptor 1 itself, so output written through stdio by any code in the process
    // lands in the file. The flush comes first, or text buffered earlier would end up in the
    // capture. Closing f drops only the extra descriptor; descriptor 1 keeps the file open.
    explicit LogCapture(const std::string &path) : path_(path) {
        fflush(stdout);
        saved_ = dup(1);
        FILE *f = fopen(path.c_str(), "w");
        dup2(fileno(f), 1);
        fclose(f);
    }
    // To be called once, since it closes saved_. The flush must precede the dup2, or the tail of
    // the log would go to the real standard output and be absent from the returned text.
    std::string Finish() {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        return dltest::ReadFile(path_);
    }

  private:
    std::string path_;
    int saved_ = -1;
};

// kTls, kTlsOld and kPlainHttp are nginx in different set-ups; kSilent is a bare listening socket
// with no nginx behind it.
enum class Server { kTls, kTlsOld, kPlainHttp, kSilent };
// How the CA reaches the adapter: by function call, by SDBUPDATE_CA_FILE, by both with different
// contents, as a directory of certificates, or not at all (kSystem).
enum class Trust { kCaFunction, kCaEnv, kFunctionOverEnv, kCaPath, kSystem };
enum class Via { kDirect, kConnect, kSocks5 };

// One row of the table: the server, the trust and the route to set up, and the outcome that Run
// and RunTool both check.
struct Case {
    const char *name;
    // Base name of a pair in the certificate directory: "ip" selects ip.pem and ip.key.
    const char *cert;  // "localhost", "ip", "expired"
    Server server;
    const char *host;  // the download address the update answer names
    Trust trust;
    Via via;
    bool partial;        // a partial package is there to resume
    // For a refusal, a fragment that must occur in the TLS error text. RunTool also compares it
    // whole with its list of trust failures, so a shortened phrase would be sorted into the other
    // group.
    const char *reason;  // nullptr: the download succeeds
};

const Case kCases[] = {
    {"localhost", "localhost", Server::kTls, "localhost", Trust::kCaFunction, Via::kDirect, false,
     nullptr},
    {"resume", "localhost", Server::kTls, "localhost", Trust::kCaFunction, Via::kDirect, true,
     nullptr},
    {"CONNECT proxy", "localhost", Server::kTls, "localhost", Trust::kCaEnv, Via::kConnect, true,
     nullptr},
    {"SOCKS5 proxy", "localhost", Server::kTls, "localhost", Trust::kCaEnv, Via::kSocks5, false,
     nullptr},
    {"CA directory", "localhost", Server::kTls, "localhost", Trust::kCaPath, Via::kDirect, false,
     nullptr},
    {"function over variable", "localhost", Server::kTls, "localhost", Trust::kFunctionOverEnv,
     Via::kDirect, false, nullptr},
    {"IP SAN", "ip", Server::kTls, "127.0.0.1", Trust::kCaFunction, Via::kDirect, false, nullptr},
    {"IP not in certificate", "localhost", Server::kTls, "127.0.0.1", Trust::kCaFunction,
     Via::kDirect, false, "IP address mismatch"},
    // The proxy is 127.0.0.1, which this certificate names: the server's
    // name is what counts.
    {"name not in certificate, via proxy", "ip", Server::kTls, "localhost", Trust::kCaFunction,
     Via::kConnect, false, "hostname mismatch"},
    {"untrusted CA", "localhost", Server::kTls, "localhost", Trust::kSystem, Via::kDirect, false,
     "unable to get local issuer certificate"},
    // Only the common name says localhost: names are matched against the
    // alternative names alone.
    {"common name without alternative names", "cnonly", Server::kTls, "localhost",
     Trust::kCaFunction, Via::kDirect, false, "hostname mismatch"},
    {"expired", "expired", Server::kTls, "localhost", Trust::kCaFunction, Via::kDirect, false,
     "certificate has expired"},
    {"TLS 1.0/1.1 only", "localhost", Server::kTlsOld, "localhost", Trust::kCaFunction,
     Via::kDirect, false, "protocol version"},
    {"plain HTTP on the HTTPS port", "localhost", Server::kPlainHttp, "localhost",
     Trust::kCaFunction, Via::kDirect, false, "wrong version number"},
};
// Kept out of kCases because it has to wait for a time-out, which its own test shortens through
// the environment.
const Case kSilent = {"silent server",    "localhost",  Server::kSilent, "localhost",
                      Trust::kCaFunction, Via::kDirect, false,           "timed out"};

// The certificates are made once for the suite, while home_ is new for each test. The rows of a
// table share one home_, so Run has to remove the files it leaves in the download directory.
class TlsDownload : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        certs_ = new fixtures::TempDir;
        ASSERT_EQ(std::system(("sh " MAKE_CERTS " " + certs_->path()).c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override {
        // Without the counting functions g_liveTls would stay 0 and the leak check in Run would
        // pass whatever happened.
        ASSERT_TRUE(g_counting) << "OpenSSL allocated before the counters were installed";
        ASSERT_TRUE(dltest::MakeSecHome(home_.path(), fixtures::KeyPath(0), fixtures::KeyPath(1),
                                        fixtures::KeyPath(2)));
        setenv("SEC_HOME", home_.path().c_str(), 1);
        fs::create_directory(home_.File("down"));
        g_TEVCBBPrintLevel = OST_PRINT_DEBUG;  // error lines only
    }
    // The CA location and the variable belong to the process, not to the fixture, and would
    // otherwise carry over into the next test.
    void TearDown() override {
        unsetenv("SDBUPDATE_CA_FILE");
        Product_TevCbbSetCaLocation(nullptr, nullptr);
    }
    static std::string Cert(const std::string &name) { return certs_->File(name); }

    // Runs one case through libUpdate and checks its outcome, and that it
    // leaves no descriptor and no OpenSSL allocation behind unless this is
    // a warm-up run.
    void Run(const Case &c, bool warmUp = false) {
        SCOPED_TRACE(c.name);
        const std::string pkg = dltest::Package(300000, 7);
        std::unique_ptr<fixtures::Nginx> nginx;
        fixtures::NginxTls tls{Cert(std::string(c.cert) + ".pem"),
                               Cert(std::string(c.cert) + ".key"), "", ""};
        if (c.server == Server::kTlsOld) {
            tls.protocols = "TLSv1 TLSv1.1";
            // OpenSSL 3 offers TLS 1.0 and 1.1 only at security level 0, so the protocol list
            // alone would not make nginx speak them.
            tls.ciphers = "DEFAULT:@SECLEVEL=0";
        }
        uint16_t port = 0;
        std::unique_ptr<fixtures::TempDir> silentDir;
        int silent = -1;
        if (c.server == Server::kSilent) {
            // Accepts (the kernel does) and never says a word.
            silent = socket(AF_INET, SOCK_STREAM, 0);
            // The port stays 0 in the bind, so the kernel picks a free one and getsockname reads
            // it back.
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(sin);
            ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 0);
            // Nothing calls accept: the kernel completes the TCP connection from the backlog, so
            // the connect succeeds and it is the TLS handshake that is left waiting.
            ASSERT_EQ(listen(silent, 4), 0);
            ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&sin), &len), 0);
            port = ntohs(sin.sin_port);
        } else {
            nginx =
                std::make_unique<fixtures::Nginx>(c.server == Server::kPlainHttp ? nullptr : &tls);
            ASSERT_TRUE(nginx->ok()) << nginx->error();
            nginx->Put("sdb/IPS_1.2.zip", pkg);
            port = nginx->port();
        }
        if (c.server == Server::kTlsOld) {
            // The server really speaks the old protocols: only our floor refuses.
            const std::string probe =
                "echo | openssl s_client -tls1_1 -cipher DEFAULT:@SECLEVEL=0 "
                "-connect 127.0.0.1:" +
                std::to_string(port) + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(probe.c_str()), 0) << "nginx does not offer TLS 1.1";
        }

        dltest::WriteFile(home_.File("IPS_1.2.zip"), pkg);
        dltest::Channel ch;
        ch.protocol = "HTTPS";
        ch.host = c.host;
        ch.port = port;
        ch.file = home_.File("IPS_1.2.zip");
        fixtures::RefServer server("{" + dltest::UpdateMember(ch) + "}");
        ASSERT_TRUE(server.ok()) << server.error();

        std::unique_ptr<fixtures::HttpProxy> http;
        std::unique_ptr<fixtures::Socks5Proxy> socks;
        // All zero means no proxy. Type 1 is the HTTP proxy and 2 the SOCKS5 one, the same mapping
        // RunTool uses to build its --proxy option.
        OST_PROXY_PARAM_S proxy{};
        if (c.via == Via::kConnect) {
            http = std::make_unique<fixtures::HttpProxy>("u", "p");
            ASSERT_TRUE(http->ok()) << http->error();
            proxy.usProxyPort = http->port();
            proxy.type = 1;
        } else if (c.via == Via::kSocks5) {
            socks = std::make_unique<fixtures::Socks5Proxy>("u", "p");
            ASSERT_TRUE(socks->ok()) << socks->error();
            proxy.usProxyPort = socks->port();
            proxy.type = 2;
        }
        if (c.via != Via::kDirect) {
            std::strcpy(proxy.szProxyAddr, "127.0.0.1");
            std::strcpy(proxy.szProxyUser, "u");
            std::strcpy(proxy.szProxyPwd, "p");
        }

        // Each row starts with no CA configured. Otherwise the CA set by an earlier row would
        // still be in force and "untrusted CA" would succeed.
        unsetenv("SDBUPDATE_CA_FILE");
        ASSERT_EQ(Product_TevCbbSetCaLocation(nullptr, nullptr), 0);
        switch (c.trust) {
            case Trust::kCaFunction:
                ASSERT_EQ(Product_TevCbbSetCaLocation(Cert("ca.pem").c_str(), nullptr), 0);
                break;
            case Trust::kCaEnv:
                setenv("SDBUPDATE_CA_FILE", Cert("ca.pem").c_str(), 1);
                break;
            case Trust::kFunctionOverEnv:
                // The variable names the server's own certificate, so this row relies on the
                // directory handed to the function.
                setenv("SDBUPDATE_CA_FILE", Cert("localhost.pem").c_str(), 1);  // no CA
                ASSERT_EQ(Product_TevCbbSetCaLocation(nullptr, Cert("hashed").c_str()), 0);
                break;
            case Trust::kCaPath:
                ASSERT_EQ(Product_TevCbbSetCaLocation(nullptr, Cert("hashed").c_str()), 0);
                break;
            // Nothing is configured, and the CA made for this run is not among the system's, so
            // the chain cannot be completed.
            case Trust::kSystem:
                break;
        }

        // The lower-case name is the file a download resumes from; libUpdate leaves the finished
        // package as IPS_1.2.zip, a different file on a case-sensitive file system.
        const std::string partial = home_.File("down/ips_1.2.zip");
        const size_t kPartial = 123457;
        if (c.partial) {
            dltest::WriteFile(partial, pkg.substr(0, kPartial));
        }

        OST_SERVER_PARAM_S srv{};
        std::strcpy(reinterpret_cast<char *>(srv.szRemoteAddr), "127.0.0.1");
        srv.usRemotePort = server.port();
        OST_PRODUCT_PARAM_S prd{};
        std::strcpy(prd.szPrdName, "UTM");
        std::strcpy(prd.szPrdVer, "V100");
        std::strcpy(prd.szDevEsn, "ESN0001");
        OST_UPDATE_PARAM_S req{};
        std::snprintf(req.szLocalPath, sizeof(req.szLocalPath), "%s", home_.File("down").c_str());
        std::strcpy(req.szSdbCtrlItem, "IPS");
        req.ucDTPType = 2;

        const size_t requestsBefore = nginx != nullptr ? nginx->Requests().size() : 0;
        const std::string logPath = home_.File("log.txt");
        // Taken once the servers and proxies are up but before LogCapture duplicates descriptor 1,
        // and compared after Finish has closed that copy, so only descriptors left by libUpdate
        // show.
        const int fdsBefore = fixtures::OpenDescriptorCount();
        const long allocsBefore = g_liveTls.load();
        LogCapture log(logPath);
        const OST_UINT32 result = libUpdate(&srv, &proxy, &prd, &req);
        const std::string reason = Product_TevCbbLastTlsError();
        const std::string out = log.Finish();
        EXPECT_EQ(fixtures::OpenDescriptorCount(), fdsBefore);
        if (!warmUp) {
            EXPECT_EQ(g_liveTls.load(), allocsBefore);
        }

        if (c.reason == nullptr) {
            EXPECT_EQ(result, 0u) << out;
            EXPECT_EQ(dltest::ReadFile(home_.File("down/IPS_1.2.zip")), pkg);
            EXPECT_EQ(reason, "");
            const auto requests = nginx->Requests();
            // Exactly one request may arrive. A resumed row must ask for "bytes=123457-" and get
            // 206 with the rest; a fresh one sends no range, logged as "-", and gets 200.
            ASSERT_EQ(requests.size(), requestsBefore + 1);
            EXPECT_EQ(requests.back().range,
                      c.partial ? "bytes=" + std::to_string(kPartial) + "-" : "-");
            EXPECT_EQ(requests.back().status, c.partial ? 206 : 200);
        } else {
            EXPECT_EQ(result, 25u) << out;
            // The refused rows all have partial set to false, so this shows that the failed
            // download created no file. A refused row with a partial file would need a different
            // check.
            EXPECT_FALSE(fs::exists(partial));
            EXPECT_FALSE(fs::exists(home_.File("down/IPS_1.2.zip")));
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            // One line from the adapter, with OpenSSL's reason and the name.
            EXPECT_EQ(adapterLines(out), 1u) << out;
            EXPECT_NE(out.find(std::string("__RUV_SSLConnect: TLS handshake failed <") + c.host +
                               ">: " + reason + "\n"),
                      std::string::npos)
                << out;
            // Plain HTTP is left out because nginx may log the TLS greeting it receives as a bad
            // request.
            if (nginx != nullptr && c.server != Server::kPlainHttp) {
                EXPECT_EQ(nginx->Requests().size(), requestsBefore);  // no request went out
            }
        }
        fs::remove(home_.File("down/IPS_1.2.zip"));
        // RunTool uses the nginx, update server and proxies of this call, so it has to run before
        // they go out of scope.
        if (c.server != Server::kSilent) {
            RunTool(c, pkg, server.port(), proxy, nginx.get(), kPartial);
        }
        if (silent >= 0) {
            close(silent);
        }
        // The tool leaves its finished package under this name, and the next row would take it for
        // a download to resume.
        fs::remove(partial);
    }

    // The same case through `sdbupdate update`, the trust given as options.
    void RunTool(const Case &c, const std::string &pkg, uint16_t serverPort,
                 const OST_PROXY_PARAM_S &proxy, fixtures::Nginx *nginx, size_t partialSize) {
        const std::string partial = home_.File("down/ips_1.2.zip");
        // Puts back the starting state, since the libUpdate run has already used the partial file.
        if (c.partial) {
            dltest::WriteFile(partial, pkg.substr(0, partialSize));
        } else {
            fs::remove(partial);
        }
        std::string cmd = std::string(SDBUPDATE_TOOL) +
                          " --server 127.0.0.1:" + std::to_string(serverPort) + " --sec-home " +
                          home_.path() + " --dir " + home_.File("down") +
                          " --serial ESN0001 --product UTM";
        // kCaEnv needs no option: the child process inherits SDBUPDATE_CA_FILE, which Run set. For
        // kFunctionOverEnv it inherits the unsuitable file too, and --ca-path has to win over it.
        if (c.trust == Trust::kCaFunction) {
            cmd += " --ca-file " + Cert("ca.pem");
        } else if (c.trust == Trust::kCaPath || c.trust == Trust::kFunctionOverEnv) {
            cmd += " --ca-path " + Cert("hashed");
        }
        if (proxy.type != 0) {
            cmd += std::string(" --proxy ") + (proxy.type == 1 ? "http" : "socks5") +
                   "://u:p@127.0.0.1:" + std::to_string(proxy.usProxyPort);
        }
        // Counted afresh here, because the libUpdate run has already added its own request to
        // nginx's log.
        const size_t requestsBefore = nginx != nullptr ? nginx->Requests().size() : 0;
        // Standard error is merged in because the failure messages checked below are written
        // there.
        FILE *p = popen((cmd + " update 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) {
            out.append(buf, n);
        }
        // This is a wait status, not an exit code: 0 means a normal exit with 0, while death by a
        // signal also counts as a failure.
        const int status = pclose(p);
        if (c.reason == nullptr) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(dltest::ReadFile(partial), pkg);
            ASSERT_EQ(nginx->Requests().size(), requestsBefore + 1);
            EXPECT_EQ(nginx->Requests().back().status, c.partial ? 206 : 200);
        } else {
            EXPECT_NE(status, 0) << out;
            EXPECT_FALSE(fs::exists(partial));
            // Refusals of the certificate itself, which the tool words differently from a
            // handshake that never got that far. "protocol version", for example, is not listed,
            // so the "no secure connection" text is expected.
            static const std::string kUntrusted[] = {"IP address mismatch", "hostname mismatch",
                                                     "unable to get local issuer certificate",
                                                     "certificate has expired"};
            const bool untrusted = std::find(std::begin(kUntrusted), std::end(kUntrusted),
                                             c.reason) != std::end(kUntrusted);
            const std::string cause =
                untrusted
                    ? std::string("the download server's certificate is not trusted: ") + c.reason
                    : std::string("no secure connection to the download server: ");
            EXPECT_NE(out.find("sdbupdate: IPS: update failed: " + cause), std::string::npos)
                << out;
            EXPECT_NE(out.find("(result 0x235000)"), std::string::npos) << out;
            // For an untrusted certificate the reason is already part of cause; here it is looked
            // for separately, anywhere in the output.
            if (!untrusted) {
                EXPECT_NE(out.find(c.reason), std::string::npos) << out;
            }
        }
    }
    // Counts occurrences of the function's name rather than line breaks, so other log lines do not
    // disturb the result.
    static size_t adapterLines(const std::string &out) {
        size_t n = 0;
        for (size_t at = out.find("__RUV_SSLConnect"); at != std::string::npos;
             at = out.find("__RUV_SSLConnect", at + 1)) {
            ++n;
        }
        return n;
    }

    static fixtures::TempDir *certs_;
    fixtures::TempDir home_;
};
fixtures::TempDir *TlsDownload::certs_ = nullptr;

TEST_F(TlsDownload, TableOfServers) {
    // OpenSSL keeps a few things for the life of the process (its error
    // strings, the algorithms it has fetched): one success and one refusal
    // first, so that the counts compare what one download leaves behind.
    Run(kCases[0], true);
    // Row 9, counted from 0, is "untrusted CA". Rows inserted above it shift the index, and this
    // must remain a refusal for the warm-up to cover both outcomes.
    Run(kCases[9], true);
    for (const Case &c : kCases) {
        Run(c);
    }
}

// The handshake's wait (60 s) cut by the environment, as tests may.
TEST_F(TlsDownload, SilentServerIsRefusedWithinTheHandshakeWait) {
    // Set before the warm-up, so both runs work under the same limit of 1.5 seconds. The
    // successful run comes first to settle OpenSSL's lasting allocations, because the silent run
    // is measured.
    setenv("SDBUPDATE_WAIT_LIMIT_MS", "1500", 1);
    Run(kCases[0], true);
    Run(kSilent);
    unsetenv("SDBUPDATE_WAIT_LIMIT_MS");
}

}  // namespace
