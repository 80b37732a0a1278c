// One complete transaction (connect, getSecurityCode, checkVersion, relSesRsr,
// close) against the reference server on loopback, driven by the independent
// OpenSSL wire client of the server's tests: the floor that the library's
// own client adds its cost to. Reports median and tail latency and the
// client's CPU time per transaction.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wire_client.h"

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

}  // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (count < 10)
        count = 10;
    // The server's four RSA private-key operations per transaction dominate;
    // a second argument picks another key size (e.g. 1024) to show that.
    int bits = argc > 2 ? std::atoi(argv[2]) : 0;
    fixtures::TempDir keys;
    std::string key2_path = fixtures::KeyPath(2);
    std::vector<std::string> args;
    if (bits != 0) {
        key2_path = keys.File("key2.pem");
        std::string cmd =
            "openssl genrsa -out " + key2_path + " " + std::to_string(bits) + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0)
            return 1;
        args = {"--key2", key2_path};
    }
    fixtures::RefServer server(R"({"checkVersion": {"maSdbVer": "2.0", "miSdbVer": "2.0.1"}})",
                               args);
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    wire::PublicKey key2(key2_path);
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    // Warm up the server's and the client's code paths first.
    for (int i = -50; i < count; ++i) {
        auto start = std::chrono::steady_clock::now();
        wire::Client client(&key2, nullptr);
        bool ok = client.Open(server.port()) && client.SecurityCode() &&
                  client.Business("checkVersion", "sdbName=IPS&engName=&engVer=&p2sType=0") &&
                  client.Release();
        client.socket().Close();
        if (!ok) {
            std::fprintf(stderr, "transaction %d failed: %s\n", i, client.error().c_str());
            return 1;
        }
        if (i >= 0) {
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    // CPU of the client side alone, in a second timed pass.
    double cpu0 = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        wire::Client client(&key2, nullptr);
        if (!(client.Open(server.port()) && client.SecurityCode() &&
              client.Business("checkVersion", "sdbName=IPS") && client.Release())) {
            return 1;
        }
    }
    double cpu_ms = (CpuSeconds() - cpu0) * 1000.0 / count;
    std::printf("transactions: %d (wire client, OpenSSL), RSA key %s\n", count,
                bits ? std::to_string(bits).c_str() : "2048 (fixture)");
    std::printf("latency ms: median %.3f  p90 %.3f  p99 %.3f  max %.3f\n", Percentile(ms, 0.5),
                Percentile(ms, 0.9), Percentile(ms, 0.99), Percentile(ms, 1.0));
    std::printf("client CPU per transaction: %.3f ms\n", cpu_ms);
    return 0;
}
