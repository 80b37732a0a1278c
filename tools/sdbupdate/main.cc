// sdbupdate: a command-line host of libsdbupdate for operators and scripts.
//
// It registers the adapter's Linux callbacks with its own logging, progress
// and pause callbacks, opens one workspace and runs one public operation.
// Ctrl-C during a download asks it to pause: the partial file stays and the
// next "sdbupdate update" resumes it.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cause.h"
#include "proxy_url.h"
#include "sdbadapter.h"
#include "tev_download.h"
#include "tev_entry.h"
#include "tev_unzip.h"
#include "tev_workspace.h"

namespace {

const char kUsage[] =
    "usage: sdbupdate [options] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  version                      newest signature database version on the server\n"
    "  update                       download the newest package into --dir (resumes)\n"
    "  download                     the same with a downloadSdb request\n"
    "  check                        newest major and minor version\n"
    "  list                         the versions the server offers\n"
    "  servers [CLASS [SUBCLASS]]   server addresses (default: collect and coordinator)\n"
    "  report-issue TITLE CATEGORY CONTENT\n"
    "  report-station COUNTRY STATE CITY ADDRESS\n"
    "  unzip FILE                   unpack FILE (in --dir) into --dir\n"
    "\n"
    "options:\n"
    "  --server HOST[:PORT]         update server (default 127.0.0.1:80; $SDBUPDATE_SERVER)\n"
    "  --proxy URL                  http://[USER[:PASS]@]HOST:PORT or socks5://...\n"
    "  --proxy-password-file FILE   proxy password from a file ($SDBUPDATE_PROXY_PASSWORD too)\n"
    "  --product NAME  --product-version VER  --serial ESN\n"
    "  --item ITEM                  control item (default IPS)\n"
    "  --installed VER              installed version (default empty)\n"
    "  --engine NAME --engine-version VER --p2s N   engine fields (p2s 0 leaves them out)\n"
    "  --dtp N                      preferred transfer type (1 FTP, 2 HTTP, 3 HTTPS; default 2)\n"
    "  --dir DIR                    local directory (default .)\n"
    "  --bind ADDR  --vrf N         local address to bind to, VRF index\n"
    "  --sec-home DIR               where the block file with the key line lies ($SEC_HOME)\n"
    "  --json                       print the result as JSON\n"
    "  --verbose                    print the library's log lines on standard error\n"
    "\n"
    "exit status: 0 success, 1 the operation failed, 2 usage, 3 paused (run update again)\n";

// ---- host callbacks of our own ----

volatile sig_atomic_t g_pause = 0;
bool g_verbose = false;
bool g_tty = false;
bool g_json = false;

struct ProgressState {
    OST_UINT32 lastStatus = 0xFFFFFFFF;
    int lastDecile = -1;
    double startSec = 0;
    OST_UINT32 startPos = 0;
    bool drawn = false;
} g_progress;

double NowSec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void OnSigint(int) {
    if (g_pause) {
        signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
        raise(SIGINT);
    }
    g_pause = 1;
}

OST_INT32 PauseCallback(OST_UINT32) {
    return g_pause ? 1 : 0;
}

OST_INT32 DebugCallback(OST_UINT32, OST_PRINT_LEVEL_E, const OST_INT8 *pszFormat, ...) {
    if (!g_verbose) {
        return 0;
    }
    char line[1024];
    va_list ap;
    va_start(ap, pszFormat);
    vsnprintf(line, sizeof(line), pszFormat, ap);
    va_end(ap);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
        line[--n] = '\0';
    }
    if (g_progress.drawn) {
        fputc('\n', stderr);
        g_progress.drawn = false;
    }
    fprintf(stderr, "%s\n", line);
    return 0;
}

std::string Bytes(double n) {
    char buf[32];
    if (n >= 1024.0 * 1024.0) {
        snprintf(buf, sizeof(buf), "%.1f MiB", n / (1024.0 * 1024.0));
    } else if (n >= 1024.0) {
        snprintf(buf, sizeof(buf), "%.1f KiB", n / 1024.0);
    } else {
        snprintf(buf, sizeof(buf), "%.0f B", n);
    }
    return buf;
}

void ProgressCallback(OST_UINT32, OST_UINT32 ulStatus, OST_UINT32 ulSize, OST_UINT32 ulPos,
                      OST_UINT32) {
    if (g_json) {
        return;  // standard output is the script's; progress would only disturb
    }
    ProgressState &p = g_progress;
    if (ulStatus == OST_READYOK) {
        p.startSec = NowSec();
        p.startPos = ulPos;
    }
    const int decile = ulSize == 0 ? 10 : static_cast<int>(10.0 * ulPos / ulSize);
    const bool statusChanged = ulStatus != p.lastStatus;
    p.lastStatus = ulStatus;
    if (ulStatus != OST_DOWNING && ulStatus != OST_READYOK && ulStatus != OST_FINISH) {
        if (statusChanged) {
            if (p.drawn) {
                fputc('\n', stderr);
                p.drawn = false;
            }
            fprintf(stderr, "sdbupdate: %s\n", sdbcli::StatusText(ulStatus));
        }
        return;
    }
    const double elapsed = NowSec() - p.startSec;
    const double done = static_cast<double>(ulPos - std::min(ulPos, p.startPos));
    const double rate = elapsed > 0.05 ? done / elapsed : 0.0;
    const double left = ulSize > ulPos ? static_cast<double>(ulSize - ulPos) : 0.0;
    if (g_tty) {
        const int width = 30;
        const int fill = ulSize == 0 ? width : static_cast<int>(width * (double)ulPos / ulSize);
        std::string bar(static_cast<size_t>(fill), '#');
        bar.resize(width, '.');
        char eta[32] = "--:--";
        if (rate > 0) {
            const long s = static_cast<long>(left / rate);
            snprintf(eta, sizeof(eta), "%ld:%02ld", s / 60, s % 60);
        }
        fprintf(stderr, "\r[%s] %3d%%  %s / %s  %s/s  %s left ", bar.c_str(),
                ulSize ? static_cast<int>(100.0 * ulPos / ulSize) : 100, Bytes(ulPos).c_str(),
                Bytes(ulSize).c_str(), Bytes(rate).c_str(), eta);
        p.drawn = true;
        if (ulStatus == OST_FINISH) {
            fputc('\n', stderr);
            p.drawn = false;
        }
    } else if (decile != p.lastDecile || ulStatus == OST_FINISH) {
        p.lastDecile = decile;
        fprintf(stderr, "sdbupdate: %s %u/%u bytes (%s/s)\n",
                ulStatus == OST_FINISH ? "finished" : "downloading", ulPos, ulSize,
                Bytes(rate).c_str());
    }
}

// ---- options ----

struct Options {
    std::string server = "127.0.0.1";
    uint16_t port = 80;
    std::optional<sdbcli::ProxyUrl> proxy;
    std::string product = "SDBUPDATE", productVersion = "1.0", serial;
    std::string item = "IPS", installed, engine, engineVersion;
    unsigned p2s = 0, dtp = 2, vrf = 0;
    std::string dir = ".", bind;
    std::string command;
    std::vector<std::string> args;
};

[[noreturn]] void Usage(const std::string &why) {
    fprintf(stderr, "sdbupdate: %s\n%s", why.c_str(), kUsage);
    exit(2);
}

bool ParseHostPort(const std::string &text, std::string *host, uint16_t *port) {
    const size_t colon = text.rfind(':');
    *host = text.substr(0, colon);
    if (colon != std::string::npos) {
        char *end = nullptr;
        const long p = strtol(text.c_str() + colon + 1, &end, 10);
        if (*end != '\0' || p < 1 || p > 65535) {
            return false;
        }
        *port = static_cast<uint16_t>(p);
    }
    return !host->empty();
}

std::string ReadSecretFile(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        Usage("cannot read " + path);
    }
    std::string s;
    std::getline(in, s);
    return s;
}

Options Parse(int argc, char **argv) {
    Options o;
    if (const char *env = getenv("SDBUPDATE_SERVER")) {
        if (!ParseHostPort(env, &o.server, &o.port)) {
            Usage("SDBUPDATE_SERVER is not HOST[:PORT]");
        }
    }
    char host[256] = "localhost";
    gethostname(host, sizeof(host) - 1);
    o.serial = std::string("sdbupdate-") + host;
    std::string proxyPasswordFile;
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc) {
            Usage(std::string(argv[i]) + " needs a value");
        }
        return argv[++i];
    };
    auto number = [&](int &i) -> unsigned {
        const std::string v = value(i);
        char *end = nullptr;
        const unsigned long n = strtoul(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || n > 65535) {
            Usage(std::string(argv[i - 1]) + " takes a number");
        }
        return static_cast<unsigned>(n);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            exit(0);
        } else if (a == "--server") {
            if (!ParseHostPort(value(i), &o.server, &o.port)) {
                Usage("--server takes HOST[:PORT]");
            }
        } else if (a == "--proxy") {
            std::string error;
            o.proxy = sdbcli::ParseProxyUrl(value(i), &error);
            if (!o.proxy) {
                Usage("--proxy: " + error);
            }
        } else if (a == "--proxy-password-file") {
            proxyPasswordFile = value(i);
        } else if (a == "--product") {
            o.product = value(i);
        } else if (a == "--product-version") {
            o.productVersion = value(i);
        } else if (a == "--serial") {
            o.serial = value(i);
        } else if (a == "--item") {
            o.item = value(i);
        } else if (a == "--installed") {
            o.installed = value(i);
        } else if (a == "--engine") {
            o.engine = value(i);
        } else if (a == "--engine-version") {
            o.engineVersion = value(i);
        } else if (a == "--p2s") {
            o.p2s = number(i);
        } else if (a == "--dtp") {
            o.dtp = number(i);
        } else if (a == "--dir") {
            o.dir = value(i);
        } else if (a == "--bind") {
            o.bind = value(i);
        } else if (a == "--vrf") {
            o.vrf = number(i);
        } else if (a == "--sec-home") {
            setenv("SEC_HOME", value(i).c_str(), 1);
        } else if (a == "--json") {
            g_json = true;
        } else if (a == "--verbose" || a == "-v") {
            g_verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            Usage("unknown option " + a);
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
    if (o.command.empty()) {
        Usage("no command");
    }
    if (o.proxy) {
        // The password need not appear on the command line, where other users see it.
        if (!proxyPasswordFile.empty()) {
            o.proxy->password = ReadSecretFile(proxyPasswordFile);
        } else if (const char *env = getenv("SDBUPDATE_PROXY_PASSWORD");
                   env != nullptr && o.proxy->password.empty()) {
            o.proxy->password = env;
        }
    }
    return o;
}

// Copies text into a fixed field, refusing what does not fit.
template <size_t N, typename T>
void Put(T (&field)[N], const std::string &text, const char *what) {
    if (text.size() >= N) {
        Usage(std::string(what) + " is longer than " + std::to_string(N - 1) + " characters");
    }
    memcpy(field, text.data(), text.size());
    field[text.size()] = 0;
}

struct Records {
    OST_SERVER_PARAM_S server{};
    OST_PROXY_PARAM_S proxy{};
    OST_PRODUCT_PARAM_S product{};
    OST_UPDATE_PARAM_S request{};
};

Records Build(const Options &o) {
    Records r;
    Put(r.server.szRemoteAddr, o.server, "the server name");
    r.server.usRemotePort = o.port;
    if (!o.bind.empty()) {
        Put(r.server.szLocalAddr, o.bind, "--bind");
        r.server.ucBindType = 1;
    }
    r.server.usVrfIndex = static_cast<OST_USHORT>(o.vrf);
    if (o.proxy) {
        Put(r.proxy.szProxyAddr, o.proxy->host, "the proxy host");
        r.proxy.usProxyPort = o.proxy->port;
        Put(r.proxy.szProxyUser, o.proxy->user, "the proxy user");
        Put(r.proxy.szProxyPwd, o.proxy->password, "the proxy password");
        r.proxy.type = static_cast<OST_INT8>(o.proxy->type);
    }
    Put(r.product.szPrdName, o.product, "--product");
    Put(r.product.szPrdVer, o.productVersion, "--product-version");
    Put(r.product.szDevEsn, o.serial, "--serial");
    Put(r.request.szLocalPath, o.dir, "--dir");
    Put(r.request.szSdbCtrlItem, o.item, "--item");
    Put(r.request.szSdbVer, o.installed, "--installed");
    Put(r.request.szEngName, o.engine, "--engine");
    Put(r.request.szEngVer, o.engineVersion, "--engine-version");
    r.request.ulP2sType = o.p2s;
    r.request.ucDTPType = static_cast<OST_UINT8>(o.dtp);
    return r;
}

// ---- output ----

std::string JsonText(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// One result: key-value pairs (values already JSON) for --json, lines otherwise.
struct Result {
    std::vector<std::pair<std::string, std::string>> json;
    std::vector<std::string> lines;
    void Text(const std::string &key, const std::string &value) {
        json.emplace_back(key, JsonText(value));
    }
    void Number(const std::string &key, unsigned long long value) {
        json.emplace_back(key, std::to_string(value));
    }
    void Raw(const std::string &key, const std::string &value) { json.emplace_back(key, value); }
};

int Finish(const Options &o, OST_INT32 code, Result &r, bool paused = false) {
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(code));
    if (g_json) {
        std::string out = "{\"command\":" + JsonText(o.command) +
                          ",\"result\":" + std::to_string(static_cast<unsigned>(code)) +
                          ",\"resultHex\":" + JsonText(hex);
        if (code != 0) {
            out += ",\"error\":" + JsonText(sdbcli::CauseText(code));
        }
        for (const auto &[k, v] : r.json) {
            out += "," + JsonText(k) + ":" + v;
        }
        printf("%s}\n", out.c_str());
    } else {
        for (const std::string &line : r.lines) {
            printf("%s\n", line.c_str());
        }
        if (code != 0) {
            fprintf(stderr, "sdbupdate: %s failed: %s (result %s)\n", o.command.c_str(),
                    sdbcli::CauseText(code).c_str(), hex);
        }
        if (paused) {
            fprintf(stderr,
                    "sdbupdate: paused; the partial file stays in %s, run update again to "
                    "resume\n",
                    o.dir.c_str());
        }
    }
    return code == 0 ? 0 : paused ? 3 : 1;
}

// ---- commands ----

int RunVersion(const Options &o, Records &rec) {
    char version[128] = {0};
    const OST_UINT32 n =
        libGetVersion(&rec.server, &rec.proxy, &rec.product, &rec.request, version);
    Result r;
    if (n == 0) {
        r.Text("version", version);
        r.lines.push_back(version);
        if (o.item.compare(0, 3, "IPS") == 0) {
            r.Text("engineVersion", version + 64);
            r.lines.push_back(std::string("engine ") + (version + 64));
        }
    }
    if (n != 0) {
        r.Number("entryResult", n);
        fprintf(stderr, "sdbupdate: version failed: %s (entry result %u)\n",
                sdbcli::VersionResultText(n), n);
        if (g_json) {
            printf("{\"command\":\"version\",\"result\":%u,\"error\":%s}\n", n,
                   JsonText(sdbcli::VersionResultText(n)).c_str());
        }
        return 1;
    }
    return Finish(o, 0, r);
}

int RunWithWorkspace(const Options &o, Records &rec) {
    OST_HANDLE h = 0;
    OST_PROXY_PARAM_S *proxy = o.proxy ? &rec.proxy : nullptr;
    OST_INT32 code = MarvokStartupInit(&rec.server, proxy, &rec.product, 1, &h);
    Result r;
    if (code != 0) {
        return Finish(o, code, r);
    }
    bool paused = false;
    const std::string &c = o.command;
    if (c == "update" || c == "download") {
        mkdir(o.dir.c_str(), 0755);
        OST_UPDATE_FILE_S file{};
        signal(SIGINT, OnSigint);
        code = c == "update" ? MarvokUpdateSdb(h, &rec.request, &file)
                             : MarvokDownloadSdb(h, &rec.request, &file);
        signal(SIGINT, SIG_DFL);
        paused = code == 0x211001 || code == 0x111001;
        r.Text("version", file.szSdbVer);
        r.Number("status", file.ulUpdateStatus);
        r.Text("statusText", sdbcli::StatusText(file.ulUpdateStatus));
        r.Number("bytes", file.ulDownSize);
        r.Number("seconds", file.ulDownSpanTime);
        if (code == 0) {
            // The library's lower-case name is kept (the one-call entry point
            // renames it), so the next update finds the package complete.
            const std::string path = o.dir + "/" + file.szFileName;
            r.Text("file", path);
            r.lines.push_back("package " + std::string(file.szSdbVer) + " in " + path + " (" +
                              std::to_string(file.ulDownSize) + " bytes)");
        }
    } else if (c == "check") {
        OST_CHKVER_RESULT_S v{};
        code = MarvokCheckVersion(h, &rec.request, &v);
        r.Text("major", v.szMaSdbVer);
        r.Text("minor", v.szMiSdbVer);
        r.lines.push_back(std::string("major ") + v.szMaSdbVer + "\nminor " + v.szMiSdbVer);
    } else if (c == "list") {
        OST_UPDATE_VERLIST_S l{};
        code = MarvokGetSdbVerList(h, &rec.request, &l);
        std::string arr = "[";
        for (int i = 0; code == 0 && i < l.nVerListNum && i < TEV_MAX_VERSIONS; ++i) {
            arr += (i ? "," : "") + JsonText(l.szSdbVerList[i]);
            r.lines.push_back(l.szSdbVerList[i]);
        }
        r.Raw("versions", arr + "]");
    } else if (c == "servers" && o.args.empty()) {
        OST_URL_QUERY_S q{};
        code = MarvokGetURLServers(h, rec.request.szSdbCtrlItem, &q);
        r.Text("collect", std::string(q.szCollectAddr) + ":" + std::to_string(q.usCollectPort));
        r.Text("coordinator",
               std::string(q.szCoordinatorAddr) + ":" + std::to_string(q.usCoordinatorPort));
        r.lines.push_back("collect " + std::string(q.szCollectAddr) + ":" +
                          std::to_string(q.usCollectPort));
        r.lines.push_back("coordinator " + std::string(q.szCoordinatorAddr) + ":" +
                          std::to_string(q.usCoordinatorPort));
    } else if (c == "servers") {
        OST_SERVER_INFO_S s{};
        std::string cls = o.args[0], sub = o.args.size() > 1 ? o.args[1] : "";
        code = MarvokGetServers(h, rec.request.szSdbCtrlItem, cls.data(), sub.data(), &s);
        std::string arr = "[";
        for (int i = 0; i < TEV_MAX_SERVERS; ++i) {
            if (s.astServer[i].acServerAddr[0] == '\0') {
                continue;
            }
            const std::string one = std::string(s.astServer[i].acServerAddr) + ":" +
                                    std::to_string(s.astServer[i].usServerPort);
            arr += (arr.size() > 1 ? "," : "") + JsonText(one);
            r.lines.push_back(one);
        }
        r.Raw("servers", arr + "]");
    } else if (c == "report-issue") {
        OST_ISSUE_PARAM_S p{};
        Put(p.szIssueTitle, o.args.size() > 0 ? o.args[0] : "", "the title");
        Put(p.szIssueCategory, o.args.size() > 1 ? o.args[1] : "", "the category");
        Put(p.szIssueContent, o.args.size() > 2 ? o.args[2] : "", "the content");
        code = MarvokPostIssue(h, &p);
        r.lines.push_back("issue reported");
    } else if (c == "report-station") {
        OST_STATION_PARAM_S p{};
        Put(p.szCountry, o.args.size() > 0 ? o.args[0] : "", "the country");
        Put(p.szState, o.args.size() > 1 ? o.args[1] : "", "the state");
        Put(p.szCity, o.args.size() > 2 ? o.args[2] : "", "the city");
        Put(p.szAddress, o.args.size() > 3 ? o.args[3] : "", "the address");
        code = MarvokPostDevStation(h, &p);
        r.lines.push_back("station reported");
    }
    MarvokCleanup(&h);
    if (code != 0) {
        r.lines.clear();
    }
    return Finish(o, code, r, paused);
}

int RunUnzip(const Options &o) {
    if (o.args.size() != 1) {
        Usage("unzip takes one FILE");
    }
    OST_UNZIP_FILE_S u{};
    Put(u.szLocalPath, o.dir, "--dir");
    Put(u.szFileIn, o.args[0], "the archive name");
    const OST_INT32 code = MarvokUnzipFile(1, &u);
    Result r;
    std::string arr = "[";
    for (OST_UINT32 i = 0; code == 0 && i < u.ulFileListLen && i < TEV_UNZIP_MAX_FILES; ++i) {
        arr += (i ? "," : "") + JsonText(u.szFileListOut[i]);
        r.lines.push_back(o.dir + "/" + u.szFileListOut[i]);
    }
    r.Raw("files", arr + "]");
    return Finish(o, code, r);
}

}  // namespace

int main(int argc, char **argv) {
    Options o = Parse(argc, argv);
    static const char *const kCommands[] = {"version", "update",       "download",
                                            "check",   "list",         "servers",
                                            "unzip",   "report-issue", "report-station"};
    bool known = false;
    for (const char *c : kCommands) {
        known = known || o.command == c;
    }
    if (!known) {
        Usage("unknown command " + o.command);
    }
    g_tty = isatty(STDERR_FILENO) != 0;

    // The adapter's Linux callbacks, with logging, progress and pause of ours.
    g_TEVCBBPrintLevel = 0;
    OST_BASECALLBACK_S table;
    Product_TevCbbBuildTable(&table);
    table.BaseFunc_DebugOut = DebugCallback;
    table.BaseFunc_SendProgress = ProgressCallback;
    table.BaseFunc_PauseCmdSet = PauseCallback;
    const OST_INT32 reg = MarvokAdaptReg(&table);
    if (reg != 0) {
        fprintf(stderr, "sdbupdate: the library refused the callback table (result 0x%X)\n",
                static_cast<unsigned>(reg));
        return 1;
    }

    Records rec = Build(o);
    if (o.command == "version") {
        return RunVersion(o, rec);
    }
    if (o.command == "unzip") {
        return RunUnzip(o);
    }
    return RunWithWorkspace(o, rec);
}
