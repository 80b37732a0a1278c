// Proxy URLs of the sdbupdate command: http://[USER[:PASS]@]HOST:PORT for an
// HTTP CONNECT proxy, socks5://... for a SOCKS5 proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sdbcli {

struct ProxyUrl {
    int type = 0;  // 1 HTTP CONNECT, 2 SOCKS5
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

// The parsed URL, or nothing and the reason in *error. User and password may
// carry %XX escapes (for ':' or '@' in them).
std::optional<ProxyUrl> ParseProxyUrl(const std::string &url, std::string *error);

}  // namespace sdbcli
