#include "cause.h"

#include <map>

namespace sdbcli {

std::string CauseText(uint32_t code) {
    static const std::map<uint32_t, const char *> kExact = {
        {0x10001, "a required argument is missing"},
        {0x10002, "no workspace"},
        {0x1000d, "a request field was refused (control item, version or names)"},
        {0x1000e, "the version field was refused"},
        {0x1001a, "the local directory is empty or 128 characters or longer"},
        {0x10020, "the local directory does not exist"},
        {0x20001, "the library is not registered"},
        {0x20110, "out of memory"},
        {0x20120, "the socket layer did not start"},
        {0x20100, "the downloaded file cannot be opened for its check"},
        {0x20103, "the downloaded file cannot be read for its check"},
        {0x31000, "cannot connect to the update server (or the proxy)"},
        {0x31800, "the proxy refused the tunnel"},
        {0x32000, "sending to the update server failed"},
        {0x33000, "the update server's answer did not arrive"},
        {0x70259, "the update server's answer header is unusable"},
        {0x7025a, "the update server's answer header is too long"},
        {0x7025b, "the update server's answer is too long"},
        {0x100001, "the server named an unknown transfer protocol"},
        {0x100002, "the server named no usable package file name"},
        {0x100010, "the package failed its MD5 check twice"},
        {0x111001, "paused"},
        {0x211001, "paused"},
        {0x120100, "the local file cannot be made"},
        {0x220100, "the local file cannot be made"},
        {0x220108, "no new local file (or name) can be made"},
        {0x120102, "writing the local file failed (disk full?)"},
        {0x220102, "writing the local file failed (disk full?)"},
        {0x130001, "the download server's name does not resolve"},
        {0x230001, "the download server's name does not resolve"},
        {0x233000, "the download connection was lost"},
        {0x143000, "the download connection was lost"},
        {0x235000, "no secure connection to the download server"},
        {0x235300, "the download server refused to resume three times"},
        {0x135000, "the download server refused to resume three times"},
        {0x250259, "the download server's answer header is unusable"},
        {0x111003, "the FTP server's passive-mode answer is not understood"},
        {0x30ff33, "writing an unpacked file failed (disk full?)"},
        {0x30ff34, "an unpacked file cannot be created, or its path is too long"},
        {0x30ff35, "the package holds more than eight files"},
        {0x30ff36, "the package is missing or not a ZIP archive"},
        {0x30ff37, "the directory does not exist"},
        {0x30ff97, "a file in the package is damaged (CRC mismatch)"},
        {0x30ff99, "the package holds a directory or an unusable file name"},
    };
    if (auto it = kExact.find(code); it != kExact.end()) {
        return it->second;
    }
    const uint32_t low = code & 0xFFFF;
    if ((code & 0xFF0000) == 0x60000 || (code >> 16) == 6) {
        switch (low) {
            case 401:
                return "the server does not know this product (401)";
            case 410:
                return "the product's authorisation has expired (410)";
            case 420:
                return "no update available (420)";
            default:
                return "the server answered result " + std::to_string(low);
        }
    }
    if ((code >> 16) == 7) {
        return "the update server answered HTTP " + std::to_string(low);
    }
    if ((code >> 16) == 0x25) {
        return "the download server answered HTTP " + std::to_string(low);
    }
    if ((code >> 16) == 0x15) {
        return "the FTP server answered " + std::to_string(low);
    }
    if ((code >> 16) == 0x23 || (code >> 16) == 0x13 || (code >> 16) == 0x14) {
        return "cannot connect to the download server";
    }
    if ((code >> 16) == 5) {
        return "the update server's answer is not understood";
    }
    if ((code >> 16) == 4) {
        return "the request cannot be composed (keys?)";
    }
    if ((code >> 16) == 0x30) {
        return "the package cannot be unpacked";
    }
    return "failed";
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

const char *VersionResultText(uint32_t number) {
    switch (number) {
        case 1:
            return "the callback table was refused";
        case 2:
            return "the workspace did not start (server, proxy or product refused)";
        case 3:
            return "the version query failed (server unreachable, or no versions)";
        case 4:
            return "the second version query failed";
        case 6:
            return "a missing argument";
        case 8:
            return "the request could not be copied";
        default:
            return "failed";
    }
}

}  // namespace sdbcli
