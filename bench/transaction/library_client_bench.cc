// One complete transaction of the library's own client (MarvokCheckVersion:
// connect, getSecurityCode, checkVersion, relSesRsr, close) against the
// reference server on loopback: median and tail latency, and the client
// process's CPU time per transaction (the server runs as a child process and
// is not counted).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "proto_fixture.h"
#include "sdb_test_host.h"
#include "tev_workspace.h"

namespace {

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    /* The library's RSA takes 2048-bit keys only: the fixture keys. */
    const std::string key2 = fixtures::KeyPath(2);
    fixtures::RefServer server(R"({"checkVersion": {"maSdbVer": "2.0", "miSdbVer": "2.0.1"}})");
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    if (sdbtest::RegisterTestHost() != 0) {
        return 1;
    }
    sdbtest::TestHost &host = sdbtest::TestHost::Get();
    host.SetKeyText(0, sdbproto::KeyTextFromPem(fixtures::KeyPath(0)));
    host.SetKeyText(2, sdbproto::KeyTextFromPem(key2));

    OST_SERVER_PARAM_S sp = sdbproto::ServerParam("127.0.0.1", server.port());
    OST_PRODUCT_PARAM_S pp = sdbproto::ProductParam();
    OST_HANDLE h = 0;
    if (MarvokStartupInit(&sp, nullptr, &pp, 1, &h) != 0) {
        return 1;
    }
    OST_UPDATE_PARAM_S param{};
    std::strcpy(param.szSdbCtrlItem, "IPS");
    OST_CHKVER_RESULT_S result{};

    for (int i = 0; i < 50; ++i) {
        if (MarvokCheckVersion(h, &param, &result) != 0) {
            std::fprintf(stderr, "warm-up transaction failed\n%s", host.AllText().c_str());
            return 1;
        }
        host.ClearLines();
    }
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    const double cpu0 = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const OST_INT32 r = MarvokCheckVersion(h, &param, &result);
        const auto t1 = std::chrono::steady_clock::now();
        if (r != 0) {
            std::fprintf(stderr, "transaction %d failed: 0x%x\n", i, r);
            return 1;
        }
        /* The test host keeps every log line; dropping them keeps its cost flat. */
        host.ClearLines();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    const double cpu = (CpuSeconds() - cpu0) / count * 1e3;
    MarvokCleanup(&h);
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
    std::printf("transactions: %d (library client), RSA key 2048 bits\n", count);
    std::printf("median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5), at(0.9),
                at(0.99), ms.back());
    std::printf("client CPU per transaction: %.3f ms\n", cpu);
    return 0;
}
