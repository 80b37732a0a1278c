// The sdbupdate command's streams and failures, one row per case: the
// command line, the exit status, a fragment of the message, and for --json
// that standard output is exactly one JSON document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../sdb_unzip/zip_builder.h"
#include "download_test_util.h"
#include "fixtures.h"
#include "nginx_fixture.h"
#include "scripted_ftp.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Replaces every {key} in text.
std::string Expand(std::string text, const std::vector<std::pair<std::string, std::string>> &vars) {
    for (const auto &[key, value] : vars) {
        const std::string k = "{" + key + "}";
        for (size_t at; (at = text.find(k)) != std::string::npos;) {
            text.replace(at, k.size(), value);
        }
    }
    return text;
}

struct Case {
    const char *args;
    int status;
    const char *fragment;  // in standard error, or in the JSON object with --json
    bool json;
};

class ToolCases : public dltest::ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        std::filesystem::create_directory(home_.File("nokeys"));
        // A key line followed by a line break reads as an empty key text.
        const std::string bad = home_.File("badkeys/components/mirel/ddosLibFile/dll");
        fs::create_directories(bad);
        dltest::WriteFile(
            bad + "/block",
            dltest::ReadFile(home_.File("components/mirel/ddosLibFile/dll/block")) + "\n");
        const std::string shortLine = home_.File("shortkeys/components/mirel/ddosLibFile/dll");
        fs::create_directories(shortLine);
        dltest::WriteFile(shortLine + "/block", "Len=1,1\r\n" + std::string(2063, 'A'));
        // The package's name is taken by a directory: the download file cannot be made.
        fs::create_directories(home_.File("taken/ips_2.0.zip"));
    }
    std::string Expanded(const std::string &args) const {
        const std::string port = server_ ? std::to_string(server_->port()) : "1";
        return Expand(args, {{"srv", "--server 127.0.0.1:" + port + " --sec-home " + home_.path() +
                                         " --serial ESN-TEST"},
                             {"closed", "--server 127.0.0.1:" + std::to_string(closed_) +
                                            " --sec-home " + home_.path()},
                             {"cport", std::to_string(closed_)},
                             {"dport", std::to_string(download_)},
                             {"home", home_.path()},
                             {"down", home_.File("down")}});
    }
    // Runs the command through the shell in cwd, standard output and error
    // into files of their own (or where args redirect them).
    ToolRun Sdbupdate(const std::string &args, const std::string &cwd = "") const {
        const std::string out = home_.File("stdout"), err = home_.File("stderr");
        // The files come first: a redirection in args wins over them.
        const std::string cmd = "cd '" + (cwd.empty() ? home_.path() : cwd) + "' && " +
                                SDBUPDATE_TOOL + " >" + out + " 2>" + err + " " + Expanded(args);
        ToolRun r;
        const int st = std::system(("exec >/dev/null 2>&1; " + cmd).c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = dltest::ReadFile(out);
        r.err = dltest::ReadFile(err);
        return r;
    }
    template <size_t N>
    void CheckAll(const Case (&cases)[N]) const;
    uint16_t closed_ = fixtures::FreePort();
    uint16_t download_ = fixtures::FreePort();  // where the scenario's download server is not
};

// Standard output of a --json run: exactly one JSON document (the parser
// also refuses text that is not UTF-8) whose exitStatus is the real one.
void ExpectOneJsonDocument(const ToolRun &r, const Case &c) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(r.out);
    } catch (const nlohmann::json::exception &e) {
        ADD_FAILURE() << c.args << ": standard output is not one JSON document (" << e.what()
                      << "):\n"
                      << r.out;
        return;
    }
    ASSERT_TRUE(doc.is_object()) << r.out;
    EXPECT_EQ(doc.value("exitStatus", -1), c.status) << r.out;
    if (c.status != 0) {
        EXPECT_TRUE(doc.contains("error")) << r.out;
    }
}

void Check(const ToolRun &r, const Case &c) {
    EXPECT_EQ(r.status, c.status) << c.args << "\nstdout: " << r.out << "\nstderr: " << r.err;
    if (c.json) {
        ExpectOneJsonDocument(r, c);
        EXPECT_NE(r.out.find(c.fragment), std::string::npos) << c.args << "\n" << r.out;
    } else {
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.args << "\n" << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << c.args;
        }
    }
}

template <size_t N>
void ToolCases::CheckAll(const Case (&cases)[N]) const {
    for (const Case &c : cases) {
        Check(Sdbupdate(c.args), Case{c.args, c.status, Expanded(c.fragment).c_str(), c.json});
    }
}

// Usage errors and local trouble: found before anything reaches the server.
TEST_F(ToolCases, RefusedBeforeAnythingIsSent) {
    Start(fixtures::FreePort());
    const Case cases[] = {
        {"{srv} report-issue", 2, "report-issue takes TITLE CATEGORY CONTENT, not 0", false},
        {"{srv} report-station a b", 2, "report-station takes COUNTRY STATE CITY ADDRESS, not 2",
         false},
        {"{srv} servers a b c", 2, "servers takes [CLASS [SUBCLASS]], not 3", false},
        {"{srv} list extra", 2, "list takes no arguments, not 1", false},
        {"{srv} unzip", 2, "unzip takes FILE, not 0", false},
        {"{srv} --dtp 9 list", 2, "--dtp takes 1 (FTP), 2 (HTTP) or 3 (HTTPS), not \"9\"", false},
        {"{srv} --vrf 65536 list", 2, "--vrf takes a number from 0 to 65535", false},
        {"--server 127.0.0.1:99999 list", 2,
         "--server takes HOST[:PORT]: the port 99999 is out of range (1 to 65535)", false},
        {"--server 127.0.0.1:0 --json list", 2, "the port 0 is out of range", true},
        {"{srv} --p2s -1 list", 2, "--p2s takes a number", false},
        {"{srv} --serial 'a&b' list", 2, "--serial: may not hold", false},
        {"{srv} --serial a=b list", 2, "--serial: may not hold", false},
        {"{srv} --serial \"$(printf 'a\\tb')\" list", 2, "--serial: may not hold", false},
        {"{srv} list --item", 2, "--item needs a value", false},
        {"{srv} --json --dtp 0 list", 2, "--dtp takes 1", true},
        {"{srv} frobnicate --json", 2, "unknown command frobnicate", true},
        {"{srv} --sec-home {home}/nokeys list", 1,
         "{home}/nokeys/components/mirel/ddosLibFile/dll/block: No such file", false},
        {"{srv} --sec-home {home}/nokeys update", 1, "make one with sdb-blockfile", false},
        {"{srv} --sec-home {home}/nokeys --json version", 1, "dll/block: No such file", true},
        {"{srv} --sec-home {home}/badkeys list", 1,
         "no key line in {home}/badkeys/components/mirel/ddosLibFile/dll/block: the file ends "
         "with a line break",
         false},
        {"{srv} --sec-home {home}/shortkeys list", 1, "must start with 2064 Base64 characters",
         false},
        {"{srv} --dir {home}/missing update", 1, "--dir {home}/missing: No such file or directory",
         false},
        {"{srv} --json --dir {home}/IPS_2.0.zip download", 1, "Not a directory", true},
        {"{srv} --log {home}/nodir/log list", 1, "--log {home}/nodir/log: No such file", false},
    };
    CheckAll(cases);
    EXPECT_TRUE(server_->LogLines().empty()) << "a refused command line reached the server";
    EXPECT_FALSE(fs::exists(home_.File("missing")));
}

// Failures of the operation: the cause, the name or file, the code in hex.
TEST_F(ToolCases, FailuresNameCauseAndCode) {
    Start(download_);  // the download server does not listen
    ziptest::WriteZip(home_.File("dir.zip"), {{"sub/", ""}, {"a.txt", "a"}});
    // A stored entry relabelled as compression method 14 in both of its
    // headers: extraction refuses the method.
    ASSERT_TRUE(ziptest::WriteZip(home_.File("lzma.zip"), {{"rules.txt", "xxxx", false}}));
    std::string zip = dltest::ReadFile(home_.File("lzma.zip"));
    const size_t local = zip.find("PK\x03\x04"), central = zip.find("PK\x01\x02");
    ASSERT_TRUE(local != std::string::npos && central != std::string::npos);
    zip[local + 8] = 14;     // local header: compression method
    zip[central + 10] = 14;  // central directory: compression method
    dltest::WriteFile(home_.File("lzma.zip"), zip);

    const Case cases[] = {
        {"{closed} --json version", 1, "\"resultHex\":\"0x31000\"", true},
        {"--server no-such-host.invalid --sec-home {home} list", 1,
         "does not resolve: \"no-such-host.invalid\": ", false},
        {"{srv} --dir {home}/taken update", 1,
         "the local file cannot be opened for appending: {home}/taken/ips_2.0.zip: cannot "
         "create: Is a directory (result 0x220100)",
         false},
        {"--dir {down} unzip missing.zip", 1, "missing.zip: No such file or directory", false},
        {"--dir {down} --json unzip missing.zip", 1, "missing.zip: No such file", true},
        {"--dir {down} unzip lzma.zip", 1,
         "the entry rules.txt uses compression method 14, which cannot be unpacked", false},
        {"--dir {down} --json unzip dir.zip", 1, "the entry sub/ is a directory", true},
    };
    CheckAll(cases);
}

// A failed connect names what it was reaching, the address and port, and
// the system's reason; a refusal is never reported as a time-out.
TEST_F(ToolCases, ConnectFailuresSayWhereAndWhy) {
    Start(download_);
    const Case cases[] = {
        {"{closed} list", 1,
         "list failed: cannot connect to the update server 127.0.0.1:{cport}: connection refused "
         "(result 0x31000)",
         false},
        {"{closed} --json version", 1,
         "\"error\":\"cannot connect to the update server 127.0.0.1:{cport}: connection refused\"",
         true},
        {"{srv} --proxy http://127.0.0.1:{cport} list", 1,
         "cannot connect to the proxy 127.0.0.1:{cport}: connection refused (result 0x31000)",
         false},
        {"{srv} --proxy socks5://127.0.0.1:{cport} --json list", 1,
         "\"error\":\"cannot connect to the proxy 127.0.0.1:{cport}: connection refused\"", true},
        {"{srv} --dir {down} update", 1,
         "update failed: cannot connect to the download server 127.0.0.1:{dport}: connection "
         "refused (result 0x231000)",
         false},
        {"{srv} --dir {down} --json download", 1,
         "\"statusText\":\"connection failed: 127.0.0.1:{dport}: connection refused\"", true},
    };
    CheckAll(cases);
    // An update's items carry the cause and the status of their own.
    const ToolRun r = Sdbupdate("{srv} --dir {down} --json update");
    EXPECT_NE(r.out.find(Expanded("\"error\":\"cannot connect to the download server "
                                  "127.0.0.1:{dport}: connection refused\"")),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(Expanded("\"statusText\":\"connection failed: 127.0.0.1:{dport}")),
              std::string::npos)
        << r.out;
    for (const Case &c : cases) {
        const ToolRun r = Sdbupdate(c.args);
        EXPECT_EQ((r.out + r.err).find("timed out"), std::string::npos) << c.args << "\n"
                                                                        << r.out << r.err;
    }
}

// The FTP server names a passive port where nothing listens.
TEST_F(ToolCases, AnFtpDataConnectionThatIsRefused) {
    dltest::FtpScript script;
    script.package = pkg_;
    script.pasv_format = "227 Entering Passive Mode (127,0,0,1," + std::to_string(closed_ / 256) +
                         "," + std::to_string(closed_ % 256) + ").\r\n";
    dltest::ScriptedFtp ftp(script);
    dltest::Channel c;
    c.protocol = "FTP";
    c.port = ftp.port();
    c.user = "u";
    c.password = "p";
    c.path = "sdb/IPS_2.0.zip";
    c.version = "2.0";
    c.file = home_.File("IPS_2.0.zip");
    server_ = std::make_unique<fixtures::RefServer>("{" + dltest::UpdateMember(c) + "}");
    ASSERT_TRUE(server_->ok()) << server_->error();
    const Case cases[] = {
        {"{srv} --dir {down} --dtp 1 update", 1,
         "cannot connect to the FTP data connection 127.0.0.1:{cport}: connection refused", false},
    };
    CheckAll(cases);
}

// The library's own lines (here the adapter's, with its GB2312 comma) go to
// standard error escaped with --verbose, to the --log file, never to
// standard output.
TEST_F(ToolCases, LibraryLinesGoToStandardErrorOrTheLog) {
    const std::string adapterLine = "__RUV_TcpConnect: connect ERROR!\\xA3\\xACconnectTimes = 1";
    ToolRun r = Sdbupdate("{closed} list");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("connectTimes"), std::string::npos) << r.err;

    r = Sdbupdate("{closed} --verbose --json list");
    EXPECT_EQ(r.status, 1);
    ExpectOneJsonDocument(r, {"--verbose --json list", 1, "", true});
    EXPECT_NE(r.err.find(adapterLine), std::string::npos) << r.err;

    r = Sdbupdate("{closed} --log {home}/sdb.log list");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("connectTimes"), std::string::npos) << r.err;
    EXPECT_NE(dltest::ReadFile(home_.File("sdb.log")).find(adapterLine), std::string::npos);
}

// A standard output that cannot be written is a failure.
TEST_F(ToolCases, UnwritableStandardOutputFails) {
    ToolRun r = Sdbupdate("--help >/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
    r = Sdbupdate("--version >/dev/full");
    EXPECT_EQ(r.status, 1);

    // --json into a pipe whose reader is gone.
    Start(fixtures::FreePort());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const std::string cmd = std::string(SDBUPDATE_TOOL) + " " + Expanded("{srv} --json list");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", ("exec " + cmd + " 2>/dev/null").c_str(), nullptr);
        _exit(127);
    }
    close(fds[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
}

// A download shows its real rate; --create-dirs makes --dir; unzip takes
// FILE from the working directory and unpacks into --dir.
TEST_F(ToolCases, DownloadIntoANewDirectoryAndUnpackFromTheWorkingDirectory) {
    fixtures::Nginx nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    nginx.Put("sdb/IPS_2.0.zip", pkg_);
    Start(nginx.port());
    ToolRun r = Sdbupdate("{srv} --dir {home}/new/sub --create-dirs update");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dltest::ReadFile(home_.File("new/sub/ips_2.0.zip")), pkg_);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m,
                                  std::regex(R"(finished 120000/120000 bytes in [0-9.]+ s )"
                                             R"(\(([0-9.]+) (B|KiB|MiB)/s\))")))
        << r.err;
    EXPECT_GT(std::stod(m[1].str()), 0.0) << r.err;

    fs::create_directory(home_.File("work"));
    ASSERT_TRUE(ziptest::WriteZip(home_.File("work/t.zip"), {{"rules.txt", "r1"}, {"b.txt", "b"}}));
    r = Sdbupdate("--dir {down} --json unzip t.zip", home_.File("work"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectOneJsonDocument(r, {"unzip t.zip", 0, "", true});
    EXPECT_EQ(dltest::ReadFile(home_.File("down/rules.txt")), "r1");
    EXPECT_FALSE(fs::exists(home_.File("work/rules.txt")));
}

}  // namespace
