#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config_file.h"
#include "output.h"

#include "sdbadapter.h"

namespace sdbcli {

const char kDefaultConfig[] = "/etc/sdbupdate/sdbupdate.conf";

const char kUsage[] =
    "usage: sdbupdate [options] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  version                      newest signature database version on the server\n"
    "  update                       the newest package of each item into --dir (resumes),\n"
    "                               unpacked into --install DIR; nothing when current\n"
    "  download                     the same with a downloadSdb request\n"
    "  check                        newest major and minor version\n"
    "  list                         the versions the server offers\n"
    "  servers [CLASS [SUBCLASS]]   server addresses (default: collect and coordinator)\n"
    "  report-issue TITLE CATEGORY CONTENT\n"
    "  report-station COUNTRY STATE CITY ADDRESS\n"
    "  unzip FILE                   unpack the archive FILE into --dir\n"
    "  rollback                     swap --install DIR.previous back in (or --rollback)\n"
    "  mirror                       keep --dir as a mirror tree: each item's newest package\n"
    "                               at its server path, index.json, the newest --keep kept\n"
    "\n"
    "options:\n"
    "  --server HOST[:PORT]         update server (default 127.0.0.1:80; $SDBUPDATE_SERVER)\n"
    "  --proxy URL                  http://[USER[:PASS]@]HOST:PORT or socks5://...\n"
    "  --proxy-password-file FILE   proxy password from a file ($SDBUPDATE_PROXY_PASSWORD too)\n"
    "  --product NAME  --product-version VER  --serial ESN   (ESN without '&', '=')\n"
    "  --item ITEM                  control item (default IPS); update takes several\n"
    "  --items 'ITEM ...'           the same as a list (items = IPS AV in the file)\n"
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
    "  --config FILE                settings, KEY = VALUE per line (default\n"
    "                               /etc/sdbupdate/sdbupdate.conf when it exists)\n"
    "  --lock-wait SECONDS          wait for another run on --dir (default 0: exit 4)\n"
    "  --install DIR                unpack the package into DIR, keep the old as DIR.previous\n"
    "                               (several items: DIR/ITEM each)\n"
    "  --rollback                   swap DIR.previous back in instead of updating\n"
    "  --on-update CMD              run CMD after an install or roll-back (SDB_ITEM, SDB_VERSION)\n"
    "  --mirror URL                 packages from http(s)://HOST[:PORT][/PREFIX] (or ftp://),\n"
    "                               the answer's server when it fails ($SDBUPDATE_MIRROR)\n"
    "  --mirror-only                no fallback to the answer's server\n"
    "  --keep N                     mirror: packages kept per item (default 2)\n"
    "  --metrics-file FILE          write the run's outcome for a metrics collector (.prom)\n"
    "  --json                       print the result, or the failure, as one JSON object\n"
    "  --verbose                    print the library's log lines on standard error\n"
    "  --log FILE                   append the library's log lines to FILE\n"
    "  --help                       this text\n"
    "  --version                    the program's version\n"
    "\n"
    "exit status: 0 success (updated), 10 already current, 1 the operation failed, 2 usage,\n"
    "             3 paused (run update again), 4 another run holds the lock\n";

void Usage(const std::string &why) {
    throw UsageError{why};
}

namespace {

// why (when given) says what is wrong with a refused text.
bool ParseHostPort(const std::string &text, std::string *host, uint16_t *port,
                   std::string *why = nullptr) {
    const size_t colon = text.rfind(':');
    *host = text.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        char *end = nullptr;
        errno = 0;
        const long p = strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || p < 1 || p > 65535 || errno != 0) {
            if (why != nullptr) {
                const bool number = !digits.empty() && *end == '\0' &&
                                    digits.find_first_not_of("0123456789") == std::string::npos;
                *why = number ? "the port " + digits + " is out of range (1 to 65535)"
                              : "the port \"" + digits + "\" is not a number";
            }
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

// The member and the limit are template arguments, so each instantiation is an ordinary function
// that fits the set pointer of LongOption. The value is stored only after it has passed the
// checks.
template <unsigned Options::*Member, unsigned long Max>
bool SetNumber(Options &o, const std::string &v, std::string *error) {
    char *end = nullptr;
    errno = 0;
    const unsigned long n = strtoul(v.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the number around, hence the test of the first
    // character. It reports a number too large for unsigned long through errno alone, which is why
    // errno is cleared first. With Max 65535, "65535" passes and "65536" fails.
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
    // The comparison above left exactly one digit, so '3' - '0' gives 3.
    o.dtp = static_cast<unsigned>(v[0] - '0');
    return true;
}

// The serial number goes into the request text as it is: a '&' or '=' would
// add fields of its own, a control character break the line.
bool SetSerial(Options &o, const std::string &v, std::string *error) {
    // Read as unsigned char, bytes from 0x80 up, such as those of UTF-8 text, pass the test. As
    // signed char they would be negative and count as control characters.
    for (unsigned char c : v) {
        if (c == '&' || c == '=' || c < 0x20 || c == 0x7F) {
            *error = "may not hold '&', '=' or control characters";
            return false;
        }
    }
    o.serial = v;
    return true;
}

bool SetItem(Options &o, const std::string &v, std::string *) {
    o.items.push_back(v);  // as given: the library judges an empty one
    return true;
}

// Splits at white space, so "IPS AV" adds two items, while SetItem keeps its value whole. The
// words are gathered in a local list first, and a blank value leaves o.items as it was.
bool SetItems(Options &o, const std::string &v, std::string *error) {
    std::istringstream words(v);
    std::vector<std::string> items;
    for (std::string w; words >> w;) {
        items.push_back(w);
    }
    if (items.empty()) {
        *error = "takes one or more items";
        return false;
    }
    o.items.insert(o.items.end(), items.begin(), items.end());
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
         std::string why;
         if (!ParseHostPort(v, &o.server, &o.port, &why)) {
             *error = "takes HOST[:PORT]" + (why.empty() ? "" : ": " + why);
             return false;
         }
         return true;
     }},
    {"proxy", true,
     [](Options &o, const std::string &v, std::string *error) {
         // A rejected URL also clears a proxy set earlier, because the empty result is assigned
         // before it is tested.
         o.proxy = ParseProxyUrl(v, error);
         return o.proxy.has_value();
     }},
    {"proxy-password-file", true, SetText<&Options::proxyPasswordFile>},
    {"product", true, SetText<&Options::product>},
    {"product-version", true, SetText<&Options::productVersion>},
    {"serial", true, SetSerial},
    {"item", true, SetItem},
    {"items", true, SetItems},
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
    {"config", true, SetText<&Options::config>},
    {"lock-wait", true, SetNumber<&Options::lockWait, 65535>},
    {"install", true, SetText<&Options::install>},
    {"mirror", true, SetText<&Options::mirror>},
    {"mirror-only", false, SetFlag<&Options::mirrorOnly>},
    {"keep", true, SetNumber<&Options::keep, 1000>},
    {"metrics-file", true, SetText<&Options::metricsFile>},
    {"rollback", false, SetFlag<&Options::rollback>},
    {"on-update", true, SetText<&Options::onUpdate>},
    {"json", false, SetFlag<&Options::json>},
    {"verbose", false, SetFlag<&Options::verbose>},
    {"help", false, SetFlag<&Options::help>},
    {"version", false, SetFlag<&Options::version>},
};

// Only the first line counts, without its newline, so a file written by an editor works as it is.
// An empty file gives an empty password. The warning about the file does not stop the run.
std::string ReadSecretFile(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        Usage("--proxy-password-file: cannot read " + path + ": " + strerror(errno));
    }
    if (const auto warning = SecretFileWarning(path)) {
        Error("warning: " + *warning);
    }
    std::string s;
    std::getline(in, s);
    return s;
}

bool IsFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every value the command line gives the option, looked up before parsing.
std::vector<std::string> CommandLineValues(int argc, char **argv, const std::string &option) {
    std::vector<std::string> values;
    // An option that stands last without a value is passed over here; ParseArguments reports it
    // later. After a match the index also steps over the value, so a value is not taken for
    // another option.
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == option) {
            values.push_back(argv[++i]);
        }
    }
    return values;
}

// The file named by --config on the command line, or the default when it
// exists; empty for none.
std::string ConfigPath(int argc, char **argv) {
    // A file named by --config is returned without checking that it exists, so that a mistyped
    // path is not quietly skipped in favour of the default. With several --config options the last
    // one counts, as it does in ParseArguments. A path from the environment, or the default, is
    // used only if it is a regular file.
    const std::vector<std::string> given = CommandLineValues(argc, argv, "--config");
    if (!given.empty()) {
        return given.back();
    }
    const char *env = getenv("SDBUPDATE_CONFIG");
    const std::string path = env != nullptr && *env != '\0' ? env : kDefaultConfig;
    return IsFile(path) ? path : "";
}

// Whether the command line carries a proxy URL with a password in it.
bool PasswordOnCommandLine(int argc, char **argv) {
    // Looks at the arguments instead of o.proxy, which may have come from the configuration file.
    // Each --proxy is examined, since one overridden by a later one is just as visible to other
    // users.
    for (const std::string &url : CommandLineValues(argc, argv, "--proxy")) {
        std::string error;
        const auto proxy = ParseProxyUrl(url, &error);
        if (proxy && !proxy->password.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ApplyConfigFile(Options &o, const std::string &path, std::string *error) {
    return ReadConfigFile(
        path,
        [&o](const std::string &key, const std::string &value, std::string *why) {
            const LongOption *opt = FindLongOption(key);
            if (opt == nullptr) {
                return ApplyResult::kUnknownKey;
            }
            if (key == "config" || key == "rollback" || key == "help" || key == "version") {
                *why = "belongs on the command line";
                return ApplyResult::kBadValue;
            }
            if (!opt->takesArgument) {
                std::string word = value;
                for (char &c : word) {
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                }
                if (word == "yes" || word == "true" || word == "on" || word == "1") {
                    opt->set(o, "", why);
                } else if (word != "no" && word != "false" && word != "off" && word != "0") {
                    *why = "takes yes, true, on or 1, or no, false, off or 0";
                    return ApplyResult::kBadValue;
                }
                return ApplyResult::kOk;  // flags are off unless set
            }
            return opt->set(o, value, why) ? ApplyResult::kOk : ApplyResult::kBadValue;
        },
        error);
}

std::string OptionError(const LongOption &opt, const std::string &error) {
    // The reason's first word picks the separator: "takes HOST[:PORT]" becomes "--server takes
    // HOST[:PORT]", while "may not hold ..." becomes "--serial: may not hold ...". A new setter
    // should word its reasons to suit.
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
        std::string why;
        if (!ParseHostPort(env, &o.server, &o.port, &why)) {
            Usage("SDBUPDATE_SERVER is not HOST[:PORT]" + (why.empty() ? "" : ": " + why));
        }
    }
    if (const char *env = getenv("SDBUPDATE_MIRROR")) {
        o.mirror = env;
    }
    char host[256] = "localhost";
    gethostname(host, sizeof(host) - 1);
    o.serial = std::string("sdbupdate-") + host;
}

void ParseArguments(int argc, char **argv, Options &o) {
    bool itemsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h") {
            a = "--help";
        } else if (a == "-v") {
            a = "--verbose";
        }
        // A lone "--" is too short for this branch and is refused as unknown below, while a lone
        // "-" counts as an ordinary word. Options and words may be mixed: the first word is the
        // command and the later ones are its arguments.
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
                // The next argument is taken as the value whatever it looks like, even if it
                // starts with a dash.
                value = argv[++i];
            }
            // Clearing happens once, at the first item option. With "items = IPS AV" in the file,
            // "--item X --item Y" gives X and Y: the first drops the file's list and the second
            // adds to it.
            if ((opt->set == SetItem || opt->set == SetItems) && !itemsGiven) {
                o.items.clear();  // the command line's items replace the file's
                itemsGiven = true;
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

// Runs once all sources are in, because its checks need final values. Help and version return
// first, so they work without a command and without touching the environment or the certificate
// settings.
void Complete(Options &o) {
    if (o.help || o.version) {
        return;
    }
    if (o.rollback) {
        if (!o.command.empty() && o.command != "update" && o.command != "rollback") {
            Usage("--rollback goes with update only");
        }
        // From here on the option and the command are the same thing, so later code has only one
        // form to handle.
        o.command = "rollback";
    }
    if (o.command.empty()) {
        Usage("no command");
    }
    // Afterwards items holds at least one entry and item equals the first. The default item is
    // used only when no source named any.
    if (o.items.empty()) {
        o.items.push_back(o.item);
    }
    o.item = o.items.front();
    if (!o.secHome.empty()) {
        setenv("SEC_HOME", o.secHome.c_str(), 1);
    }
    // A location that was not given is passed as null. If both were given and the call fails, the
    // message names the file.
    if ((!o.caFile.empty() || !o.caPath.empty()) &&
        Product_TevCbbSetCaLocation(o.caFile.empty() ? nullptr : o.caFile.c_str(),
                                    o.caPath.empty() ? nullptr : o.caPath.c_str()) != 0) {
        Usage("cannot read " + (o.caFile.empty() ? o.caPath : o.caFile));
    }
    // A password file wins over a password in the URL, and the environment is consulted only when
    // neither supplied one. Without a proxy, the password file is not even opened.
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
    // The path is looked up ahead of the real parsing because the file must be applied before the
    // command line that overrides it.
    o->config = ConfigPath(argc, argv);
    if (!o->config.empty()) {
        std::string error;
        if (!ApplyConfigFile(*o, o->config, &error)) {
            Usage(error);
        }
        // Checked before the command line is parsed, while a password in o->proxy can only have
        // come from this file.
        if (o->proxy && !o->proxy->password.empty()) {
            if (const auto warning = SecretFileWarning(o->config)) {
                Error("warning: " + *warning);
            }
        }
    }
    ParseArguments(argc, argv, *o);
    if (PasswordOnCommandLine(argc, argv)) {
        Error(
            "warning: other users can see the proxy password on the command line; use "
            "--proxy-password-file or $SDBUPDATE_PROXY_PASSWORD");
    }
    Complete(*o);
}

void PutField(char *field, size_t size, const std::string &text, const char *what) {
    // The size includes the terminator: a field of 64 bytes holds at most 63 characters. Longer
    // text is refused, not cut, and the field stays untouched.
    if (text.size() >= size) {
        Usage(std::string(what) + " is longer than " + std::to_string(size - 1) + " characters");
    }
    memcpy(field, text.data(), text.size());
    field[text.size()] = 0;
}

Records Build(const Options &o) {
    // The members start zeroed, so settings skipped below, such as a missing proxy or bind
    // address, stay zero. Put throws UsageError at the first text that does not fit, and then no
    // records are returned.
    Records r;
    Put(r.server.szRemoteAddr, o.server, "the server name");
    r.server.usRemotePort = o.port;
    if (!o.bind.empty()) {
        Put(r.server.szLocalAddr, o.bind, "--bind");
        r.server.ucBindType = 1;
    }
    // The option's setter has already limited this to 65535.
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
