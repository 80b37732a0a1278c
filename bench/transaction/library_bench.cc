// The library's own client: MarvokCheckVersion — one complete transaction —
// against the reference server on loopback, with the Linux callback table
// of the adapter as a real host registers it. Reports median and tail
// latency and the calling thread's CPU time per transaction (the library
// runs on the caller's thread; the server is another process).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "sdbadapter.h"
#include "tev_process.h"

namespace {

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The key line a host's block file ends with: per block the Base64 text of
// bit count (little-endian), modulus and exponent in 256-byte fields.
std::string KeyLine() {
    std::string line;
    for (int block = 0; block < 3; ++block) {
        FILE *f = std::fopen(fixtures::KeyPath(block).c_str(), "r");
        EVP_PKEY *key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
        if (f)
            std::fclose(f);
        if (!key)
            return {};
        unsigned char record[516] = {};
        uint32_t bits = static_cast<uint32_t>(EVP_PKEY_get_bits(key));
        for (int i = 0; i < 4; ++i)
            record[i] = static_cast<unsigned char>(bits >> (8 * i));
        BIGNUM *n = nullptr, *e = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
        BN_bn2binpad(n, record + 4, 256);
        BN_bn2binpad(e, record + 260, 256);
        BN_free(n);
        BN_free(e);
        EVP_PKEY_free(key);
        char text[700] = {};
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text), record, sizeof record);
        line += text;
    }
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (count < 10)
        count = 10;
    fixtures::RefServer server(R"({"checkVersion": {"maSdbVer": "2.0", "miSdbVer": "2.0.1"}})");
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    // The adapter reads the key line from $SEC_HOME's block file.
    fixtures::TempDir home;
    std::string dir = home.File("components/mirel/ddosLibFile/dll");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/block", std::ios::binary) << KeyLine();
    setenv("SEC_HOME", home.path().c_str(), 1);
    g_TEVCBBPrintLevel = 0;  // the library's log lines would otherwise be timed too
    if (Product_TevCbbInit() != 0) {
        std::fprintf(stderr, "registration failed\n");
        return 1;
    }
    OST_SERVER_PARAM_S srv{};
    std::snprintf(reinterpret_cast<char *>(srv.szRemoteAddr), sizeof srv.szRemoteAddr, "127.0.0.1");
    srv.usRemotePort = server.port();
    OST_PRODUCT_PARAM_S prod{};
    std::snprintf(prod.szPrdName, sizeof prod.szPrdName, "UTM");
    std::snprintf(prod.szPrdVer, sizeof prod.szPrdVer, "V100");
    std::memcpy(prod.szDevEsn, "ESN0001", 7);
    OST_HANDLE ws = 0;
    if (MarvokStartupInit(&srv, nullptr, &prod, 8, &ws) != 0) {
        std::fprintf(stderr, "MarvokStartupInit failed\n");
        return 1;
    }
    OST_UPDATE_PARAM_S param{};
    std::snprintf(param.szSdbCtrlItem, sizeof param.szSdbCtrlItem, "IPS");
    std::vector<double> ms, cpu;
    for (int i = -50; i < count; ++i) {
        OST_CHKVER_RESULT_S result{};
        double cpu0 = ThreadCpuMs();
        auto start = std::chrono::steady_clock::now();
        OST_INT32 rc = MarvokCheckVersion(ws, &param, &result);
        auto end = std::chrono::steady_clock::now();
        double cpu1 = ThreadCpuMs();
        if (rc != 0 || std::strcmp(result.szMaSdbVer, "2.0") != 0) {
            std::fprintf(stderr, "transaction %d failed: 0x%x\n", i, static_cast<unsigned>(rc));
            return 1;
        }
        if (i >= 0) {
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            cpu.push_back(cpu1 - cpu0);
        }
    }
    MarvokCleanup(&ws);
    std::printf("transactions: %d (libsdbupdate, adapter callbacks), RSA keys 2048 bits\n", count);
    std::printf("latency ms: median %.3f  p90 %.3f  p99 %.3f  max %.3f\n", Percentile(ms, 0.5),
                Percentile(ms, 0.9), Percentile(ms, 0.99), Percentile(ms, 1.0));
    // The mean as well: the wire client's figure is a mean over its run.
    double sum = 0;
    for (double c : cpu)
        sum += c;
    std::printf("client CPU per transaction ms: median %.3f  p90 %.3f  mean %.3f\n",
                Percentile(cpu, 0.5), Percentile(cpu, 0.9), sum / static_cast<double>(cpu.size()));
    return 0;
}
