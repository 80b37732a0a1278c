// What the adapter records about a failed connect: address, port and the
// system's reason, and what the failing result code was reaching.
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::Addr;
using adapter_test::RefusingPort;
using adapter_test::StdoutCapture;

namespace {

TEST(ConnectError, ARefusalNamesAddressPortAndReason) {
    RefusingPort refusing;
    OST_CONN_ADDR_S peer = Addr("127.0.0.1", refusing.port);
    OST_ULONG sock = 0;
    StdoutCapture cap;
    EXPECT_NE(__RUV_TcpConnect(nullptr, 0, &peer, &sock), 0);
    const std::string out = cap.Finish();
    const std::string want = "127.0.0.1:" + std::to_string(refusing.port) + ": connection refused";
    EXPECT_EQ(Product_TevCbbLastConnectError(), want);
    EXPECT_NE(out.find("[ERROR] __RUV_TcpConnect: " + want + "\n"), std::string::npos) << out;
}

// In a network namespace of its own nothing but loopback has a route.
TEST(ConnectError, NoRouteIsUnreachable) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            _exit(77);
        }
        OST_CONN_ADDR_S peer = Addr("192.0.2.1", 80);
        OST_ULONG sock = 0;
        const bool failed = __RUV_TcpConnect(nullptr, 0, &peer, &sock) != 0;
        _exit(failed && strcmp(Product_TevCbbLastConnectError(),
                               "192.0.2.1:80: network unreachable") == 0
                  ? 0
                  : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) {
        GTEST_SKIP() << "no network namespace to be had (needs root)";
    }
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(ConnectError, ANameThatDoesNotResolve) {
    char out[64];
    StdoutCapture cap;
    EXPECT_EQ(MarvokGetIpCallback(0, "no-such-host.invalid", out, sizeof(out)), 1u);
    (void)cap.Finish();
    // Without a name server to ask the resolver says so instead.
    const std::string why = Product_TevCbbLastConnectError();
    EXPECT_TRUE(why == "no-such-host.invalid: name not found" ||
                why == "no-such-host.invalid: no answer from the name server")
        << why;
}

TEST(ConnectError, TheTargetFollowsTheResultCode) {
    struct Row {
        OST_UINT32 code;
        OST_UINT32 proxy;
        const char *target;  // null: no connect failure
    } const rows[] = {
        {0x31000, 0, "update server"},
        {0x31000, 1, "proxy"},
        {0x231000, 0, "download server"},
        {0x131000, 0, "download server"},
        {0x231000, 1, "proxy"},
        {0x141000, 0, "FTP data connection"},
        {0x141000, 1, "proxy (for the FTP data connection)"},
        {0x31800, 0, nullptr},  // the proxy's handshake, not the connect
        {0x231800, 1, nullptr},
        {0x601000, 0, nullptr},  // a server result code that happens to end in 1000
        {0x33000, 0, nullptr},
        {0, 0, nullptr},
    };
    for (const Row &r : rows) {
        const char *got = Product_TevCbbConnectTarget(r.code, r.proxy);
        if (r.target == nullptr) {
            EXPECT_EQ(got, nullptr) << std::hex << r.code;
        } else {
            EXPECT_STREQ(got, r.target) << std::hex << r.code;
        }
    }
}

}  // namespace
