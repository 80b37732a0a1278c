// What the fleet tests share: a SEC_HOME with the fixture keys' key line,
// the download server (nginx) holding the true package, the reference
// server announcing it, and ways to run one sdbupdate or many at once.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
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

extern char **environ;

namespace fleettest {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

inline bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class FleetFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dltest::MakeSecHome(home_.path(), fixtures::KeyPath(0), fixtures::KeyPath(1),
                                        fixtures::KeyPath(2)));
        ASSERT_TRUE(origin_.ok()) << origin_.error();
        unsetenv("SDBUPDATE_CONFIG");
        unsetenv("SDBUPDATE_MIRROR");
    }

    // The reference server offering version v of IPS, whose package (n
    // pseudo-random bytes) the download server holds at sdb/IPS_<v>.zip.
    void Offer(const std::string &v, size_t n = 200000) {
        pkg_ = dltest::Package(n, static_cast<uint32_t>(std::hash<std::string>()(v)));
        const std::string file = home_.File("IPS_" + v + ".zip");
        dltest::WriteFile(file, pkg_);
        origin_.Put(PackagePath(v), pkg_);
        dltest::Channel c;
        c.port = origin_.port();
        c.path = PackagePath(v);
        c.version = v;
        c.file = file;
        server_.reset();
        server_ =
            std::make_unique<fixtures::RefServer>(R"({"updateSdbVerList": {"versions": [")" + v +
                                                  R"("]}, )" + dltest::UpdateMember(c) + "}");
        ASSERT_TRUE(server_->ok()) << server_->error();
    }
    static std::string PackagePath(const std::string &v) { return "sdb/IPS_" + v + ".zip"; }

    std::vector<std::string> Common(const std::string &dir, const std::string &serial) const {
        return {SDBUPDATE_TOOL,
                "--server",
                "127.0.0.1:" + std::to_string(server_->port()),
                "--sec-home",
                home_.path(),
                "--dir",
                dir,
                "--create-dirs",
                "--serial",
                serial};
    }

    // Runs the command; standard output and error apart.
    ToolRun Run(const std::vector<std::string> &argv) const {
        ToolRun r;
        const std::string out = home_.File("run.out"), err = home_.File("run.err");
        const pid_t pid = Spawn(argv, out, err);
        int st = 0;
        if (pid > 0 && waitpid(pid, &st, 0) == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        r.out = dltest::ReadFile(out);
        r.err = dltest::ReadFile(err);
        return r;
    }

    // Starts argv with its output in files and nothing on standard input.
    static pid_t Spawn(const std::vector<std::string> &argv, const std::string &out,
                       const std::string &err) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    // Requests for path that the download server answered with a body.
    static size_t Sent(const fixtures::Nginx &nginx, const std::string &path) {
        size_t n = 0;
        for (const auto &r : nginx.Requests()) {
            n += Has(r.request, "/" + path + " ") && r.bytes > 0 ? 1 : 0;
        }
        return n;
    }

    fixtures::TempDir home_;
    fixtures::Nginx origin_;
    std::unique_ptr<fixtures::RefServer> server_;
    std::string pkg_;
};

}  // namespace fleettest
