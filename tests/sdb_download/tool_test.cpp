// The sdbupdate command against the reference server and nginx: its output
// for people and for scripts, its exit status, the proxy URL and the
// password from the environment, and pausing with Ctrl-C and resuming.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "download_test_util.h"
#include "fixtures.h"
#include "nginx_fixture.h"
#include "scripted_peer.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;

namespace {

// A status of -1 means the command gave no exit status: popen failed, or the shell was ended by a
// signal. No test expects -1, so such a run fails its status check.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the command with a shell, standard error folded into the output
// when err is set.
ToolRun Sdbupdate(const std::string &args, bool err = false) {
    // The shell splits and unquotes args, so '' arrives as an empty argument and a path containing
    // a space would break apart. Without err, standard error is dropped, which lets tests compare
    // out exactly.
    const std::string cmd =
        std::string(SDBUPDATE_TOOL) + " " + args + (err ? " 2>&1" : " 2>/dev/null");
    ToolRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    size_t n;
    // Read to the end before pclose, since a command that fills the pipe would block while nobody
    // reads. Appending n bytes keeps NUL bytes too.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        r.out.append(buf, n);
    }
    const int st = pclose(p);
    // pclose returns a wait status, not an exit code: exit code 10 has to be unpacked with
    // WEXITSTATUS before a test can compare it.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class ToolTest : public dltest::ToolFixture {
  protected:
    std::string Common() const {
        return "--server 127.0.0.1:" + std::to_string(server_->port()) + " --sec-home " +
               home_.path() + " --dir " + home_.File("down") + " --serial ESN-TEST ";
    }
    // An update run in the background, to be interrupted: its process.
    // Later options win: `extra` may name another server.
    pid_t SpawnUpdate(const std::string &extra = "") const {
        const std::string cmd = std::string(SDBUPDATE_TOOL) + " " + Common() + extra + " update";
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >/dev/null 2>&1").c_str(), nullptr);
            _exit(127);
        }
        return pid;
    }
};

TEST_F(ToolTest, VersionListCheckAndUpdate) {
    fixtures::Nginx nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    nginx.Put("sdb/IPS_2.0.zip", pkg_);
    // nginx comes up first because the update answer has to name its port.
    Start(nginx.port());

    ToolRun r = Sdbupdate(Common() + "version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2.0\nengine 2.0\n");

    r = Sdbupdate(Common() + "--json list");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"versions\":[\"2.0\",\"1.9\"]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"result\":0"), std::string::npos);

    r = Sdbupdate(Common() + "--json check");
    EXPECT_NE(r.out.find("\"minor\":\"2.0.3\""), std::string::npos) << r.out;

    r = Sdbupdate(Common() + "update", true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("finished 120000/120000 bytes"), std::string::npos) << r.out;
    // The server holds IPS_2.0.zip, but the download lands under the lower-case name.
    EXPECT_EQ(dltest::ReadFile(home_.File("down/ips_2.0.zip")), pkg_);

    // The state file says 2.0 is installed: no second transfer.
    r = Sdbupdate(Common() + "--json update");
    // A status of its own lets a script tell "already current" from a finished update (0) and from
    // a failure (1).
    EXPECT_EQ(r.status, 10) << r.out;
    EXPECT_NE(r.out.find("\"outcome\":\"current\""), std::string::npos) << r.out;

    // Without it the package is found complete and not fetched again.
    fs::remove(home_.File("down/sdbupdate.state"));
    r = Sdbupdate(Common() + "--json update");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"statusText\":\"the local file is already complete\""),
              std::string::npos)
        << r.out;
    // Three updates ran and nginx saw one request, so neither the second nor the third went to the
    // download server.
    EXPECT_EQ(nginx.Requests().size(), 1u);
}

TEST_F(ToolTest, FailuresNameTheCauseAndTheCode) {
    // Nothing listens on this port. The update server itself answers, so a plain update gets as
    // far as the download connection and fails there.
    Start(fixtures::FreePort());
    ToolRun r = Sdbupdate(Common() + "--item '' update", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("(result 0x1000D)"), std::string::npos) << r.out;

    r = Sdbupdate(Common() + "--json update");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"error\":\"cannot connect to the download server"), std::string::npos)
        << r.out;

    // Here the update server is the one that is absent, so the failure comes a step earlier and
    // carries another code.
    r = Sdbupdate("--server 127.0.0.1:" + std::to_string(fixtures::FreePort()) + " --sec-home " +
                      home_.path() + " list",
                  true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("(result 0x31000)"), std::string::npos) << r.out;

    // Status 2 is for a command line that cannot be used, apart from the 1 of a failed operation:
    // an unknown command, a proxy scheme that is not accepted, a proxy URL without a port, and no
    // arguments at all.
    EXPECT_EQ(Sdbupdate("frobnicate").status, 2);
    EXPECT_EQ(Sdbupdate("--proxy ftp://x:1 list").status, 2);
    EXPECT_EQ(Sdbupdate("--proxy http://host list").status, 2);
    EXPECT_EQ(Sdbupdate("").status, 2);
}

// Through tinyproxy with the password from the environment, not the command line.
TEST_F(ToolTest, ProxyPasswordFromTheEnvironment) {
    fixtures::HttpProxy proxy("puser", "ppass");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    Start(fixtures::FreePort());
    const std::string url = "--proxy http://puser@127.0.0.1:" + std::to_string(proxy.port()) + " ";
    ToolRun r = Sdbupdate(Common() + url + "list");
    EXPECT_EQ(r.status, 1);  // no password: the proxy refuses
    // The variable is set in the test process and inherited by the shell that popen starts. It is
    // removed right after the run so that later commands do not inherit it.
    setenv("SDBUPDATE_PROXY_PASSWORD", "ppass", 1);
    r = Sdbupdate(Common() + url + "list");
    unsetenv("SDBUPDATE_PROXY_PASSWORD");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2.0\n1.9\n");
}

// Ctrl-C during a slow download pauses it; the next update resumes.
TEST_F(ToolTest, InterruptPausesAndTheNextUpdateResumes) {
    sdbtest::ScriptedPeer slow([&](int fd, int index) {
        const std::string h = sdbtest::ScriptedPeer::ReadHeader(fd);
        const size_t at = h.find("Range: bytes=");
        const size_t from = at == std::string::npos ? 0 : std::stoul(h.substr(at + 13));
        const std::string body = pkg_.substr(from);
        sdbtest::ScriptedPeer::Send(
            fd, std::string("HTTP/1.1 ") + (from ? "206" : "200") +
                    " OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (size_t off = 0; off < body.size(); off += 4096) {
            sdbtest::ScriptedPeer::Send(fd, body.substr(off, 4096));
            if (index == 0) {
                usleep(20000);  // the first download is slow enough to interrupt
            }
        }
    });
    Start(slow.port());
    const pid_t pid = SpawnUpdate();
    ASSERT_GE(pid, 0);
    const fs::path part = home_.File("down/ips_2.0.zip");
    for (int i = 0; i < 500 && (!fs::exists(part) || fs::file_size(part) < 8192); ++i) {
        usleep(10000);
    }
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    ASSERT_TRUE(fs::exists(part));
    const auto kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, pkg_.size());

    ToolRun r = Sdbupdate(Common() + "update", true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("resuming a partial file"), std::string::npos) << r.out;
    EXPECT_EQ(dltest::ReadFile(home_.File("down/ips_2.0.zip")), pkg_);
}

// Ctrl-C while a silent download server is awaited for its reply header
// ends the run within a second, paused, and leaves no empty package.
TEST_F(ToolTest, InterruptDuringASilentReplyHeaderEndsAtOnce) {
    std::atomic<bool> asked{false};
    sdbtest::ScriptedPeer silent([&](int fd, int) {
        sdbtest::ScriptedPeer::ReadHeader(fd);
        asked = true;
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
    });
    Start(silent.port());
    const pid_t pid = SpawnUpdate();
    ASSERT_GE(pid, 0);
    for (int i = 0; i < 500 && !asked; ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(asked);
    usleep(200000);
    const auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_LT(ms, 1000);
    EXPECT_FALSE(fs::exists(home_.File("down/ips_2.0.zip")));
}

// The same while the update server itself says nothing: a pause, at once.
TEST_F(ToolTest, InterruptDuringASilentUpdateServerEndsAtOnce) {
    std::atomic<bool> connected{false};
    sdbtest::ScriptedPeer silent([&](int fd, int) {
        connected = true;
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
    });
    Start(1);
    const pid_t pid = SpawnUpdate("--server 127.0.0.1:" + std::to_string(silent.port()));
    ASSERT_GE(pid, 0);
    for (int i = 0; i < 500 && !connected; ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(connected);
    usleep(200000);
    const auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              1000);
}

TEST_F(ToolTest, UnzipOfAFileThatIsNoArchive) {
    dltest::WriteFile(home_.File("down/notzip.zip"), "not an archive");
    // Common() cannot be used here: no server was started and server_ is null.
    ToolRun r =
        Sdbupdate("--dir " + home_.File("down") + " --json unzip " + home_.File("down/notzip.zip"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"resultHex\":\"0x30FF36\""), std::string::npos) << r.out;
}

}  // namespace
