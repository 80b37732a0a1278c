// Options of the sdbupdate command: the long-option table, the parsed
// settings, and the library records built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proxy_url.h"
#include "sdbupdate.h"

namespace sdbcli {

struct Options {
    std::string server = "127.0.0.1";
    uint16_t port = 80;
    std::optional<ProxyUrl> proxy;
    std::string proxyPasswordFile;
    std::string product = "SDBUPDATE", productVersion = "1.0", serial;
    std::string item = "IPS", installed, engine, engineVersion;
    std::vector<std::string> items;  // update takes each in turn; item is the first
    std::string config;              // the configuration file read, if any
    unsigned p2s = 0, dtp = 2, vrf = 0;
    std::string dir = ".", bind;
    std::string secHome;
    std::string caFile, caPath;  // trust anchors of HTTPS downloads
    std::string logFile;
    unsigned lockWait = 0;    // seconds to wait for another run's lock
    std::string install;      // install directory of the unpacked rules
    std::string onUpdate;     // command run after an install or roll-back
    std::string mirror;       // packages from this mirror ($SDBUPDATE_MIRROR)
    bool mirrorOnly = false;  // no fallback to the answer's server
    std::string metricsFile;  // the run's outcome for a metrics collector
    unsigned keep = 2;        // mirror: packages kept per item
    bool rollback = false;
    bool json = false;
    bool verbose = false;
    bool createDirs = false;
    bool help = false;     // --help: the usage text, nothing else
    bool version = false;  // --version
    std::string command;
    std::vector<std::string> args;
};

// One long option. Flags (takesArgument false) get an empty value. A setter
// returns false with the reason in *error ("takes a number", or what is wrong
// with the value); OptionError() puts the option's name in front, and the
// caller adds where the option came from (the command line, a file and line).
struct LongOption {
    const char *name;  // without the leading "--"
    bool takesArgument;
    bool (*set)(Options &o, const std::string &value, std::string *error);
};

// Every long option the command knows, in the order --help lists them.
const LongOption *LongOptions(size_t *count);
// The entry for a name without the leading "--", or nullptr.
const LongOption *FindLongOption(const std::string &name);

// "--NAME takes ..." or "--NAME: reason".
std::string OptionError(const LongOption &opt, const std::string &error);

// The usage text of --help.
extern const char kUsage[];

// A usage error: main reports it (as JSON with --json) and exits with 2.
struct UsageError {
    std::string why;  // names the argument, e.g. "--dtp takes 1 (FTP), 2 (HTTP) or 3 (HTTPS)"
};

// Throws UsageError.
[[noreturn]] void Usage(const std::string &why);

// The configuration file read when --config is not given and the file exists
// ($SDBUPDATE_CONFIG names another).
extern const char kDefaultConfig[];

// Applies a configuration file's settings to o: every long option by name
// but a few that belong on the command line, flags with yes or no. False
// with *error naming the file and line.
bool ApplyConfigFile(Options &o, const std::string &path, std::string *error);

// The three steps of Parse; another source of options (a file, say) goes
// between the defaults and the command line, which wins. Each throws
// UsageError; the options hold what was set up to the error.
void ApplyDefaults(Options &o);                          // the environment, the host name
void ParseArguments(int argc, char **argv, Options &o);  // through the long-option table
void Complete(Options &o);  // checks and what depends on several options (the proxy password)

// ApplyDefaults, the configuration file (--config, or the default when it
// exists), ParseArguments (whose --item replaces the file's items), Complete.
void Parse(int argc, char **argv, Options *o);

struct Records {
    OST_SERVER_PARAM_S server{};
    OST_PROXY_PARAM_S proxy{};
    OST_PRODUCT_PARAM_S product{};
    OST_UPDATE_PARAM_S request{};
};

// The library's records; a value that does not fit its field is a usage error.
Records Build(const Options &o);

// Copies text into a fixed field; a text that does not fit is a usage error.
void PutField(char *field, size_t size, const std::string &text, const char *what);
template <size_t N, typename T>
void Put(T (&field)[N], const std::string &text, const char *what) {
    PutField(reinterpret_cast<char *>(field), N, text, what);
}

}  // namespace sdbcli
