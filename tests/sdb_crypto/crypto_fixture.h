/* Shared set-up of the cryptography tests: the registered test host, a
 * seeded byte source and OpenSSL-side helpers. */
#ifndef SDB_CRYPTO_FIXTURE_H
#define SDB_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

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
        /* Every block the crypto code releases held key material, plaintext
         * or ciphertext: all are wiped first. */
        EXPECT_EQ(sdbtest::TestHost::Get().DirtyFrees(), 0u) << "a block released unwiped";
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

/* Four bytes that, appended to data, make its CRC-32 come out as 0. The
 * CRC is affine in those bytes over GF(2), so one linear solve finds them. */
inline Bytes ForceCrcZero(Bytes data) {
    const size_t at = data.size();
    data.resize(at + 4, 0);
    auto crcOf = [&](uint32_t tail) {
        for (int i = 0; i < 4; ++i) {
            data[at + i] = static_cast<uint8_t>(tail >> (8 * i));
        }
        return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    };
    const uint32_t base = crcOf(0);
    /* cols[i]: how the CRC changes when bit i of the tail is set. */
    uint32_t cols[32];
    for (int i = 0; i < 32; ++i) {
        cols[i] = crcOf(1u << i) ^ base;
    }
    /* Solve sum(x_i * cols[i]) = base by elimination on the columns. */
    uint32_t combo[32];
    for (int i = 0; i < 32; ++i) {
        combo[i] = 1u << i;
    }
    uint32_t x = 0, target = base;
    for (int bit = 0; bit < 32; ++bit) {
        int pivot = -1;
        for (int i = bit; i < 32; ++i) {
            if ((cols[i] >> bit) & 1u) {
                pivot = i;
                break;
            }
        }
        if (pivot < 0) {
            continue;
        }
        std::swap(cols[bit], cols[pivot]);
        std::swap(combo[bit], combo[pivot]);
        for (int i = 0; i < 32; ++i) {
            if (i != bit && ((cols[i] >> bit) & 1u)) {
                cols[i] ^= cols[bit];
                combo[i] ^= combo[bit];
            }
        }
        if ((target >> bit) & 1u) {
            target ^= cols[bit];
            x ^= combo[bit];
        }
    }
    EXPECT_EQ(crcOf(x), 0u);
    return data;
}

#endif
