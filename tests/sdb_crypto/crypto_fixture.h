/* Shared set-up of the cryptography tests: the registered test host, a
 * seeded byte source and OpenSSL-side helpers. */
#ifndef SDB_CRYPTO_FIXTURE_H
#define SDB_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sdb_test_host.h"

using Bytes = std::vector<uint8_t>;

class Crypto : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
        sdbtest::TestHost::Get().Reset();
    }
    void TearDown() override {
        EXPECT_EQ(sdbtest::TestHost::Get().Violations(), 0u) << "a bounded copy broke its limits";
        EXPECT_EQ(sdbtest::TestHost::Get().LiveAllocations(), 0u) << "memory left allocated";
    }
    Bytes Random(size_t n) {
        Bytes b(n);
        for (auto &x : b) {
            x = static_cast<uint8_t>(m_rng());
        }
        return b;
    }
    std::mt19937_64 m_rng{0x5eed};
};

inline const OST_UINT8 *U8(const char *s) {
    return reinterpret_cast<const OST_UINT8 *>(s);
}

#endif
