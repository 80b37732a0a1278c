// The sdbupdate command in an update directory others can write to: links
// and odd files planted where its files go, names from a package or from
// the server that try to take the place of its own files or forge its
// output, Ctrl-C during the wait for the lock, and runs killed at every
// rename and unlink of an install.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

using cmdtest::CommandTest;
using cmdtest::Has;
using cmdtest::ToolRun;
namespace fs = std::filesystem;

// Whether any file directly in dir (other than a planted hard link) holds text.
bool AnyFileHolds(const std::string &dir, const std::string &text) {
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && !e.is_symlink() && e.hard_link_count() == 1 &&
            dltest::ReadFile(e.path().string()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(CommandTest, LinksAndOddFilesInTheUpdateDirectoryAreNeverFollowed) {
    Offer("2.0");
    const std::string archive = home_.File("pkg.zip");
    ASSERT_TRUE(ziptest::WriteZip(archive, {{"ips.sdb", "unpacked", true}}));
    const std::string outside = home_.File("outside");  // another user's private file
    const std::string madeOutside = home_.File("made-outside");
    const std::string pkg = Down() + "/ips_2.0.zip", state = Down() + "/sdbupdate.state",
                      lock = Down() + "/sdbupdate.lock";
    const auto linkTo = [](const std::string &target, const std::string &at) {
        return [=] { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at; };
    };
    const auto hardLink = [](const std::string &target, const std::string &at) {
        return [=] { ASSERT_EQ(link(target.c_str(), at.c_str()), 0) << at; };
    };
    const struct {
        const char *what;
        std::function<void()> plant;
        std::string command;
        std::string message;  // on standard error
    } rows[] = {
        {"a dangling link where the package goes", linkTo(madeOutside, pkg), "update",
         pkg + ": cannot create: it is a symbolic link, which is never followed"},
        {"a link to a shorter file where the package goes", linkTo(outside, pkg), "update",
         pkg + ": cannot create: it is a symbolic link"},
        {"a second hard link where the package goes", hardLink(outside, pkg), "download",
         pkg + ": cannot create: it has other hard links, so it is never written"},
        {"the state a link to a private file", linkTo(outside, state), "update",
         state + " is a symbolic link; links in this directory are never followed"},
        {"the state a FIFO", [&] { ASSERT_EQ(mkfifo(state.c_str(), 0600), 0); }, "update",
         state + " is not a regular file"},
        {"the state a directory", [&] { fs::create_directory(state); }, "rollback",
         state + " is a directory"},
        {"the lock a hard link to a file elsewhere", hardLink(outside, lock), "update",
         "cannot open the lock file: " + lock + " has 2 hard links"},
        {"the lock a dangling link", linkTo(madeOutside, lock), "download",
         "cannot open the lock file: " + lock + " is a symbolic link"},
        {"the journal a link", linkTo(outside, Down() + "/sdbupdate.journal"), "update",
         Down() + "/sdbupdate.journal is a symbolic link"},
        {"the journal damaged", [&] { home_.Write("down/sdbupdate.journal", "install IPS\n"); },
         "rollback",
         Down() + "/sdbupdate.journal is not one install record; look at the install "
                  "directory, then remove it"},
        {"an entry to unpack named like a link", linkTo(outside, Down() + "/ips.sdb"),
         "unzip " + archive,
         "unzip failed: the entry ips.sdb would be written over " + Down() +
             "/ips.sdb is a symbolic link"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(Down());
        fs::create_directory(Down());
        home_.Write("outside", "IPS 9.9 9.8\nprivate\n");
        ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
        row.plant();
        const size_t downloads = Downloads();
        const auto start = std::chrono::steady_clock::now();
        const ToolRun r = Sdbupdate(Common() + "--install " + Rules() + " " + row.command);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, row.message)) << r.err;
        EXPECT_EQ(r.out, "");
        // Nothing was written through the link, nor read into a file of ours.
        EXPECT_EQ(dltest::ReadFile(outside), "IPS 9.9 9.8\nprivate\n");
        EXPECT_FALSE(fs::exists(madeOutside));
        EXPECT_FALSE(AnyFileHolds(Down(), "private"));
        EXPECT_FALSE(fs::exists(Rules()));
        if (row.command == "update" && !Has(row.message, pkg)) {
            EXPECT_EQ(Downloads(), downloads);  // refused before the server was asked
        }
    }
}

TEST_F(CommandTest, NamesFromThePackageOrTheServerCannotClobberOrForge) {
    Offer("1.0");
    ASSERT_EQ(Sdbupdate(Common() + "update").status, 0);
    const std::string state = Down() + "/sdbupdate.state";
    const std::string stateBefore = dltest::ReadFile(state);
    ASSERT_TRUE(Has(stateBefore, "IPS 1.0 -\n")) << stateBefore;

    // A package path named like the command's own files.
    for (const char *own : {"sdbupdate.state", "sdbupdate.lock", "sdbupdate.journal"}) {
        SCOPED_TRACE(own);
        OfferAt(std::string("sdb/") + own, "2.0");
        const ToolRun r = Sdbupdate(Common() + "update");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, Down() + "/" + own +
                                   ": the name of one of sdbupdate's own files, which no "
                                   "package may take"))
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dltest::ReadFile(state), stateBefore);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Down() + "/sdbupdate.lock")));
        EXPECT_FALSE(fs::exists(Down() + "/sdbupdate.journal"));
    }

    // A version text with a line feed forges no second line: refused for an
    // update, shown escaped by list.
    OfferAt("sdb/IPS_forged.zip", R"(1.2\nAV: updated to 9.9)");
    ToolRun r = Sdbupdate(Common() + "update");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err,
                    "IPS: update failed: the server's version text holds control "
                    "characters: \"1.2\\x0AAV: updated to 9.9\""))
        << r.err;
    EXPECT_FALSE(Has(r.err, "\nAV: updated"));
    EXPECT_EQ(dltest::ReadFile(state), stateBefore);
    r = Sdbupdate(Common() + "list");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1.2\\x0AAV: updated to 9.9\n");
    r = Sdbupdate(Common() + "--json list");
    EXPECT_TRUE(Has(r.out, R"("versions":["1.2\u000aAV: updated to 9.9"])")) << r.out;

    // Unpacking into --dir: entries named like the command's files, and two
    // entries landing on one file, are refused before anything is written.
    const struct {
        std::vector<ziptest::Entry> entries;
        std::string message;
    } packages[] = {
        {{{"a.sdb", "a", true}, {"x/sdbupdate.state", "IPS 0.1 -\n", true}},
         "unzip failed: the entry x/sdbupdate.state would replace sdbupdate's own file " + state},
        {{{"sdbupdate.lock", "1\n", true}}, "would replace sdbupdate's own file"},
        {{{"a/x.sdb", "first", true}, {"b/x.sdb", "second", true}},
         "unzip failed: two files in the package land on one file: the entries a/x.sdb and "
         "b/x.sdb both land on x.sdb (result 0x30FF3B)"},
    };
    for (const auto &p : packages) {
        SCOPED_TRACE(p.message);
        ASSERT_TRUE(ziptest::WriteZip(home_.File("p.zip"), p.entries));
        r = Sdbupdate(Common() + "unzip " + home_.File("p.zip"));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, p.message)) << r.err;
        EXPECT_EQ(dltest::ReadFile(state), stateBefore);
        EXPECT_FALSE(fs::exists(Down() + "/a.sdb"));
        EXPECT_FALSE(fs::exists(Down() + "/x.sdb"));
    }
}

TEST_F(CommandTest, CtrlCEndsTheWaitForTheLockWithoutAsking) {
    Offer("2.0");
    fs::create_directories(Down());
    // Another run's lock, held by this process for as long as the test needs.
    const int held = open((Down() + "/sdbupdate.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string err = home_.File("wait.err");
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        const std::string cmd = std::string("exec ") + SDBUPDATE_TOOL + " " + Common() +
                                "--lock-wait 60 update >/dev/null 2>" + err;
        execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
        _exit(127);
    }
    usleep(500000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(waiter, SIGINT), 0);
    int st = 0;
    while (waitpid(waiter, &st, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        usleep(10000);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    kill(waiter, SIGKILL);
    close(held);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << st;
    EXPECT_EQ(dltest::ReadFile(err), "sdbupdate: interrupted while waiting for the lock on " +
                                         Down() + "; nothing was sent to the server\n");
    EXPECT_TRUE(server_->LogLines().empty());
    EXPECT_EQ(Downloads(), 0u);
}

// A roll-back swaps in only the directory the state recorded for the
// previous version: content put there behind the command's back is refused.
TEST_F(CommandTest, ARollBackThatWouldLieIsRefused) {
    const std::string install = "--install " + Rules() + " ";
    Offer("1.0");
    ASSERT_EQ(Sdbupdate(Common() + install + "update").status, 0);
    Offer("2.0");
    ASSERT_EQ(Sdbupdate(Common() + install + "update").status, 0);
    // rules.previous replaced by a copy holding other rules: same name, not
    // the directory the state names.
    fs::rename(Rules() + ".previous", home_.File("kept"));
    fs::create_directory(Rules() + ".previous");
    home_.Write("rules.previous/ips.sdb", "rules 3.0");
    ToolRun r = Sdbupdate(Common() + install + "rollback");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, Rules() + ".previous is not the content sdbupdate kept there for 1.0; "
                                     "the state and the directories disagree, nothing was rolled "
                                     "back"))
        << r.err;
    EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 2.0");
    // The same for the install directory itself.
    fs::remove_all(Rules() + ".previous");
    fs::rename(home_.File("kept"), Rules() + ".previous");
    fs::rename(Rules(), home_.File("kept"));
    fs::create_directory(Rules());
    r = Sdbupdate(Common() + install + "rollback");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, Rules() + " is not the content sdbupdate installed as 2.0")) << r.err;
    // With the directories the state names, it rolls back.
    fs::remove_all(Rules());
    fs::rename(home_.File("kept"), Rules());
    r = Sdbupdate(Common() + install + "rollback");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "IPS: rolled back to 1.0, installed in " + Rules() + "\n");
    EXPECT_EQ(dltest::ReadFile(Rules() + "/ips.sdb"), "rules 1.0");
}

// An install killed at each rename and each unlink in turn (strace delivers
// SIGKILL on entering the call): after every kill the install directory
// holds one whole version, the next run ends with the newest installed, and
// a roll-back after it gives the version it names.
TEST_F(CommandTest, AnInstallKilledAtAnyRenameOrUnlinkLosesNoVersion) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string install = "--install " + Rules() + " ";
    // The starting point, made once by two installs: 2.0 in rules, 1.0 in
    // rules.previous; copied back before each run (the state then names
    // the copies' directories).
    Offer("1.0");
    ASSERT_EQ(Sdbupdate(Common() + install + "update").status, 0);
    Offer("2.0");
    ASSERT_EQ(Sdbupdate(Common() + install + "update").status, 0);
    const std::string saved = home_.File("saved");
    for (const char *d : {"down", "rules", "rules.previous"}) {
        fs::create_directories(saved + "/" + d);
        fs::copy(home_.File(d), saved + "/" + d, fs::copy_options::recursive);
    }
    const auto reset = [&] {
        for (const char *d :
             {"down", "rules", "rules.previous", "rules.new", "rules.discard", "rules.swap"}) {
            fs::remove_all(home_.File(d));
        }
        for (const char *d : {"down", "rules", "rules.previous"}) {
            fs::create_directories(home_.File(d));
            fs::copy(saved + "/" + d, home_.File(d), fs::copy_options::recursive);
        }
        home_.Write("down/sdbupdate.state",
                    "# sdbupdate: installed and previous version of each item\nIPS 2.0 1.0 " +
                        std::to_string(cmdtest::InodeOf(Rules())) + " " +
                        std::to_string(cmdtest::InodeOf(Rules() + ".previous")) + "\n");
    };
    const auto holds = [&](const std::string &dir) {
        const std::string rules = dltest::ReadFile(dir + "/ips.sdb");
        return rules.rfind("rules ", 0) == 0 &&
                       dltest::ReadFile(dir + "/ips.ver") == rules.substr(6)
                   ? rules.substr(6)
                   : "(not one whole version: " + rules + ")";
    };
    Offer("3.0");

    int kills = 0;
    for (const char *call : {"rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir"}) {
        for (int n = 1; n < 100; ++n) {
            SCOPED_TRACE(std::string(call) + " number " + std::to_string(n));
            reset();
            const ToolRun killed =
                Sdbupdate(Common() + install + "update",
                          // The leak checker cannot work under a tracer.
                          "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" "
                          "strace -f -qq -o /dev/null -e inject=" +
                              std::string(call) + ":signal=KILL:when=" + std::to_string(n) + " ");
            if (killed.status != -1 && killed.status != 128 + SIGKILL) {
                EXPECT_EQ(killed.status, 0) << killed.err;  // fewer calls than n: not killed
                break;
            }
            ++kills;
            const std::string now = holds(Rules());
            EXPECT_TRUE(now == "2.0" || now == "3.0") << now;

            const bool journaled = fs::exists(Down() + "/sdbupdate.journal");
            const ToolRun next = Sdbupdate(Common() + install + "--on-update true update");
            EXPECT_TRUE(next.status == 0 || next.status == 10) << next.out << next.err;
            // A step left in the journal is finished first, with its hook.
            EXPECT_EQ(
                Has(next.err, "IPS: finished the install of 3.0 in " + Rules() +
                                  " that an interrupted run began, hook exited with status 0"),
                journaled)
                << next.err;
            EXPECT_EQ(holds(Rules()), "3.0");
            EXPECT_TRUE(Has(dltest::ReadFile(Down() + "/sdbupdate.state"), "IPS 3.0 2.0 "));
            EXPECT_FALSE(fs::exists(Rules() + ".new"));
            EXPECT_FALSE(fs::exists(Down() + "/sdbupdate.journal"));

            const ToolRun back = Sdbupdate(Common() + install + "rollback");
            EXPECT_EQ(back.status, 0) << back.out << back.err;
            EXPECT_EQ(back.out, "IPS: rolled back to 2.0, installed in " + Rules() + "\n");
            EXPECT_EQ(holds(Rules()), "2.0");
            if (HasFailure()) {
                return;  // one broken step is enough to show
            }
        }
    }
    EXPECT_GT(kills, 5);
    RecordProperty("kills", kills);
}

}  // namespace
