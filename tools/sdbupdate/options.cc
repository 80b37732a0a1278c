#include "options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sdbadapter.h"

namespace sdbcli {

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
    "  unzip FILE                   unpack the archive FILE into --dir\n"
    "\n"
    "options:\n"
    "  --server HOST[:PORT]         update server (default 127.0.0.1:80; $SDBUPDATE_SERVER)\n"
    "  --proxy URL                  http://[USER[:PASS]@]HOST:PORT or socks5://...\n"
    "  --proxy-password-file FILE   proxy password from a file ($SDBUPDATE_PROXY_PASSWORD too)\n"
    "  --product NAME  --product-version VER  --serial ESN   (ESN without '&', '=')\n"
    "  --item ITEM                  control item (default IPS)\n"
    "  --installed VER              installed version (default empty)\n"
    "  --engine NAME --engine-version VER --p2s N   engine fields (p2s 0 leaves them out)\n"
    "  --dtp N                      preferred transfer type (1 FTP, 2 HTTP, 3 HTTPS; default 2)\n"
    "  --dir DIR                    local directory (default .; must exist)\n"
    "  --create-dirs                make --dir (and its parents) when missing\n"
    "  --bind ADDR  --vrf N         local address to bind to, VRF index (0 to 65535)\n"
    "  --sec-home DIR               the key line is read from\n"
    "                               DIR/components/mirel/ddosLibFile/dll/block ($SEC_HOME)\n"
    "  --ca-file FILE  --ca-path DIR\n"
    "                               CA certificates HTTPS download servers must chain to,\n"
    "                               in place of the system's ($SDBUPDATE_CA_FILE)\n"
    "  --json                       print the result, or the failure, as one JSON object\n"
    "  --verbose                    print the library's log lines on standard error\n"
    "  --log FILE                   append the library's log lines to FILE\n"
    "  --help                       this text\n"
    "  --version                    the program's version\n"
    "\n"
    "exit status: 0 success, 1 the operation failed, 2 usage, 3 paused (run update again)\n";

void Usage(const std::string &why) {
    throw UsageError{why};
}

namespace {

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

// Setters that store the value in one member.
template <std::string Options::*Member>
bool SetText(Options &o, const std::string &v, std::string *) {
    o.*Member = v;
    return true;
}

template <unsigned Options::*Member, unsigned long Max>
bool SetNumber(Options &o, const std::string &v, std::string *error) {
    char *end = nullptr;
    errno = 0;
    const unsigned long n = strtoul(v.c_str(), &end, 10);
    if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || n > Max) {
        *error = "takes a number from 0 to " + std::to_string(Max) + ", not \"" + v + "\"";
        return false;
    }
    o.*Member = static_cast<unsigned>(n);
    return true;
}

bool SetDtp(Options &o, const std::string &v, std::string *error) {
    if (v != "1" && v != "2" && v != "3") {
        *error = "takes 1 (FTP), 2 (HTTP) or 3 (HTTPS), not \"" + v + "\"";
        return false;
    }
    o.dtp = static_cast<unsigned>(v[0] - '0');
    return true;
}

// The serial number goes into the request text as it is: a '&' or '=' would
// add fields of its own, a control character break the line.
bool SetSerial(Options &o, const std::string &v, std::string *error) {
    for (unsigned char c : v) {
        if (c == '&' || c == '=' || c < 0x20 || c == 0x7F) {
            *error = "may not hold '&', '=' or control characters";
            return false;
        }
    }
    o.serial = v;
    return true;
}

template <bool Options::*Member>
bool SetFlag(Options &o, const std::string &, std::string *) {
    o.*Member = true;
    return true;
}

const LongOption kLongOptions[] = {
    {"server", true,
     [](Options &o, const std::string &v, std::string *error) {
         if (!ParseHostPort(v, &o.server, &o.port)) {
             *error = "takes HOST[:PORT]";
             return false;
         }
         return true;
     }},
    {"proxy", true,
     [](Options &o, const std::string &v, std::string *error) {
         o.proxy = ParseProxyUrl(v, error);
         return o.proxy.has_value();
     }},
    {"proxy-password-file", true, SetText<&Options::proxyPasswordFile>},
    {"product", true, SetText<&Options::product>},
    {"product-version", true, SetText<&Options::productVersion>},
    {"serial", true, SetSerial},
    {"item", true, SetText<&Options::item>},
    {"installed", true, SetText<&Options::installed>},
    {"engine", true, SetText<&Options::engine>},
    {"engine-version", true, SetText<&Options::engineVersion>},
    {"p2s", true, SetNumber<&Options::p2s, 0x7FFFFFFF>},
    {"dtp", true, SetDtp},
    {"dir", true, SetText<&Options::dir>},
    {"bind", true, SetText<&Options::bind>},
    {"vrf", true, SetNumber<&Options::vrf, 65535>},
    {"sec-home", true, SetText<&Options::secHome>},
    {"ca-file", true, SetText<&Options::caFile>},
    {"ca-path", true, SetText<&Options::caPath>},
    {"create-dirs", false, SetFlag<&Options::createDirs>},
    {"log", true, SetText<&Options::logFile>},
    {"json", false, SetFlag<&Options::json>},
    {"verbose", false, SetFlag<&Options::verbose>},
    {"help", false, SetFlag<&Options::help>},
    {"version", false, SetFlag<&Options::version>},
};

std::string ReadSecretFile(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        Usage("--proxy-password-file: cannot read " + path + ": " + strerror(errno));
    }
    std::string s;
    std::getline(in, s);
    return s;
}

}  // namespace

std::string OptionError(const LongOption &opt, const std::string &error) {
    return std::string("--") + opt.name + (error.compare(0, 6, "takes ") == 0 ? " " : ": ") + error;
}

const LongOption *LongOptions(size_t *count) {
    *count = sizeof(kLongOptions) / sizeof(kLongOptions[0]);
    return kLongOptions;
}

const LongOption *FindLongOption(const std::string &name) {
    for (const LongOption &opt : kLongOptions) {
        if (name == opt.name) {
            return &opt;
        }
    }
    return nullptr;
}

void ApplyDefaults(Options &o) {
    if (const char *env = getenv("SDBUPDATE_SERVER")) {
        if (!ParseHostPort(env, &o.server, &o.port)) {
            Usage("SDBUPDATE_SERVER is not HOST[:PORT]");
        }
    }
    char host[256] = "localhost";
    gethostname(host, sizeof(host) - 1);
    o.serial = std::string("sdbupdate-") + host;
}

void ParseArguments(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h") {
            a = "--help";
        } else if (a == "-v") {
            a = "--verbose";
        }
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            const LongOption *opt = FindLongOption(a.substr(2));
            if (opt == nullptr) {
                Usage("unknown option " + a);
            }
            std::string value;
            if (opt->takesArgument) {
                if (i + 1 >= argc) {
                    Usage(a + " needs a value");
                }
                value = argv[++i];
            }
            std::string error;
            if (!opt->set(o, value, &error)) {
                Usage(OptionError(*opt, error));
            }
        } else if (a.size() > 1 && a[0] == '-') {
            Usage("unknown option " + a);
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
}

void Complete(Options &o) {
    if (o.help || o.version) {
        return;
    }
    if (o.command.empty()) {
        Usage("no command");
    }
    if (!o.secHome.empty()) {
        setenv("SEC_HOME", o.secHome.c_str(), 1);
    }
    if ((!o.caFile.empty() || !o.caPath.empty()) &&
        Product_TevCbbSetCaLocation(o.caFile.empty() ? nullptr : o.caFile.c_str(),
                                    o.caPath.empty() ? nullptr : o.caPath.c_str()) != 0) {
        Usage("cannot read " + (o.caFile.empty() ? o.caPath : o.caFile));
    }
    if (o.proxy) {
        // The password need not appear on the command line, where other users see it.
        if (!o.proxyPasswordFile.empty()) {
            o.proxy->password = ReadSecretFile(o.proxyPasswordFile);
        } else if (const char *env = getenv("SDBUPDATE_PROXY_PASSWORD");
                   env != nullptr && o.proxy->password.empty()) {
            o.proxy->password = env;
        }
    }
}

void Parse(int argc, char **argv, Options *o) {
    ApplyDefaults(*o);
    ParseArguments(argc, argv, *o);
    Complete(*o);
}

void PutField(char *field, size_t size, const std::string &text, const char *what) {
    if (text.size() >= size) {
        Usage(std::string(what) + " is longer than " + std::to_string(size - 1) + " characters");
    }
    memcpy(field, text.data(), text.size());
    field[text.size()] = 0;
}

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

}  // namespace sdbcli
