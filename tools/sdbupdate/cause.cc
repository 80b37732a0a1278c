#include "cause.h"

#include <cstring>

namespace sdbcli {
namespace {

struct Cause {
    uint32_t code;
    const char *text;
};

// Codes the library returns as they are.
constexpr Cause kExact[] = {
    {0x1, "the library refused a setting or request field"},
    // Arguments and records
    {0x10001, "a required argument or record is missing"},
    {0x10002, "no workspace (null handle)"},
    {0x10003, "the server address is empty"},
    {0x10004, "the server port is 0"},
    {0x10005, "the local address to bind to is empty"},
    {0x10007, "the proxy type is not HTTP CONNECT or SOCKS5"},
    {0x10008, "the proxy address is empty"},
    {0x10009, "the proxy port is 0"},
    {0x1000a, "the product name is empty or holds one of \\ / : * ? \" |"},
    {0x1000b, "the product version is empty or holds one of \\ / : * ? \" |"},
    {0x1000c, "the serial number is empty or 2049 characters or longer"},
    {0x1000d, "a request field was refused (control item, version, or server class)"},
    {0x1000e, "the installed version was refused"},
    {0x1000f, "the engine name was refused (empty, while --p2s is not 0?)"},
    {0x10010, "the engine version was refused (empty, while --p2s is not 0?)"},
    {0x10011, "the issue title was refused"},
    {0x10012, "the issue category was refused"},
    {0x10013, "the issue content was refused (a colon or a slash in it?)"},
    {0x10016, "the station's country was refused"},
    {0x10017, "the station's state was refused"},
    {0x10018, "the station's city was refused"},
    {0x10019, "the station's address was refused"},
    {0x1001a, "the local directory path is empty or 128 characters or longer"},
    {0x10020, "the local directory does not exist"},
    // Registration, environment, digest check
    {0x20001, "the library is not registered (or its crypto environment did not start)"},
    {0x20010, "the callback table lacks a file function"},
    {0x20020, "the callback table lacks a memory function"},
    {0x20030, "the callback table lacks a timer function"},
    {0x20040, "the callback table lacks a socket function"},
    {0x20050, "the callback table lacks an input/output function"},
    {0x20060, "the callback table lacks a string function"},
    {0x20070, "the callback table lacks a library-control function"},
    {0x20100, "the downloaded file cannot be opened for its MD5 check"},
    {0x20103, "the downloaded file cannot be read for its MD5 check"},
    {0x20110, "out of memory for the workspace"},
    {0x20120, "the socket layer did not start"},
    // Resolution and connection to the update server
    {0x30001, "the server name (or the --bind address) does not resolve"},
    {0x30002, "the proxy name does not resolve"},
    {0x31000, "cannot connect to the update server (or the proxy)"},
    {0x31800, "the proxy refused the tunnel (handshake or credentials)"},
    {0x31801, "the proxy did not answer (timed out or closed the connection)"},
    {0x31802, "the proxy's answer is malformed (not an HTTP CONNECT or SOCKS5 reply)"},
    {0x32000, "sending to the update server failed"},
    {0x33000, "the update server's answer did not arrive (receive failed)"},
    // Request composition
    {0x40001, "the request buffer is missing"},
    {0x40010, "unknown request type"},
    {0x40020, "the security request is longer than 245 bytes (product name, version, serial?)"},
    {0x40021, "the request is longer than the request buffer allows"},
    {0x40022,
     "the request cannot be encrypted with the server's public key (key line missing or "
     "unusable?)"},
    {0x40023, "the request cannot be encrypted with the session key"},
    // Response handling
    {0x50001, "the update server's answer is empty"},
    {0x50002, "the answer has no version field"},
    {0x50003, "the answer has no resCode field"},
    {0x50004, "the answer's jsessionid is missing or 33 characters or longer"},
    {0x50005, "the security code does not match (or no random bytes to make one)"},
    {0x50006, "the answer's maSdbVer is missing or too long"},
    {0x50007, "the answer's miSdbVer is unusable"},
    {0x50008, "the answer's sdbVerList is missing or too long"},
    {0x5000a, "the answer has no type= field"},
    {0x5000b, "the answer has no data= field"},
    {0x5000c, "the answer names an unknown channel type"},
    {0x5000d, "the answer's message type has no parser"},
    {0x5000e, "the answer's protocol version is not 1.2"},
    {0x5000f, "the answer's securityCode is not 32 hexadecimal characters"},
    {0x50010, "the answer fails decryption or its CRC check (session channel)"},
    {0x50011, "the answer fails decryption (security channel; keys of another server?)"},
    {0x50012, "the answer's version list is malformed"},
    {0x50013, "a field of the answer does not fit its record"},
    {0x50100, "the answer's XML document is empty"},
    {0x50101, "the answer's XML document cannot be read"},
    {0x50102, "the update document does not start with updateInfo"},
    {0x50103, "the server document does not start with ServerInfo"},
    // HTTP framing of the update server's answers
    {0x70259, "the update server's reply header is unusable"},
    {0x7025a, "the update server's reply header is longer than the buffer allows"},
    {0x7025b, "the update server's answer is longer than the buffer allows"},
    // Download manager
    {0x100001, "the server named an unknown transfer protocol"},
    {0x100002, "the server named no usable package file name"},
    {0x100010, "the package failed its MD5 check twice"},
    // FTP download client
    {0x110001, "the FTP client was called without its records"},
    {0x110002, "the FTP client was called without its handle (or an over-long user name)"},
    {0x110005, "the download server address is empty"},
    {0x110006, "the download server port is 0"},
    {0x111001, "paused"},
    {0x111002, "the FTP server's SIZE reply holds no size"},
    {0x111003, "the FTP server's passive-mode reply is not understood"},
    {0x120100, "the local file cannot be opened for appending"},
    {0x120102, "writing the local file failed"},
    {0x120104, "seeking in the local file failed"},
    {0x120106, "the local file's length cannot be read"},
    {0x120110, "out of memory for the FTP client"},
    {0x130001, "the download server's name does not resolve"},
    {0x132000, "sending a command to the FTP server failed"},
    {0x133000, "the FTP server's reply did not arrive (control connection lost)"},
    {0x134000, "an FTP reply line is longer than 4095 bytes"},
    {0x135000, "the FTP server refused to resume three times"},
    {0x143000, "the FTP data connection was lost"},
    // HTTP download client
    {0x210001, "the HTTP client was called without its records"},
    {0x210002, "the HTTP client was called without its handle"},
    {0x210005, "the download server address is empty"},
    {0x210006, "the download server port is 0"},
    {0x211001, "paused"},
    {0x220100, "the local file cannot be opened for appending"},
    {0x220102, "writing the local file failed"},
    {0x220104, "seeking in the local file failed"},
    {0x220106, "the local file's length cannot be read"},
    {0x220108, "no new local file (or name) can be made beside a longer one"},
    {0x220110, "out of memory for the HTTP client"},
    {0x230001, "the download server's name does not resolve"},
    {0x232000, "sending the request to the download server failed"},
    {0x233000, "the download connection was lost"},
    {0x235000, "no secure connection to the download server"},
    {0x235300, "the download server refused to resume three times"},
    {0x250259, "the download server's reply header is unusable"},
    {0x25025a, "the download server's reply header is longer than 2048 bytes"},
    // Extraction
    {0x30ff32, "out of memory for unpacking"},
    {0x30ff33, "writing an unpacked file failed, or it would not fit"},
    {0x30ff34, "an unpacked file cannot be created, or its path is too long"},
    {0x30ff35, "the package holds more than eight files"},
    {0x30ff36, "the package is missing or not a ZIP archive"},
    {0x30ff37, "the directory to unpack into does not exist"},
    {0x30ff38, "no unpack request"},
    {0x30ff39, "a file in the package is compressed with an unsupported method"},
    {0x30ff3a, "a file in the package would overwrite the package itself"},
    {0x30ff97, "a file in the package is damaged (size or CRC mismatch)"},
    // The archive reader's "bad file" shares this value with the refused
    // entry names: a directory entry, an unusable name or a damaged archive.
    {0x30ff99, "the package holds a directory entry or an unusable file name, or is damaged"},
    {0x30ff98, "the archive reader failed internally"},
    {0x30ff9a, "the archive reader was called with a bad parameter"},
    {0x30ff9c, "the package ends before the files its directory lists"},
    {0x30ffff, "reading the package failed"},
};

std::string Number(const char *prefix, uint32_t n) {
    return prefix + std::to_string(n);
}

// A connection failure of a download client: its family OR the low 16
// bits of the connect code (0x31000 connect, 0x31800 proxy handshake).
std::string ConnectCause(uint32_t low, const char *peer) {
    switch (low) {
        case 0x1000:
            return std::string("cannot connect to ") + peer + " (or the proxy)";
        case 0x1800:
            return std::string("the proxy refused the tunnel to ") + peer;
        case 0x1801:
            return std::string("the proxy did not answer (timed out or closed) on the way to ") +
                   peer;
        case 0x1802:
            return std::string("the proxy's answer is malformed on the way to ") + peer;
        default:
            return std::string("the connection to ") + peer + " failed";
    }
}

}  // namespace

std::vector<uint32_t> ExplainedCodes() {
    std::vector<uint32_t> codes;
    for (const Cause &c : kExact) {
        codes.push_back(c.code);
    }
    return codes;
}

std::optional<std::string> KnownCause(uint32_t code) {
    for (const Cause &c : kExact) {
        if (c.code == code) {
            return c.text;
        }
    }
    const uint32_t family = code & 0xFFFF0000u, low = code & 0xFFFFu;
    switch (family) {
        case 0x60000:
            switch (low) {
                case 401:
                    return "the server does not know this product (401)";
                case 410:
                    return "the product's authorisation has expired (410)";
                case 420:
                    return "no update available (420)";
                default:
                    return Number("the server answered result ", low);
            }
        case 0x70000:
            return Number("the update server answered HTTP status ", low);
        case 0x250000:
            return Number("the download server answered HTTP status ", low);
        case 0x150000:
            return Number("the FTP server answered ", low);
        case 0x130000:
            return ConnectCause(low, "the FTP download server");
        case 0x140000:
            return ConnectCause(low, "the FTP server's data port");
        case 0x230000:
            return ConnectCause(low, "the download server");
        case 0x300000:
            // Any other code of the archive reader: a negative number in the low bits.
            if (low == 0) {
                break;
            }
            return Number("unpacking failed: the archive reader's code -", 0x10000 - low);
        default:
            break;
    }
    // A Linux callback's error number passed through: (errno & 0xFFFF) | 0x80000000.
    if (family == 0x80000000u && low != 0) {
        return std::string("system error: ") + strerror(static_cast<int>(low));
    }
    return std::nullopt;
}

std::string CauseText(uint32_t code) {
    if (auto known = KnownCause(code)) {
        return *known;
    }
    return "an unknown result code";
}

const char *StatusText(uint32_t status) {
    switch (status) {
        case 0:
            return "no answer from the server";
        case 1:
            return "not authorised";
        case 2:
            return "authorisation expired";
        case 3:
            return "no update available";
        case 4:
            return "update available";
        case 5:
            return "server error";
        case 6:
            return "download ready";
        case 7:
            return "downloading";
        case 8:
            return "connection timed out";
        case 9:
            return "connection lost";
        case 10:
            return "paused";
        case 11:
            return "resuming a partial file";
        case 12:
            return "the local file is already complete";
        case 13:
            return "download complete";
        case 14:
            return "the package failed its MD5 check and was deleted";
        case 254:
            return "the local file cannot be checked";
        default:
            return "unknown status";
    }
}

}  // namespace sdbcli
