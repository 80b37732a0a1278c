/*
 * Splits a proxy URL into type, host, port and credentials, working from the outside in. The
 * scheme goes first, then one trailing slash, then everything up to the last '@', and what is left
 * must be HOST:PORT. Credentials are split before their %XX escapes are decoded, so an escaped ':'
 * never acts as a separator.
 */
#include "proxy_url.h"

#include <cstdlib>

namespace sdbcli {

namespace {

std::optional<std::string> Unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both hex digits must exist: in "%4" i + 2 is 2, equal to the size, so the escape is
        // refused.
        if (i + 2 >= s.size() + 0 || !isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<ProxyUrl> ParseProxyUrl(const std::string &url, std::string *error) {
    ProxyUrl p;
    std::string rest;
    if (url.rfind("http://", 0) == 0) {
        p.type = 1;
        rest = url.substr(7);
    } else if (url.rfind("socks5://", 0) == 0) {
        p.type = 2;
        rest = url.substr(9);
    } else {
        *error = "the scheme must be http:// or socks5://";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    // With the last '@' here and the first ':' below, a:b@c@h:80 gives user a, password b@c and
    // host h.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string cred = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const size_t colon = cred.find(':');
        auto user = Unescape(cred.substr(0, colon));
        auto pass = Unescape(colon == std::string::npos ? "" : cred.substr(colon + 1));
        if (!user || !pass) {
            *error = "bad %-escape in the credentials";
            return std::nullopt;
        }
        p.user = *user;
        p.password = *pass;
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || rest.find('/') != std::string::npos) {
        *error = "HOST:PORT expected after the scheme";
        return std::nullopt;
    }
    p.host = rest.substr(0, colon);
    char *end = nullptr;
    const std::string port = rest.substr(colon + 1);
    // strtol clamps an overflowing number to LONG_MAX, so the range test refuses it too; end
    // catches trailing text as in 80x.
    const long n = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || n < 1 || n > 65535) {
        *error = "the port must be 1 to 65535";
        return std::nullopt;
    }
    p.port = static_cast<uint16_t>(n);
    return p;
}

}  // namespace sdbcli
