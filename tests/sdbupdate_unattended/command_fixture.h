// The fixture of the sdbupdate command tests: a SEC_HOME with the fixture
// keys, nginx serving the packages, a fresh reference server per offer, and
// the command run through a shell with its two streams apart.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "download_test_util.h"
#include "fixtures.h"
#include "nginx_fixture.h"
#include "zip_builder.h"

namespace cmdtest {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dltest::MakeSecHome(home_.path(), fixtures::KeyPath(0), fixtures::KeyPath(1),
                                        fixtures::KeyPath(2)));
        ASSERT_TRUE(nginx_.ok()) << nginx_.error();
        unsetenv("SDBUPDATE_CONFIG");
    }

    // Offers version v (a ZIP holding ips.sdb with the text "rules v") as the
    // newest, from a fresh reference server. extra: more scenario members.
    void Offer(const std::string &v, const std::string &extra = "",
               const std::string &content = "") {
        const std::string pkg = home_.File("IPS_" + v + ".zip");
        if (content.empty()) {
            ASSERT_TRUE(
                ziptest::WriteZip(pkg, {{"ips.sdb", "rules " + v, true}, {"ips.ver", v, false}}));
        } else {
            dltest::WriteFile(pkg, content);
        }
        nginx_.Put("sdb/IPS_" + v + ".zip", dltest::ReadFile(pkg));
        dltest::Channel c;
        c.port = nginx_.port();
        c.path = "sdb/IPS_" + v + ".zip";
        c.version = v;
        c.file = pkg;
        server_.reset();
        server_ = std::make_unique<fixtures::RefServer>(R"({"updateSdbVerList": {"versions": [")" +
                                                        v + R"(", "1.0"]}, )" +
                                                        dltest::UpdateMember(c) + extra + "}");
        ASSERT_TRUE(server_->ok()) << server_->error();
    }

    // Offers a package served at remotePath (on nginx) under the version
    // text versionJson, written as JSON string content (escapes allowed).
    void OfferAt(const std::string &remotePath, const std::string &versionJson) {
        const std::string pkg = home_.File("offered.zip");
        ASSERT_TRUE(ziptest::WriteZip(pkg, {{"ips.sdb", "rules offered", true}}));
        nginx_.Put(remotePath, dltest::ReadFile(pkg));
        dltest::Channel c;
        c.port = nginx_.port();
        c.path = remotePath;
        c.version = versionJson;
        c.file = pkg;
        server_.reset();
        server_ = std::make_unique<fixtures::RefServer>(R"({"updateSdbVerList": {"versions": [")" +
                                                        versionJson + R"("]}, )" +
                                                        dltest::UpdateMember(c) + "}");
        ASSERT_TRUE(server_->ok()) << server_->error();
    }

    std::string ServerArg() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    std::string Common() const {
        return "--server " + ServerArg() + " --sec-home " + home_.path() + " --dir " + Down() +
               " --create-dirs --serial ESN-TEST ";
    }
    std::string Down() const { return home_.File("down"); }
    std::string Rules() const { return home_.File("rules"); }

    // Runs the command through a shell (under wrapper, a command that runs
    // the rest of its line); standard output and error apart.
    ToolRun Sdbupdate(const std::string &args, const std::string &wrapper = "") const {
        const std::string out = home_.File("run.out"), err = home_.File("run.err");
        const int st = std::system((wrapper + std::string(SDBUPDATE_TOOL) + " " + args + " >" +
                                    out + " 2>" + err + " </dev/null")
                                       .c_str());
        ToolRun r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = dltest::ReadFile(out);
        r.err = dltest::ReadFile(err);
        return r;
    }

    // Requests of the given type the server logged, with their sdbName.
    std::vector<std::string> Requests(const std::string &reqType) const {
        std::vector<std::string> names;
        for (const std::string &line : server_->LogLines()) {
            if (line.find("\"reqType\":\"" + reqType + "\"") == std::string::npos) {
                continue;
            }
            const size_t at = line.find("\"sdbName\":\"");
            names.push_back(at == std::string::npos
                                ? ""
                                : line.substr(at + 11, line.find('"', at + 11) - at - 11));
        }
        return names;
    }

    size_t Downloads() const { return nginx_.Requests().size(); }

    fixtures::TempDir home_;
    fixtures::Nginx nginx_;
    std::unique_ptr<fixtures::RefServer> server_;
};

inline bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

inline ino_t InodeOf(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace cmdtest
