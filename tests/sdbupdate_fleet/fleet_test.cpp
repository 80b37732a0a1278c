// A fleet on one machine: many sdbupdate processes at once, each a device
// with its own --dir and serial, against one reference server, their
// packages through a caching tier (nginx with proxy_cache and
// proxy_cache_lock in front of the download server's nginx), through a tree
// kept by `sdbupdate mirror` and served by nginx, or through mirrors that
// fail in the ways real ones do.
#include <nlohmann/json.hpp>

#include "fleet_fixture.h"

namespace fs = std::filesystem;
using fleettest::FleetFixture;
using fleettest::Has;
using Json = nlohmann::json;

namespace {

// The same fleet in the sanitizer build: its processes are slower and
// larger, yet 100 of them take about a second there too.
constexpr int kDevices = 100;
constexpr int kBrokenDevices = 20;

class Fleet : public FleetFixture {
  protected:
    void SetUp() override {
        FleetFixture::SetUp();
        Offer("3.0", 400000);
    }

    struct Device {
        int status = -1;
        std::string out, err, package;
    };

    // n devices at once, each with its own directory and serial, all told
    // to use the mirror.
    std::vector<Device> RunFleet(int n, const std::string &mirror, const std::string &tag) {
        std::vector<pid_t> pids;
        for (int i = 0; i < n; ++i) {
            const std::string base = home_.File(tag + "-" + std::to_string(i));
            std::vector<std::string> a = Common(base, "EXAMPLE-" + std::to_string(1000 + i));
            a.insert(a.end(), {"--mirror", mirror, "--json", "update"});
            pids.push_back(Spawn(a, base + ".out", base + ".err"));
        }
        std::vector<Device> devices(n);
        for (int i = 0; i < n; ++i) {
            int st = 0;
            if (pids[i] > 0 && waitpid(pids[i], &st, 0) == pids[i] && WIFEXITED(st)) {
                devices[i].status = WEXITSTATUS(st);
            }
            const std::string base = home_.File(tag + "-" + std::to_string(i));
            devices[i].out = dltest::ReadFile(base + ".out");
            devices[i].err = dltest::ReadFile(base + ".err");
            devices[i].package = dltest::ReadFile(base + "/ips_3.0.zip");
        }
        return devices;
    }

    // Every device updated to the true package, its source as expected.
    void ExpectAllUpdated(const std::vector<Device> &devices, const std::string &source) {
        int good = 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            const Device &d = devices[i];
            const Json j = Json::parse(d.out, nullptr, false);
            const bool ok = d.status == 0 && d.package == pkg_ && !j.is_discarded() &&
                            j["items"][0]["source"] == source;
            EXPECT_TRUE(ok) << "device " << i << ": status " << d.status << "\n" << d.out << d.err;
            good += ok ? 1 : 0;
        }
        EXPECT_EQ(good, static_cast<int>(devices.size()));
    }

    std::string Url(const fixtures::Nginx &n) const {
        return "http://127.0.0.1:" + std::to_string(n.port());
    }

    // Transactions of one kind the reference server answered.
    size_t Answered(const std::string &reqType) const {
        size_t n = 0;
        for (const std::string &line : server_->LogLines()) {
            n += Has(line, "\"reqType\":\"" + reqType + "\"") ? 1 : 0;
        }
        return n;
    }
};

// The caching tier asks the download server once however many devices ask
// it at the same moment: proxy_cache_lock holds the others until the first
// answer is in the cache.
TEST_F(Fleet, CachingTierFetchesThePackageOnce) {
    fixtures::TempDir cacheDir;
    fixtures::Nginx tier(nullptr,
                         "    location / {\n"
                         "      proxy_pass http://127.0.0.1:" +
                             std::to_string(origin_.port()) +
                             ";\n"
                             "      proxy_cache packages;\n"
                             "      proxy_cache_key $uri;\n"
                             "      proxy_cache_valid 200 1h;\n"
                             "      proxy_cache_lock on;\n"
                             "      proxy_cache_lock_timeout 120s;\n"
                             "      proxy_cache_lock_age 120s;\n"
                             "    }\n",
                         "  proxy_cache_path " + cacheDir.path() +
                             " levels=1:2 keys_zone=packages:1m max_size=256m inactive=1d"
                             " use_temp_path=off;\n");
    ASSERT_TRUE(tier.ok()) << tier.error();
    const std::vector<Device> devices = RunFleet(kDevices, Url(tier), "cache");
    ExpectAllUpdated(devices, "mirror");
    EXPECT_EQ(Sent(origin_, PackagePath("3.0")), 1u);
    EXPECT_EQ(Sent(tier, PackagePath("3.0")), static_cast<size_t>(kDevices));
    // Every device's transactions were served, its outcome reported.
    EXPECT_EQ(Answered("updateSdb"), static_cast<size_t>(kDevices));
    EXPECT_EQ(Answered("postReport"), static_cast<size_t>(kDevices));
}

TEST_F(Fleet, MirrorTreeServesTheFleet) {
    const std::string tree = home_.File("tree");
    std::vector<std::string> a = Common(tree, "EXAMPLE-0001");
    a.push_back("mirror");
    const fleettest::ToolRun made = Run(a);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    fixtures::Nginx served;
    ASSERT_TRUE(served.ok()) << served.error();
    fs::remove_all(served.root());
    fs::create_directory_symlink(tree, served.root());
    const std::vector<Device> devices = RunFleet(kDevices, Url(served), "tree");
    ExpectAllUpdated(devices, "mirror");
    // The mirror command's own download, and none from the devices.
    EXPECT_EQ(Sent(origin_, PackagePath("3.0")), 1u);
}

struct Broken {
    const char *name;
    const char *server_extra;
    int content;  // 0 nothing, 1 the first half, 2 other bytes of the same size
    const char *mirror_result;
};

class BrokenMirrorFleet : public Fleet, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenMirrorFleet, EveryDeviceFallsBackToTheTruePackage) {
    const Broken &b = GetParam();
    fixtures::Nginx mirror(nullptr, b.server_extra, "");
    ASSERT_TRUE(mirror.ok()) << mirror.error();
    if (b.content == 1) {
        mirror.Put(PackagePath("3.0"), pkg_.substr(0, pkg_.size() / 2));
    } else if (b.content == 2) {
        mirror.Put(PackagePath("3.0"), dltest::Package(pkg_.size(), 7));
    }
    const std::vector<Device> devices = RunFleet(kBrokenDevices, Url(mirror), b.name);
    ExpectAllUpdated(devices, "fallback");
    for (const Device &d : devices) {
        const Json j = Json::parse(d.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << d.out;
        if (!j.is_discarded()) {
            EXPECT_EQ(j["items"][0]["mirrorResultHex"], b.mirror_result) << d.out;
        }
    }
    EXPECT_EQ(Sent(origin_, PackagePath("3.0")), static_cast<size_t>(kBrokenDevices));
}

INSTANTIATE_TEST_SUITE_P(Fleet, BrokenMirrorFleet,
                         ::testing::Values(Broken{"NotFound", "", 0, "0x250194"},
                                           Broken{"ServerError", "    location / { return 500; }\n",
                                                  0, "0x2501F4"},
                                           Broken{"Truncated", "", 1, "0x100010"},
                                           Broken{"WrongPackage", "", 2, "0x100010"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
