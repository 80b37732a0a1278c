// refserver: the reference update server. See README.md beside this file.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server.h"

namespace {

// Lets the signal handler, which takes no context argument, reach the server. It is non-null only
// from after Listen succeeds until Run returns.
refserver::Server *g_server = nullptr;

void OnSignal(int) {
    if (g_server)
        g_server->Stop();
}

const char kUsage[] =
    "usage: refserver --key2 PEM [--key0 PEM] [--scenario JSON] [--log FILE]\n"
    "                 [--listen ADDR:PORT] [--port-file FILE] [--serial]\n"
    "                 [--idle-timeout MS]\n"
    "\n"
    "Speaks the server side of the update protocol on ADDR:PORT (default\n"
    "127.0.0.1:0; port 0 picks a free port). Prints \"refserver listening on\n"
    "ADDR:PORT\" once it accepts connections, and stops cleanly on SIGTERM or\n"
    "SIGINT.\n"
    "\n"
    "  --key2 PEM         RSA private key of public-key block 2: opens the\n"
    "                     security-channel requests and signs channel-2 answers\n"
    "  --key0 PEM         RSA private key of public-key block 0, for scenarios\n"
    "                     that answer on channel 0\n"
    "  --scenario JSON    answers and faults (default: built-in answers)\n"
    "  --log FILE         append one JSON line per request, secrets masked\n"
    "  --port-file FILE   also write the port number to FILE\n"
    "  --serial           serve one connection at a time (default: concurrently)\n"
    "  --idle-timeout MS  close a connection idle this long (default 60000)\n"
    "  --help             this text\n"
    "  --version          the program's version\n";

// Returns the exit status, so that main can report and leave in one statement.
int Fail(const std::string &message) {
    std::fprintf(stderr, "refserver: %s\n", message.c_str());
    return 2;
}

}  // namespace

// Works in a fixed order: arguments, keys, scenario, consistency checks, listening socket, signal
// handlers, announcement, then Run until it is stopped. Bad input ends the program before a socket
// is opened.
int main(int argc, char **argv) {
    refserver::Config config;
    std::string key0, key2, scenario_path, port_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it. When the option comes
        // last it returns false, so the chain below falls through to the "bad argument" branch.
        // The empty branches have all their work done by this call.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("sdbupdate-refserver %s\n", SDB_PROJECT_VERSION);
            return 0;
        } else if (arg == "--serial") {
            config.serial = true;
        } else if (arg == "--key0" && value(&key0)) {
        } else if (arg == "--key2" && value(&key2)) {
        } else if (arg == "--scenario" && value(&scenario_path)) {
        } else if (arg == "--log" && value(&config.log_path)) {
        } else if (arg == "--port-file" && value(&port_file)) {
        } else if (arg == "--idle-timeout" && value(&v)) {
            config.idle_timeout_ms = std::atoi(v.c_str());
            // atoi gives 0 for text that is not a number, so this refuses such text as well as
            // zero and negative values.
            if (config.idle_timeout_ms <= 0)
                return Fail("bad --idle-timeout " + v);
        } else if (arg == "--listen" && value(&v)) {
            // Splitting at the last colon leaves earlier ones in the host: "::1:8080" gives host
            // "::1" and port 8080.
            size_t colon = v.rfind(':');
            char *end = nullptr;
            long port =
                colon == std::string::npos ? -1 : std::strtol(v.c_str() + colon + 1, &end, 10);
            // Without a colon port is -1, so npos never reaches substr as a length. The test of
            // *end refuses trailing text, as in "80x".
            if (port < 0 || port > 65535 || end == nullptr || *end != '\0') {
                return Fail("bad --listen " + v + " (want ADDR:PORT)");
            }
            config.host = v.substr(0, colon);
            config.port = static_cast<uint16_t>(port);
        } else {
            std::fputs(kUsage, stderr);
            return Fail("bad argument " + arg);
        }
    }
    if (key2.empty()) {
        std::fputs(kUsage, stderr);
        return Fail("--key2 is required");
    }
    std::string error;
    config.key2 = refserver::RsaKey::Load(key2, &error);
    if (!config.key2)
        return Fail(error);
    if (!key0.empty()) {
        config.key0 = refserver::RsaKey::Load(key0, &error);
        if (!config.key0)
            return Fail(error);
    }
    if (!scenario_path.empty()) {
        auto scenario = refserver::LoadScenario(scenario_path, &error);
        if (!scenario)
            return Fail(error);
        config.scenario = std::move(*scenario);
    }
    // These checks come after loading because the scenario file can choose the channels; the
    // built-in scenario passes through them too.
    if (config.scenario.security_channel != 0 && config.scenario.security_channel != 2) {
        return Fail("securityChannel must be 0 or 2");
    }
    if (config.scenario.business_channel != 1 && config.scenario.business_channel != 3) {
        return Fail("businessChannel must be 1 or 3");
    }
    if (config.scenario.security_channel == 0 && !config.key0) {
        return Fail("securityChannel 0 needs --key0");
    }

    // config is moved from here, so later code asks the server for its host and port.
    refserver::Server server(std::move(config));
    if (!server.Listen(&error))
        return Fail(error);

    // Set before the handlers are installed, so that the first signal they catch already finds the
    // server.
    g_server = &server;
    // The braces zero sa_flags. Without SA_RESTART, a blocking call such as accept can return with
    // EINTR when a signal arrives.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Listen has already run, so port 0 has been replaced by the port in use. The file is closed
    // before the line on stdout appears, so whoever waits for that line can read it.
    if (!port_file.empty()) {
        FILE *f = std::fopen(port_file.c_str(), "w");
        if (!f)
            return Fail("cannot write " + port_file);
        std::fprintf(f, "%u\n", server.port());
        std::fclose(f);
    }
    std::printf("refserver listening on %s:%u\n", server.host().c_str(), server.port());
    // Into a pipe stdout is fully buffered, and a parent process waiting for this line would not
    // see it while Run is busy.
    std::fflush(stdout);
    server.Run();
    // The server is destroyed on return; a signal arriving after this finds null and does nothing.
    g_server = nullptr;
    return 0;
}
