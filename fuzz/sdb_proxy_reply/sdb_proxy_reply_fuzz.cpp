/* The proxy handshakes on a proxy made of the input. The first byte picks
 * the handshake (bit 0: SOCKS5, else HTTP CONNECT) and whether credentials
 * are configured (bit 1), the second how many bytes each receive may
 * deliver; the rest is what the proxy answers. An open tunnel must have
 * taken exactly the proxy's reply and not one byte of what follows it: the
 * harness works out where the reply ends on its own. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fake_peer.h"
#include "tev_proxy.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

/* Length of a complete CONNECT reply: through its first empty line. */
size_t ConnectReplyEnd(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const size_t end = text.find("\r\n\r\n");
    return end == std::string_view::npos ? 0 : end + 4;
}

/* Length of a complete SOCKS5 answer: method choice, the optional
 * authentication status, then the reply with its bound address and port. */
size_t Socks5ReplyEnd(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t at = 2;
    if (data[1] == 0x02) {
        at += 2;
    }
    if (size < at + 5) {
        return 0;
    }
    switch (data[at + 3]) {
        case 0x01:
            return at + 4 + 4 + 2;
        case 0x04:
            return at + 4 + 16 + 2;
        case 0x03:
            return at + 4 + 1 + data[at + 4] + 2;
        default:
            return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return sdbfuzz::RunPeerInput(data, size, [](uint8_t mode, const uint8_t *reply, size_t len) {
        const bool socks = (mode & 1) != 0;
        OST_CONN_ADDR_S peer{};
        std::strcpy(reinterpret_cast<char *>(peer.szIpAdress), "192.0.2.10");
        peer.usPort = 8080;
        OST_PROXY_S proxy{};
        if ((mode & 2) != 0) {
            std::strcpy(proxy.szProxyUser, "proxyuser");
            std::strcpy(proxy.szProxyPwd, "proxysecret");
        }
        const OST_INT32 rc = socks ? RUV_Sock5Verify(0, sdbfuzz::kPeerSocket, &peer, &proxy)
                                   : RUV_HttpVerify(0, sdbfuzz::kPeerSocket, &peer, &proxy);
        Check(rc >= TEV_PROXY_OPEN && rc <= TEV_PROXY_MALFORMED);
        if (rc == 0) {
            const size_t end = socks ? Socks5ReplyEnd(reply, len) : ConnectReplyEnd(reply, len);
            Check(end != 0 && sdbfuzz::ThePeer().pos == end);
        }
    });
}
