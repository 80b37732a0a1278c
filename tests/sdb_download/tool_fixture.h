// What the sdbupdate command's tests share: a SEC_HOME with the fixture
// keys' key line, a download directory, a package, and the reference server
// naming that package on a download port of the test's choice.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "download_test_util.h"
#include "fixtures.h"

namespace dltest {

class ToolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MakeSecHome(home_.path(), fixtures::KeyPath(0), fixtures::KeyPath(1),
                                fixtures::KeyPath(2)));
        std::filesystem::create_directory(home_.File("down"));
        pkg_ = Package(120000, 9);
        WriteFile(home_.File("IPS_2.0.zip"), pkg_);
    }
    void Start(uint16_t http_port) {
        Channel c;
        c.port = http_port;
        c.path = "sdb/IPS_2.0.zip";
        c.version = "2.0";
        c.file = home_.File("IPS_2.0.zip");
        server_ = std::make_unique<fixtures::RefServer>(
            R"({"updateSdbVerList": {"versions": ["2.0", "1.9"]},
                "checkVersion": {"maSdbVer": "2.0", "miSdbVer": "2.0.3"}, )" +
            UpdateMember(c) + "}");
        ASSERT_TRUE(server_->ok()) << server_->error();
    }
    fixtures::TempDir home_;
    std::string pkg_;
    std::unique_ptr<fixtures::RefServer> server_;
};

}  // namespace dltest
