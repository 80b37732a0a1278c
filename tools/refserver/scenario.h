// What the reference server answers, read from a JSON scenario file.
// Every field has a default, so "{}" is a working scenario.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace refserver {

struct Package {
    std::string container = "majorPackage";  // majorPackage, minorPackageList or packageInfo
    std::optional<std::string> version;      // the package element's version attribute
    std::string path;
    std::string size;  // decimal text, from the package file unless given
    std::string sign;  // MD5, from the package file unless given
};

struct Channel {
    std::string url = "127.0.0.1";
    std::string protocol = "HTTP";
    std::string port = "80";
    std::string user_name;
    std::string password;
    std::string path_index;
    std::vector<Package> packages;
};

// Device fields of an answer document; unset ones echo the request.
struct DevInfo {
    std::optional<std::string> prd_name, prd_ver, sdb_name, sdb_ver, dev_esn;
};

struct UpdateDoc {
    std::string res_code = "200";
    std::string sdb_act_index = "1";
    DevInfo dev;
    std::vector<Channel> channels;
};

struct ServerEntry {
    std::string element = "Server";  // element name; numbered Server1, Server2... when left out
    std::string address;
    std::string port = "80";
};

struct ServerDoc {
    std::string res_code = "200";
    DevInfo dev;
    std::vector<ServerEntry> servers;
};

struct CheckVersionAnswer {
    std::string res_code = "200";
    std::string major = "1.0";
    std::optional<std::string> minor = "1.0";
};

struct VerListAnswer {
    std::string res_code = "200";
    std::string list = "1.0";  // the sdbVerList value as sent
};

// One misbehaviour, applied to the exchanges it matches.
struct Fault {
    std::string exchange;       // getSecurityCode, relSesRsr, business, or a business reqType
    int connection = 0;         // only on this connection (1-based, counted since start); 0: any
    int times = 0;              // at most this many times; 0: always
    int http_status = 0;        // answer with this status and no body
    bool close_early = false;   // read the request, then close without an answer
    long long send_bytes = -1;  // send only this many bytes of the answer, then close
    long long content_length = -1;  // declare this Content-Length whatever the body is
    long long pad_body_to = -1;     // lengthen the body to exactly this many bytes
    long long header_bytes = 0;     // lengthen the header to exactly this many bytes
    bool wrong_security_code = false;
    std::optional<std::string> exception;   // answer with an exception notice carrying this resCode
    std::optional<std::string> version;     // protocol version written into the answer
    std::optional<std::string> res_code;    // result code written into the answer
    std::optional<std::string> text;        // the whole plain answer text
    std::optional<std::string> body;        // the whole HTTP body, sent as it stands
    std::optional<std::string> jsessionid;  // session identifier handed out
    int channel = -1;                       // channel type written in the body (and used)
    bool corrupt_crc = false;
    int delay_ms = 0;

    int used = 0;  // how often it was applied
};

struct Scenario {
    std::string version = "1.2";
    int security_channel = 2;
    int business_channel = 3;
    std::string security_res_code = "200";  // getSecurityCode and relSesRsr
    std::string report_res_code = "200";
    CheckVersionAnswer check_version;
    VerListAnswer ver_list;
    ServerDoc servers;
    UpdateDoc update;
    std::vector<Fault> faults;
};

// Reads a scenario; package files are found relative to the scenario's directory.
std::optional<Scenario> LoadScenario(const std::string &path, std::string *error);
std::optional<Scenario> ParseScenario(const std::string &text, const std::string &base_dir,
                                      std::string *error);

}  // namespace refserver
