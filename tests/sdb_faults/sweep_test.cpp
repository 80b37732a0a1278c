// Every public operation of libsdbupdate swept with failing host calls: on
// the test host against the reference server, nginx and vsftpd, and on the
// adapter's own Linux members through its two entry points. One table of
// operations; the sweep itself is sweep.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "../sdb_unzip/zip_builder.h"
#include "download_test_util.h"
#include "fixtures.h"
#include "ftp_fixture.h"
#include "nginx_fixture.h"
#include "proto_fixture.h"
#include "scripted_peer.h"
#include "sdb_fault_layer.h"
#include "sdb_test_host.h"
#include "sdbadapter.h"
#include "sweep.h"

namespace fs = std::filesystem;
using faults::Operation;
using faults::Outcome;
using sdbtest::FaultLayer;

namespace {

// StartFtp gives this to the server and ViaFtp puts it in the update answer; the two must agree or
// the login fails.
constexpr char kFtpPassword[] = "ftp-secret";

// The record's raw bytes, unused tails of its text fields included, so a stray write shows as a
// difference. Callers therefore start from an empty-braced record; leftover stack bytes would make
// equal results differ.
template <typename T>
std::string Bytes(const T &record) {
    return std::string(reinterpret_cast<const char *>(&record), sizeof(record));
}

// What the host finds in a file: intact (the expected bytes), or how not.
std::string FileState(const fs::path &p, const std::string &expected) {
    // With an error code, exists() reports a failure as "not there" instead of throwing out of a
    // run.
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        return p.filename().string() + " missing";
    }
    const std::string got = dltest::ReadFile(p);
    // A file cut to 100000 bytes gives "ips_1.2.zip damaged (100000 bytes)". SweepAndReport and
    // the unzip operation search for these words, so a change here must be made there too.
    return p.filename().string() +
           (got == expected ? " intact" : " damaged (" + std::to_string(got.size()) + " bytes)");
}

// The directory itself stays, since requests name it as the download target. With the error code,
// a directory that cannot be opened is treated as empty.
void EmptyDirectory(const fs::path &dir) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        fs::remove_all(e.path(), ec);
    }
}

// The peers and files one operation needs, and its workspace.
struct Env {
    // Declared first and so removed last, after the server objects whose package file lies in it.
    fixtures::TempDir dir;
    std::unique_ptr<fixtures::RefServer> server;
    std::unique_ptr<fixtures::Nginx> nginx;
    std::unique_ptr<fixtures::FtpServer> ftp;
    std::unique_ptr<fixtures::TempDir> certs;
    std::unique_ptr<fixtures::HttpProxy> httpProxy;
    std::unique_ptr<fixtures::Socks5Proxy> socksProxy;
    std::unique_ptr<sdbtest::ScriptedPeer> peer;
    std::atomic<int> requests{0};  // the peer's requests in this run
    OST_PROXY_PARAM_S proxy{};
    bool useProxy = false;
    OST_HANDLE h = 0;
    std::string pkg;      // the package the download servers hold
    std::string archive;  // its name as downloaded

    fs::path Down() const { return dir.File("down"); }

    Env() {
        fs::create_directory(Down());
        // A real package: a deflated signature file, stored binary rules
        // (so the download takes many blocks) and a stored version file.
        const std::string zip = dir.File("IPS_1.2.zip");
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor. UnzipFile compares the extracted files against these
        // same three contents, so the sizes and seed must match there.
        EXPECT_TRUE(ziptest::WriteZip(zip, {{"rules/ips.sdb", ziptest::Compressible(150000, 5)},
                                            {"ips.bin", dltest::Package(120000), false},
                                            {"ips.ver", "1.2\n", false}}));
        // Read back from disk, so that the servers and the comparisons work from identical bytes.
        pkg = dltest::ReadFile(zip);
        archive = "ips_1.2.zip";
    }

    // The update server with `members` (JSON object members) plus the
    // update answer naming the package on `protocol`/`port`.
    void StartServer(const std::string &members, const std::string &protocol = "HTTP",
                     uint16_t port = 1, const std::string &user = "",
                     const std::string &password = "") {
        // The default port of 1 serves operations that query but never download: the answer has to
        // name a port, and nothing connects to it.
        dltest::Channel c;
        c.protocol = protocol;
        c.port = port;
        c.user = user;
        c.password = password;
        c.file = dir.File("IPS_1.2.zip");
        // The comma is added when there are members before the update answer. With members empty,
        // a leading comma would make the JSON invalid.
        server = std::make_unique<fixtures::RefServer>(
            "{" + members + (members.empty() ? "" : ", ") + dltest::UpdateMember(c) + "}");
        // A fatal failure leaves this function and no other; the callers carry on, and the test
        // body stops at its HasFatalFailure check.
        ASSERT_TRUE(server->ok()) << server->error();
    }
    void StartNginx() {
        nginx = std::make_unique<fixtures::Nginx>();
        ASSERT_TRUE(nginx->ok()) << nginx->error();
        nginx->Put("sdb/IPS_1.2.zip", pkg);
    }
    void StartFtp() {
        ftp = std::make_unique<fixtures::FtpServer>(kFtpPassword);
        ASSERT_TRUE(ftp->ok()) << ftp->error();
        ftp->Put("sdb/IPS_1.2.zip", pkg);
    }

    // A name rather than an address, so that resolving it is among the calls a start-up makes.
    // StartServer must have run.
    OST_SERVER_PARAM_S Server() const { return sdbproto::ServerParam("localhost", server->port()); }
    OST_INT32 Startup() {
        OST_SERVER_PARAM_S s = Server();
        OST_PRODUCT_PARAM_S p = sdbproto::ProductParam();
        // useProxy is read at each start-up, so a builder can set the proxy any time before the
        // first run. Otherwise a null pointer is passed, not an empty record.
        return MarvokStartupInit(&s, useProxy ? &proxy : nullptr, &p, 7, &h);
    }
    // Every field not named here is zero. snprintf cuts a text that is too long and still
    // terminates it.
    OST_UPDATE_PARAM_S Request(const char *item = "IPS", const char *ver = "1.0") const {
        OST_UPDATE_PARAM_S r{};
        std::snprintf(r.szLocalPath, sizeof(r.szLocalPath), "%s", Down().c_str());
        std::snprintf(r.szSdbCtrlItem, sizeof(r.szSdbCtrlItem), "%s", item);
        std::snprintf(r.szSdbVer, sizeof(r.szSdbVer), "%s", ver);
        r.ucDTPType = 2;
        return r;
    }
};

// The parts of a workspace start-up filled from the host's records.
std::string WorkspaceState(OST_HANDLE h) {
    // The handle is the workspace's address. A null handle or a missing part gives a text that
    // cannot equal a complete baseline, so a success with a half-built workspace is reported
    // instead of crashing the test.
    const auto *ws = reinterpret_cast<const OST_LIBAPI_WORKSPACE_S *>(h);
    if (ws == nullptr || ws->pstLibApply == nullptr || ws->pstDevCommand == nullptr) {
        return "incomplete workspace";
    }
    const OST_LIB_APPLY_S &a = *ws->pstLibApply;
    // The texts are taken up to their terminator, so bytes behind it do not count. The bars keep
    // neighbours apart: "ab" and "c" must not read the same as "a" and "bc".
    return Bytes(a.stServer) + Bytes(a.stLocal) + Bytes(a.bBindLocal) + a.szPrdName + "|" +
           a.szPrdVer + "|" + a.szDevEsn + "|" + a.szDevIndex + "|" + Bytes(a.ulEsnLen) +
           Bytes(a.bUseProxy) + Bytes(a.stProxy) + Bytes(a.usVrfIndex);
}

// An operation on a workspace opened (outside the window) on env's server.
Operation OnWorkspace(Env &env, std::function<Outcome(Env &)> body) {
    // The name stays empty until the test body fills it in. The functions hold env by reference,
    // so env must outlive the operation.
    return Operation{"",
                     [&env] {
                         // Emptied before every run: a complete package left by the previous one
                         // could be accepted without a transfer, and the run would exercise far
                         // fewer calls.
                         EmptyDirectory(env.Down());
                         ASSERT_EQ(env.Startup(), 0) << sdbtest::TestHost::Get().AllText();
                     },
                     [&env, body] { return body(env); },
                     [&env](Outcome &) {
                         // This runs after a failed body as well. The handle must come back as 0,
                         // since the next open() starts a new workspace in the same variable.
                         MarvokCleanup(&env.h);
                         EXPECT_EQ(env.h, 0u);
                     }};
}

// Members without the enclosing braces, which StartServer adds together with the update answer.
const char kQueries[] = R"("checkVersion": {"maSdbVer": "2.1.0", "miSdbVer": "2.1.7"},
    "updateSdbVerList": {"versions": ["1.0", "1.1", "2.0"]},
    "getServer": {"servers": [{"address": "10.1.1.1", "port": 8080},
                              {"address": "coord.example", "port": 9090}]})";

using Builder = std::function<Operation(Env &)>;

// A query or report: the update server, then `start` (a proxy, say).
Builder Exchange(std::function<Outcome(Env &)> body, std::function<void(Env &)> start = {}) {
    // body and start are captured by value because the builder lives in a static table, long after
    // the arguments are gone. The servers start once per test, when the builder is called, and
    // serve all of its runs.
    return [body, start](Env &env) {
        env.StartServer(kQueries);
        // Most queries need no proxy and leave start empty; calling an empty std::function would
        // throw.
        if (start) {
            start(env);
        }
        return OnWorkspace(env, body);
    };
}

// A download from the server `start` brings up (it also starts the update
// server naming it): the record and what landed in the download directory.
using DownloadCall = OST_INT32 (*)(OST_HANDLE, OST_UPDATE_PARAM_S *, OST_UPDATE_FILE_S *);
// The call is a plain function pointer, so MarvokUpdateSdb and MarvokDownloadSdb, which share a
// signature, go through the same steps.
Builder Download(DownloadCall call, std::function<void(Env &)> start) {
    return [call, start](Env &env) {
        start(env);
        return OnWorkspace(env, [call](Env &e) {
            OST_UPDATE_PARAM_S p = e.Request();
            OST_UPDATE_FILE_S f{};
            const OST_INT32 code = call(e.h, &p, &f);
            f.ulDownSpanTime = 0;  // wall-clock seconds differ from run to run
            // The file's state belongs to the outcome: a result of 0 with a missing or short
            // package then differs from the baseline. After a non-zero result the sweep does not
            // compare the output.
            return Outcome{code, Bytes(f) + FileState(e.Down() / e.archive, e.pkg)};
        });
    };
}

void ViaNginx(Env &env) {
    // The download server comes first here and in the functions like this one, because the update
    // answer needs its port.
    env.StartNginx();
    env.StartServer("", "HTTP", env.nginx->port());
}

void ViaFtp(Env &env) {
    env.StartFtp();
    env.StartServer("", "ftp", env.ftp->port(), "anonymous", kFtpPassword);
}

// A download server that damages one byte of its first answer in a run.
void ViaDamagingPeer(Env &env) {
    env.peer = std::make_unique<sdbtest::ScriptedPeer>([&env](int fd, int) {
        sdbtest::ScriptedPeer::ReadHeader(fd);
        // A copy, so the damage stays out of env.pkg, which the finished download is compared
        // with.
        std::string body = env.pkg;
        // The old value is tested: the first request of a run sees 0 and gets the damaged body,
        // the second sees 1 and gets a good one. The operation's open() sets the counter back.
        if (env.requests++ == 0) {
            // Flipping one bit in the middle leaves the length right, so the transfer itself looks
            // complete and just a check of the content can notice.
            body[body.size() / 2] ^= 0x01;
        }
        sdbtest::ScriptedPeer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    env.StartServer("", "HTTP", env.peer->port());
}

Outcome CheckVersion(Env &e) {
    OST_UPDATE_PARAM_S p = e.Request();
    OST_CHKVER_RESULT_S r{};
    // Braced initialisers are evaluated from left to right, so the call has filled r before
    // Bytes(r) reads it. With parentheses the order would not be fixed. The other queries below
    // rely on the same rule.
    return Outcome{MarvokCheckVersion(e.h, &p, &r), Bytes(r)};
}

Outcome VersionList(Env &e) {
    // Another item than the default and an empty version: the list is asked for without naming an
    // installed version.
    OST_UPDATE_PARAM_S p = e.Request("AV", "");
    OST_UPDATE_VERLIST_S r{};
    return Outcome{MarvokGetSdbVerList(e.h, &p, &r), Bytes(r)};
}

// The operations swept on the test host.
const std::map<std::string, Builder> &HostOperations() {
    // Built on first use, which already happens while the tests are registered, before main. A
    // namespace-scope table could be needed before it was initialised.
    static const std::map<std::string, Builder> ops = {
        {"StartupInit",
         [](Env &env) {
             // One server for the whole test; open() has nothing to do because the start-up is
             // itself the swept part.
             env.StartServer(kQueries);
             // A proxy by name, so both names are resolved.
             env.proxy = sdbproto::ProxyParam(1, "localhost", 3128, "agent", "pw");
             env.useProxy = true;
             return Operation{"", [] {},
                              [&env] {
                                  // The workspace is read on success alone, since after a failure
                                  // there may be none. No proxy is started for this operation, so
                                  // the start-up has to succeed without reaching one.
                                  const OST_INT32 code = env.Startup();
                                  return Outcome{code, code == 0 ? WorkspaceState(env.h) : ""};
                              },
                              [&env](Outcome &) {
                                  // Also called after a start-up that failed, and the handle must
                                  // be 0 then too.
                                  MarvokCleanup(&env.h);
                                  EXPECT_EQ(env.h, 0u);
                              }};
         }},
        {"CheckVersion", Exchange(CheckVersion)},
        {"CheckVersionThroughHttpProxy",
         Exchange(CheckVersion,
                  [](Env &env) {
                      // The proxy's user and password are repeated in the record below. If they
                      // differed, the proxy would refuse and the undisturbed run would already
                      // fail.
                      env.httpProxy = std::make_unique<fixtures::HttpProxy>("agent", "0pen-Sesame");
                      EXPECT_TRUE(env.httpProxy->ok()) << env.httpProxy->error();
                      env.proxy = sdbproto::ProxyParam(1, "localhost", env.httpProxy->port(),
                                                       "agent", "0pen-Sesame");
                      env.useProxy = true;
                  })},
        {"GetSdbVerList", Exchange(VersionList)},
        {"GetSdbVerListThroughSocks5Proxy",
         Exchange(VersionList,
                  [](Env &env) {
                      env.socksProxy = std::make_unique<fixtures::Socks5Proxy>("sox", "p4ss");
                      EXPECT_TRUE(env.socksProxy->ok()) << env.socksProxy->error();
                      // The first argument picks the kind of proxy: 2 here, 1 in the HTTP cases
                      // above.
                      env.proxy = sdbproto::ProxyParam(2, "localhost", env.socksProxy->port(),
                                                       "sox", "p4ss");
                      env.useProxy = true;
                  })},
        {"GetSdbUpdateInfo", Exchange([](Env &e) {
             // The answer to this query is the update member that StartServer adds to kQueries. It
             // names port 1, and the record is compared without any download.
             OST_UPDATE_PARAM_S p = e.Request();
             OST_UPDATE_ADDR_S r{};
             return Outcome{MarvokGetSdbUpdateInfo(e.h, &p, &r), Bytes(r)};
         })},
        {"GetURLServers", Exchange([](Env &e) {
             // A named string, because the call takes a writable char pointer, which data() gives
             // for a string that is not const.
             std::string item = "IPS";
             OST_URL_QUERY_S r{};
             return Outcome{MarvokGetURLServers(e.h, item.data(), &r), Bytes(r)};
         })},
        {"GetServers", Exchange([](Env &e) {
             std::string item = "IPS", cls = "CDN", sub = "EU";
             OST_SERVER_INFO_S r{};
             return Outcome{MarvokGetServers(e.h, item.data(), cls.data(), sub.data(), &r),
                            Bytes(r)};
         })},
        {"PostUpdateStatus", Exchange([](Env &e) {
             // A report brings nothing back to the host, so the output is empty and a run is
             // judged by its result and by what it leaves behind.
             OST_UPDATE_STATUS_S st{17, 0x100010, 1048576, 3};
             return Outcome{MarvokPostUpdateStatus(e.h, &st), ""};
         })},
        {"PostIssue", Exchange([](Env &e) {
             // The record starts zeroed, so every text that is not set is empty. The copied texts
             // are short literals; strcpy checks no length.
             OST_ISSUE_PARAM_S issue{};
             std::strcpy(issue.szIssueTitle, "Crash");
             std::strcpy(issue.szIssueCategory, "engine");
             std::strcpy(issue.szIssueContent, "a&b c");
             return Outcome{MarvokPostIssue(e.h, &issue), ""};
         })},
        {"PostDevStation", Exchange([](Env &e) {
             OST_STATION_PARAM_S st{};
             std::strcpy(st.szCountry, "DE");
             std::strcpy(st.szState, "NRW");
             std::strcpy(st.szCity, "Bonn");
             std::strcpy(st.szAddress, "Am Markt 1");
             return Outcome{MarvokPostDevStation(e.h, &st), ""};
         })},
        {"UpdateSdbOverHttp", Download(MarvokUpdateSdb, ViaNginx)},
        {"DownloadSdbOverHttpResumed",
         [](Env &env) {
             // Build the ordinary download first, then replace its open() with one that does more.
             // run() and close() stay as they are.
             Operation op = Download(MarvokDownloadSdb, ViaNginx)(env);
             // A partial file of the first 100000 bytes is there before each run.
             op.open = [&env, open = op.open] {
                 open();
                 // Written after open(), which empties the directory. The package holds 120000
                 // stored bytes and more, so 100000 is a real beginning of it and leaves a rest to
                 // fetch.
                 dltest::WriteFile(env.Down() / env.archive, env.pkg.substr(0, 100000));
             };
             return op;
         }},
        {"DownloadSdbOverFtp", Download(MarvokDownloadSdb, ViaFtp)},
        // The first download of each run fails its digest and is deleted;
        // the second must bring the package whole.
        {"DownloadSdbDamagedOnce",
         [](Env &env) {
             Operation op = Download(MarvokDownloadSdb, ViaDamagingPeer)(env);
             op.open = [&env, open = op.open] {
                 open();
                 // Without this the damage would happen in the first run of the whole sweep and
                 // never again, and later runs would cover a plain download.
                 env.requests = 0;
             };
             return op;
         }},
        {"UnzipFile",
         [](Env &env) {
             // Unpacking needs neither server nor workspace, so this operation is written out
             // instead of going through OnWorkspace.
             return Operation{
                 "",
                 [&env] {
                     // Files extracted by the previous run have to go, or a run that wrote nothing
                     // would still find them intact.
                     EmptyDirectory(env.Down());
                     dltest::WriteFile(env.Down() / env.archive, env.pkg);
                 },
                 [&env] {
                     OST_UNZIP_FILE_S u{};
                     std::snprintf(u.szLocalPath, sizeof(u.szLocalPath), "%s", env.Down().c_str());
                     std::strcpy(u.szFileIn, env.archive.c_str());
                     // Called in a statement of its own so that u and the extracted files are read
                     // afterwards. All three files count: a result of 0 with one of them short
                     // differs from the baseline.
                     const OST_INT32 code = MarvokUnzipFile(8, &u);
                     return Outcome{
                         code,
                         Bytes(u) +
                             FileState(env.Down() / "ips.sdb", ziptest::Compressible(150000, 5)) +
                             FileState(env.Down() / "ips.bin", dltest::Package(120000)) +
                             FileState(env.Down() / "ips.ver", "1.2\n")};
                 },
                 // Whatever happened, the archive itself is left alone.
                 [&env](Outcome &out) {
                     // Added in close(), so reading the archive here is outside the swept window.
                     out.output += FileState(env.Down() / env.archive, env.pkg);
                     // The sweep compares outputs for results of 0 alone, so this check is what
                     // covers the archive in runs that fail.
                     EXPECT_NE(out.output.find(env.archive + " intact"), std::string::npos)
                         << "the archive was changed";
                 }};
         }},
    };
    return ops;
}

// The map is sorted, so the tests come in alphabetical order whatever the order in the table.
std::vector<std::string> Names(const std::map<std::string, Builder> &ops) {
    std::vector<std::string> names;
    for (const auto &[name, _] : ops) {
        names.push_back(name);
    }
    return names;
}

void SweepAndReport(const Operation &op) {
    const faults::SweepReport report = faults::Sweep(op);
    // The undisturbed run delivered everything it should.
    EXPECT_EQ(report.baseline.output.find(" missing"), std::string::npos) << op.name;
    EXPECT_EQ(report.baseline.output.find(" damaged"), std::string::npos) << op.name;
    std::printf("%s: %zu runs, %zu with the failure reached, %zu ending non-zero\n%s",
                op.name.c_str(), report.runs, report.fired, report.failedCodes,
                report.summary.c_str());
    // A sweep that planned no runs, or armed calls that never came, would find nothing and pass.
    // Both counts must be above zero for the result to mean something.
    EXPECT_GT(report.runs, 0u);
    EXPECT_GT(report.fired, 0u);
}

class HostSweep : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // The layer goes in first; the test host behind it serves the keys.
        // The secure-socket members forward to the inner table's, which only
        // the HTTPS operation sets: nothing else calls them.
        ASSERT_EQ(FaultLayer::Register(true), 0);
        FaultLayer::Get().SetInner(sdbtest::TestHost::Table(), sdbtest::TestHost::FreeSpaceFunc());
        sdbproto::RegisterWithKeys();
        FaultLayer::RegisterFreeSpace();
    }
};

TEST_P(HostSweep, EveryFailingCallIsHandled) {
    // Checked before Env and the servers are set up. The other operations run without root.
    if (GetParam() == "DownloadSdbOverFtp" && geteuid() != 0) {
        GTEST_SKIP() << "vsftpd chroots its sessions: it needs root";
    }
    // Declared before the operation, whose functions refer to it, so it is destroyed after them.
    Env env;
    // The builder starts the servers here, once; everything done per run sits in open(), run() and
    // close().
    Operation op = HostOperations().at(GetParam())(env);
    op.name = GetParam();
    // A failed ASSERT inside a builder ends that function and not the test. Stopping here avoids
    // sweeping against a server that never came up.
    ASSERT_FALSE(HasFatalFailure());
    SweepAndReport(op);
}

INSTANTIATE_TEST_SUITE_P(Operations, HostSweep, ::testing::ValuesIn(Names(HostOperations())),
                         [](const auto &info) { return info.param; });

// ---- the adapter's entry points on its own members ----

class AdapterSweep : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_EQ(FaultLayer::Register(true), 0);
        // The adapter fills in its own Linux members, and the fault layer forwards to those
        // instead of the test host. The same operation can thus be swept over either set.
        OST_BASECALLBACK_S adapterTable{};
        Product_TevCbbBuildTable(&adapterTable);
        FaultLayer::Get().SetInner(adapterTable);
        FaultLayer::RegisterFreeSpace();
        g_TEVCBBPrintLevel = 0;  // quiet, and no log file
        ASSERT_TRUE(dltest::MakeSecHome(home_.path(), fixtures::KeyPath(0), fixtures::KeyPath(1),
                                        fixtures::KeyPath(2)));
        // A process-wide setting: TearDown removes it again, because the directory goes away with
        // the fixture.
        setenv("SEC_HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SEC_HOME");
        // ViaTlsNginx points the adapter at a CA file in a temporary directory that is gone by
        // now. Without the reset a later test would inherit that path.
        Product_TevCbbSetCaLocation(nullptr, nullptr);
    }
    fixtures::TempDir home_;
};

// Built anew inside each run, since the entry points take writable pointers and a change made in
// one run must not reach the next. The proxy record stays zeroed: these operations go without a
// proxy, yet still pass a record where Startup() passes null.
struct EntryArgs {
    OST_SERVER_PARAM_S server{};
    OST_PROXY_PARAM_S proxy{};
    OST_PRODUCT_PARAM_S product = sdbproto::ProductParam();
    OST_UPDATE_PARAM_S request{};
};

// HTTPS on the adapter's own secure sockets: nginx with a certificate for
// 127.0.0.1 from a throw-away CA that the adapter is told to trust.
void ViaTlsNginx(Env &env) {
    env.certs = std::make_unique<fixtures::TempDir>();
    // MAKE_CERTS is a string literal that joins its neighbours, and the script gets the directory
    // as its argument. A non-zero status stops here, before nginx is given files that do not
    // exist.
    ASSERT_EQ(std::system(("sh " MAKE_CERTS " " + env.certs->path() + " >/dev/null").c_str()), 0);
    const fixtures::NginxTls tls{env.certs->File("ip.pem"), env.certs->File("ip.key"), "", ""};
    env.nginx = std::make_unique<fixtures::Nginx>(&tls);
    ASSERT_TRUE(env.nginx->ok()) << env.nginx->error();
    env.nginx->Put("sdb/IPS_1.2.zip", env.pkg);
    // Must be set before the first run: the certificate comes from a CA made a moment ago, and the
    // undisturbed run would otherwise fail its verification.
    ASSERT_EQ(Product_TevCbbSetCaLocation(env.certs->File("ca.pem").c_str(), nullptr), 0);
    env.StartServer("", "HTTPS", env.nginx->port());
}

Operation LibUpdateOperation(Env &env) {
    // Each run has to find the directory empty and download again, or the package of the previous
    // run would count as this one's.
    return Operation{"", [&env] { EmptyDirectory(env.Down()); },
                     [&env] {
                         EntryArgs a;
                         a.server = env.Server();
                         a.request = env.Request();
                         // No handle is passed in, so any workspace the call needs is opened and
                         // closed inside the swept window, unlike in the operations built by
                         // OnWorkspace.
                         const OST_UINT32 code =
                             libUpdate(&a.server, &a.proxy, &a.product, &a.request);
                         // The adapter gives the package its product spelling.
                         return Outcome{static_cast<OST_INT32>(code),
                                        FileState(env.Down() / "IPS_1.2.zip", env.pkg)};
                     },
                     [](Outcome &) {}};
}

// The counterpart of Download for the entry point: start brings up the download server and the
// update server naming it, and must do so before the operation asks for the port.
Builder LibUpdate(std::function<void(Env &)> start) {
    return [start](Env &env) {
        start(env);
        return LibUpdateOperation(env);
    };
}

// Every builder here runs on the table AdapterSweep installs. The unzip entry is a copy of the
// host table's builder, so a change there changes both sweeps.
const std::map<std::string, Builder> &AdapterOperations() {
    static const std::map<std::string, Builder> ops = {
        {"libGetVersion",
         [](Env &env) {
             env.StartServer(kQueries);
             return Operation{"", [] {},
                              [&env] {
                                  EntryArgs a;
                                  a.server = env.Server();
                                  a.request = env.Request("IPS", "");
                                  // Zeroed, because Bytes() takes all 128 bytes of the array and
                                  // not just the text. Stack leftovers behind the terminator would
                                  // make two equal versions differ.
                                  char version[128] = {};
                                  const OST_UINT32 code = libGetVersion(
                                      &a.server, &a.proxy, &a.product, &a.request, version);
                                  return Outcome{static_cast<OST_INT32>(code), Bytes(version)};
                              },
                              [](Outcome &) {}};
         }},
        {"libUpdate", LibUpdate(ViaNginx)},
        {"libUpdateOverHttps", LibUpdate(ViaTlsNginx)},
        // The archive reader on the adapter's file members.
        {"UnzipFile", HostOperations().at("UnzipFile")},
    };
    return ops;
}

TEST_P(AdapterSweep, EveryFailingCallIsHandled) {
    // The same order as in the host sweep: env outlives the operation, and a failed server start
    // ends the test before the sweep.
    Env env;
    Operation op = AdapterOperations().at(GetParam())(env);
    op.name = GetParam();
    ASSERT_FALSE(HasFatalFailure());
    SweepAndReport(op);
}

// UnzipFile appears in both suites; the prefixes Operations and EntryPoints keep the two apart in
// reports and filters.
INSTANTIATE_TEST_SUITE_P(EntryPoints, AdapterSweep, ::testing::ValuesIn(Names(AdapterOperations())),
                         [](const auto &info) { return info.param; });

}  // namespace
