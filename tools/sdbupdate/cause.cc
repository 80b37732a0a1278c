#include "cause.h"

#include <cstring>

namespace sdbcli {
namespace {

// One row of the lookup table. The text is a clause without capital or full stop, since callers
// set it into a longer line. Rows are searched from the top and the first match wins, so a code
// entered twice would show only its first text.
struct Cause {
    uint32_t code;
    const char *text;
};

// Codes the library returns as they are.
constexpr Cause kExact[] = {
    {TEV_ERR_REFUSED, "the library refused a setting or request field"},
    // Arguments and records
    {TEV_ERR_NULL_ARG, "a required argument or record is missing"},
    {TEV_ERR_NULL_HANDLE, "no workspace (null handle)"},
    {TEV_ERR_SERVER_ADDR_EMPTY, "the server address is empty"},
    {TEV_ERR_SERVER_PORT_ZERO, "the server port is 0"},
    {TEV_ERR_LOCAL_ADDR_EMPTY, "the local address to bind to is empty"},
    {TEV_ERR_PROXY_TYPE, "the proxy type is not HTTP CONNECT or SOCKS5"},
    {TEV_ERR_PROXY_ADDR_EMPTY, "the proxy address is empty"},
    {TEV_ERR_PROXY_PORT_ZERO, "the proxy port is 0"},
    {TEV_ERR_PRODUCT_NAME, "the product name is empty or holds one of \\ / : * ? \" |"},
    {TEV_ERR_PRODUCT_VERSION, "the product version is empty or holds one of \\ / : * ? \" |"},
    {TEV_ERR_SERIAL_NUMBER, "the serial number is empty or 2049 characters or longer"},
    {TEV_ERR_REQUEST_FIELD, "a request field was refused (control item, version, or server class)"},
    {TEV_ERR_REQUEST_VERSION, "the installed version was refused"},
    {TEV_ERR_ENGINE_NAME, "the engine name was refused (empty, while --p2s is not 0?)"},
    {TEV_ERR_ENGINE_VERSION, "the engine version was refused (empty, while --p2s is not 0?)"},
    {TEV_ERR_ISSUE_TITLE, "the issue title was refused"},
    {TEV_ERR_ISSUE_CATEGORY, "the issue category was refused"},
    {TEV_ERR_ISSUE_CONTENT, "the issue content was refused (a colon or a slash in it?)"},
    {TEV_ERR_STATION_COUNTRY, "the station's country was refused"},
    {TEV_ERR_STATION_STATE, "the station's state was refused"},
    {TEV_ERR_STATION_CITY, "the station's city was refused"},
    {TEV_ERR_STATION_ADDRESS, "the station's address was refused"},
    {TEV_ERR_LOCALPATH_LEN, "the local directory path is empty or 128 characters or longer"},
    {TEV_ERR_LOCALPATH_NODIR, "the local directory does not exist"},
    {TEV_ERR_MIRROR_URL, "the mirror is not an http://, https:// or ftp:// URL, or its path is too long"},
    // Registration, environment, digest check
    {TEV_ERR_NOT_REGISTERED,
     "the library is not registered (or its crypto environment did not start)"},
    {TEV_ERR_REG_FILE, "the callback table lacks a file function"},
    {TEV_ERR_REG_MEM, "the callback table lacks a memory function"},
    {TEV_ERR_REG_TIMER, "the callback table lacks a timer function"},
    {TEV_ERR_REG_SOCKET, "the callback table lacks a socket function"},
    {TEV_ERR_REG_IO, "the callback table lacks an input/output function"},
    {TEV_ERR_REG_STR, "the callback table lacks a string function"},
    {TEV_ERR_REG_LIBCTRL, "the callback table lacks a library-control function"},
    {TEV_ERR_DIGEST_OPEN, "the downloaded file cannot be opened for its MD5 check"},
    {TEV_ERR_DIGEST_READ, "the downloaded file cannot be read for its MD5 check"},
    {TEV_ERR_WORKSPACE_ALLOC, "out of memory for the workspace"},
    {TEV_ERR_SOCKET_START, "the socket layer did not start"},
    // Resolution and connection to the update server
    {TEV_ERR_SERVER_RESOLVE, "the server name (or the --bind address) does not resolve"},
    {TEV_ERR_PROXY_RESOLVE, "the proxy name does not resolve"},
    {TEV_ERR_CONNECT, "cannot connect to the update server (or the proxy)"},
    {TEV_ERR_PROXY_HANDSHAKE, "the proxy refused the tunnel (handshake or credentials)"},
    {TEV_ERR_PROXY_NO_ANSWER, "the proxy did not answer (timed out or closed the connection)"},
    {TEV_ERR_PROXY_MALFORMED, "the proxy's answer is malformed (not an HTTP CONNECT or SOCKS5 reply)"},
    {TEV_ERR_SEND, "sending to the update server failed"},
    {TEV_ERR_RECV, "the update server's answer did not arrive (receive failed)"},
    // Request composition
    {TEV_ERR_COMPOSE_ARGS, "the request buffer is missing"},
    {TEV_ERR_COMPOSE_MSG_TYPE, "unknown request type"},
    {TEV_ERR_SEC_REQUEST_TOO_LONG,
     "the security request is longer than 245 bytes (product name, version, serial?)"},
    {TEV_ERR_BIZ_REQUEST_TOO_LONG, "the request is longer than the request buffer allows"},
    {TEV_ERR_SEC_ENCRYPT,
     "the request cannot be encrypted with the server's public key (key line missing or "
     "unusable?)"},
    {TEV_ERR_BIZ_ENCRYPT, "the request cannot be encrypted with the session key"},
    // Response handling
    {TEV_ERR_ANSWER_MISSING, "the update server's answer is empty"},
    {TEV_ERR_ANSWER_VERSION, "the answer has no version field"},
    {TEV_ERR_ANSWER_RESCODE, "the answer has no resCode field"},
    {TEV_ERR_ANSWER_SESSION_ID, "the answer's jsessionid is missing or 33 characters or longer"},
    {TEV_ERR_SECURITY_CODE, "the security code does not match (or no random bytes to make one)"},
    {TEV_ERR_ANSWER_MAJOR_VER, "the answer's maSdbVer is missing or too long"},
    {TEV_ERR_ANSWER_MINOR_VER, "the answer's miSdbVer is unusable"},
    {TEV_ERR_ANSWER_VERLIST, "the answer's sdbVerList is missing or too long"},
    {TEV_ERR_ANSWER_NO_TYPE, "the answer has no type= field"},
    {TEV_ERR_ANSWER_NO_DATA, "the answer has no data= field"},
    {TEV_ERR_ANSWER_CHANNEL, "the answer names an unknown channel type"},
    {TEV_ERR_ANSWER_MSG_TYPE, "the answer's message type has no parser"},
    {TEV_ERR_PROTOCOL_VERSION, "the answer's protocol version is not 1.2"},
    {TEV_ERR_SECURITY_CODE_FORMAT, "the answer's securityCode is not 32 hexadecimal characters"},
    {TEV_ERR_BIZ_DECRYPT, "the answer fails decryption or its CRC check (session channel)"},
    {TEV_ERR_SEC_DECRYPT,
     "the answer fails decryption (security channel; keys of another server?)"},
    {TEV_ERR_VERLIST_FORMAT, "the answer's version list is malformed"},
    {TEV_ERR_ANSWER_TOO_LONG, "a field of the answer does not fit its record"},
    {TEV_ERR_XML_ARGS, "the answer's XML document is empty"},
    {TEV_ERR_XML_READ, "the answer's XML document cannot be read"},
    {TEV_ERR_XML_NOT_UPDATE_INFO, "the update document does not start with updateInfo"},
    {TEV_ERR_XML_NOT_SERVER_INFO, "the server document does not start with ServerInfo"},
    // HTTP framing of the update server's answers
    {TEV_ERR_HTTP_HEADER, "the update server's reply header is unusable"},
    {TEV_ERR_HTTP_HEADER_FULL, "the update server's reply header is longer than the buffer allows"},
    {TEV_ERR_HTTP_BODY_TOO_LONG, "the update server's answer is longer than the buffer allows"},
    // Download manager
    {TEV_ERR_DOWN_PROTOCOL, "the server named an unknown transfer protocol"},
    {TEV_ERR_DOWN_NO_NAME, "the server named no usable package file name"},
    {TEV_ERR_DIGEST_MISMATCH, "the package failed its MD5 check twice"},
    // FTP download client
    {TEV_ERR_FTP_NULL_ARG, "the FTP client was called without its records"},
    {TEV_ERR_FTP_NULL_HANDLE,
     "the FTP client was called without its handle (or an over-long user name)"},
    {TEV_ERR_FTP_NO_SERVER, "the download server address is empty"},
    {TEV_ERR_FTP_NO_PORT, "the download server port is 0"},
    {TEV_ERR_FTP_PAUSED, "paused"},
    {TEV_ERR_FTP_NO_SIZE, "the FTP server's SIZE reply holds no size"},
    {TEV_ERR_FTP_PASV, "the FTP server's passive-mode reply is not understood"},
    {TEV_ERR_FTP_OPEN, "the local file cannot be opened for appending"},
    {TEV_ERR_FTP_WRITE, "writing the local file failed"},
    {TEV_ERR_FTP_SEEK, "seeking in the local file failed"},
    {TEV_ERR_FTP_LENGTH, "the local file's length cannot be read"},
    {TEV_ERR_FTP_NO_MEMORY, "out of memory for the FTP client"},
    {TEV_ERR_FTP_RESOLVE, "the download server's name does not resolve"},
    {TEV_ERR_FTP_SEND, "sending a command to the FTP server failed"},
    {TEV_ERR_FTP_RECV, "the FTP server's reply did not arrive (control connection lost)"},
    {TEV_ERR_FTP_LINE_TOO_LONG, "an FTP reply line is longer than 4095 bytes"},
    {TEV_ERR_FTP_REST_REFUSED, "the FTP server refused to resume three times"},
    {TEV_ERR_FTP_DATA_RECV, "the FTP data connection was lost"},
    // HTTP download client
    {TEV_ERR_HTTPC_NULL_ARG, "the HTTP client was called without its records"},
    {TEV_ERR_HTTPC_NULL_HANDLE, "the HTTP client was called without its handle"},
    {TEV_ERR_HTTPC_NO_SERVER, "the download server address is empty"},
    {TEV_ERR_HTTPC_NO_PORT, "the download server port is 0"},
    {TEV_ERR_HTTPC_PAUSED, "paused"},
    {TEV_ERR_HTTPC_OPEN, "the local file cannot be opened for appending"},
    {TEV_ERR_HTTPC_WRITE, "writing the local file failed"},
    {TEV_ERR_HTTPC_SEEK, "seeking in the local file failed"},
    {TEV_ERR_HTTPC_LENGTH, "the local file's length cannot be read"},
    {TEV_ERR_HTTPC_NEW_FILE, "no new local file (or name) can be made beside a longer one"},
    {TEV_ERR_HTTPC_NO_MEMORY, "out of memory for the HTTP client"},
    {TEV_ERR_HTTPC_RESOLVE, "the download server's name does not resolve"},
    {TEV_ERR_HTTPC_SEND, "sending the request to the download server failed"},
    {TEV_ERR_HTTPC_RECV, "the download connection was lost"},
    {TEV_ERR_HTTPC_TLS, "no secure connection to the download server"},
    {TEV_ERR_HTTPC_RANGE_FAILED, "the download server refused to resume three times"},
    {TEV_ERR_HTTPC_BAD_HEADER, "the download server's reply header is unusable"},
    {TEV_ERR_HTTPC_HEADER_FULL, "the download server's reply header is longer than 2048 bytes"},
    // Extraction
    {TEV_ERR_UNZIP_NOMEM, "out of memory for unpacking"},
    {TEV_ERR_UNZIP_WRITE, "writing an unpacked file failed, or it would not fit"},
    {TEV_ERR_UNZIP_CREATE, "an unpacked file cannot be created, or its path is too long"},
    {TEV_ERR_UNZIP_TOO_MANY, "the package holds more than eight files"},
    {TEV_ERR_UNZIP_OPEN, "the package is missing or not a ZIP archive"},
    {TEV_ERR_UNZIP_NO_DIR, "the directory to unpack into does not exist"},
    {TEV_ERR_UNZIP_NULL, "no unpack request"},
    {TEV_ERR_UNZIP_METHOD, "a file in the package is compressed with an unsupported method"},
    {TEV_ERR_UNZIP_SELF, "a file in the package would overwrite the package itself"},
    {TEV_ERR_UNZIP_DUPLICATE, "two files in the package land on one file"},
    {TEV_ERR_UNZIP_CRC, "a file in the package is damaged (size or CRC mismatch)"},
    // The archive reader's "bad file" shares this value with the refused
    // entry names: a directory entry, an unusable name or a damaged archive.
    {TEV_ERR_UNZIP_BAD_NAME,
     "the package holds a directory entry or an unusable file name, or is damaged"},
    {TEV_ERR_UNZIP_READER_INTERNAL, "the archive reader failed internally"},
    {TEV_ERR_UNZIP_READER_PARAM, "the archive reader was called with a bad parameter"},
    {TEV_ERR_UNZIP_READER_END, "the package ends before the files its directory lists"},
    {TEV_ERR_UNZIP_READER_ERRNO, "reading the package failed"},
};

// Appends the number in decimal, directly after the prefix, so the prefix must bring its own
// trailing space or minus sign. A low half of 0x194 thus reads as 404.
std::string Number(const char *prefix, uint32_t n) {
    return prefix + std::to_string(n);
}

// A connection failure of a download client: its family OR the low 16
// bits of the update connection's connect code.
std::string ConnectCause(uint32_t low, const char *peer) {
    switch (low) {
        case TEV_ERR_CONNECT & 0xFFFF:
            return std::string("cannot connect to ") + peer + " (or the proxy)";
        case TEV_ERR_PROXY_HANDSHAKE & 0xFFFF:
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

// Lists the table's codes in table order. Codes that KnownCause explains only through their
// family, such as HTTP statuses, are not included.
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
        case TEV_ERR_SERVER_BASE:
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
        case TEV_ERR_HTTP_BASE:
            return Number("the update server answered HTTP status ", low);
        case TEV_ERR_HTTPC_STATUS:
            return Number("the download server answered HTTP status ", low);
        case TEV_ERR_FTP_REPLY:
            return Number("the FTP server answered ", low);
        case TEV_ERR_FTP_CTRL_CONNECT:
            return ConnectCause(low, "the FTP download server");
        case TEV_ERR_FTP_DATA_CONNECT:
            return ConnectCause(low, "the FTP server's data port");
        case TEV_ERR_HTTPC_CONNECT:
            return ConnectCause(low, "the download server");
        case TEV_ERR_UNZIP_BASE:
            // Any other code of the archive reader: a negative number in the low bits.
            if (low == 0) {
                break;
            }
            return Number("unpacking failed: the archive reader's code -", 0x10000 - low);
        default:
            break;
    }
    // A Linux callback's error number passed through (RUV_ERRNO).
    if (family == RUV_ERRNO_BASE && low != 0) {
        return std::string("system error: ") + strerror(static_cast<int>(low));
    }
    return std::nullopt;
}

std::string CauseText(uint32_t code) {
    // The lookup's copy is returned when there is one. The fallback names no number, so a caller
    // who wants the raw code in the message must print it separately.
    if (auto known = KnownCause(code)) {
        return *known;
    }
    return "an unknown result code";
}

bool IsPaused(int32_t code) {
    return code == TEV_ERR_HTTPC_PAUSED || code == TEV_ERR_FTP_PAUSED;
}

// Statuses and result codes overlap in value but not in meaning: 1 is "not authorised" here, yet a
// refused setting in KnownCause, so the two must not be swapped. The result points to a string
// literal, which stays valid for the whole run and must not be freed. ProgressCallback prints it
// when a status other than the three transfer ones changes.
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
        // Covers the gap between 14 and 254 and anything above, so the caller can pass the result
        // straight to a %s format without checking for null.
        default:
            return "unknown status";
    }
}

}  // namespace sdbcli
