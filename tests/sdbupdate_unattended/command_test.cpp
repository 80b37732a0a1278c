// The sdbupdate command left to run by itself, against the reference server
// and nginx on loopback: the configuration file, several items in one run,
// the run lock, install, roll-back and the hook, and "already current".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace fs = std::filesystem;

namespace {

using cmdtest::CommandTest;
using cmdtest::Has;
using cmdtest::InodeOf;
using cmdtest::ToolRun;

// ---- configuration file ----

TEST_F(CommandTest, AConfigurationFileWithEveryKey) {
    Offer("2.0");
    fixtures::HttpProxy proxy("puser", "ppass");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    home_.Write("proxy.pw", "ppass\n");
    chmod(home_.File("proxy.pw").c_str(), 0600);
    home_.Write("ca.pem", "");  // read only for HTTPS downloads
    const std::string conf = home_.File("sdbupdate.conf");
    home_.Write("sdbupdate.conf",
                "# every key the command knows\n"
                "server = " +
                    ServerArg() +
                    "\n"
                    "proxy = http://puser@127.0.0.1:" +
                    std::to_string(proxy.port()) +
                    "\n"
                    "proxy-password-file = " +
                    home_.File("proxy.pw") +
                    "\n"
                    "product = Firewall\n"
                    "product-version = 5.0.1\n"
                    "serial = ESN-FROM-FILE\n"
                    "items = IPS\n"
                    "installed = 1.0\n"
                    "engine = IPS\n"
                    "engine-version = 1.0\n"
                    "p2s = 1\n"
                    "dtp = 2\n"
                    "dir = " +
                    Down() +
                    "\n"
                    "create-dirs = yes\n"
                    "bind = 127.0.0.1\n"
                    "vrf = 0\n"
                    "sec-home = " +
                    home_.path() +
                    "\n"
                    "ca-file = " +
                    home_.File("ca.pem") +
                    "\n"
                    "ca-path = " +
                    home_.path() +
                    "\n"
                    "lock-wait = 5\n"
                    "install = " +
                    Rules() +
                    "\n"
                    "on-update = printf '%s %s' \"$SDB_ITEM\" \"$SDB_VERSION\" > " +
                    home_.File("hook.out") +
                    "\n"
                    "log = " +
                    home_.File("sdbupdate.log") +
                    "\n"
                    "json = yes\n"
                    "verbose = no\n");
    const ToolRun r = Sdbupdate("--config " + conf + " update");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"update\",\"exitStatus\":0", 0), 0u) << r.out;

    bool sawUpdate = false;
    for (const std::string &line : server_->LogLines()) {
        if (!Has(line, "\"reqType\":\"updateSdb\"")) {
            continue;
        }
        sawUpdate = true;
        for (const char *field :
             {"\"prdName\":\"Firewall\"", "\"prdVer\":\"5.0.1\"", "\"devEsn\":\"ESN-FROM-FILE\"",
              "\"sdbName\":\"IPS\"", "\"sdbVer\":\"1.0\"", "\"engName\":\"IPS\"",
              "\"p2sType\":\"1\"", "\"dtpType\":\"2\""}) {
            EXPECT_TRUE(Has(line, field)) << field << " in " << line;
        }
    }
    EXPECT_TRUE(sawUpdate);
    EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 2.0");
    EXPECT_EQ(dltest::ReadFile(home_.File("hook.out")), "IPS 2.0");
    const std::string log = dltest::ReadFile(home_.File("sdbupdate.log"));
    EXPECT_TRUE(Has(log, "TEV_CBB UpdateSdb Starting")) << log;
}

TEST_F(CommandTest, BadFilesAreUsageErrorsNamingTheLine) {
    const std::string conf = home_.File("bad.conf");
    const struct {
        const char *text;
        const char *message;  // after "sdbupdate: " + the file name
    } cases[] = {
        {"server = 127.0.0.1:1\n\nfrobnicate = 1\n", ":3: unknown key 'frobnicate'"},
        {"# dtp\ndtp = two\n", ":2: bad value for 'dtp': takes 1 (FTP), 2 (HTTP) or 3 (HTTPS)"},
        {"server = host:99999\n",
         ":1: bad value for 'server': takes HOST[:PORT]: the port 99999 is out of range (1 to "
         "65535)"},
        {"server = host:http\n",
         ":1: bad value for 'server': takes HOST[:PORT]: the port \"http\" "
         "is not a number"},
        {"proxy = ftp://x:1\n", ":1: bad value for 'proxy': the scheme must be"},
        {"json = maybe\n",
         ":1: bad value for 'json': takes yes, true, on or 1, or no, false, off or 0"},
        {"rollback = yes\n", ":1: bad value for 'rollback': belongs on the command line"},
        {"lock-wait = -1\n", ":1: bad value for 'lock-wait': takes a number from 0 to 65535"},
        {"version = yes\n", ":1: bad value for 'version': belongs on the command line"},
        {"items =\n", ":1: bad value for 'items': takes one or more items"},
        {"server 127.0.0.1\n", ":1: expected KEY = VALUE"},
    };
    for (const auto &c : cases) {
        home_.Write("bad.conf", c.text);
        const ToolRun r = Sdbupdate("--config " + conf + " --dir " + Down() + " update");
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_EQ(r.err.rfind("sdbupdate: " + conf + c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The example shipped with the command is a valid file (read before --help).
    EXPECT_EQ(Sdbupdate("--config " EXAMPLE_CONFIG " --help").status, 0);

    const ToolRun r = Sdbupdate("--config " + home_.File("missing.conf") + " update");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "cannot read " + home_.File("missing.conf"))) << r.err;
    EXPECT_FALSE(fs::exists(Down()));  // nothing was started
}

// Only a regular file of bounded size is read, and what it holds is echoed
// cut and escaped: a device, a FIFO or a directory fails at once.
TEST_F(CommandTest, ConfigurationThatIsNoPlainFileFailsAtOnce) {
    ASSERT_EQ(mkfifo(home_.File("fifo.conf").c_str(), 0600), 0);
    fs::create_directory(home_.File("dir.conf"));
    home_.Write("long.conf", "server = " + std::string(5000, 'a') + "\n");
    home_.Write("huge.conf", std::string(300 * 1024, '#'));
    home_.Write("key.conf", "\x1b]0;owned\x07" + std::string(100, 'k') + " = 1\n");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/dev/zero", "cannot read /dev/zero: it is not a regular file"},
        {home_.File("fifo.conf"),
         "cannot read " + home_.File("fifo.conf") + ": it is not a regular"},
        {home_.File("dir.conf"), "cannot read " + home_.File("dir.conf") + ": it is a directory"},
        {home_.File("long.conf"), ":1: the line is longer than 4096 bytes"},
        {home_.File("huge.conf"), "huge.conf: it is larger than 256 KiB"},
        {home_.File("key.conf"),
         ":1: '\\x1B]0;owned\\x07" + std::string(30, 'k') + "...' is not a key"},
    };
    for (const auto &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const ToolRun r = Sdbupdate("--config " + c.path + " --dir " + Down() + " update");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.path;
        EXPECT_EQ(r.status, 2) << c.path << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_LT(r.err.size(), 400u);
    }
}

// A flag in the file takes the usual words for on and off, in any case.
TEST_F(CommandTest, FlagsTakeTheUsualBooleanWords) {
    const struct {
        const char *word;
        bool on;
    } cases[] = {{"yes", true}, {"TRUE", true},   {"On", true},   {"1", true},
                 {"no", false}, {"False", false}, {"OFF", false}, {"0", false}};
    int n = 0;
    for (const auto &c : cases) {
        const std::string dir = home_.File("made" + std::to_string(n++));
        home_.Write("flag.conf", std::string("create-dirs = ") + c.word + "\ndir = " + dir + "\n");
        const ToolRun r = Sdbupdate("--config " + home_.File("flag.conf") +
                                    " --server 127.0.0.1:" + std::to_string(fixtures::FreePort()) +
                                    " --sec-home " + home_.path() + " update");
        // Nothing listens: with the directory made, the connect is what fails.
        EXPECT_EQ(r.status, 1) << c.word << r.err;
        EXPECT_TRUE(Has(r.err, c.on ? "cannot connect to the update server"
                                    : dir + ": No such file or directory"))
            << c.word << "\n"
            << r.err;
        EXPECT_EQ(fs::is_directory(dir), c.on) << c.word;
    }
}

TEST_F(CommandTest, TheCommandLineWinsOverTheFile) {
    Offer("2.0");
    const std::string conf = home_.File("sdbupdate.conf");
    home_.Write("sdbupdate.conf",
                "server = 127.0.0.1:1\nserial = FROM-FILE\nitems = AV URL\n"
                "product = FileProduct\ndir = " +
                    home_.File("elsewhere") + "\n");
    // Found through $SDBUPDATE_CONFIG, as the default would be.
    setenv("SDBUPDATE_CONFIG", conf.c_str(), 1);
    const ToolRun r = Sdbupdate(Common() + "--serial FROM-LINE --item IPS update");
    unsetenv("SDBUPDATE_CONFIG");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Requests("updateSdb"), std::vector<std::string>{"IPS"});
    bool fileProduct = false, lineSerial = false;
    for (const std::string &line : server_->LogLines()) {
        fileProduct = fileProduct || Has(line, "\"prdName\":\"FileProduct\"");
        lineSerial = lineSerial || Has(line, "\"devEsn\":\"FROM-LINE\"");
        EXPECT_FALSE(Has(line, "FROM-FILE")) << line;
    }
    EXPECT_TRUE(fileProduct);  // what the command line leaves alone still comes from the file
    EXPECT_TRUE(lineSerial);
    EXPECT_TRUE(fs::exists(Down() + "/ips_2.0.zip"));
    EXPECT_FALSE(fs::exists(home_.File("elsewhere")));

    // A default that does not exist is no error.
    setenv("SDBUPDATE_CONFIG", home_.File("none.conf").c_str(), 1);
    const ToolRun again = Sdbupdate(Common() + "update");
    unsetenv("SDBUPDATE_CONFIG");
    EXPECT_EQ(again.status, 10) << again.out << again.err;
}

TEST_F(CommandTest, SecretsOthersCanReadAreWarnedAbout) {
    Offer("2.0");
    fixtures::HttpProxy proxy("puser", "ppass");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    const std::string url = "http://puser@127.0.0.1:" + std::to_string(proxy.port());
    home_.Write("proxy.pw", "ppass\n");
    home_.Write("pw.conf",
                "proxy = http://puser:ppass@127.0.0.1:" + std::to_string(proxy.port()) + "\n");
    const struct {
        std::string args;
        std::string file;  // chmod'ed to mode
        mode_t mode;
        std::string warning;  // "" for none
    } cases[] = {
        {"--proxy " + url + " --proxy-password-file " + home_.File("proxy.pw"),
         home_.File("proxy.pw"), 0600, ""},
        {"--proxy " + url + " --proxy-password-file " + home_.File("proxy.pw"),
         home_.File("proxy.pw"), 0644,
         "warning: " + home_.File("proxy.pw") + " holds a secret and is readable by other users"},
        {"--config " + home_.File("pw.conf"), home_.File("pw.conf"), 0640, ""},
        {"--config " + home_.File("pw.conf"), home_.File("pw.conf"), 0604,
         "warning: " + home_.File("pw.conf") + " holds a secret and is readable by other users"},
        {"--proxy http://puser:ppass@127.0.0.1:" + std::to_string(proxy.port()), "", 0,
         "warning: other users can see the proxy password on the command line"},
    };
    for (const auto &c : cases) {
        if (!c.file.empty()) {
            ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
        }
        const ToolRun r = Sdbupdate(Common() + c.args + " list");
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;  // the password reached the proxy
        if (c.warning.empty()) {
            EXPECT_FALSE(Has(r.err, "warning")) << c.args << ": " << r.err;
        } else {
            EXPECT_TRUE(Has(r.err, c.warning)) << c.args << ": " << r.err;
        }
    }
}

// ---- several items ----

TEST_F(CommandTest, TwoItemsInOneRun) {
    Offer("2.0");
    ToolRun r = Sdbupdate(Common() + "--item IPS --item AV --install " + Rules() + " update");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "IPS: updated to 2.0 (" + Down() + "/ips_2.0.zip, " +
                         std::to_string(fs::file_size(home_.File("IPS_2.0.zip"))) +
                         " bytes), installed in " + Rules() +
                         "/IPS\n"
                         "AV: updated to 2.0 (" +
                         Down() + "/ips_2.0.zip, " +
                         std::to_string(fs::file_size(home_.File("IPS_2.0.zip"))) +
                         " bytes), installed in " + Rules() + "/AV\n");
    // One chain per item, in order: each its own query and report.
    EXPECT_EQ(Requests("updateSdb"), (std::vector<std::string>{"IPS", "AV"}));
    EXPECT_EQ(Requests("postReport").size(), 2u);
    EXPECT_EQ(dltest::ReadFile(Rules() + "/IPS/ips.sdb"), "rules 2.0");
    EXPECT_EQ(dltest::ReadFile(Rules() + "/AV/ips.sdb"), "rules 2.0");

    // Both are current now: 10, nothing fetched, one summary each in JSON.
    const size_t before = Downloads();
    r = Sdbupdate(Common() + "--items 'IPS AV' --install " + Rules() + " --json update");
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    EXPECT_EQ(Downloads(), before);
    EXPECT_EQ(Requests("updateSdb").size(), 2u);
    EXPECT_TRUE(Has(r.out, R"("items":[{"item":"IPS","outcome":"current")")) << r.out;
    EXPECT_TRUE(Has(r.out, R"({"item":"AV","outcome":"current")")) << r.out;

    // One current, one failing (an empty control item): the failure decides.
    r = Sdbupdate(Common() + "--item IPS --item '' --json update");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, R"("exitStatus":1,"result":65549,"resultHex":"0x1000D")")) << r.out;
    EXPECT_TRUE(Has(r.out, R"({"item":"","outcome":"failed","result":65549)")) << r.out;
}

// ---- already current ----

TEST_F(CommandTest, AlreadyCurrentWithoutADownload) {
    Offer("2.0");
    ASSERT_EQ(Sdbupdate(Common() + "update").status, 0);
    const size_t before = Downloads();
    EXPECT_EQ(dltest::ReadFile(Down() + "/sdbupdate.state"),
              "# sdbupdate: installed and previous version of each item\nIPS 2.0 -\n");

    ToolRun r = Sdbupdate(Common() + "update");
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    EXPECT_EQ(r.out, "IPS: already current (2.0)\n");
    EXPECT_EQ(Downloads(), before);
    EXPECT_EQ(Requests("updateSdb").size(), 1u);

    // The server's own "no update" answer says the same.
    Offer("2.0", R"(, "faults": [{"exchange": "updateSdb", "resCode": 420}])");
    fs::remove(Down() + "/sdbupdate.state");
    r = Sdbupdate(Common() + "--installed 2.0 update");
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    EXPECT_EQ(Downloads(), before);

    // A newer version on the server: updated again.
    Offer("2.1");
    r = Sdbupdate(Common() + "update");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Downloads(), before + 1);
    EXPECT_EQ(Requests("updateSdb").size(), 1u);
}

// ---- the run lock ----

TEST_F(CommandTest, ASecondRunWaitsOrExitsWithFour) {
    Offer("2.0");
    // The first run holds the lock while its hook sleeps.
    const std::string started = home_.File("started");
    const std::string cmd = std::string(SDBUPDATE_TOOL) + " " + Common() + "--on-update 'touch " +
                            started + "; sleep 1.5' update";
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >/dev/null 2>&1").c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 1000 && !fs::exists(started); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(fs::exists(started));

    ToolRun r = Sdbupdate(Common() + "update");
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(r.err, "sdbupdate: another sdbupdate (process " + std::to_string(first) +
                         ") holds the lock on " + Down() + "\n");
    r = Sdbupdate(Common() + "--json update");
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(Has(r.out, "\"exitStatus\":4")) << r.out;

    // Waiting: the first run ends, and what it installed is current.
    r = Sdbupdate(Common() + "--lock-wait 30 update");
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    int st = 0;
    waitpid(first, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(Downloads(), 1u);
}

// ---- install, roll-back and the hook ----

TEST_F(CommandTest, InstallSwapAndRollBack) {
    const std::string env = home_.File("hook.env");
    const std::string hook = "--on-update 'env | grep ^SDB_ | sort > " + env + "' ";
    const std::string install = "--install " + Rules() + " ";
    Offer("2.0");
    ASSERT_EQ(Sdbupdate(Common() + install + hook + "update").status, 0);
    Offer("2.1");
    ToolRun r = Sdbupdate(Common() + install + hook + "update");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 2.1");
    EXPECT_EQ(dltest::ReadFile(Rules() + ".previous/ips.sdb"), "rules 2.0");
    EXPECT_EQ(dltest::ReadFile(env), "SDB_EVENT=update\nSDB_FILE=" + Down() +
                                         "/ips_2.1.zip\nSDB_INSTALL_DIR=" + Rules() +
                                         "\nSDB_ITEM=IPS\nSDB_VERSION=2.1\n");

    // A package that passes its digest but does not unpack: the rules stay.
    fs::remove(env);
    Offer("2.2", "", "PK\x03\x04 not really an archive");
    r = Sdbupdate(Common() + install + hook + "update");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "sdbupdate: IPS: install failed: cannot unpack")) << r.err;
    EXPECT_TRUE(Has(r.err, Rules() + " is unchanged")) << r.err;
    EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 2.1");
    EXPECT_EQ(dltest::ReadFile(Rules() + ".previous/ips.sdb"), "rules 2.0");
    EXPECT_FALSE(fs::exists(Rules() + ".new"));
    EXPECT_FALSE(fs::exists(env));  // no hook for a failed install

    // Roll-back: 2.0 again, and 2.1 kept for a roll-forward.
    r = Sdbupdate("--dir " + Down() + " " + install + hook + "--rollback");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "IPS: rolled back to 2.0, installed in " + Rules() + ", hook exited with status 0\n");
    EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 2.0");
    EXPECT_EQ(dltest::ReadFile(Rules() + ".previous/ips.sdb"), "rules 2.1");
    EXPECT_EQ(dltest::ReadFile(env), "SDB_EVENT=rollback\nSDB_INSTALL_DIR=" + Rules() +
                                         "\nSDB_ITEM=IPS\nSDB_VERSION=2.0\n");
    // The state follows: 2.2 is newer than 2.0, 2.0 is what the engine has;
    // the two trees are named by their inode numbers.
    EXPECT_TRUE(Has(dltest::ReadFile(Down() + "/sdbupdate.state"),
                    "IPS 2.0 2.1 " + std::to_string(InodeOf(Rules())) + " " +
                        std::to_string(InodeOf(Rules() + ".previous")) + "\n"));
    r = Sdbupdate("--dir " + Down() + " " + install + "update --rollback");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 2.1");

    // Usage: roll-back needs the install directory, and goes with update only.
    EXPECT_EQ(Sdbupdate("--dir " + Down() + " --rollback").status, 2);
    EXPECT_EQ(Sdbupdate("--dir " + Down() + " " + install + "--rollback list").status, 2);
    fs::remove_all(Rules() + ".previous");
    r = Sdbupdate("--dir " + Down() + " " + install + "--rollback");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "nothing to roll back to: " + Rules() + ".previous does not exist"))
        << r.err;
}

TEST_F(CommandTest, TheHooksExitStatusIsReported) {
    Offer("2.0");
    const struct {
        const char *hook;
        int status;
        const char *json;
        const char *text;  // on standard error for a failure, else standard output
    } cases[] = {
        {"echo told the engine", 0, R"("hook":{"status":0,"text":"exited with status 0"})",
         "hook exited with status 0"},
        {"echo reload failed; exit 7", 1, R"("hook":{"status":7,"text":"exited with status 7"})",
         "; but the hook exited with status 7"},
        {"kill -TERM $$", 1, R"("hook":{"status":143,"text":"was killed by signal 15"})",
         "; but the hook was killed by signal 15"},
    };
    for (const auto &c : cases) {
        fs::remove_all(Down());
        fs::remove_all(Rules());
        fs::remove_all(Rules() + ".previous");
        const std::string args =
            Common() + "--install " + Rules() + " --on-update '" + c.hook + "' ";
        ToolRun r = Sdbupdate(args + "--json update");
        EXPECT_EQ(r.status, c.status) << c.hook << ": " << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.json)) << r.out;
        // The hook's output goes to standard error: standard output stays one document.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_FALSE(Has(r.out, "told the engine") || Has(r.out, "reload failed")) << r.out;
        EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 2.0");  // installed either way

        fs::remove_all(Down());
        r = Sdbupdate(args + "update");
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Has(c.status == 0 ? r.out : r.err, c.text)) << r.out << r.err;
    }
}

}  // namespace
