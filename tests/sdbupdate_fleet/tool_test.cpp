// The sdbupdate command's fleet parts: --mirror with its fallback in the
// output, the mirror tree `sdbupdate mirror` keeps, and the metrics file
// checked by promtool and by the Python client's parser.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "fleet_fixture.h"
#include "metrics.h"
#include "mirror_cmd.h"

namespace fs = std::filesystem;
using fleettest::FleetFixture;
using fleettest::Has;
using fleettest::ToolRun;
using Json = nlohmann::json;

namespace {

// Update and Mirror only build argument lists; nothing starts until Run gets one. Offer has to
// come first, because Common reads the port of the reference server that Offer creates.
class FleetTool : public FleetFixture {
  protected:
    // The extra options go between the common ones and the command word, which is kept last.
    std::vector<std::string> Update(const std::string &dir, std::vector<std::string> extra) {
        std::vector<std::string> a = Common(dir, "EXAMPLE-0001");
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back("update");
        return a;
    }
    // The tree is handed over as --dir, the option that names a device's package directory when
    // the command is update.
    std::vector<std::string> Mirror(const std::string &tree, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = Common(tree, "EXAMPLE-0001");
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back("mirror");
        return a;
    }
};

TEST_F(FleetTool, UpdateThroughTheMirrorSaysWhereThePackageCameFrom) {
    Offer("2.0");
    fixtures::Nginx mirror;
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    // The package sits below "site/" and the URL ends in "/site", so the tool must keep the URL's
    // own path and append the package path to it.
    mirror.Put("site/" + PackagePath("2.0"), pkg_);
    const std::string url = "http://127.0.0.1:" + std::to_string(mirror.port()) + "/site";
    ToolRun r = Run(Update(home_.File("d1"), {"--mirror", url}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "from the mirror")) << r.out;
    // A device stores the package directly in its directory under a lower-case name, not under the
    // path the servers use.
    EXPECT_EQ(dltest::ReadFile(home_.File("d1/ips_2.0.zip")), pkg_);
    // No body came from the download server, so the package can only have come from the mirror.
    EXPECT_EQ(Sent(origin_, PackagePath("2.0")), 0u);

    // The same URL from the environment, and a mirror that has nothing:
    // the answer's server delivers, and the output says why.
    setenv("SDBUPDATE_MIRROR", ("http://127.0.0.1:" + std::to_string(mirror.port())).c_str(), 1);
    // Spawn passes this process's environment on, which is how the tool sees the variable. It is
    // removed right after the run so that the configuration file below is the only source of a
    // mirror. Without "/site" in the URL, the package is not found.
    r = Run(Update(home_.File("d2"), {"--json"}));
    unsetenv("SDBUPDATE_MIRROR");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["items"][0]["source"], "fallback");
    // The low digits, 0x194, are 404 in decimal, the HTTP status that the error text must also
    // mention.
    EXPECT_EQ(j["items"][0]["mirrorResultHex"], "0x250194");
    EXPECT_TRUE(Has(j["items"][0]["mirrorError"].get<std::string>(), "404")) << r.out;
    EXPECT_TRUE(Has(r.err, "IPS: warning: the mirror failed")) << r.err;
    EXPECT_EQ(dltest::ReadFile(home_.File("d2/ips_2.0.zip")), pkg_);
    // This one body is the fallback's download, since the first run took none.
    EXPECT_EQ(Sent(origin_, PackagePath("2.0")), 1u);

    // --mirror-only from the configuration file keeps the failure.
    home_.Write("fleet.conf", "mirror = http://127.0.0.1:" + std::to_string(mirror.port()) +
                                  "\nmirror-only = yes\n");
    r = Run(Update(home_.File("d3"), {"--config", home_.File("fleet.conf")}));
    // Exit status 1 marks a run that failed, as opposed to 2 for settings that were refused.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "0x250194")) << r.err;
    // The count is still the 1 from the second run, which proves that the mirror-only run did not
    // turn to the download server.
    EXPECT_EQ(Sent(origin_, PackagePath("2.0")), 1u);
}

// An HTTPS mirror is held to the same certificate checks as any download
// server: one whose certificate names another host is not used.
TEST_F(FleetTool, HttpsMirrorIsVerifiedAgainstItsOwnName) {
    Offer("2.0");
    fixtures::TempDir certs;
    // MAKE_CERTS is a string literal set at build time, so it joins the text around it into one
    // shell command. The script fills the temporary directory with the CA and the certificates
    // used below.
    ASSERT_EQ(std::system(("sh " MAKE_CERTS " " + certs.path() + " >/dev/null 2>&1").c_str()), 0);
    const std::vector<std::string> ca = {"--ca-file", certs.File("ca.pem"), "--json"};
    for (const char *cert : {"ip", "localhost"}) {
        fixtures::NginxTls tls{certs.File(std::string(cert) + ".pem"),
                               certs.File(std::string(cert) + ".key"), "", ""};
        fixtures::Nginx mirror(&tls);
        ASSERT_TRUE(mirror.ok()) << mirror.error();
        mirror.Put(PackagePath("2.0"), pkg_);
        std::vector<std::string> extra = ca;
        extra.insert(extra.end(),
                     {"--mirror", "https://127.0.0.1:" + std::to_string(mirror.port())});
        // Each certificate gets its own device directory; otherwise the second pass would find the
        // package that the first one installed.
        const ToolRun r = Run(Update(home_.File(std::string("d-") + cert), extra));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Json j = Json::parse(r.out);
        if (std::string(cert) == "ip") {
            EXPECT_EQ(j["items"][0]["source"], "mirror") << r.out;
        } else {
            EXPECT_EQ(j["items"][0]["source"], "fallback") << r.out;
            EXPECT_EQ(j["items"][0]["mirrorResultHex"], "0x235000") << r.out;
        }
        // Whichever server delivered, the device must end up with the true package.
        EXPECT_EQ(dltest::ReadFile(home_.File(std::string("d-") + cert + "/ips_2.0.zip")), pkg_);
    }
    // Counted over both passes: none for the fitting certificate and one for the fallback.
    EXPECT_EQ(Sent(origin_, PackagePath("2.0")), 1u);
}

TEST_F(FleetTool, UnusableMirrorSettingsAreUsageErrors) {
    Offer("2.0");
    // The rows are a mirror without a scheme, a path that climbs with "..", --mirror-only with no
    // mirror given, and a --keep value that the update command cannot use.
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{"--mirror", "mirror.example"},
          std::vector<std::string>{"--mirror", "http://m.example/a/../b"},
          std::vector<std::string>{"--mirror-only"}, std::vector<std::string>{"--keep", "x"}}) {
        const ToolRun r = Run(Update(home_.File("d"), extra));
        EXPECT_EQ(r.status, 2) << extra[0] << ": " << r.err;
    }
    // An empty log shows that the settings were refused before the reference server was asked
    // anything.
    EXPECT_TRUE(server_->LogLines().empty());
}

TEST_F(FleetTool, MirrorTreeKeepsTheNewestPackagesAndItsIndex) {
    const std::string tree = home_.File("tree");
    Offer("2.0");
    // Offer overwrites pkg_ when the next version is announced, so the first package is copied for
    // the comparisons that follow.
    const std::string first = pkg_;
    ToolRun r = Run(Mirror(tree, {"--keep", "1"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dltest::ReadFile(tree + "/" + PackagePath("2.0")), first);
    // The staging area must be gone once the package is in place.
    EXPECT_FALSE(fs::exists(tree + "/.incoming"));
    Json index = Json::parse(dltest::ReadFile(tree + "/index.json"));
    ASSERT_EQ(index["packages"].size(), 1u);
    EXPECT_EQ(index["packages"][0]["item"], "IPS");
    EXPECT_EQ(index["packages"][0]["version"], "2.0");
    EXPECT_EQ(index["packages"][0]["path"], PackagePath("2.0"));
    EXPECT_EQ(index["packages"][0]["size"], first.size());
    // An MD5 digest written in hex has 32 digits; only its length is checked here, not its value.
    EXPECT_EQ(index["packages"][0]["md5"].get<std::string>().size(), 32u);
    EXPECT_TRUE(Has(index["packages"][0]["time"].get<std::string>(), "T"));

    // Current: nothing fetched, exit 10.
    r = Run(Mirror(tree, {"--keep", "1"}));
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    // The total is still the single download of the first run, so the second one fetched nothing.
    EXPECT_EQ(Sent(origin_, PackagePath("2.0")), 1u);

    // A newer version replaces the older, which --keep 1 removes.
    Offer("2.1");
    // The argument list is built anew because Offer replaced the reference server, and the port
    // may have changed with it.
    r = Run(Mirror(tree, {"--keep", "1", "--json"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Json out = Json::parse(r.out);
    EXPECT_EQ(out["items"][0]["outcome"], "updated");
    // Removed packages are reported by their path within the tree, in the same form as in the
    // index.
    EXPECT_EQ(out["items"][0]["pruned"][0], PackagePath("2.0"));
    EXPECT_EQ(dltest::ReadFile(tree + "/" + PackagePath("2.1")), pkg_);
    EXPECT_FALSE(fs::exists(tree + "/" + PackagePath("2.0")));
    index = Json::parse(dltest::ReadFile(tree + "/index.json"));
    ASSERT_EQ(index["packages"].size(), 1u);
    EXPECT_EQ(index["packages"][0]["version"], "2.1");

    // A device pointed at the tree gets the package from it.
    fixtures::Nginx served;
    ASSERT_TRUE(served.ok()) << served.error();
    // The server's root directory has to go first, because a symbolic link cannot be created where
    // something already exists. After that nginx serves the tree itself, not a copy.
    fs::remove_all(served.root());
    fs::create_directory_symlink(tree, served.root());
    r = Run(Update(home_.File("dev"),
                   {"--mirror", "http://127.0.0.1:" + std::to_string(served.port())}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "from the mirror")) << r.out;
    // That one body went to the mirror command; the device took none from the download server.
    EXPECT_EQ(Sent(origin_, PackagePath("2.1")), 1u);
}

// Links planted in the tree, where the mirror reads, stages, places or
// prunes: each refused with a message naming it, nothing written or removed
// outside the tree, and the index never read from elsewhere.
TEST_F(FleetTool, LinksInTheMirrorTreeAreNeverFollowed) {
    Offer("2.0");
    // The path held in "made" is never created by the test. It is the target of the dangling
    // links, so if it exists after a run, the tool wrote through one of them.
    const std::string tree = home_.File("tree"), outside = home_.File("outside"),
                      outsideDir = home_.File("outside-dir"), made = home_.File("made-outside");
    const std::string pkg = tree + "/" + PackagePath("2.0");
    // Returns the planting step instead of doing it, since the loop wipes the tree before each
    // row. The strings are captured by copy because the parameters are gone by the time the step
    // runs.
    const auto linkTo = [](const std::string &target, const std::string &at) {
        return [=] {
            fs::create_directories(fs::path(at).parent_path());
            ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
        };
    };
    // Each row plants one link and gives the message that must name it. The rows go through the
    // index, the package's place, a directory above it and the staging area. A hard link cannot be
    // told from a plain file by its type, so its message speaks of the link count, 2.
    const struct {
        const char *what;
        std::function<void()> plant;
        std::string message;  // on standard error
        // False where the refusal has to come before any download; the loop then requires that the
        // number of bodies sent stays the same.
        bool asksServer;
    } rows[] = {
        {"the index a link to a private file", linkTo(outside, tree + "/index.json"),
         "mirror failed: " + tree +
             "/index.json is a symbolic link; links in this directory "
             "are never followed",
         false},
        {"the index a hard link to a private file",
         [&] { ASSERT_EQ(link(outside.c_str(), (tree + "/index.json").c_str()), 0); },
         "mirror failed: " + tree + "/index.json has 2 hard links", false},
        {"the package path a link to a file", linkTo(outside, pkg),
         "IPS: cannot put the package in place: " + pkg + " is a symbolic link", true},
        {"the package path a dangling link", linkTo(made, pkg),
         "IPS: cannot put the package in place: " + pkg + " is a symbolic link", true},
        {"a directory of the package path a link", linkTo(outsideDir, tree + "/sdb"),
         "IPS: cannot put the package in place: " + tree + "/sdb is a symbolic link", true},
        {"the staging area a link", linkTo(outsideDir, tree + "/.incoming"),
         "IPS: " + tree + "/.incoming is a symbolic link", false},
        {"the item's staging directory a link", linkTo(outsideDir, tree + "/.incoming/IPS"),
         "IPS: " + tree + "/.incoming/IPS is a symbolic link", false},
        {"the staged package a link", linkTo(made, tree + "/.incoming/IPS/ips_2.0.zip"),
         tree + "/.incoming/IPS/ips_2.0.zip: cannot create: it is a symbolic link", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Removing the tree deletes the links in it and not what they point to, so the outside
        // file and directory are reset separately.
        fs::remove_all(tree);
        fs::remove_all(outsideDir);
        fs::create_directories(tree);
        fs::create_directories(outsideDir);
        // The outside file must exist before the row is planted, because a hard link needs a
        // target. It is rewritten for each row so that a change made in one cannot carry over to
        // the next.
        dltest::WriteFile(outside, "private\n");
        ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
        row.plant();
        // The download server's log grows over all rows, so the count is taken just before the run
        // and compared afterwards.
        const size_t sent = Sent(origin_, PackagePath("2.0"));
        const ToolRun r = Run(Mirror(tree));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, row.message)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dltest::ReadFile(outside), "private\n");
        // Rows that link a directory lead here, so a file staged or placed through the link would
        // show up.
        EXPECT_TRUE(fs::is_empty(outsideDir));
        EXPECT_FALSE(fs::exists(made));
        // Nor was the private file's content copied into the tree.
        for (const auto &e : fs::recursive_directory_iterator(tree)) {
            // The planted links are skipped, since reading them would show the private text by
            // design. In any other file that text would be a copy made by the tool.
            if (e.is_regular_file() && !e.is_symlink() && e.hard_link_count() == 1) {
                EXPECT_FALSE(Has(dltest::ReadFile(e.path().string()), "private")) << e.path();
            }
        }
        if (!row.asksServer) {
            EXPECT_EQ(Sent(origin_, PackagePath("2.0")), sent);
        }
    }

    // An older package behind a link is left where the link leads; the new
    // one is placed and the index forgets the old.
    fs::remove_all(tree);
    fs::create_directories(tree);
    // The old package really lies outside the tree. The index lists it as old/IPS_1.0.zip, and
    // "old" is a link to the outside directory.
    dltest::WriteFile(outsideDir + "/IPS_1.0.zip", "old");
    fs::create_directory_symlink(outsideDir, tree + "/old");
    dltest::WriteFile(
        tree + "/index.json",
        R"({"packages": [{"item": "IPS", "version": "1.0", "path": "old/IPS_1.0.zip",)"
        R"( "size": 3, "md5": "", "time": ""}]})");
    // Placing 2.0 with --keep 1 makes 1.0 due for removal, and its path runs through the link.
    const ToolRun r = Run(Mirror(tree, {"--keep", "1"}));
    // The refused removal is only a warning: the new package was placed, so the run still
    // succeeds.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "IPS: warning: not removed: " + tree + "/old is a symbolic link"))
        << r.err;
    EXPECT_EQ(dltest::ReadFile(outsideDir + "/IPS_1.0.zip"), "old");
    EXPECT_EQ(dltest::ReadFile(pkg), pkg_);
    const Json index = Json::parse(dltest::ReadFile(tree + "/index.json"));
    // The entry for 1.0 leaves the index even though its file stays on disk.
    ASSERT_EQ(index["packages"].size(), 1u);
    EXPECT_EQ(index["packages"][0]["path"], PackagePath("2.0"));
}

TEST(MirrorTreePath, OnlyPlainRelativePathsArePlaced) {
    // An empty result means the path is refused. One leading slash is dropped, while empty parts,
    // "..", parts starting with a dot, backslashes and line breaks are refused. The tool's own
    // names, such as index.json and sdbupdate.lock, are reserved at the top of the tree only, so
    // sdb/sdbupdate.lock is accepted.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"sdb/IPS_2.0.zip", "sdb/IPS_2.0.zip"},
        {"/sdb/IPS_2.0.zip", "sdb/IPS_2.0.zip"},
        {"IPS.zip", "IPS.zip"},
        {"../IPS.zip", ""},
        {"sdb/../../IPS.zip", ""},
        {"sdb//IPS.zip", ""},
        {".incoming/IPS/x.zip", ""},
        {"sdb/.hidden", ""},
        {"index.json", ""},
        {"index.json.tmp", ""},
        {"sdbupdate.lock", ""},
        {"sdb/sdbupdate.lock", "sdb/sdbupdate.lock"},
        {"sdb\\IPS.zip", ""},
        {"sdb/IPS\n.zip", ""},
        {"", ""},
        {"sdb/", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sdbcli::TreePath(c.in), c.out) << c.in;
    }
}

// Lines of the old file: another item's survive, anything not ours is
// dropped, and label values are escaped.
TEST(MetricsText, KeepsOtherItemsDropsForeignLinesEscapesLabels) {
    // Two usable lines for AV come first, one with an escaped quote in its label. Then come a
    // metric with a foreign name, a value that is no number, a label set that is never closed and
    // bytes that are not text.
    const std::string previous =
        "# HELP sdbupdate_last_success_timestamp_seconds x\n"
        "sdbupdate_last_success_timestamp_seconds{item=\"AV\"} 1700000000\n"
        "sdbupdate_installed_version_info{item=\"AV\",version=\"1.\\\"9\"} 1\n"
        "node_load1 3\n"
        "sdbupdate_result_code{item=\"AV\"} not-a-number\n"
        "sdbupdate_result_code{item=\"AV\" 5\n"
        "\xff\xfe garbage\n";
    sdbcli::ItemMetrics m;
    // The quote and the backslash each need an escape in a label value, and the line break in the
    // version below must become "\n".
    m.item = "I\"P\\S";
    m.success = true;
    m.version = "2.0\nx";
    // The time is passed in, so the expected run timestamp is a fixed number.
    const std::string text = sdbcli::MetricsText(previous, {m}, 1800000000);
    EXPECT_TRUE(Has(text, "sdbupdate_last_success_timestamp_seconds{item=\"AV\"} 1700000000\n"))
        << text;
    // The old version label must come back with its escape intact, neither unescaped nor escaped
    // twice.
    EXPECT_TRUE(Has(text, "sdbupdate_installed_version_info{item=\"AV\",version=\"1.\\\"9\"} 1\n"))
        << text;
    EXPECT_TRUE(
        Has(text, "sdbupdate_last_run_timestamp_seconds{item=\"I\\\"P\\\\S\"} 1800000000\n"))
        << text;
    EXPECT_TRUE(Has(text, "version=\"2.0\\nx\"")) << text;
    EXPECT_FALSE(Has(text, "node_load1")) << text;
    EXPECT_FALSE(Has(text, "sdbupdate_result_code{item=\"AV\"}")) << text;
    EXPECT_FALSE(Has(text, "garbage")) << text;
}

// The metrics file as a collector reads it: strictly parsed, and what an
// earlier run wrote kept where this run has nothing newer.
TEST_F(FleetTool, MetricsFileIsStrictTextFormatAndKeepsTheLastSuccess) {
    Offer("2.0");
    fixtures::Nginx mirror;
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    mirror.Put(PackagePath("2.0"), pkg_);
    const std::string prom = home_.File("sdbupdate.prom");
    const std::string mirrorUrl = "http://127.0.0.1:" + std::to_string(mirror.port());
    ToolRun r = Run(Update(home_.File("d"), {"--metrics-file", prom, "--mirror", mirrorUrl}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Runs both checkers on the current file and returns the Python script's listing, with one
    // sample as name, labels and value, which the expectations below search.
    const auto check = [&] {
        // Spawn ties standard input to /dev/null, so a shell is needed to feed the file to
        // promtool.
        const ToolRun lint = Run({"/bin/sh", "-c", "promtool check metrics < " + prom});
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
        const ToolRun parsed = Run({"/usr/bin/python3", CHECK_METRICS, prom});
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        return parsed.out;
    };
    std::string samples = check();
    EXPECT_TRUE(Has(samples, "sdbupdate_installed_version_info item=IPS version=2.0 1.0\n"))
        << samples;
    EXPECT_TRUE(Has(samples, "sdbupdate_result_code item=IPS 0.0\n")) << samples;
    // 200000 is the default package size in Offer, printed by the script as a floating-point
    // number.
    EXPECT_TRUE(Has(samples, "sdbupdate_download_bytes item=IPS 200000.0\n")) << samples;
    EXPECT_TRUE(Has(samples, "sdbupdate_download_from_mirror item=IPS 1.0\n")) << samples;
    EXPECT_TRUE(Has(samples, "sdbupdate_last_run_success item=IPS 1.0\n")) << samples;
    const auto value = [](const std::string &text, const std::string &name) {
        const size_t at = text.find(name + " item=IPS ");
        // The 10 is the length of " item=IPS " with both spaces, so the number starts right behind
        // it. A missing sample gives -1, which the lower bound on the success time below rejects.
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 10));
    };
    const double success = value(samples, "sdbupdate_last_success_timestamp_seconds");
    // A plausible Unix time in seconds, which rules out zero and a missing sample.
    EXPECT_GT(success, 1.7e9);

    // A failing run (the update server is gone) keeps the success time and
    // the installed version, and says what failed.
    const std::vector<std::string> a = Update(home_.File("d"), {"--metrics-file", prom});
    server_.reset();
    // The timestamps count seconds, so without the pause both runs could fall in the same one and
    // the later time would not be greater.
    sleep(1);
    r = Run(a);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    samples = check();
    // The failed run has no success of its own, so the time from the earlier file must be carried
    // over unchanged, while the time of the last run moves on.
    EXPECT_EQ(value(samples, "sdbupdate_last_success_timestamp_seconds"), success) << samples;
    EXPECT_GT(value(samples, "sdbupdate_last_run_timestamp_seconds"), success) << samples;
    EXPECT_TRUE(Has(samples, "sdbupdate_last_run_success item=IPS 0.0\n")) << samples;
    EXPECT_TRUE(Has(samples, "sdbupdate_installed_version_info item=IPS version=2.0 1.0\n"))
        << samples;
    EXPECT_NE(value(samples, "sdbupdate_result_code"), 0.0) << samples;
    // No temporary file may remain beside the metrics file, even after a failed run.
    EXPECT_FALSE(fs::exists(prom + ".tmp"));

    // A link planted at the file's place is replaced, not written through.
    const std::string victim = home_.File("victim");
    dltest::WriteFile(victim, "keep");
    // The file from the runs before is removed first, since a link cannot be created over it.
    fs::remove(prom);
    fs::create_symlink(victim, prom);
    // The server is still gone, so this run fails as well, but the metrics are written on failure
    // too, and that write is what meets the link.
    r = Run(a);
    EXPECT_EQ(dltest::ReadFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(prom));
}

}  // namespace
