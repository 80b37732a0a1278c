// The parts that let sdbupdate run unattended, each on its own: the
// configuration file, the run lock, directories reached below --dir, the
// state file, install and roll-back (with both ways of swapping
// directories), unpacking with the library, the hook, and the systemd units.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config_file.h"
#include "fixtures.h"
#include "hook.h"
#include "install.h"
#include "run_lock.h"
#include "safe_dir.h"
#include "sdbadapter.h"
#include "unpack.h"
#include "update_state.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace sdbcli;

namespace sdbcli {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SwapMode. A failing parameterized test then names the mode instead of dumping its bytes.
void PrintTo(SwapMode m, std::ostream *os) {
    *os << (m == SwapMode::kExchange ? "exchange" : "renames");
}
}  // namespace sdbcli

namespace {

// ---- configuration file ----

// Knows "server" (anything), "dtp" (1 to 3) and "item" (appends).
struct FakeOptions {
    // Holds the last value given for each key, which is what lets the "later line wins" case see
    // "two".
    std::map<std::string, std::string> values;
    std::vector<std::string> items;
    // Stands in for the command's real option table. The result picks the parser's message, and
    // *why is filled only for kBadValue, where it becomes the tail of "bad value for 'dtp': takes
    // 1, 2 or 3".
    ApplyResult operator()(const std::string &key, const std::string &value, std::string *why) {
        if (key == "server") {
            values[key] = value;
        } else if (key == "item") {
            items.push_back(value);
        } else if (key == "dtp") {
            // The comparison is on the exact text, so the parser must have trimmed the value: "
            // dtp   =   3  " passes only if it arrives here as "3".
            if (value != "1" && value != "2" && value != "3") {
                *why = "takes 1, 2 or 3";
                // Returning before the store keeps a refused value out of the map.
                return ApplyResult::kBadValue;
            }
            values[key] = value;
        } else {
            return ApplyResult::kUnknownKey;
        }
        return ApplyResult::kOk;
    }
};

struct ConfigCase {
    // Also becomes the test's name once other characters are turned into underscores, so two rows
    // must still differ after that change.
    const char *name;
    // A std::string rather than a C string, because one case carries a NUL byte inside the text.
    std::string text;
    const char *error;  // "" for success
    // This and dtp are compared only when parsing succeeds; rows that expect an error leave both
    // empty.
    const char *server;
    const char *dtp;
};

const std::vector<ConfigCase> kConfigCases = {
    {"comments blanks and spacing",
     "# update settings\n\n   # indented comment\nserver=a.example:80\n  dtp   =   3  \n", "",
     "a.example:80", "3"},
    {"crlf line ends", "server = b.example\r\ndtp = 1\r\n", "", "b.example", "1"},
    {"hash inside a value is kept", "server = c#d\n", "", "c#d", ""},
    {"empty value", "server =\n", "", "", ""},
    {"later line wins", "server = one\nserver = two\n", "", "two", ""},
    {"unknown key names file and line", "server = x\n\nfrobnicate = 1\n",
     "t.conf:3: unknown key 'frobnicate'", "", ""},
    {"bad value names file, line and why", "# c\ndtp = 9\n",
     "t.conf:2: bad value for 'dtp': takes 1, 2 or 3", "", ""},
    {"line without equals sign", "server a.example\n", "t.conf:1: expected KEY = VALUE", "", ""},
    {"dashes are the option's spelling", "--server = x\n", "t.conf:1: '--server' is not a key", "",
     ""},
    {"keys are lower case", "Server = x\n", "t.conf:1: 'Server' is not a key", "", ""},
    {"missing key", " = x\n", "t.conf:1: '' is not a key", "", ""},
    {"nul byte", std::string("server = a\0b\n", 13), "t.conf:1: the line holds a NUL byte", "", ""},
};

void PrintTo(const ConfigCase &c, std::ostream *os) {
    *os << c.name;
}

class ConfigText : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigText, AppliesOrNamesTheLine) {
    const ConfigCase &c = GetParam();
    FakeOptions opts;
    std::string error;
    // The lambda refers to opts, so the values land in the object checked below, even if the
    // parser copies the callable it is given.
    const bool ok = ParseConfigText(
        "t.conf", c.text,
        [&](const std::string &k, const std::string &v, std::string *why) {
            return opts(k, v, why);
        },
        &error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << error;
    // Compared on success as well, where it demands that the error text stayed empty.
    EXPECT_EQ(error, c.error);
    if (ok) {
        // operator[] yields an empty string for a key that was not set, which matches the "" in
        // the table.
        EXPECT_EQ(opts.values["server"], c.server);
        EXPECT_EQ(opts.values["dtp"], c.dtp);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigText, ::testing::ValuesIn(kConfigCases),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "crlf line ends" becomes "crlf_line_ends". The
                                 // cast is needed because isalnum is undefined for negative char
                                 // values.
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return n;
                         });

TEST(ConfigFile, ReadsAFileAndStopsAtTheFirstError) {
    fixtures::TempDir dir;
    dir.Write("a.conf", "item = IPS\nitem = AV\ndtp = 0\nitem = URL\n");
    FakeOptions opts;
    std::string error;
    auto apply = [&](const std::string &k, const std::string &v, std::string *why) {
        return opts(k, v, why);
    };
    EXPECT_FALSE(ReadConfigFile(dir.File("a.conf"), apply, &error));
    EXPECT_EQ(error, dir.File("a.conf") + ":3: bad value for 'dtp': takes 1, 2 or 3");
    EXPECT_EQ(opts.items, (std::vector<std::string>{"IPS", "AV"}));  // nothing after line 3

    error.clear();
    EXPECT_FALSE(ReadConfigFile(dir.File("missing.conf"), apply, &error));
    EXPECT_EQ(error, "cannot read " + dir.File("missing.conf") + ": No such file or directory");
}

TEST(ConfigFile, SecretFilePermissions) {
    fixtures::TempDir dir;
    dir.Write("pw", "secret\n");
    const struct {
        mode_t mode;
        // The rows draw the line for the group at reading: 0640 is accepted, 0620 is not. For
        // other users either permission bit brings a warning.
        const char *warning;  // "" for none, else a part of the warning
    } cases[] = {
        {0600, ""},
        {0400, ""},
        {0640, ""},  // the service's group may read it
        {0644, "readable by other users (mode 0644)"},
        {0604, "readable by other users (mode 0604)"},
        {0620, "writable by others than its owner (mode 0620)"},
        {0602, "writable by others than its owner (mode 0602)"},
    };
    for (const auto &c : cases) {
        // chmod sets the exact mode, whereas a mode given when creating the file would be cut down
        // by the umask.
        ASSERT_EQ(chmod(dir.File("pw").c_str(), c.mode), 0);
        const auto w = SecretFileWarning(dir.File("pw"));
        if (std::string(c.warning).empty()) {
            // The streamed *w is evaluated only if the expectation fails, and then w does hold a
            // value.
            EXPECT_FALSE(w.has_value()) << std::oct << c.mode << ": " << *w;
        } else {
            ASSERT_TRUE(w.has_value()) << std::oct << c.mode;
            EXPECT_NE(w->find(c.warning), std::string::npos) << *w;
            // rfind with position 0 looks for a match at the very start only, so this checks that
            // the warning begins with the file's path.
            EXPECT_EQ(w->rfind(dir.File("pw"), 0), 0u) << *w;
        }
    }
    // A file that does not exist gives no warning here, rather than one about its mode.
    EXPECT_FALSE(SecretFileWarning(dir.File("missing")).has_value());
}

// ---- run lock ----

TEST(RunLockTest, ASecondHolderIsRefusedWithTheFirstOnesProcessId) {
    fixtures::TempDir dir;
    RunLock first, second;
    std::string msg;
    ASSERT_EQ(first.Acquire(dir.path(), 0, &msg), RunLock::Result::kAcquired) << msg;
    // The lock file holds the holder's process id and a line feed, and the refusal below names
    // that id.
    EXPECT_EQ(fixtures::ReadFile(RunLock::PathFor(dir.path())), std::to_string(getpid()) + "\n");

    // flock conflicts between open descriptions, so one process can play both runs.
    EXPECT_EQ(second.Acquire(dir.path(), 0, &msg), RunLock::Result::kBusy);
    EXPECT_EQ(second.holder(), getpid());
    EXPECT_EQ(msg, "another sdbupdate (process " + std::to_string(getpid()) +
                       ") holds the lock on " + dir.path());

    // The second lock asks with a wait of 0, so it succeeds only if this release takes effect at
    // once.
    first.Release();
    EXPECT_EQ(second.Acquire(dir.path(), 0, &msg), RunLock::Result::kAcquired) << msg;
}

TEST(RunLockTest, WaitsForTheHolderOrGivesUpAfterTheWait) {
    fixtures::TempDir dir;
    RunLock first, second;
    std::string msg;
    ASSERT_EQ(first.Acquire(dir.path(), 0, &msg), RunLock::Result::kAcquired) << msg;
    // The first lock is still held throughout, so this call has to use up its whole second before
    // it reports kBusy.
    EXPECT_EQ(second.Acquire(dir.path(), 1, &msg), RunLock::Result::kBusy);
    EXPECT_NE(msg.find("(waited 1 s)"), std::string::npos) << msg;

    // The release comes about 0.3 s into the 10 s wait below, so the second lock is won by waiting
    // and not on the first try.
    std::thread release([&] {
        usleep(300000);
        first.Release();
    });
    // EXPECT and not ASSERT: an early return would destroy the thread before it is joined, and
    // that ends the process through std::terminate.
    EXPECT_EQ(second.Acquire(dir.path(), 10, &msg), RunLock::Result::kAcquired) << msg;
    release.join();
}

TEST(RunLockTest, AHookLeftRunningDoesNotKeepTheLock) {
    fixtures::TempDir dir;
    RunLock first, second;
    std::string msg;
    ASSERT_EQ(first.Acquire(dir.path(), 0, &msg), RunLock::Result::kAcquired) << msg;
    // A background process outlives the hook's shell.
    ASSERT_TRUE(RunHook("sleep 2 >/dev/null 2>&1 &", {}).ok());
    // A flock belongs to the open file description, so a descriptor inherited by the sleep could
    // keep the lock after this process closed its own. The next Acquire waits 0 s while the sleep
    // runs for 2, so a lock kept that way would show as kBusy.
    first.Release();
    EXPECT_EQ(second.Acquire(dir.path(), 0, &msg), RunLock::Result::kAcquired) << msg;
}

TEST(RunLockTest, AMissingDirectoryIsAnError) {
    fixtures::TempDir dir;
    RunLock lock;
    std::string msg;
    // The directory is not created for the caller, and the failure is kError, distinct from the
    // kBusy of a lock held by another run.
    EXPECT_EQ(lock.Acquire(dir.File("nope"), 0, &msg), RunLock::Result::kError);
    EXPECT_NE(msg.find("cannot open the lock file " + dir.File("nope/sdbupdate.lock")),
              std::string::npos)
        << msg;
}

// ---- directories below --dir ----

// Each step of a path below the directory is reached without following a
// link; a move lands only on a plain file or on nothing.
TEST(SafeDirTest, StepsAndMovesNeverPassThroughALink) {
    fixtures::TempDir dir, outside;
    SafeDir top;
    std::string error;
    ASSERT_TRUE(top.Open(dir.path(), &error)) << error;
    ASSERT_EQ(symlink(outside.path().c_str(), dir.File("link").c_str()), 0);
    dir.Write("file", "x");
    // The order matters: the first row creates a/b/c, and the second opens a/b with create off. An
    // empty path stands for the top directory itself. The errors name the path only as far as the
    // step that failed, so a/../b is reported as "a/..".
    const struct {
        const char *relative;
        bool create;
        std::string error;  // "" when it opens
    } cases[] = {
        {"a/b/c", true, ""},
        {"a/b", false, ""},
        {"", false, ""},
        {"link/b", true, dir.File("link") + " is a symbolic link"},
        {"file/b", true, dir.File("file") + " is not a directory"},
        {"a/../b", true, "cannot name a directory by " + dir.File("a/..")},
        {"a//b", true, "cannot name a directory by " + dir.File("a/")},
        {"missing/b", false, "cannot open the directory " + dir.File("missing")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relative);
        SafeDir below;
        error.clear();
        EXPECT_EQ(below.OpenBelow(top, c.relative, c.create, &error), c.error.empty()) << error;
        // Only the start of the message is compared, since some messages go on after the path with
        // text that the table does not spell out.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        if (c.error.empty()) {
            EXPECT_EQ(below.Path(), c.relative[0] == '\0' ? dir.path() : dir.File(c.relative));
        }
    }
    // If link/b had been followed with create on, a directory b would now be in here.
    EXPECT_TRUE(fs::is_empty(outside.path()));

    SafeDir a, b;
    // Opened with create off, because the rows above have already made both directories.
    ASSERT_TRUE(a.OpenBelow(top, "a", false, &error) && b.OpenBelow(top, "a/b", false, &error));
    dir.Write("a/new", "new");
    ASSERT_EQ(symlink(outside.File("made").c_str(), dir.File("a/b/dangling").c_str()), 0);
    // The refused move must also leave "new" where it was, since the move onto "old" below uses
    // the same file.
    EXPECT_FALSE(a.MoveTo("new", b, "dangling", &error));
    EXPECT_EQ(error.rfind(dir.File("a/b/dangling") + " is a symbolic link", 0), 0u) << error;
    // fs::exists follows links, so the target is checked by its own path: nothing may have been
    // created where the dangling link points.
    EXPECT_FALSE(fs::exists(outside.File("made")));
    dir.Write("a/b/old", "old");
    EXPECT_TRUE(a.MoveTo("new", b, "old", &error)) << error;
    EXPECT_EQ(fixtures::ReadFile(dir.File("a/b/old")), "new");
    EXPECT_FALSE(fs::exists(dir.File("a/new")));
}

// ---- state file ----

TEST(UpdateStateTest, RoundTripOfAwkwardTexts) {
    fixtures::TempDir dir;
    std::vector<std::string> warnings;
    std::string error;
    UpdateState s;
    // A directory without a state file loads as an empty state, not as an error, so a first run
    // needs no special case.
    ASSERT_TRUE(s.Load(dir.path(), &warnings, &error)) << error;  // no file yet
    EXPECT_EQ(s.Get("IPS").version, "");
    s.Set("IPS", {"2.0", "1.9"});
    // Each text would break a plain line of three fields separated by spaces: a space splits a
    // field, "-" is the mark for an empty one, and "%" begins an escape.
    s.Set("AV", {"1.0 beta", ""});
    s.Set("URL", {"-", "50%"});
    ASSERT_TRUE(s.Save(&error)) << error;
    EXPECT_FALSE(fs::exists(UpdateState::PathFor(dir.path()) + ".tmp"));

    // A second object is loaded from disk, so the values below come from the file and not from the
    // memory of the first.
    UpdateState t;
    ASSERT_TRUE(t.Load(dir.path(), &warnings, &error)) << error;
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(t.Get("IPS").version, "2.0");
    EXPECT_EQ(t.Get("IPS").previous, "1.9");
    EXPECT_EQ(t.Get("AV").version, "1.0 beta");
    EXPECT_EQ(t.Get("AV").previous, "");
    EXPECT_EQ(t.Get("URL").version, "-");
    EXPECT_EQ(t.Get("URL").previous, "50%");
}

TEST(UpdateStateTest, DamagedLinesAreSkippedWithAWarning) {
    fixtures::TempDir dir;
    dir.Write("sdbupdate.state", "# c\nIPS 2.0 -\ngarbage\nAV 1 2 3\nURL %zz -\nCTL 3.1 3.0\n");
    std::vector<std::string> warnings;
    std::string error;
    UpdateState s;
    ASSERT_TRUE(s.Load(dir.path(), &warnings, &error)) << error;
    EXPECT_EQ(s.Get("IPS").version, "2.0");
    EXPECT_EQ(s.Get("CTL").previous, "3.0");
    // A damaged line is dropped whole; reading its first fields anyway would give "1" here.
    EXPECT_EQ(s.Get("AV").version, "");
    // ASSERT, because the next line indexes the vector.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], dir.File("sdbupdate.state") + ":3: not ITEM VERSION PREVIOUS, ignored");
}

// ---- install and roll-back ----

// An unpacker that writes marker=<text> into the directory, or fails.
Unpacker Writes(const std::string &text) {
    // The text is captured by value, since the returned function outlives the argument it was made
    // from.
    return [text](const std::string &archive, const std::string &dir, std::string *error) {
        // The temporary stream is destroyed at the end of the statement, so the file is written
        // and closed before the installer moves the directory. A stream creates no directories, so
        // the installer must have made dir first.
        std::ofstream(dir + "/marker") << text;
        std::ofstream(dir + "/from") << archive;
        (void)error;
        return true;
    };
}
Unpacker FailsAfterOneFile() {
    return [](const std::string &, const std::string &dir, std::string *error) {
        // Leaves a partly filled directory behind, so that the test can tell whether a failed
        // unpacking is cleaned up.
        std::ofstream(dir + "/marker") << "half";
        *error = "damaged package";
        return false;
    };
}

// The marker text tells which install a directory came from, wherever the swaps have moved it.
std::string Marker(const std::string &dir) {
    return fixtures::ReadFile(dir + "/marker");
}

class InstallTest : public ::testing::TestWithParam<SwapMode> {
  protected:
    fixtures::TempDir tmp_;
    // Initialized from tmp_, so it must stay declared after it. The directory itself is not
    // created, which lets a test begin with no rules installed.
    std::string dir_ = tmp_.File("rules");
};

TEST_P(InstallTest, SwapsInAndKeepsThePrevious) {
    InstallResult r = InstallPackage(dir_, "pkg1.zip", Writes("one"), GetParam());
    ASSERT_TRUE(r.installed) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(Marker(dir_), "one");
    EXPECT_FALSE(fs::exists(dir_ + ".previous"));
    EXPECT_FALSE(fs::exists(dir_ + ".new"));

    // The trailing slash must be dropped before the suffixes are added; otherwise the old content
    // would go to rules/.previous inside the directory instead of rules.previous beside it.
    r = InstallPackage(dir_ + "/", "pkg2.zip", Writes("two"), GetParam());
    ASSERT_TRUE(r.installed) << r.error;
    EXPECT_EQ(Marker(dir_), "two");
    EXPECT_EQ(Marker(dir_ + ".previous"), "one");

    // With a previous version already in place, the third install has to discard "one" and move
    // "two" to .previous.
    r = InstallPackage(dir_, "pkg3.zip", Writes("three"), GetParam());
    ASSERT_TRUE(r.installed) << r.error;
    EXPECT_EQ(Marker(dir_), "three");
    EXPECT_EQ(Marker(dir_ + ".previous"), "two");
    EXPECT_FALSE(fs::exists(dir_ + ".new"));
    EXPECT_FALSE(fs::exists(dir_ + ".swap"));
    // Exactly the three directories' worth of siblings: rules, rules.previous.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 2);
}

TEST_P(InstallTest, AFailedUnpackingLeavesTheRulesAlone) {
    // Two installs first, so that both rules and rules.previous exist and the failing third one
    // could disturb either.
    ASSERT_TRUE(InstallPackage(dir_, "a", Writes("one"), GetParam()).installed);
    ASSERT_TRUE(InstallPackage(dir_, "b", Writes("two"), GetParam()).installed);
    const InstallResult r = InstallPackage(dir_, "c", FailsAfterOneFile(), GetParam());
    EXPECT_FALSE(r.installed);
    EXPECT_EQ(r.error, "damaged package; " + dir_ + " is unchanged");
    EXPECT_EQ(Marker(dir_), "two");
    EXPECT_EQ(Marker(dir_ + ".previous"), "one");
    EXPECT_FALSE(fs::exists(dir_ + ".new"));
}

TEST_P(InstallTest, ALeftoverStagingDirectoryIsReplaced) {
    // Looks like what an interrupted install leaves behind. Unpacking on top of it would carry the
    // stale directory into the installed rules.
    fs::create_directories(dir_ + ".new/stale");
    ASSERT_TRUE(InstallPackage(dir_, "a", Writes("one"), GetParam()).installed);
    EXPECT_EQ(Marker(dir_), "one");
    EXPECT_FALSE(fs::exists(dir_ + "/stale"));
}

TEST_P(InstallTest, RollBackSwapsBackAndForth) {
    ASSERT_TRUE(InstallPackage(dir_, "a", Writes("one"), GetParam()).installed);
    InstallResult r = RollBack(dir_, GetParam());
    EXPECT_FALSE(r.installed);
    EXPECT_EQ(r.error, "nothing to roll back to: " + dir_ + ".previous does not exist");
    EXPECT_EQ(Marker(dir_), "one");

    ASSERT_TRUE(InstallPackage(dir_, "b", Writes("two"), GetParam()).installed);
    r = RollBack(dir_, GetParam());
    ASSERT_TRUE(r.installed) << r.error;
    EXPECT_EQ(Marker(dir_), "one");
    EXPECT_EQ(Marker(dir_ + ".previous"), "two");
    // A roll-back keeps what it replaces, so a second one undoes the first: one/two becomes
    // two/one again.
    r = RollBack(dir_, GetParam());
    ASSERT_TRUE(r.installed) << r.error;
    EXPECT_EQ(Marker(dir_), "two");
    EXPECT_EQ(Marker(dir_ + ".previous"), "one");

    // With the install directory gone, the previous content comes back.
    fs::remove_all(dir_);
    ASSERT_TRUE(RollBack(dir_, GetParam()).installed);
    EXPECT_EQ(Marker(dir_), "one");
    // There was no current content to keep in exchange, so .previous is used up.
    EXPECT_FALSE(fs::exists(dir_ + ".previous"));
}

TEST_P(InstallTest, RefusesWhatIsNoDirectory) {
    std::ofstream(dir_) << "a file";
    InstallResult r = InstallPackage(dir_, "a", Writes("one"), GetParam());
    EXPECT_FALSE(r.installed);
    EXPECT_EQ(r.error, dir_ + " is not a directory");
    EXPECT_EQ(fixtures::ReadFile(dir_), "a file");
    // None of these gives a directory name to which .new and .previous could be added to form
    // siblings.
    for (const char *bad : {"", "/", ".", "//"}) {
        r = InstallPackage(bad, "a", Writes("one"), GetParam());
        EXPECT_FALSE(r.installed) << bad;
        EXPECT_NE(r.error.find("cannot be an install directory"), std::string::npos) << r.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, InstallTest,
                         ::testing::Values(SwapMode::kExchange, SwapMode::kRenames),
                         [](const auto &info) {
                             return info.param == SwapMode::kExchange ? "Exchange" : "Renames";
                         });

// ---- unpacking with the library ----

class UnpackTest : public ::testing::Test {
  protected:
    // Runs once before the first test of this suite, so the library is initialized a single time
    // for all of them.
    static void SetUpTestSuite() {
        g_TEVCBBPrintLevel = 0;
        ASSERT_EQ(Product_TevCbbInit(), 0u);
    }
    fixtures::TempDir tmp_;
};

TEST_F(UnpackTest, PackagesAndTheirFaults) {
    ASSERT_TRUE(ziptest::WriteZip(tmp_.File("good.zip"),
                                  {{"ips.sdb", "rules", true}, {"sub/ips.ver", "2.0", false}}));
    ASSERT_TRUE(ziptest::WriteZip(tmp_.File("dirent.zip"), {{"sub/", "", false}}));
    ASSERT_TRUE(ziptest::WriteZip(tmp_.File("empty.zip"), {}));
    ASSERT_TRUE(ziptest::WriteZip(tmp_.File("named.zip"),
                                  {{"a.sdb", "x", true}, {".sdbupdate-package.zip", "y", true}}));
    tmp_.Write("notzip.zip", "this is not an archive");
    const struct {
        const char *archive;
        const char *error;  // part of the message; "" for success
    } cases[] = {
        {"good.zip", ""},
        {"notzip.zip", "(result 0x30FF36)"},
        {"dirent.zip", "(result 0x30FF99)"},
        {"empty.zip", "(result 0x30FF36)"},  // the library opens no archive without entries
        // The library refuses an entry over the archive being unpacked.
        {"named.zip", "would overwrite the package itself (result 0x30FF3A)"},
        {"missing.zip", "cannot copy"},
    };
    for (const auto &c : cases) {
        // Each archive gets its own output directory, so files from one case cannot satisfy the
        // checks of another.
        const std::string out = tmp_.File(std::string("out-") + c.archive);
        fs::create_directory(out);
        std::string error;
        const bool ok = UnpackWithLibrary(tmp_.File(c.archive), out, &error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.archive << ": " << error;
        // An empty expected text is found at position 0, so this check passes on the success row
        // without a special case.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.archive << ": " << error;
        // A successful unpacking must not leave the package's own copy among the rules; failed
        // cases are exempt.
        EXPECT_FALSE(fs::exists(out + "/.sdbupdate-package.zip") && ok) << c.archive;
    }
    EXPECT_EQ(fixtures::ReadFile(tmp_.File("out-good.zip/ips.sdb")), "rules");
    // The entry was sub/ips.ver: folders inside a package are dropped and its files land directly
    // in the output directory.
    EXPECT_EQ(fixtures::ReadFile(tmp_.File("out-good.zip/ips.ver")), "2.0");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(tmp_.File("out-good.zip")), fs::directory_iterator()),
        2);
}

TEST_F(UnpackTest, ADamagedPackageInstallsNothing) {
    ASSERT_TRUE(ziptest::WriteZip(tmp_.File("v1.zip"), {{"ips.sdb", "version one", true}}));
    // Begins with the signature of a zip entry but has no valid entry after it, so the file looks
    // like a package until it is read.
    tmp_.Write("v2.zip", "PK\x03\x04 truncated");
    const std::string rules = tmp_.File("rules");
    ASSERT_TRUE(InstallPackage(rules, tmp_.File("v1.zip"), UnpackWithLibrary).installed);
    const InstallResult r = InstallPackage(rules, tmp_.File("v2.zip"), UnpackWithLibrary);
    EXPECT_FALSE(r.installed);
    EXPECT_NE(r.error.find(rules + " is unchanged"), std::string::npos) << r.error;
    EXPECT_EQ(fixtures::ReadFile(rules + "/ips.sdb"), "version one");
    EXPECT_FALSE(fs::exists(rules + ".new"));
}

// ---- hook ----

TEST(HookTest, EnvironmentAndExitStatus) {
    fixtures::TempDir dir;
    // A value already in this process's environment, which the one passed to the hook must
    // replace.
    setenv("SDB_ITEM", "stale", 1);
    HookOutcome h =
        RunHook("printf '%s|%s|%s' \"$SDB_ITEM\" \"$SDB_VERSION\" \"$HOME\" > " + dir.File("env"),
                {{"SDB_ITEM", "IPS"}, {"SDB_VERSION", "2.0 beta"}});
    unsetenv("SDB_ITEM");
    EXPECT_TRUE(h.ok()) << h.text;
    // HOME is not in the list passed to RunHook, so it shows that the rest of the environment is
    // inherited. The fallback avoids building a string from a null pointer when HOME is unset.
    EXPECT_EQ(fixtures::ReadFile(dir.File("env")),
              std::string("IPS|2.0 beta|") + (getenv("HOME") ? getenv("HOME") : ""));

    // A death by signal is reported the way a shell does it, as 128 plus the signal: kill -9 gives
    // 137. The missing program gives 127 from the shell, so even there the hook counts as having
    // run.
    const struct {
        const char *command;
        int status;
        const char *text;
    } cases[] = {
        {"true", 0, "exited with status 0"},
        {"exit 3", 3, "exited with status 3"},
        {"kill -9 $$", 137, "was killed by signal 9"},
        {"/nonexistent/reload-engine", 127, "exited with status 127"},
    };
    for (const auto &c : cases) {
        h = RunHook(c.command, {});
        EXPECT_TRUE(h.ran) << c.command;
        EXPECT_EQ(h.status, c.status) << c.command;
        EXPECT_EQ(h.text, c.text) << c.command;
        EXPECT_EQ(h.ok(), c.status == 0) << c.command;
    }
}

// The proxy password reaches the command through its environment; the
// hook's environment holds it no more, nor any other secret of the command's.
TEST(HookTest, SecretsAreNotPassedOn) {
    fixtures::TempDir dir;
    setenv("SDBUPDATE_PROXY_PASSWORD", "s3cret-pw", 1);
    setenv("SDBUPDATE_API_TOKEN", "s3cret-token", 1);
    // A setting that is no secret, to show that the SDBUPDATE_ prefix alone does not remove a
    // variable.
    setenv("SDBUPDATE_SERVER", "updates.example:80", 1);
    const HookOutcome h = RunHook("env > " + dir.File("env"), {{"SDB_ITEM", "IPS"}});
    // Unset before the ASSERT, which could return early and leave the values to later tests.
    unsetenv("SDBUPDATE_PROXY_PASSWORD");
    unsetenv("SDBUPDATE_API_TOKEN");
    unsetenv("SDBUPDATE_SERVER");
    ASSERT_TRUE(h.ok()) << h.text;
    const std::string env = fixtures::ReadFile(dir.File("env"));
    // Both secret values contain "s3cret", so one search covers the password and the token.
    EXPECT_EQ(env.find("s3cret"), std::string::npos) << env;
    EXPECT_NE(env.find("SDBUPDATE_SERVER=updates.example:80\n"), std::string::npos) << env;
    EXPECT_NE(env.find("SDB_ITEM=IPS\n"), std::string::npos) << env;
}

// ---- systemd units ----

TEST(SystemdUnits, VerifyAcceptsThem) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed: the units are not checked";
    }
    const std::string dir = SYSTEMD_UNIT_DIR;
    fixtures::TempDir out;
    // Warnings (an unknown key, a bad value) go to standard error with a zero
    // status, so the check wants silence as well.
    const std::string cmd =
        "cd " + dir +
        " && systemd-analyze verify --man=no ./sdbupdate.service "
        "./sdbupdate.timer ./sdbupdate-mirror.service ./sdbupdate-mirror.timer >" +
        out.File("log") + " 2>&1";
    const int st = std::system(cmd.c_str());
    // The && makes a failed cd give a non-zero status too, so a wrong unit directory cannot pass
    // as a silent success.
    EXPECT_EQ(st, 0) << fixtures::ReadFile(out.File("log"));
    EXPECT_EQ(fixtures::ReadFile(out.File("log")), "");
}

}  // namespace
