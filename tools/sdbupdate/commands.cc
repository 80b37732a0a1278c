#include "commands.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "callbacks.h"
#include "cause.h"
#include "output.h"
#include "tev_download.h"
#include "tev_entry.h"
#include "tev_unzip.h"
#include "tev_workspace.h"

namespace sdbcli {
namespace {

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
        fprintf(stderr, "sdbupdate: version failed: %s (entry result %u)\n", VersionResultText(n),
                n);
        if (o.json) {
            printf("{\"command\":\"version\",\"result\":%u,\"error\":%s}\n", n,
                   JsonText(VersionResultText(n)).c_str());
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
        CatchInterrupt(true);
        code = c == "update" ? MarvokUpdateSdb(h, &rec.request, &file)
                             : MarvokDownloadSdb(h, &rec.request, &file);
        CatchInterrupt(false);
        paused = code == 0x211001 || code == 0x111001;
        r.Text("version", file.szSdbVer);
        r.Number("status", file.ulUpdateStatus);
        r.Text("statusText", StatusText(file.ulUpdateStatus));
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

const char *const kCommands[] = {"version", "update", "download",     "check",         "list",
                                 "servers", "unzip",  "report-issue", "report-station"};

}  // namespace

bool KnownCommand(const std::string &name) {
    for (const char *c : kCommands) {
        if (name == c) {
            return true;
        }
    }
    return false;
}

int RunCommand(const Options &o) {
    Records rec = Build(o);
    if (o.command == "version") {
        return RunVersion(o, rec);
    }
    if (o.command == "unzip") {
        return RunUnzip(o);
    }
    return RunWithWorkspace(o, rec);
}

}  // namespace sdbcli
