// The fixture of the download tests that need only the test host and a
// directory of their own.
#pragma once

#include <gtest/gtest.h>

#include "download_test_util.h"
#include "sdb_test_host.h"

namespace dltest {

// The test host registered and reset, a fresh directory, and at the end the
// checks every download test makes: no broken bounded copy, nothing leaked.
class HostDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
        sdbtest::TestHost::Get().Reset();
        dir_ = MakeTempDir("sdb_download");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        EXPECT_EQ(sdbtest::TestHost::Get().Violations(), 0u) << sdbtest::TestHost::Get().AllText();
        EXPECT_EQ(sdbtest::TestHost::Get().LiveAllocations(), 0u);
    }
    std::filesystem::path dir_;
};

}  // namespace dltest
