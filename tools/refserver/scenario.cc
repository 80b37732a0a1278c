/*
 * Turns a JSON scenario into the Scenario structure that scripts the server's answers.
 * LoadScenario reads the file, works out its directory and hands the text to ParseScenario, which
 * parses it and lets Read fill the structure section by section. The helpers report bad input by
 * throwing, and ParseScenario alone turns exceptions into an error text and an empty result, so
 * the helpers have to be called from inside it.
 */
#include "scenario.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "crypto.h"

namespace refserver {
namespace {

using nlohmann::json;

// Numbers and texts are both accepted where the wire carries decimal text,
// so a scenario can also write values no integer holds ("abc", "3000000000").
std::string Text(const json &value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return value.dump();
    }
    // Floats, booleans and null end here, so a version has to be quoted: "1.2" is taken, while a
    // bare 1.2 is refused.
    throw std::runtime_error("expected a text or an integer, got " + value.dump());
}

void Take(const json &obj, const char *key, std::string *out) {
    if (obj.contains(key)) {
        *out = Text(obj.at(key));
    }
}

// Picked by overload for optional fields, with three outcomes: a missing key keeps the default,
// null clears it, a value replaces it. For miSdbVer, whose default is "1.0", null is thus the way
// to drop the field from the checkVersion answer.
void Take(const json &obj, const char *key, std::optional<std::string> *out) {
    if (obj.contains(key)) {
        if (obj.at(key).is_null()) {
            out->reset();
        } else {
            *out = Text(obj.at(key));
        }
    }
}

DevInfo ReadDev(const json &obj) {
    DevInfo dev;
    if (obj.contains("devInfo")) {
        const json &d = obj.at("devInfo");
        Take(d, "prdName", &dev.prd_name);
        Take(d, "prdVer", &dev.prd_ver);
        Take(d, "sdbName", &dev.sdb_name);
        Take(d, "sdbVer", &dev.sdb_ver);
        Take(d, "devEsn", &dev.dev_esn);
    }
    return dev;
}

Package ReadPackage(const json &p, const std::string &base_dir) {
    Package pkg;
    Take(p, "container", &pkg.container);
    Take(p, "version", &pkg.version);
    Take(p, "path", &pkg.path);
    // The file is measured before size and sign are read, so explicit values further down replace
    // the computed ones. The file has to be readable even then.
    if (p.contains("file")) {
        std::string file = p.at("file").get<std::string>();
        if (!file.empty() && file[0] != '/') {
            file = base_dir + "/" + file;
        }
        uint64_t size = 0;
        auto md5 = Md5File(file, &size);
        if (!md5) {
            throw std::runtime_error("cannot read package file " + file);
        }
        pkg.size = std::to_string(size);
        pkg.sign = *md5;
        // With no path given, the last component of the file name is announced: /data/pkg/a.zip
        // gives a.zip.
        if (pkg.path.empty()) {
            pkg.path = file.substr(file.find_last_of('/') + 1);
        }
    }
    Take(p, "size", &pkg.size);
    Take(p, "sign", &pkg.sign);
    return pkg;
}

Fault ReadFault(const json &f) {
    Fault fault;
    fault.exchange = f.at("exchange").get<std::string>();
    fault.connection = f.value("connection", 0);
    fault.times = f.value("times", 0);
    fault.http_status = f.value("httpStatus", 0);
    fault.close_early = f.value("closeEarly", false);
    // -1 stands for unset because 0 is itself a setting: send nothing, or declare a length of
    // zero. The LL suffix matters, since value() returns the type of its default and a plain -1
    // would read the number as an int.
    fault.send_bytes = f.value("sendBytes", -1LL);
    fault.content_length = f.value("contentLength", -1LL);
    fault.pad_body_to = f.value("padBodyTo", -1LL);
    fault.header_bytes = f.value("headerBytes", 0LL);
    fault.wrong_security_code = f.value("wrongSecurityCode", false);
    Take(f, "exception", &fault.exception);
    Take(f, "version", &fault.version);
    Take(f, "resCode", &fault.res_code);
    Take(f, "text", &fault.text);
    Take(f, "body", &fault.body);
    Take(f, "jsessionid", &fault.jsessionid);
    fault.channel = f.value("channel", -1);
    fault.corrupt_crc = f.value("corruptCrc", false);
    fault.delay_ms = f.value("delayMs", 0);
    // Without this list a misspelt field would be ignored and the fault would do less than the
    // scenario says. A field read above must be listed here too, or scenarios that use it are
    // refused.
    static const char *const kKnown[] = {
        "exchange",   "connection",    "times",      "httpStatus",  "closeEarly",
        "sendBytes",  "contentLength", "padBodyTo",  "headerBytes", "wrongSecurityCode",
        "exception",  "version",       "resCode",    "text",        "body",
        "jsessionid", "channel",       "corruptCrc", "delayMs"};
    for (auto it = f.begin(); it != f.end(); ++it) {
        bool known = false;
        for (const char *k : kKnown)
            known = known || it.key() == k;
        if (!known) {
            throw std::runtime_error("unknown fault field \"" + it.key() + "\"");
        }
    }
    return fault;
}

Scenario Read(const json &j, const std::string &base_dir) {
    Scenario s;
    Take(j, "version", &s.version);
    s.security_channel = j.value("securityChannel", 2);
    s.business_channel = j.value("businessChannel", 3);
    if (j.contains("getSecurityCode"))
        Take(j.at("getSecurityCode"), "resCode", &s.security_res_code);
    if (j.contains("postReport"))
        Take(j.at("postReport"), "resCode", &s.report_res_code);
    if (j.contains("checkVersion")) {
        const json &c = j.at("checkVersion");
        Take(c, "resCode", &s.check_version.res_code);
        Take(c, "maSdbVer", &s.check_version.major);
        Take(c, "miSdbVer", &s.check_version.minor);
    }
    if (j.contains("updateSdbVerList")) {
        const json &v = j.at("updateSdbVerList");
        Take(v, "resCode", &s.ver_list.res_code);
        // The array "1.0", "1.1" becomes the text 1.0,1.1, and an empty array replaces the default
        // with an empty list. A sdbVerList text is read afterwards and so wins over the array.
        if (v.contains("versions")) {
            std::string list;
            for (const json &e : v.at("versions")) {
                list += (list.empty() ? "" : ",") + Text(e);
            }
            s.ver_list.list = list;
        }
        Take(v, "sdbVerList", &s.ver_list.list);
    }
    if (j.contains("getServer")) {
        const json &g = j.at("getServer");
        Take(g, "resCode", &s.servers.res_code);
        s.servers.dev = ReadDev(g);
        int n = 0;
        for (const json &e : g.value("servers", json::array())) {
            ServerEntry entry;
            // The number counts positions, not unnamed entries: after two entries with their own
            // element name, a third without one is still Server3.
            entry.element = "Server" + std::to_string(++n);
            Take(e, "element", &entry.element);
            Take(e, "address", &entry.address);
            Take(e, "port", &entry.port);
            s.servers.servers.push_back(entry);
        }
    }
    if (j.contains("update")) {
        const json &u = j.at("update");
        Take(u, "resCode", &s.update.res_code);
        Take(u, "sdbActIndex", &s.update.sdb_act_index);
        s.update.dev = ReadDev(u);
        for (const json &c : u.value("channels", json::array())) {
            Channel ch;
            Take(c, "url", &ch.url);
            Take(c, "protocol", &ch.protocol);
            Take(c, "port", &ch.port);
            Take(c, "userName", &ch.user_name);
            Take(c, "password", &ch.password);
            Take(c, "pathIndex", &ch.path_index);
            for (const json &p : c.value("packages", json::array())) {
                ch.packages.push_back(ReadPackage(p, base_dir));
            }
            s.update.channels.push_back(ch);
        }
    }
    for (const json &f : j.value("faults", json::array())) {
        s.faults.push_back(ReadFault(f));
    }
    return s;
}

}  // namespace

// Syntax errors, wrong value types, unknown fault fields and unreadable package files reach the
// handler below as exceptions, whose message becomes *error. On success *error is left untouched.
std::optional<Scenario> ParseScenario(const std::string &text, const std::string &base_dir,
                                      std::string *error) {
    try {
        json j = json::parse(text);
        if (!j.is_object()) {
            *error = "a scenario is a JSON object";
            return std::nullopt;
        }
        return Read(j, base_dir);
    } catch (const std::exception &e) {
        *error = e.what();
        return std::nullopt;
    }
}

std::optional<Scenario> LoadScenario(const std::string &path, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open scenario " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string dir = ".";
    // Relative package files are looked up from this directory: scenarios/a.json gives scenarios,
    // a.json keeps the dot, and /a.json, where the cut leaves nothing, gives the root.
    if (auto slash = path.find_last_of('/'); slash != std::string::npos) {
        dir = path.substr(0, slash);
        if (dir.empty())
            dir = "/";
    }
    auto s = ParseScenario(text.str(), dir, error);
    if (!s) {
        *error = path + ": " + *error;
    }
    return s;
}

}  // namespace refserver
